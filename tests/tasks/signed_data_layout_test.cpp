// The DER walk that finds a signed message's content where it lies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/SignedDataLayout.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};

class SignedDataLayoutTest : public ::testing::Test {
protected:
    TestEnv env_;
    TaskSigner rsa_{env_.path("rsa")};
    TaskSigner ec_{env_.path("ec"), false, TaskSigner::kSignerExtensions, kEcKey};
};

// Contents whose lengths take every form of a DER length, from both kinds
// of signer: the content is found in place, and the message without it is
// a detached message that the openssl command verifies over the content.
TEST_F(SignedDataLayoutTest, PlainDerGivesTheContentAndAVerifiableDetachedMessage) {
    struct Case {
        const char* name;
        const TaskSigner& signer;
        std::string content;
    };
    for (const Case& c :
         {Case{"empty", rsa_, ""}, Case{"short", rsa_, "<getplugininfo/>"},
          Case{"onebytelength", rsa_, std::string(200, 'a')}, Case{"threebytelength", rsa_, std::string(70000, 'b')},
          Case{"notutf8", rsa_, "<getplugininfo a=\"\xff\"/>"}, Case{"ec", ec_, "<getplugininfo/>"},
          Case{"ecthreebytelength", ec_, std::string(100000, 'c')}}) {
        SCOPED_TRACE(c.name);
        std::string message = c.signer.sign(c.content);
        auto split = SplitAttachedContent(message);
        ASSERT_TRUE(split);
        EXPECT_EQ(message.substr(split->contentOffset, split->contentSize), c.content);
        EXPECT_LT(split->detached.size(), message.size() - c.content.size());

        WriteFile(env_.path("detached.p7"), split->detached);
        WriteFile(env_.path("content.bin"), c.content);
        EXPECT_NO_THROW(
            RunChecked({"openssl", "cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in",
                        env_.path("detached.p7"), "-content", env_.path("content.bin"), "-out", env_.path("out.bin")}));
    }
}

// Every other shape is left to the general decoder.
TEST_F(SignedDataLayoutTest, OtherShapesAreNotSplit) {
    std::string der = rsa_.sign("<getplugininfo/>");
    auto split = SplitAttachedContent(der);
    ASSERT_TRUE(split);
    std::string overlongContent = der;
    ++overlongContent[split->contentOffset - 1];  // the OCTET STRING's own length byte
    std::string nonMinimalLength = der;
    ASSERT_EQ(der[1], '\x82');
    // The outer length 82 hh ll as 83 00 hh ll: accepted by lenient decoders, not DER.
    nonMinimalLength.replace(1, 1, "\x83\x00", 2);
    // A plain data message, not signed data.
    const std::string data(
        "\x30\x13\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x06\x04\x04"
        "abcd",
        21);
    struct Case {
        const char* name;
        std::string message;
    };
    for (const Case& c :
         {Case{"indefinite", rsa_.sign("<getplugininfo/>", {"-nodetach", "-stream", "-outform", "DER"})},
          Case{"detached", rsa_.sign("<getplugininfo/>", {"-outform", "DER"})}, Case{"trailingbyte", der + '\0'},
          Case{"truncated", der.substr(0, der.size() - 1)}, Case{"overlongcontent", overlongContent},
          Case{"nonminimallength", nonMinimalLength}, Case{"notsigneddata", data}, Case{"empty", ""},
          Case{"notder", "hello"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SplitAttachedContent(c.message));
    }
}

// Hostile bytes: no prefix of a message is split, and with any byte of its
// headers changed whatever is found lies inside the message.
TEST_F(SignedDataLayoutTest, DamagedMessagesStayInBounds) {
    std::string der = rsa_.sign(std::string(300, 'x'));
    for (std::size_t size = 0; size < der.size(); ++size)
        ASSERT_FALSE(SplitAttachedContent(std::string_view(der).substr(0, size))) << size;
    std::size_t headers = SplitAttachedContent(der)->contentOffset;
    for (std::size_t at = 0; at < headers; ++at) {
        for (int flip : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xff}) {
            std::string damaged = der;
            damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ static_cast<unsigned char>(flip));
            // A copy of exactly the message's size: the sanitizer sees any read past it.
            std::vector<char> exact(damaged.begin(), damaged.end());
            auto split = SplitAttachedContent(std::string_view(exact.data(), exact.size()));
            if (!split) continue;
            EXPECT_LE(split->contentOffset + split->contentSize, exact.size()) << at;
            EXPECT_LT(split->detached.size(), exact.size()) << at;
        }
    }
}

}  // namespace
}  // namespace qse::test
