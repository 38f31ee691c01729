#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "common/Base64Coder.h"
#include "common/Base64Simd.h"

namespace qse {
namespace {

std::string OpenSslEncode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(Base64Coder, EncodesOneLineWithPadding) {
    std::string twenty(20, '\0');
    for (std::size_t i = 0; i < 20; ++i) twenty[i] = static_cast<char>(i * 13);
    std::string text = Base64Encode(twenty);
    ASSERT_EQ(text.size(), 28u);
    EXPECT_EQ(text.find('='), 27u);
    EXPECT_EQ(Base64Decode(text + "\r\n"), twenty);
    EXPECT_EQ(Base64Encode("A"), "QQ==");
    EXPECT_EQ(Base64Encode("AB"), "QUI=");
    EXPECT_EQ(Base64Encode(""), "");
}

// The block paths with and without vector instructions (where the processor has them).
class Base64Paths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { previous_ = base64simd::SetAllowed(GetParam()); }
    void TearDown() override { base64simd::SetAllowed(previous_); }
    bool previous_ = true;
};

INSTANTIATE_TEST_SUITE_P(Paths, Base64Paths, ::testing::Values(true, false),
                         [](const auto& instance) { return instance.param ? "vector" : "plain"; });

TEST_P(Base64Paths, MatchesOpenSslAndRoundTripsEverySize) {
    std::mt19937 random(20240611);
    // Sizes past 100 take the eight-byte block paths and their tails too.
    for (std::size_t size = 0; size <= 130; ++size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::string text = Base64Encode(bytes);
        ASSERT_EQ(text, OpenSslEncode(bytes)) << "size " << size;
        ASSERT_EQ(Base64Decode(text), bytes) << "size " << size;
        // A line break every 76 characters, as mail and PEM write them.
        std::string wrapped;
        for (std::size_t k = 0; k < text.size(); k += 76) wrapped += text.substr(k, 76) + "\n";
        ASSERT_EQ(Base64Decode(wrapped), bytes) << "wrapped, size " << size;
    }
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::string bytes;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Base64Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decoding, GivesTheStandardBytesAndLength) {
    EXPECT_EQ(Base64Decode(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Base64Decoding,
    ::testing::Values(DecodeCase{"padded", "QQ==", "A"}, DecodeCase{"unpadded2", "QQ", "A"},
                      DecodeCase{"unpadded3", "QUI", "AB"}, DecodeCase{"onepad", "QUI=", "AB"},
                      DecodeCase{"lonechar",
                                 "QUJD"
                                 "Q",
                                 "ABC"},
                      DecodeCase{"empty", "", ""}, DecodeCase{"onlywhitespace", " \r\n\t\v\f\a\b \n", ""},
                      DecodeCase{"whitespaceinside", "Q U\tJ\nD\rR\a E\b=\f=", "ABCD"},
                      DecodeCase{"whitespaceafterpadding", "QQ==\r\n  \n", "A"},
                      DecodeCase{"whitespaceinsidepadding", "QQ= \n=", "A"}, DecodeCase{"onlypadding", "====", ""},
                      DecodeCase{"paddingmidtext", "QQ==QUI=", std::string("A\0\0AB", 5)},
                      // Characters outside the alphabet give zero bits and are not reported.
                      DecodeCase{"outsidealphabet", "Q*==", "@"}, DecodeCase{"nulbyte", std::string("QU\0=", 4), "A@"},
                      DecodeCase{"highbytes", "\xC3\xA9QQ", std::string("\0\x04\x10", 3)},
                      // Bytes 7 to 13 and the space are dropped; 14 and 31 are not.
                      DecodeCase{"notdropped", "\x0eQ\x1fQ", std::string("\x01\x00\x10", 3)}));

// The decoding rule written the plain way, one character at a time.
std::string ReferenceDecode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string clean;
    for (char c : text)
        if (!Base64Coder::IsDropped(static_cast<unsigned char>(c))) clean += c;
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : clean) {
        auto at = alphabet.find(c);
        bits = bits << 6 | (at == std::string::npos ? 0 : static_cast<unsigned>(at));
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count >= 2) {
        bits <<= 6 * (4 - count);
        out += static_cast<char>(bits >> 16);
        if (count == 3) out += static_cast<char>(bits >> 8);
    }
    std::size_t padding = 0;
    while (padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
    out.resize(padding >= out.size() ? 0 : out.size() - padding);
    return out;
}

TEST_P(Base64Paths, DecodesMixedTextLikeTheCharacterRule) {
    // Mostly alphabet, so that long runs reach the block paths, with
    // dropped bytes, padding and foreign characters in between.
    const std::string rare(" \n\r\t=*-_\x80\xff\x00\x0e", 13);
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::size_t size = random() % 300;
        std::mt19937::result_type rarity = 1 + random() % 200;
        std::string text;
        for (std::size_t k = 0; k < size; ++k) {
            if (random() % rarity == 0)
                text += rare[random() % rare.size()];
            else
                text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[random() % 64];
        }
        ASSERT_EQ(Base64Decode(text), ReferenceDecode(text)) << "text " << testing::PrintToString(text);
    }
}

TEST_P(Base64Paths, DropsWhitespaceAtEveryPlaceOfALongText) {
    std::string bytes(300, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    std::string text = Base64Encode(bytes);
    // One dropped byte at each position moves the block boundaries of the rest.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        std::string spaced = text.substr(0, at) + " " + text.substr(at);
        ASSERT_EQ(Base64Decode(spaced), bytes) << "space at " << at;
    }
}

// Decoding in place (out at the text or before it in one buffer) gives what
// decoding into a buffer of its own gives: texts of every size up to past the
// vector blocks, clean, wrapped, with foreign characters and with long runs
// of "=" at the end (which are counted from the end of the text), each at
// several distances behind the start of its buffer.
TEST_P(Base64Paths, DecodesInPlaceLikeIntoItsOwnBuffer) {
    std::mt19937 random(11);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> texts;
    for (std::size_t size = 0; size <= 200; ++size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string text = Base64Encode(bytes);
        texts.push_back(text);
        std::string wrapped;
        for (std::size_t k = 0; k < text.size(); k += 76) wrapped += text.substr(k, 76) + "\r\n";
        texts.push_back(wrapped);
        std::string mixed = text;
        for (std::size_t k = 0; k < mixed.size(); k += 1 + random() % 40) mixed[k] = " =*\x80"[random() % 4];
        texts.push_back(mixed);
        texts.push_back(text + std::string(size, '=') + " \n");
        texts.push_back(alphabet.substr(0, size % 64) + std::string(size, '='));
    }
    for (const std::string& text : texts) {
        const std::string expected = Base64Decode(text);
        for (std::size_t offset : {0u, 1u, 2u, 3u, 7u, 16u, 33u}) {
            std::string buffer = std::string(offset, '#') + text;
            const std::size_t length = Base64Coder::DecodeInto(std::string_view(buffer).substr(offset), buffer.data());
            ASSERT_EQ(buffer.substr(0, length), expected)
                << "offset " << offset << ", text " << testing::PrintToString(text);
        }
    }
}

// Decoding in place writes within the text's own bytes, its final group of
// two or three characters included: the byte after the text stays as it was.
TEST_P(Base64Paths, DecodesInPlaceWithinTheTextsOwnBytes) {
    for (const std::string text : {"QQ", "QUI", "QQ==", "QUJDRA", "QUJDREU"}) {
        const std::string expected = Base64Decode(text);
        std::string buffer = text + '#';
        const std::size_t length =
            Base64Coder::DecodeInto(std::string_view(buffer).substr(0, text.size()), buffer.data());
        EXPECT_EQ(buffer.substr(0, length), expected) << testing::PrintToString(text);
        EXPECT_EQ(buffer[text.size()], '#') << testing::PrintToString(text);
    }
}

TEST(Base64Coder, LargePayloadsRoundTrip) {
    // Large enough for the texts to be given huge pages.
    std::string bytes(12u << 20, '\0');
    std::mt19937_64 random(3);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        auto v = random();
        std::memcpy(&bytes[i], &v, 8);
    }
    std::string text = Base64Encode(bytes);
    ASSERT_EQ(text.size(), Base64Coder::EncodedLength(bytes.size()));
    EXPECT_EQ(text, OpenSslEncode(bytes));
    EXPECT_TRUE(Base64Decode(text) == bytes);
}

}  // namespace
}  // namespace qse
