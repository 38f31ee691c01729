/*
 * Renders a raster through cairo into a one-page PDF held in memory. WritePdfPage wraps the pixels
 * in an image surface without copying them, paints that onto a PDF surface, and cairo hands the
 * output piece by piece to PdfSink. The caller's buffer is assigned only after the surface has
 * finished without error.
 */
#include "scan/PdfPage.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "common/OwnerPtr.h"

namespace qse::scan {
namespace {

using Surface = OwnerPtr<cairo_surface_t, cairo_surface_destroy>;
using Context = OwnerPtr<cairo_t, cairo_destroy>;

constexpr double kPointsPerInch = 72.0;

// Collects the document as cairo writes it, in one growing malloc block.
struct PdfSink {
    MallocBytes bytes;
    std::size_t capacity = 0;
    std::size_t maxSize = 0;

    static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
        auto* sink = static_cast<PdfSink*>(closure);
        return sink->append(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    }

    bool append(const unsigned char* data, std::size_t length) {
        std::size_t size = bytes.size;
        // The size never exceeds maxSize, so the subtraction cannot wrap.
        if (length > maxSize - size) return false;
        if (size + length > capacity) {
            // Doubling keeps reallocations few: a full 65536-byte block that needs 70000 grows to
            // 131072. The first block is at least 64 KiB.
            std::size_t grown = std::max(size + length, capacity < maxSize / 2 ? capacity * 2 : maxSize);
            grown = std::max<std::size_t>(grown, 64 * 1024);
            // On failure the old block is untouched and still owned here. On success realloc has
            // already disposed of it, so the old pointer is released, not freed, before the new
            // one is stored.
            auto* moved = static_cast<unsigned char*>(std::realloc(bytes.data.get(), grown));
            if (!moved) return false;
            (void)bytes.data.release();
            bytes.data.reset(moved);
            capacity = grown;
        }
        std::memcpy(bytes.data.get() + size, data, length);
        bytes.size = size + length;
        return true;
    }
};

}  // namespace

bool WritePdfPage(const Raster& raster, double dpi, std::size_t maxSize, MallocBytes& out) {
    // Written as a negation so that a NaN resolution is refused too.
    if (raster.width <= 0 || raster.height <= 0 || !(dpi > 0)) return false;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, raster.width);
    if (stride != raster.width * 4) return false;
    Surface image(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(raster.pixels),
                                                      CAIRO_FORMAT_RGB24, raster.width, raster.height, stride));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return false;

    // At 300 dpi a pixel is 0.24 points, so 2480 pixels make a page 595.2 points wide.
    const double scale = kPointsPerInch / dpi;
    // Declared before the PDF surface so that it is destroyed after it: cairo may still write
    // while the surface is torn down.
    PdfSink sink;
    sink.maxSize = maxSize;
    Surface pdf(
        cairo_pdf_surface_create_for_stream(&PdfSink::Write, &sink, raster.width * scale, raster.height * scale));
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) return false;
    {
        Context cr(cairo_create(pdf.get()));
        cairo_scale(cr.get(), scale, scale);
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        cairo_paint(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    }
    // Finishing writes out the rest of the document, so a failed write may show only in the status
    // read afterwards.
    cairo_surface_finish(pdf.get());
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS || sink.bytes.size == 0) return false;
    out = std::move(sink.bytes);
    return true;
}

}  // namespace qse::scan
