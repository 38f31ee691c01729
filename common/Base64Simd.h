#pragma once
#include <cstddef>

namespace qse::base64simd {

// Vector block coders for the Base64 coder, used when the processor has AVX2.
// Each handles only the leading whole blocks it can and returns how many
// input bytes it consumed; the caller does the rest.
bool Available();
// Lets tests run the plain block coders on a processor that has AVX2;
// returns the previous setting.
bool SetAllowed(bool allowed);

// 24 bytes to 32 characters per step; reads up to 4 bytes past the last block.
std::size_t EncodeBlocks(const unsigned char* in, std::size_t length, char* out);

// 32 characters to 24 bytes per step, stopping before the first block that
// holds anything but alphabet characters. Writes up to 8 bytes past the last
// block's output.
std::size_t DecodeBlocks(const unsigned char* in, std::size_t length, char* out);

}  // namespace qse::base64simd
