#pragma once
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "scan/FrameDecode.h"

namespace qse::scan {

// Bytes allocated with malloc, as the accessory hands them to the program
// (which gives them back through the table's free_pdf).
struct MallocBytes {
    std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
    std::size_t size = 0;
};

// Writes the raster as a one-page PDF whose page is the scanned area: the
// image at its full resolution, the page raster.width / dpi inches wide.
// False (and nothing in out) when the image or the document cannot be made,
// or the document would not fit maxSize bytes.
bool WritePdfPage(const Raster& raster, double dpi, std::size_t maxSize, MallocBytes& out);

}  // namespace qse::scan
