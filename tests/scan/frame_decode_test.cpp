// The scanner frames the accessory takes, decoded into its page raster.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scan/FrameDecode.h"

namespace qse::scan {
namespace {

// Feeds small hand-made frames to DecodeFrame and compares the pixels it writes, each as 0xRRGGBB,
// then checks which layouts IsDecodable accepts. A layout gives the kind of frame, the bits per
// sample, the pixels per line and the bytes per line, in that order. The raster only points into a
// vector of the test, which must outlive the call. 16-bit samples are copied in the machine's own
// byte order, so those cases hold on either kind of machine.
std::vector<unsigned char> Words16(std::initializer_list<std::uint16_t> words) {
    std::vector<unsigned char> bytes(words.size() * 2);
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
}

struct DecodeCase {
    const char* name;
    FrameLayout layout;
    std::vector<unsigned char> data;
    int height;
    // Its size is also the size of the raster's memory, so it must be the pixels per line times
    // the height, rows that stay unfilled included.
    std::vector<std::uint32_t> pixels;
};

TEST(FrameDecode, EveryDepthAndFormatGivesTheSamePixels) {
    // A 16-bit sample keeps its high byte: 0x80FF gives 0x80. In the padded case nine bytes at
    // four to a line make two whole lines, and the 0x50 left over is dropped.
    const std::vector<DecodeCase> cases = {
        {"gray 8", {FrameKind::Gray, 8, 3, 3}, {0x00, 0x80, 0xFF}, 1, {0x000000, 0x808080, 0xFFFFFF}},
        {"gray 16 in the machine's order",
         {FrameKind::Gray, 16, 3, 6},
         Words16({0x0000, 0x80FF, 0xFFFF}),
         1,
         {0x000000, 0x808080, 0xFFFFFF}},
        // A set bit of line art is black; bits run from the highest.
        {"gray 1 over two bytes",
         {FrameKind::Gray, 1, 10, 2},
         {0b10100000, 0b01000000},
         1,
         {0, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0}},
        {"rgb 8", {FrameKind::Rgb, 8, 2, 6}, {0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC}, 1, {0x112233, 0xAABBCC}},
        {"rgb 16", {FrameKind::Rgb, 16, 1, 6}, Words16({0x11FF, 0x2200, 0x3380}), 1, {0x112233}},
        // A set bit of a colour sample is full intensity; each three bytes
        // hold the red, green and blue bits of eight pixels.
        {"rgb 1",
         {FrameKind::Rgb, 1, 10, 6},
         {0b10100000, 0b01100000, 0b01100000, 0b01000000, 0b10000000, 0b11000000},
         1,
         {0xFF0000, 0x00FFFF, 0xFFFFFF, 0, 0, 0, 0, 0, 0x00FFFF, 0xFF00FF}},
        {"padded lines, a partial line left out",
         {FrameKind::Gray, 8, 2, 4},
         {0x10, 0x20, 0xEE, 0xEE, 0x30, 0x40, 0xEE, 0xEE, 0x50},
         3,
         {0x101010, 0x202020, 0x303030, 0x404040, 0, 0}},
        {"lines past the raster left out", {FrameKind::Gray, 8, 1, 1}, {0x10, 0x20, 0x30}, 2, {0x101010, 0x202020}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(IsDecodable(c.layout));
        // Starts from zero, so pixels that the frame does not reach are expected as 0.
        std::vector<std::uint32_t> pixels(c.pixels.size(), 0);
        DecodeFrame(c.layout, c.data, Raster{c.layout.pixelsPerLine, c.height, pixels.data()});
        EXPECT_EQ(pixels, c.pixels);
    }
}

TEST(FrameDecode, ThreeColourFramesFillTheirOwnChannelsInAnyOrder) {
    const std::vector<std::vector<FrameKind>> orders = {{FrameKind::Red, FrameKind::Green, FrameKind::Blue},
                                                        {FrameKind::Blue, FrameKind::Red, FrameKind::Green}};
    for (const auto& order : orders) {
        // Shared by the three frames of one order. Each may change only its own channel: after red
        // the first pixel is 0x110000, after green 0x112200, after blue 0x112233.
        std::vector<std::uint32_t> pixels(2, 0);
        Raster raster{2, 1, pixels.data()};
        for (FrameKind kind : order) {
            std::vector<unsigned char> data = kind == FrameKind::Red     ? std::vector<unsigned char>{0x11, 0xAA}
                                              : kind == FrameKind::Green ? std::vector<unsigned char>{0x22, 0xBB}
                                                                         : std::vector<unsigned char>{0x33, 0xCC};
            DecodeFrame({kind, 8, 2, 2}, data, raster);
        }
        EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0x112233, 0xAABBCC}));
    }
    // 16-bit colour frames too.
    std::vector<std::uint32_t> pixels(1, 0);
    DecodeFrame({FrameKind::Green, 16, 1, 2}, Words16({0x7F00}), Raster{1, 1, pixels.data()});
    EXPECT_EQ(pixels[0], 0x007F00u);
}

TEST(FrameDecode, LayoutsThatCannotBeDecoded) {
    struct Case {
        const char* name;
        FrameLayout layout;
    };
    // Most cases miss the needed line length by one byte: two pixels of rgb 8 need 6, and four of
    // gray 16 need 8. The last needs 6 times 0x7FFFFFFF bytes, which overflows 32 bits, so the
    // product must be formed in a wider type.
    const Case cases[] = {
        {"depth 4", {FrameKind::Gray, 4, 2, 1}},
        {"depth 0", {FrameKind::Gray, 0, 2, 1}},
        {"no width", {FrameKind::Rgb, 8, 0, 3}},
        {"negative width", {FrameKind::Rgb, 8, -2, 3}},
        {"rgb 8 line too short", {FrameKind::Rgb, 8, 2, 5}},
        {"rgb 1 line too short", {FrameKind::Rgb, 1, 3, 2}},
        {"rgb 1 line too short for its second group", {FrameKind::Rgb, 1, 9, 5}},
        {"gray 16 line too short", {FrameKind::Gray, 16, 4, 7}},
        {"negative line length", {FrameKind::Gray, 8, 1, -1}},
        {"width beyond any line", {FrameKind::Rgb, 16, 0x7FFFFFFF, 0x7FFFFFFF}},
    };
    for (const auto& c : cases) EXPECT_FALSE(IsDecodable(c.layout)) << c.name;
    // The shortest lines that suffice. Rgb 1 takes three bytes for every eight pixels begun, so a
    // ninth pixel raises 3 to 6.
    EXPECT_TRUE(IsDecodable({FrameKind::Rgb, 1, 8, 3}));
    EXPECT_TRUE(IsDecodable({FrameKind::Rgb, 1, 9, 6}));
    EXPECT_TRUE(IsDecodable({FrameKind::Gray, 1, 9, 2}));
}

}  // namespace
}  // namespace qse::scan
