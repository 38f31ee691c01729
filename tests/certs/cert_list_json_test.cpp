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
    // Keeps what follows the equals sign, drops the newline and lowers the case: "serial=0A1B"
    // becomes "0a1b", the form the list uses.
    serial = serial.substr(serial.find('=') + 1);
    serial.erase(serial.find_last_not_of("\n") + 1);
    for (char& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // The spacing is part of the expected text: no space after the commas inside a name, two
    // before "Issuer". An attribute without a value is written as an empty string, not left out.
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
    // Records are joined by a comma and one space, with none after the last.
    EXPECT_EQ(CertListJson({r, s}), "[" + expected + ", " + CertRecordJson(s) + "]");
}

TEST(CertListJson, Escaping) {
    EXPECT_EQ(JsonStringContent("a\"b\\c/d"), "a\\\"b\\\\c/d");
    EXPECT_EQ(JsonStringContent(std::string("\b\f\n\r\t\x01\x1f\x7f", 8)), "\\b\\f\\n\\r\\t\\u0001\\u001f\x7f");
    EXPECT_EQ(JsonStringContent("Žluťoučký kůň"), "Žluťoučký kůň");
    // A text of a certificate that is not UTF-8 would make the list unreadable.
    EXPECT_EQ(JsonStringContent("a\xE8z"), "a\xEF\xBF\xBDz");
}

TEST(CertListJson, OnlyTheExactFormatNameGivesText) {
    TestEnv env;
    std::string dir = env.path("store");
    TestPki::InstallSoftware(SharedCerts()["signer"], dir, true);
    // The empty module list keeps tokens out, so the installed certificate is the only one that
    // can be listed.
    env.writeUserSettings("[Platform]\nCertStoreDir=sz:" + dir + "\nPkcs11Modules=sz:\n");
    CertList list(*CertStore::Open(), "", false);
    // Must stop the test on failure, because records()[0] is read below.
    ASSERT_EQ(list.records().size(), 1u);
    EXPECT_EQ(list.text("JSON"), list.json());
    EXPECT_EQ(list.json(), "[" + CertRecordJson(list.records()[0]) + "]");
    // The format name is case-sensitive, and an unmatched one gives empty text, not an exception.
    EXPECT_EQ(list.text("json"), "");
    EXPECT_EQ(list.text(""), "");
}

// A locality whose value reads "x; 2.5.4.10=Fake Org" neither renames the
// organisation in the list nor gets past a filter on the organisation.
TEST(CertListJson, ValueThatLooksLikeAnAttributeIsNotOne) {
    TestEnv env;
    std::string dir = env.path("store");
    TestPki::InstallSoftware(SharedCerts()["spoof"], dir, true);
    env.writeUserSettings("[Platform]\nCertStoreDir=sz:" + dir + "\nPkcs11Modules=sz:\n");
    auto store = CertStore::Open();
    CertList all(*store, "", false);
    ASSERT_EQ(all.records().size(), 1u);
    // The locality is cut at the semicolon to "x", while the organisation keeps its own value.
    EXPECT_NE(all.json().find("\"Subject\": { \"CommonName\": \"Spoof\",\"Organisation\": \"Real Org\","
                              "\"Locality\": \"x\","),
              std::string::npos)
        << all.json();
    EXPECT_EQ(all.json().find("Fake"), std::string::npos) << all.json();

    const std::vector<std::pair<std::string, std::size_t>> filters = {
        {"StrCmp(SubjectStr(2.5.4.10),{Fake Org})", 0},
        {"StrCmp(SubjectStr(2.5.4.10),{Real Org})", 1},
        {"ContainsSubstr(SubjectStr(2.5.4.10),Fake)", 0},
        {"StrCmp(SubjectStr(2.5.4.7),x)", 1},
    };
    for (const auto& [filter, count] : filters)
        EXPECT_EQ(CertList(*store, filter, false).records().size(), count) << filter;
}

}  // namespace
}  // namespace qse::test
