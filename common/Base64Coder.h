#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qse {

// Standard Base64 (RFC 4648, section 4) with "=" padding, on one line.
// Decoding drops the bytes 7 to 13 and the space first; characters outside
// the alphabet decode as zero bits and are not diagnosed.
class Base64Coder {
public:
    Base64Coder() = default;
    virtual ~Base64Coder() = default;

    virtual std::string Encode(const void* data, std::size_t length);
    std::string Encode(std::string_view bytes) { return Encode(bytes.data(), bytes.size()); }
    virtual std::string Decode(std::string_view text);

    static bool IsDropped(unsigned char c) { return (c >= 7 && c <= 13) || c == 32; }
};

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);

}  // namespace qse
