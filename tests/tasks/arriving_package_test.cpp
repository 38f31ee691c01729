// Packages digested while they arrive, against the same packages verified whole.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "common/SignException.h"
#include "tasks/ArrivingPackage.h"
#include "tasks/PackageVerification.h"
#include "tasks/SignedDataLayout.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

// What a verification gave: the content, or the refusal's code.
struct Outcome {
    std::optional<std::string> content;
    int error = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome Verify(const std::string& message, const ArrivingPackage* arrived) {
    try {
        SignedContent content = VerifySignedTask(message, arrived);
        return {std::string(content.text(), content.size), 0};
    } catch (const CSignException& e) {
        return {std::nullopt, e.kind()};
    }
}

// Gives the message to the package as a transfer would: in pieces of random
// sizes, the body growing into larger buffers as it goes.
std::string Arrive(ArrivingPackage& package, const std::string& message, std::mt19937& random) {
    std::string body;
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t n = std::min(message.size() - at, std::uniform_int_distribution<std::size_t>(1, 70000)(random));
        if (body.capacity() - body.size() < n) {
            package.moving();
            body.reserve(body.size() + n + std::uniform_int_distribution<std::size_t>(0, 200000)(random));
        }
        body.append(message, at, n);
        package.arrived(body.data(), body.size());
        at += n;
    }
    package.finish();
    return body;
}

class ArrivingPackageTest : public ::testing::Test {
protected:
    void SetUp() override { env_.writeUserSettings(signer_.trustSettings()); }

    TestEnv env_;
    TaskSigner signer_{env_.path("pki")};
};

// Good, bad, truncated, oversized and other shapes: digested on arrival they
// end as they do verified whole, and a plain message is digested on arrival
// indeed.
TEST_F(ArrivingPackageTest, SameOutcomeAsTheWholeMessage) {
    const std::string small = "<getplugininfo/>";
    const std::string large = "<getplugininfo><data>" + std::string(3u << 20, 'x') + "</data></getplugininfo>";
    std::string good = signer_.sign(large);
    std::size_t contentAt = SplitAttachedContent(good)->contentOffset;
    std::string firstContentByte = good, lastContentByte = good, lastByte = good, overlong = good;
    firstContentByte[contentAt] = 'X';
    lastContentByte[contentAt + large.size() - 1] = 'X';
    lastByte.back() = static_cast<char>(lastByte.back() ^ 1);
    ++overlong[contentAt - 1];  // the content's length claims a byte more
    struct Case {
        const char* name;
        std::string message;
        bool verifies, digestedOnArrival;
    };
    for (const Case& c : {
             Case{"small", signer_.sign(small), true, true},
             Case{"large", good, true, true},
             Case{"empty content", signer_.sign(""), true, true},
             Case{"sha512", signer_.sign(large, {"-nodetach", "-outform", "DER", "-md", "sha512"}), true, true},
             Case{"not utf-8", signer_.sign("<getplugininfo a=\"\xff\"/>"), true, true},
             Case{"first content byte changed", firstContentByte, false, true},
             Case{"last content byte changed", lastContentByte, false, true},
             Case{"last byte changed", lastByte, false, true},
             Case{"truncated", good.substr(0, good.size() - 1), false, false},
             Case{"truncated in the content", good.substr(0, contentAt + 1000), false, false},
             // Decoded whole, past its end unread: the message itself verifies.
             Case{"trailing byte", good + '\0', true, false},
             Case{"content longer than its message", overlong, false, false},
             Case{"indefinite lengths", signer_.sign(large, {"-nodetach", "-stream", "-outform", "DER"}), true, false},
             Case{"detached", signer_.sign(small, {"-outform", "DER"}), false, false},
             Case{"not der", "hello", false, false},
         }) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(42);
        ArrivingPackage package;
        std::string body = Arrive(package, c.message, random);
        ASSERT_EQ(body, c.message);
        std::optional<SplitSignedData> split = SplitAttachedContent(body);
        EXPECT_EQ(split && package.covers(body.size(), *split), c.digestedOnArrival);
        Outcome whole = Verify(c.message, nullptr);
        EXPECT_EQ(Verify(body, &package), whole);
        EXPECT_EQ(whole.error == 0, c.verifies) << whole.error;
    }
}

// A body begun afresh (a redirect, a second pass) forgets the first one;
// digests that did not see the whole message are never used for it.
TEST_F(ArrivingPackageTest, OnlyTheMessageSeenWholeIsCovered) {
    std::mt19937 random(7);
    std::string good = signer_.sign("<getplugininfo><data>" + std::string(200000, 'y') + "</data></getplugininfo>");
    std::string other = signer_.sign("<getplugininfo/>");
    ArrivingPackage package;
    Arrive(package, other, random);
    package.restart();
    std::string body = Arrive(package, good, random);
    EXPECT_TRUE(package.covers(body.size(), *SplitAttachedContent(body)));
    EXPECT_EQ(Verify(body, &package).error, 0);

    // Half of it seen: covers nothing, and the whole message still verifies.
    ArrivingPackage half;
    std::string start = good.substr(0, good.size() / 2);
    half.arrived(start.data(), start.size());
    half.finish();
    EXPECT_FALSE(half.covers(good.size(), *SplitAttachedContent(good)));
    EXPECT_EQ(Verify(good, &half).error, 0);

    // The digests of another package never vouch for this one.
    ArrivingPackage wrong;
    Arrive(wrong, signer_.sign("<getplugininfo><data>" + std::string(200000, 'z') + "</data></getplugininfo>"), random);
    EXPECT_FALSE(wrong.covers(good.size(), *SplitAttachedContent(good)) && Verify(good, &wrong).error == 0);
}

}  // namespace
}  // namespace qse::test
