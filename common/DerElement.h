#pragma once
#include <cstddef>

namespace qse {

// One DER element: its tag, where it begins, where its content begins and
// where it ends.
struct DerElement {
    unsigned char tag = 0;
    const unsigned char* begin = nullptr;
    const unsigned char* content = nullptr;
    const unsigned char* end = nullptr;
    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
};

// Reads the element at p, which must end by limit, and moves p past it.
// Only one-byte tags and definite lengths of at most four bytes; with
// shortestLengths, only lengths in their shortest form (what plain DER
// writes), else also the longer forms that certificate decoders accept.
inline bool ReadDerElement(const unsigned char*& p, const unsigned char* limit, DerElement& e, bool shortestLengths) {
    if (limit - p < 2) return false;
    const unsigned char* at = p;
    unsigned char tag = *at++;
    if ((tag & 0x1f) == 0x1f) return false;
    std::size_t length = *at++;
    if (length & 0x80) {
        std::size_t count = length & 0x7f;
        // 0x80 is the indefinite length.
        if (count == 0 || count > 4 || static_cast<std::size_t>(limit - at) < count) return false;
        if (shortestLengths && *at == 0) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | *at++;
        if (shortestLengths && length < 0x80) return false;
    }
    if (static_cast<std::size_t>(limit - at) < length) return false;
    e.tag = tag;
    e.begin = p;
    e.content = at;
    e.end = at + length;
    p = e.end;
    return true;
}

}  // namespace qse
