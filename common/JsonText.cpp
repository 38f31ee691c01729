#include "common/JsonText.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/TextUtil.h"

namespace qse {

namespace {

// How many bytes the escaping makes of each byte: 1 as it is, 2 with a
// backslash, 0 dropped, 6 as a \u00XX escape. A byte beyond ASCII that is
// not part of a well-formed character counts as the U+FFFD that stands for
// it (or for it and the bytes after it). The control characters with a
// short form are dropped or written in it.
constexpr std::array<unsigned char, 256> EscapedSizes(JsonShortControls controls) {
    std::array<unsigned char, 256> sizes{};
    for (std::size_t c = 0; c < sizes.size(); ++c) sizes[c] = c < 0x20 ? 6 : c < 0x80 ? 1 : 3;
    sizes['\\'] = sizes['"'] = 2;
    for (char c : {'\b', '\f', '\n', '\r', '\t'})
        sizes[static_cast<unsigned char>(c)] = controls == JsonShortControls::Drop ? 0 : 2;
    return sizes;
}
constexpr std::array<unsigned char, 256> kDropSizes = EscapedSizes(JsonShortControls::Drop);
constexpr std::array<unsigned char, 256> kEscapeSizes = EscapedSizes(JsonShortControls::Escape);

const std::array<unsigned char, 256>& Sizes(JsonShortControls controls) {
    return controls == JsonShortControls::Drop ? kDropSizes : kEscapeSizes;
}

char ShortForm(unsigned char c) {
    switch (c) {
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        default: return 't';
    }
}

// How many bytes from p on, in whole blocks, are ASCII that needs no
// escape: up to the first byte below 0x20 or from 0x80 on, quotation mark or
// backslash, or to where less than a block is left. Sixteen bytes (or
// eight) are looked at a time: a reply is mostly such runs, Base64 texts
// wholly.
std::size_t PlainAsciiBlocks(const char* p, const char* end) {
    const char* q = p;
#ifdef __SSE2__
    for (; end - q >= 16; q += 16) {
        // Compared as signed bytes, those from 0x80 on are below 0x20 too.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i marked =
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        if (const auto marks = static_cast<unsigned>(_mm_movemask_epi8(marked)))
            return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(marks));
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    for (; end - q >= 8; q += 8) {
        std::uint64_t v;
        std::memcpy(&v, q, sizeof v);
        // The high bit of each byte to stop at. A borrow may mark a byte after
        // a marked one too, so only the first mark is sure.
        const std::uint64_t marks =
            ((v | (v - kOnes * 0x20)) & kHighs) | hasZero(v ^ (kOnes * '"')) | hasZero(v ^ (kOnes * '\\'));
        if (marks == 0) continue;
        if constexpr (std::endian::native == std::endian::little) q += std::countr_zero(marks) / 8;
        break;
    }
    return static_cast<std::size_t>(q - p);
}

// How many bytes from p on stay as they are when escaped, up to end: ASCII
// that needs no escape and well-formed characters beyond it.
std::size_t PlainRun(const char* p, const char* end, const std::array<unsigned char, 256>& sizes) {
    const char* q = p;
    while (q < end) {
        q += PlainAsciiBlocks(q, end);
        // One byte or character at a time from the first mark on, until a few
        // plain ASCII bytes in a row make blocks worth looking at again (text
        // beyond ASCII has them between its words).
        for (int ascii = 0; q < end && ascii < 3;) {
            const unsigned char c = static_cast<unsigned char>(*q);
            if (c < 0x80) {
                if (sizes[c] != 1) return static_cast<std::size_t>(q - p);
                ++q, ++ascii;
                continue;
            }
            ascii = 0;
            // Two bytes, the most common form beyond ASCII, checked here.
            if (c >= 0xC2 && c <= 0xDF && end - q >= 2 && (static_cast<unsigned char>(q[1]) & 0xC0) == 0x80) {
                q += 2;
                continue;
            }
            const Utf8Step step = NextUtf8(std::string_view(q, static_cast<std::size_t>(end - q)));
            if (!step.valid) return static_cast<std::size_t>(q - p);
            q += step.length;
        }
    }
    return static_cast<std::size_t>(q - p);
}

}  // namespace

std::size_t JsonEscapedSize(unsigned char c, JsonShortControls controls) {
    return Sizes(controls)[c];
}

std::size_t JsonPlainRun(const char* p, const char* end, JsonShortControls controls) {
    return PlainRun(p, end, Sizes(controls));
}

void AppendJsonEscaped(std::string& out, std::string_view text, JsonShortControls controls) {
    static const char kHex[] = "0123456789abcdef";
    const std::array<unsigned char, 256>& sizes = Sizes(controls);
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        p += PlainRun(p, end, sizes);
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            // Not valid UTF-8, which a JSON reader refuses the whole text for.
            out += kReplacementCharacter;
            p += NextUtf8(std::string_view(p, static_cast<std::size_t>(end - p))).length;
            continue;
        }
        ++p;
        switch (sizes[c]) {
            case 0: break;
            case 2:
                out += '\\';
                out += c == '"' || c == '\\' ? static_cast<char>(c) : ShortForm(c);
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
}

std::string JsonEscaped(std::string_view text, JsonShortControls controls) {
    std::string out;
    out.reserve(text.size() + 8);
    AppendJsonEscaped(out, text, controls);
    return out;
}

}  // namespace qse
