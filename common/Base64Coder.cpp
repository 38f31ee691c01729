#include "common/Base64Coder.h"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/Base64Simd.h"

namespace qse {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, one lookup per half of a
// three-byte group; each pair is kept as its bytes lie in memory on this
// (little-endian) machine, so that pairs combine into wider stores.
static_assert(std::endian::native == std::endian::little);
struct PairTable {
    std::uint16_t pair[4096];
    constexpr PairTable() : pair() {
        for (int i = 0; i < 4096; ++i)
            pair[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                                 static_cast<unsigned char>(kAlphabet[i & 63]) << 8);
    }
};
constexpr PairTable kPairs;

// A dropped byte marks its entry with this bit, so that one test of a whole
// block tells the fast path whether it may go on.
constexpr std::uint32_t kDroppedMark = 0x80000000u;

// The six bits of each character, already shifted to its place in a block of
// four: "=" and characters outside the alphabet give zero bits.
struct DecodeTables {
    std::uint32_t shifted[4][256];
    constexpr DecodeTables() : shifted() {
        for (int i = 0; i < 64; ++i) {
            auto c = static_cast<unsigned char>(kAlphabet[i]);
            for (int k = 0; k < 4; ++k) shifted[k][c] = static_cast<std::uint32_t>(i) << (18 - 6 * k);
        }
        for (int c = 0; c < 256; ++c)
            if (Base64Coder::IsDropped(static_cast<unsigned char>(c)))
                for (int k = 0; k < 4; ++k) shifted[k][c] = kDroppedMark;
    }
};
constexpr DecodeTables kDecode;

inline void PutPair(char* out, unsigned index) {
    std::memcpy(out, &kPairs.pair[index], 2);
}

// Writes the three bytes of a 24-bit block value.
inline void PutBlock(char* out, std::uint32_t v) {
    out[0] = static_cast<char>(v >> 16);
    out[1] = static_cast<char>(v >> 8);
    out[2] = static_cast<char>(v);
}

inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

}  // namespace

std::size_t Base64Coder::EncodeInto(const void* data, std::size_t length, char* out) {
    const auto* in = static_cast<const unsigned char*>(data);
    char* o = out;
    std::size_t i = 0;
    if (base64simd::Available()) {
        i = base64simd::EncodeBlocks(in, length, o);
        o += i / 3 * 4;
    }
    // Six bytes give eight characters: one 8-byte load, four lookups, one store.
    for (; i + 8 <= length; i += 6, o += 8) {
        std::uint64_t v = LoadBigEndian64(in + i);
        std::uint64_t chars = static_cast<std::uint64_t>(kPairs.pair[v >> 52]) |
                              static_cast<std::uint64_t>(kPairs.pair[(v >> 40) & 0xFFF]) << 16 |
                              static_cast<std::uint64_t>(kPairs.pair[(v >> 28) & 0xFFF]) << 32 |
                              static_cast<std::uint64_t>(kPairs.pair[(v >> 16) & 0xFFF]) << 48;
        std::memcpy(o, &chars, 8);
    }
    for (; i + 3 <= length; i += 3, o += 4) {
        unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
        PutPair(o, v >> 12);
        PutPair(o + 2, v & 0xFFF);
    }
    if (length - i == 1) {
        PutPair(o, static_cast<unsigned>(in[i]) << 4);
        o[2] = o[3] = '=';
        o += 4;
    } else if (length - i == 2) {
        unsigned v = static_cast<unsigned>(in[i]) << 8 | in[i + 1];
        PutPair(o, v >> 4);
        o[2] = kAlphabet[(v << 2) & 63];
        o[3] = '=';
        o += 4;
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t Base64Coder::DecodeInto(std::string_view text, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    char* o = out;
    const auto& t = kDecode.shifted;

    // Every "=" at the end takes one byte off, whatever whitespace follows it.
    // Counted first: decoding in place writes over the text's end.
    std::size_t padding = 0;
    for (std::size_t k = n; k > 0; --k) {
        unsigned char c = p[k - 1];
        if (IsDropped(c)) continue;
        if (c != '=') break;
        ++padding;
    }

    std::size_t i = 0;
    std::size_t kept = 0;  // characters that were not dropped
    std::array<unsigned char, 4> group{};
    std::size_t inGroup = 0;
    while (i < n) {
        // Fast path: whole blocks of four characters without a dropped byte,
        // two blocks at a time.
        if (inGroup == 0) {
            if (base64simd::Available()) {
                std::size_t used = base64simd::DecodeBlocks(p + i, n - i, o);
                i += used;
                kept += used;
                o += used / 4 * 3;
            }
            for (; i + 8 <= n; i += 8, o += 6, kept += 8) {
                std::uint32_t a = t[0][p[i]] | t[1][p[i + 1]] | t[2][p[i + 2]] | t[3][p[i + 3]];
                std::uint32_t b = t[0][p[i + 4]] | t[1][p[i + 5]] | t[2][p[i + 6]] | t[3][p[i + 7]];
                if ((a | b) & kDroppedMark) break;
                std::uint64_t v =
                    __builtin_bswap64((static_cast<std::uint64_t>(a) << 40) | (static_cast<std::uint64_t>(b) << 16));
                // Eight bytes stored, six kept: DecodeCapacity leaves room for the rest.
                std::memcpy(o, &v, 8);
            }
            for (; i + 4 <= n; i += 4, o += 3, kept += 4) {
                std::uint32_t a = t[0][p[i]] | t[1][p[i + 1]] | t[2][p[i + 2]] | t[3][p[i + 3]];
                if (a & kDroppedMark) break;
                PutBlock(o, a);
            }
            if (i >= n) break;
        }
        // Slow path: gather the characters of one block one by one.
        unsigned char c = p[i++];
        if (IsDropped(c)) continue;
        ++kept;
        group[inGroup++] = c;
        if (inGroup == 4) {
            PutBlock(o, t[0][group[0]] | t[1][group[1]] | t[2][group[2]] | t[3][group[3]]);
            o += 3;
            inGroup = 0;
        }
    }
    if (kept == 0) return 0;

    // A final group of two or three characters gives one byte fewer than it
    // has, and writes no more than those: in place, "QQ" has room for one.
    if (inGroup >= 2) {
        std::uint32_t v = t[0][group[0]] | t[1][group[1]];
        o[0] = static_cast<char>(v >> 16);
        if (inGroup == 3) o[1] = static_cast<char>((v | t[2][group[2]]) >> 8);
        o += inGroup - 1;
    }
    std::size_t length = static_cast<std::size_t>(o - out);
    return padding >= length ? 0 : length - padding;
}

namespace {

// A text of its final size. A large one asks for huge pages before its memory
// is first touched: the page faults of a fresh 64 MiB buffer otherwise cost
// more than coding into it.
std::string NewText(std::size_t size) {
    std::string out;
    constexpr std::size_t kHugePage = 2u << 20;
    if (size >= 4 * kHugePage) {
        out.reserve(size);
        auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + kHugePage - 1) & ~(kHugePage - 1);
        auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + size) & ~(kHugePage - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    out.resize(size);
    return out;
}

}  // namespace

std::string Base64Coder::Encode(const void* data, std::size_t length) {
    std::string out = NewText(EncodedLength(length));
    EncodeInto(data, length, out.data());
    return out;
}

std::string Base64Coder::Decode(std::string_view text) {
    std::string out = NewText(DecodeCapacity(text.size()));
    out.resize(DecodeInto(text, out.data()));
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    return Base64Coder().Encode(bytes);
}
std::string Base64Decode(std::string_view text) {
    return Base64Coder().Decode(text);
}

}  // namespace qse
