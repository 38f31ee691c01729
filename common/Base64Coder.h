#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qse {

// Standard Base64 (RFC 4648, section 4) with "=" padding, on one line.
// Decoding drops the bytes 7 to 13 and the space first; "=" and characters
// outside the alphabet give zero bits and are not diagnosed. The length is
// three bytes per group of four, one byte fewer than its characters for a
// final group of two or three, less one for each "=" at the end (whitespace
// after it does not hide it).
class Base64Coder {
public:
    Base64Coder() = default;
    virtual ~Base64Coder() = default;

    virtual std::string Encode(const void* data, std::size_t length);
    std::string Encode(std::string_view bytes) { return Encode(bytes.data(), bytes.size()); }
    virtual std::string Decode(std::string_view text);

    // The block coders under Encode and Decode, for callers that keep their
    // own buffers: out must hold EncodedLength(length) characters or
    // DecodeCapacity(text.size()) bytes; they return the length written.
    // DecodeInto may also decode a text in place: out may be text.data() or
    // lie before it in the same buffer, which then needs to hold only the
    // text (from out on); every byte of it may be written over.
    static constexpr std::size_t EncodedLength(std::size_t length) { return (length + 2) / 3 * 4; }
    static constexpr std::size_t DecodeCapacity(std::size_t characters) { return characters / 4 * 3 + 16; }
    static std::size_t EncodeInto(const void* data, std::size_t length, char* out);
    static std::size_t DecodeInto(std::string_view text, char* out);

    static constexpr bool IsDropped(unsigned char c) { return (c >= 7 && c <= 13) || c == 32; }
};

// Decoded bytes that are either owned or lie where their text lay, in a
// buffer that someone else keeps (a text decoded in place).
struct DecodedBytes {
    std::string owned;
    std::string_view lent;  // null data: the bytes are the owned ones
    std::string_view view() const { return lent.data() ? lent : std::string_view(owned); }
};

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);

}  // namespace qse
