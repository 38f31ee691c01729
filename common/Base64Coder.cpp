#include "common/Base64Coder.h"

namespace qse {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
    unsigned char value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr DecodeTable kDecode;

}  // namespace

std::string Base64Coder::Encode(const void* data, std::size_t length) {
    const unsigned char* in = static_cast<const unsigned char*>(data);
    std::string out((length + 2) / 3 * 4, '\0');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (length - i == 1) {
        unsigned v = in[i] << 16;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (length - i == 2) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    return out;
}

std::string Base64Coder::Decode(std::string_view text) {
    // Most texts have no line breaks or blanks: decode them in place.
    std::string clean;
    std::string_view in = text;
    bool dropped = false;
    for (char c : text)
        if (IsDropped(static_cast<unsigned char>(c))) dropped = true;
    if (dropped) {
        clean.reserve(text.size());
        for (char c : text)
            if (!IsDropped(static_cast<unsigned char>(c))) clean += c;
        in = clean;
    }
    std::size_t n = in.size();
    if (n == 0) return {};
    std::size_t padding = 0;
    for (std::size_t k = n; k > 0 && in[k - 1] == '=' && padding < n; --k) ++padding;
    std::size_t full = n / 4, rest = n % 4;
    std::size_t length = full * 3 + (rest >= 2 ? rest - 1 : 0);
    length = padding >= length ? 0 : length - padding;
    std::string out(full * 3 + 3, '\0');
    // '=' and characters outside the alphabet are zero bits in the table.
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    auto bits = [&](std::size_t k) -> unsigned { return kDecode.value[src[k]]; };
    char* o = out.data();
    for (std::size_t g = 0; g < full; ++g, src += 4) {
        unsigned v = (kDecode.value[src[0]] << 18) | (kDecode.value[src[1]] << 12) | (kDecode.value[src[2]] << 6) |
                     kDecode.value[src[3]];
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        o += 3;
    }
    if (rest >= 2) {
        unsigned v = bits(0) << 18 | bits(1) << 12;
        if (rest == 3) v |= bits(2) << 6;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
    }
    out.resize(length);
    return out;
}

std::string Base64Encode(std::string_view bytes) { return Base64Coder().Encode(bytes); }
std::string Base64Decode(std::string_view text) { return Base64Coder().Decode(text); }

}  // namespace qse
