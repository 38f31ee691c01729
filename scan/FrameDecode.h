#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace qse::scan {

// What a frame of scanner data holds: all of the image in gray or in
// interleaved red/green/blue, or one colour of a three-pass scan.
enum class FrameKind { Gray, Rgb, Red, Green, Blue };

struct FrameLayout {
    FrameKind kind;
    int depth;          // bits per sample: 1, 8 or 16
    int pixelsPerLine;  // image width
    int bytesPerLine;   // line length in the data, padding included
};

// True when the layout can be decoded: a known depth, a width, and lines
// long enough for the width.
bool IsDecodable(const FrameLayout& layout);

// A raster of 0x00RRGGBB pixels, line after line without padding.
struct Raster {
    int width = 0;
    int height = 0;
    std::uint32_t* pixels = nullptr;
};

// Writes the whole lines of data (at most raster.height of them) into the
// raster: a gray or RGB frame sets whole pixels, a single-colour frame its
// own channel only. Samples of 16 bits are in the machine's byte order. At
// depth 1 bits run from the highest of a byte; a gray bit set is black, a
// colour bit set full intensity, and an RGB line holds eight pixels in each
// three bytes (their red bits, then green, then blue).
// The layout must be decodable and as wide as the raster.
void DecodeFrame(const FrameLayout& layout, std::span<const unsigned char> data, const Raster& raster);

}  // namespace qse::scan
