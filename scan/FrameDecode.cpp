/*
 * Turns raw scanner lines into 32-bit colour pixels. IsDecodable vets a layout, and DecodeFrame
 * relies on that check: it divides by the line length and reads each line up to the raster's width
 * without testing bounds again. Gray and RGB frames replace pixels outright, while the
 * single-colour frames of a three-pass scan each merge one channel into the same raster, so its
 * pixels must already hold defined values.
 */
#include "scan/FrameDecode.h"

#include <algorithm>
#include <cstring>

namespace qse::scan {
namespace {

int SamplesPerPixel(FrameKind kind) {
    return kind == FrameKind::Rgb ? 3 : 1;
}

// Sample number `index` of a line, scaled to 8 bits.
std::uint32_t Sample(const unsigned char* line, int depth, std::size_t index) {
    switch (depth) {
        // Bits count down from the top of the byte: index 10 reads byte 1 and shifts it right by
        // 5.
        case 1: return (unsigned{line[index / 8]} >> (7 - index % 8)) & 1u ? 0xFFu : 0u;
        case 8: return line[index];
        default: {
            std::uint16_t value;
            // Copied rather than read through a cast pointer, as a line need not start at an
            // aligned address. The shift then keeps the high byte, so 0xABCD becomes 0xAB.
            std::memcpy(&value, line + 2 * index, sizeof value);
            return value >> 8;
        }
    }
}

int ChannelShift(FrameKind kind) {
    switch (kind) {
        case FrameKind::Red: return 16;
        case FrameKind::Green: return 8;
        default: return 0;
    }
}

}  // namespace

bool IsDecodable(const FrameLayout& layout) {
    if (layout.depth != 1 && layout.depth != 8 && layout.depth != 16) return false;
    if (layout.pixelsPerLine <= 0 || layout.bytesPerLine <= 0) return false;
    const std::uint64_t samples = std::uint64_t(SamplesPerPixel(layout.kind));
    // At depth 1 each sample of a pixel has its own byte of eight pixels.
    std::uint64_t bytes = layout.depth == 1
                              ? (std::uint64_t(layout.pixelsPerLine) + 7) / 8 * samples
                              : std::uint64_t(layout.pixelsPerLine) * samples * std::uint64_t(layout.depth / 8);
    return bytes <= std::uint64_t(layout.bytesPerLine);
}

void DecodeFrame(const FrameLayout& layout, std::span<const unsigned char> data, const Raster& raster) {
    const std::size_t stride = std::size_t(layout.bytesPerLine);
    const std::size_t width = std::size_t(raster.width);
    // The division leaves out an incomplete last line.
    const int lines = int(std::min<std::size_t>(data.size() / stride, std::size_t(raster.height)));
    for (int y = 0; y < lines; ++y) {
        const unsigned char* line = data.data() + std::size_t(y) * stride;
        std::uint32_t* out = raster.pixels + std::size_t(y) * width;
        switch (layout.kind) {
            case FrameKind::Gray:
                for (std::size_t x = 0; x < width; ++x) {
                    std::uint32_t v = Sample(line, layout.depth, x);
                    // A set bit of a line-art scan is black.
                    if (layout.depth == 1) v ^= 0xFFu;
                    out[x] = v << 16 | v << 8 | v;
                }
                break;
            case FrameKind::Rgb:
                if (layout.depth == 1) {
                    // Eight pixels a group of three bytes: their red bits, green bits, blue bits.
                    for (std::size_t x = 0; x < width; ++x) {
                        // Pixel 10 has its group at byte 3 and uses bit 5 of each of the three
                        // bytes.
                        const unsigned char* group = line + x / 8 * 3;
                        const unsigned bit = 7 - x % 8;
                        auto on = [&](int c) { return (unsigned{group[c]} >> bit) & 1u ? 0xFFu : 0u; };
                        out[x] = on(0) << 16 | on(1) << 8 | on(2);
                    }
                    break;
                }
                for (std::size_t x = 0; x < width; ++x) {
                    out[x] = Sample(line, layout.depth, 3 * x) << 16 | Sample(line, layout.depth, 3 * x + 1) << 8 |
                             Sample(line, layout.depth, 3 * x + 2);
                }
                break;
            case FrameKind::Red:
            case FrameKind::Green:
            case FrameKind::Blue: {
                const int shift = ChannelShift(layout.kind);
                // For green the shift is 8 and the mask 0xFFFF00FF, so red and blue from other
                // passes survive.
                const std::uint32_t keep = ~(0xFFu << shift);
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = (out[x] & keep) | Sample(line, layout.depth, x) << shift;
                break;
            }
        }
    }
}

}  // namespace qse::scan
