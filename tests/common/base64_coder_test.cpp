// Base64 decoding rules that callers rely on: dropped blanks and line ends,
// padding, partial groups and characters outside the alphabet.
#include <gtest/gtest.h>

#include "common/Base64Coder.h"

namespace qse {
namespace {

TEST(Base64Coder, DecodeRules) {
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TW\r\nFu\t ", "Man"},      // blanks and line ends are dropped
        {"TWFuTWE", "ManMa"},        // a partial group of three gives two bytes
        {"TWFuTW", "ManM"},          // of two, one byte
        {"TWFuT", "Man"},            // of one, none
        {"T*Fu", std::string("L\x01n", 3)},  // outside the alphabet: zero bits
        {"====", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

}  // namespace
}  // namespace qse
