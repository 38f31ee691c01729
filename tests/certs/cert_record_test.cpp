// Values the certificate record derives, on certificates made with openssl.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "certs/CertRecord.h"
#include "common/Base64Coder.h"
#include "tests/certs/CertFixture.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

TEST(CertRecord, Smoke) {
    CertRecord r = SharedCerts().record("signer");
    EXPECT_EQ(r.displayName(), "Jan Novák");
}

}  // namespace
}  // namespace qse::test
