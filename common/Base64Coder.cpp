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
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!IsDropped(static_cast<unsigned char>(c))) clean += c;
    std::size_t n = clean.size();
    if (n == 0) return {};
    std::size_t padding = 0;
    for (std::size_t k = n; k > 0 && clean[k - 1] == '=' && padding < n; --k) ++padding;
    std::size_t full = n / 4, rest = n % 4;
    std::size_t length = full * 3 + (rest >= 2 ? rest - 1 : 0);
    length = padding >= length ? 0 : length - padding;
    std::string out(full * 3 + 3, '\0');
    auto bits = [&](std::size_t k) -> unsigned {
        return clean[k] == '=' ? 0u : kDecode.value[static_cast<unsigned char>(clean[k])];
    };
    std::size_t o = 0;
    for (std::size_t g = 0; g < full; ++g) {
        unsigned v = (bits(4 * g) << 18) | (bits(4 * g + 1) << 12) | (bits(4 * g + 2) << 6) | bits(4 * g + 3);
        out[o++] = static_cast<char>(v >> 16);
        out[o++] = static_cast<char>(v >> 8);
        out[o++] = static_cast<char>(v);
    }
    if (rest >= 2) {
        unsigned v = bits(4 * full) << 18 | bits(4 * full + 1) << 12;
        if (rest == 3) v |= bits(4 * full + 2) << 6;
        out[o++] = static_cast<char>(v >> 16);
        out[o++] = static_cast<char>(v >> 8);
    }
    out.resize(length);
    return out;
}

std::string Base64Encode(std::string_view bytes) { return Base64Coder().Encode(bytes); }
std::string Base64Decode(std::string_view text) { return Base64Coder().Decode(text); }

}  // namespace qse
