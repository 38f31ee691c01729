// The JSON list: its exact text and its escaping.
#include <gtest/gtest.h>

#include "certs/CertList.h"
#include "certs/CertListJson.h"
#include "certs/CertStore.h"
#include "tests/certs/CertFixture.h"

namespace qse::test {
namespace {

TEST(CertListJson, ExactTextOfOneCertificate) {
    CertRecord r = SharedCerts().record("quote");
    std::string serial = RunChecked({"openssl", "x509", "-in", SharedCerts()["quote"].certPem, "-noout", "-serial"});
    serial = serial.substr(serial.find('=') + 1);
    serial.erase(serial.find_last_not_of("\n") + 1);
    for (char& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    std::string expected = "{ \"CertificateId\": \"" + r.identifier() + "\", \"CertificateX509\": \"" + r.derText() +
                           "\", \"Subject\": { \"CommonName\": \"Jiří \\\"Honza\\\" Šťastný\","
                           "\"Organisation\": \"Příliš žluťoučký kůň, s.r.o.\",\"Locality\": \"Plzeň\","
                           "\"StateOrProvinceName\": \"\",\"CountryName\": \"CZ\" },  \"Issuer\": { "
                           "\"CommonName\": \"Test Root CA\",\"Organisation\": \"Example CA\",\"Locality\": \"\","
                           "\"StateOrProvinceName\": \"\",\"CountryName\": \"CZ\" }, \"SerialNumber\": \"" +
                           serial + "\",\"NotBefore\": \"" + r.validFromIso() + "\",\"NotAfter\": \"" + r.validToIso() +
                           "\" }";
    EXPECT_EQ(CertRecordJson(r), expected);
    EXPECT_EQ(CertListJson({}), "[]");
    CertRecord s = SharedCerts().record("signer");
    EXPECT_EQ(CertListJson({r, s}), "[" + expected + ", " + CertRecordJson(s) + "]");
}

TEST(CertListJson, Escaping) {
    EXPECT_EQ(JsonStringContent("a\"b\\c/d"), "a\\\"b\\\\c/d");
    EXPECT_EQ(JsonStringContent(std::string("\b\f\n\r\t\x01\x1f\x7f", 8)), "\\b\\f\\n\\r\\t\\u0001\\u001f\x7f");
    EXPECT_EQ(JsonStringContent("Žluťoučký kůň"), "Žluťoučký kůň");
}

TEST(CertListJson, OnlyTheExactFormatNameGivesText) {
    TestEnv env;
    std::string dir = env.path("store");
    TestPki::InstallSoftware(SharedCerts()["signer"], dir, true);
    env.writeUserSettings("[Platform]\nCertStoreDir=sz:" + dir + "\nPkcs11Modules=sz:\n");
    CertList list(*CertStore::Open(), "", false);
    ASSERT_EQ(list.records().size(), 1u);
    EXPECT_EQ(list.text("JSON"), list.json());
    EXPECT_EQ(list.json(), "[" + CertRecordJson(list.records()[0]) + "]");
    EXPECT_EQ(list.text("json"), "");
    EXPECT_EQ(list.text(""), "");
}

}  // namespace
}  // namespace qse::test
