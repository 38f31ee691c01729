#include "common/Secret.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qse::test {
namespace {

// Wiping is seen where the storage is still the secret's own: clearing and
// replacing keep the block, so the old bytes are visible there as zeros.
TEST(SecretTest, OldBytesAreWipedInTheirOwnStorage) {
    Secret secret = Secret::WithCapacity(16);
    secret.append("PIN 1234");
    const char* storage = secret.data();
    secret.clear();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), storage);
    EXPECT_EQ(std::string(storage, 8), std::string(8, '\0'));

    secret.append("longer text");
    secret.assign("ab");
    EXPECT_EQ(secret.view(), "ab");
    EXPECT_EQ(secret.data(), storage);
    EXPECT_EQ(std::string(storage + 2, 9), std::string(9, '\0'));
}

TEST(SecretTest, NeverGrowsWhileHoldingASecret) {
    Secret secret = Secret::WithCapacity(8);
    secret.append("12345678");
    const char* storage = secret.data();
    EXPECT_THROW(secret.append("9"), std::length_error);
    EXPECT_EQ(secret.data(), storage);
    EXPECT_EQ(secret.view(), "12345678");
}

TEST(SecretTest, TakeWipesTheSourceAndMovingHandsTheStorageOver) {
    std::string typed = "s3cret pass";
    Secret secret = Secret::Take(typed);
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(std::string(typed.data(), 11), std::string(11, '\0'));  // still the string's own buffer
    const char* storage = secret.data();
    Secret moved = std::move(secret);
    EXPECT_EQ(moved.data(), storage);
    EXPECT_EQ(moved.view(), "s3cret pass");
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
}

}  // namespace
}  // namespace qse::test
