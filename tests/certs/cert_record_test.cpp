// Values the certificate record derives, on certificates made with openssl.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>

#include "certs/CertRecord.h"
#include "common/Base64Coder.h"
#include "tests/certs/CertFixture.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

// Checks how distinguished names are rendered and searched, and which values a certificate record
// derives from its certificate. The name tests build X509_NAME objects in memory and compare both
// text forms and the attribute lookup. The record tests use the shared fixture certificates,
// taking expected values from tables or from openssl's own output. Records parsed from DER must
// agree with decoded ones, and damaged DER must give no record. The date test changes the process
// time zone and puts it back at the end.
struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};

// A name of (OID, value, set) entries; set 0 starts a new RDN, -1 joins the previous one.
std::unique_ptr<X509_NAME, NameFree> MakeName(const std::vector<std::tuple<const char*, std::string, int>>& entries) {
    std::unique_ptr<X509_NAME, NameFree> name(X509_NAME_new());
    for (const auto& [oid, value, set] : entries) {
        // The literal -1 is the position and means append, so the name keeps the order of the
        // entries. It is separate from set, where -1 joins the previous RDN. MBSTRING_UTF8 makes
        // OpenSSL read the bytes as UTF-8, which the Czech values need.
        X509_NAME_add_entry_by_txt(name.get(), oid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, set);
    }
    return name;
}

// One value followed through three steps: put raw into a name, rendered into text, and read back
// by the lookup. The last two differ wherever quoting or cutting applies.
struct QuotingCase {
    std::string value;
    std::string rendered;  // in the OID form
    std::string lookedUp;  // what the lookup gives back
};

// A value with a special character is quoted as a whole and its inner quotes are doubled. The
// lookup strips only the outer pair, so say "hi" is rendered as "say ""hi""" and comes back as say
// ""hi"" with the doubling kept.
TEST(NameRendering, SpecialCharactersAreQuotedAndLookupCutsAtSemicolon) {
    const std::vector<QuotingCase> cases = {
        {"plain", "plain", "plain"},
        {"a,b", "\"a,b\"", "a,b"},
        {"a+b", "\"a+b\"", "a+b"},
        {"a=b", "\"a=b\"", "a=b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"\"hi\"\""},
        {"a<b>", "\"a<b>\"", "a<b>"},
        {"#1", "\"#1\"", "#1"},
        {"a; b", "\"a; b\"", "a"},
        {"two\nlines", "\"two\nlines\"", "two\nlines"},
        {" lead", "\" lead\"", "lead"},  // leading blanks are skipped
        {"trail ", "\"trail \"", "trail "},
        {"Žluťoučký kůň", "Žluťoučký kůň", "Žluťoučký kůň"},
    };
    for (const auto& c : cases) {
        // The country goes in first so that the tested value is not at the start of the text and
        // has to be found behind a separator.
        auto name = MakeName({{"C", "CZ", 0}, {"CN", c.value, 0}});
        EXPECT_EQ(NameToOidString(name.get()), "2.5.4.6=CZ; 2.5.4.3=" + c.rendered) << c.value;
        EXPECT_EQ(NameToSimpleString(name.get()), "CZ, " + c.rendered) << c.value;
        EXPECT_EQ(NameAttribute(name.get(), "2.5.4.3"), c.lookedUp) << c.value;
    }
}

TEST(NameRendering, LookupTakesTheLastOccurrenceAndJoinsMultiValuedRdns) {
    auto name = MakeName({{"CN", "First", 0}, {"O", "Org", 0}, {"OU", "Unit", -1}, {"CN", "Second", 0}});
    EXPECT_EQ(NameToOidString(name.get()), "2.5.4.3=First; 2.5.4.10=Org + 2.5.4.11=Unit; 2.5.4.3=Second");
    EXPECT_EQ(NameToSimpleString(name.get()), "First, Org + Unit, Second");
    EXPECT_EQ(NameAttribute(name.get(), "2.5.4.3"), "Second");
    // An absent attribute gives nullopt, not an empty string, while an empty OID asks for the
    // whole name in its simple form.
    EXPECT_EQ(NameAttribute(name.get(), "2.5.4.6"), std::nullopt);
    EXPECT_EQ(NameAttribute(name.get(), ""), "First, Org + Unit, Second");
}

// The lookup matches only where an attribute begins: the text "OID=" inside
// another attribute's value, or at the end of a longer OID, is no attribute.
TEST(NameRendering, LookupIsNotFooledByValuesThatLookLikeAttributes) {
    struct Case {
        std::vector<std::tuple<const char*, std::string, int>> entries;
        const char* oid;
        std::optional<std::string> lookedUp;
    };
    const std::vector<Case> cases = {
        {{{"CN", "Spoof", 0}, {"O", "Real Org", 0}, {"L", "x; 2.5.4.10=Fake Org", 0}}, "2.5.4.10", "Real Org"},
        // The value itself is still cut at its first semicolon.
        {{{"CN", "Spoof", 0}, {"O", "Real Org", 0}, {"L", "x; 2.5.4.10=Fake Org", 0}}, "2.5.4.7", "x"},
        {{{"CN", "Spoof", 0}, {"L", "x; 2.5.4.10=Fake Org", 0}}, "2.5.4.10", std::nullopt},
        {{{"L", "x; 2.5.4.10=Fake Org", 0}, {"O", "Real Org", 0}}, "2.5.4.10", "Real Org"},
        {{{"CN", "a 2.5.4.10=Fake", 0}, {"O", "Real", 0}}, "2.5.4.10", "Real"},
        {{{"CN", "Name", 0}}, "5.4.3", std::nullopt},
        {{{"CN", "Name", 0}}, "4.3", std::nullopt},
        // Both ends of a multi-valued RDN are attributes.
        {{{"O", "Org", 0}, {"OU", "Unit", -1}, {"CN", "Name", 0}}, "2.5.4.11", "Unit"},
        {{{"O", "Org", 0}, {"OU", "Unit", -1}}, "2.5.4.10", "Org + 2.5.4.11=Unit"},
    };
    for (const auto& c : cases) {
        auto name = MakeName(c.entries);
        EXPECT_EQ(NameAttribute(name.get(), c.oid), c.lookedUp) << NameToOidString(name.get()) << " / " << c.oid;
    }
}

struct RecordCase {
    const char* cert;
    std::string displayName;
    std::optional<std::string> commonName;    // subject attribute 2.5.4.3
    std::optional<std::string> organisation;  // subject attribute 2.5.4.10
    // The first byte of the key usage bits: 0x80 is digital signature and 0x40 non-repudiation, so
    // 0xC0 has both. A certificate without the extension gives 0.
    unsigned keyUsage;
    int qualified;
};

TEST(CertRecord, ValuesOfTheTestCertificates) {
    // The display name is not simply attribute 2.5.4.3. "quote" shows single inner quotes there
    // but doubled ones in the attribute, and "email" has no common name, so its address is shown
    // instead. With two common names the last one wins in both.
    const std::vector<RecordCase> cases = {
        {"signer", "Jan Novák", "Jan Novák", "Example Org", 0xC0, 0},
        {"digsig", "Digital Only", "Digital Only", std::nullopt, 0x80, 0},
        {"nokeyusage", "No Key Usage", "No Key Usage", std::nullopt, 0, 0},
        {"qc", "Qualified", "Qualified", std::nullopt, 0xC0, 1},
        {"qcsscd", "Qualified Device", "Qualified Device", std::nullopt, 0xC0, 3},
        {"policysscd", "Policy Only", "Policy Only", std::nullopt, 0xC0, 0},
        {"quote", "Jiří \"Honza\" Šťastný", "Jiří \"\"Honza\"\" Šťastný", "Příliš žluťoučký kůň, s.r.o.", 0xC0, 0},
        {"twocn", "Second Name", "Second Name", std::nullopt, 0xC0, 0},
        {"semicolon", "Semi", "Semi", "Alpha", 0xC0, 0},
        {"email", "only@example.com", std::nullopt, std::nullopt, 0xC0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        CertRecord r = SharedCerts().record(c.cert);
        EXPECT_EQ(r.displayName(), c.displayName);
        EXPECT_EQ(r.subjectAttribute("2.5.4.3"), c.commonName);
        EXPECT_EQ(r.subjectAttribute("2.5.4.10"), c.organisation);
        EXPECT_EQ(r.keyUsageByte(), c.keyUsage);
        EXPECT_EQ(r.qualifiedStatus(), c.qualified);
        EXPECT_EQ(r.issuerCommonName(), "Test Root CA");
        EXPECT_EQ(r.issuerAttribute("2.5.4.10"), "Example CA");
        EXPECT_EQ(r.issuerAttribute(""), "CZ, Example CA, Test Root CA");
    }
}

TEST(CertRecord, IdentifierDerAndSerialAgreeWithOpenssl) {
    const auto& signer = SharedCerts()["signer"];
    CertRecord r = SharedCerts().record("signer");
    std::string out = RunChecked({"openssl", "x509", "-in", signer.certPem, "-noout", "-fingerprint", "-sha1"});
    std::string hex = out.substr(out.find('=') + 1);
    std::string bytes;
    // The fingerprint is colon-separated hex, so each byte takes three characters. For "AB:CD\n"
    // the loop reads at 0 and 3 and stops at 6, and the final newline is never parsed.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(r.identifier(), Base64Encode(bytes));
    // A SHA-1 digest has 20 bytes, which Base64 turns into 28 characters including one of padding.
    EXPECT_EQ(r.identifier().size(), 28u);
    EXPECT_EQ(r.derText(), Base64Encode(ReadFile(signer.certDer)));
    EXPECT_EQ(r.serialNumber(), "01ab");
    EXPECT_EQ(r.subjectAttribute(""), "CZ, Hlavní město Praha, Praha, Example Org, CZ123, Jan Novák");
    EXPECT_EQ(r.subjectAttribute("2.5.4.5"), "CZ123");
}

// The store reads records from the encoding without decoding the public key;
// every value must be the one the decoded certificate gives.
TEST(CertRecord, FromTheEncodingGivesTheValuesOfTheDecodedCertificate) {
    for (const char* name :
         {"signer", "digsig", "nokeyusage", "qc", "qcsscd", "policysscd", "quote", "twocn", "semicolon", "email"}) {
        SCOPED_TRACE(name);
        CertRecord decoded = SharedCerts().record(name);
        std::string der = ReadFile(SharedCerts()[name].certDer);
        // The length in the outer header decides where the certificate ends. The extra bytes must
        // be left out of der(), or the identifier, a hash over the encoding, would change.
        std::optional<CertRecord> read = CertRecord::FromDer(der + "trailing bytes");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->der(), der);
        EXPECT_EQ(read->identifier(), decoded.identifier());
        EXPECT_EQ(read->displayName(), decoded.displayName());
        // The empty OID compares the complete name; the others compare single attributes,
        // including ones that some of these certificates lack, where both sides must give nullopt.
        for (const char* oid : {"", "2.5.4.3", "2.5.4.10", "2.5.4.7", "2.5.4.8", "2.5.4.6", "2.5.4.5"}) {
            EXPECT_EQ(read->subjectAttribute(oid), decoded.subjectAttribute(oid)) << oid;
            EXPECT_EQ(read->issuerAttribute(oid), decoded.issuerAttribute(oid)) << oid;
        }
        EXPECT_EQ(read->serialNumber(), decoded.serialNumber());
        EXPECT_EQ(read->validFromIso(), decoded.validFromIso());
        EXPECT_EQ(read->validToIso(), decoded.validToIso());
        EXPECT_EQ(read->validFromShort(), decoded.validFromShort());
        EXPECT_EQ(read->isValidNow(), decoded.isValidNow());
        EXPECT_EQ(read->keyUsageByte(), decoded.keyUsageByte());
        EXPECT_EQ(read->qualifiedStatus(), decoded.qualifiedStatus());
        // The certificate object, made when asked, is the same certificate.
        ASSERT_NE(read->certificate(), nullptr);
        EXPECT_EQ(X509_cmp(read->certificate(), decoded.certificate()), 0);
        CertRecord copy = *read;
        // Pointer equality shows that a copy shares the certificate object already made for the
        // original and does not decode a second one.
        EXPECT_EQ(copy.certificate(), read->certificate());
    }
}

// Encodings that are no certificate give no record (the store then skips the
// file), however far the damage is inside.
TEST(CertRecord, FromTheEncodingRefusesWhatIsNoCertificate) {
    std::string der = ReadFile(SharedCerts()["signer"].certDer);
    // Overwrites bytes in a fresh copy without changing the length, so each case carries just one
    // kind of damage. The offset must lie inside the encoding, as it is not checked here.
    auto patched = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
        std::string copy = der;
        for (unsigned char b : bytes) copy[at++] = static_cast<char>(b);
        return copy;
    };
    auto find = [&](const std::string& needle) { return der.find(needle); };
    // The subject public key info: SEQUENCE { SEQUENCE { OID rsaEncryption ...
    std::size_t key = find(std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 11));
    ASSERT_NE(key, std::string::npos);
    // Neither the OID nor the NULL parameters after it contain 0x03, so the first such byte from
    // here on is the tag of the BIT STRING.
    std::size_t keyBits = der.find('\x03', key);  // the key's BIT STRING
    // The outer header is four bytes: tag, length form and two length bytes. The patches at 0, 1
    // and 2 hit these in turn. In the key's BIT STRING the same four bytes come first, so offset 4
    // is the count of unused bits, which may be at most 7; the patch writes 9. The serial keeps
    // its bytes, but its tag changes from INTEGER to OCTET STRING.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"truncated", der.substr(0, der.size() - 1)},
        {"only the outer header", der.substr(0, 4)},
        {"not a sequence", patched(0, {0x31})},
        {"indefinite length", patched(1, {0x80})},
        {"length beyond the bytes", patched(2, {0xFF, 0xFF})},
        {"key bits with a bad unused-bits count", patched(keyBits + 4, {0x09})},
        {"serial that is no integer", patched(find("\x02\x02\x01\xab"), {0x04})},
        {"text", "-----BEGIN CERTIFICATE-----"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CertRecord::FromDer(bytes));
    }
}

TEST(CertRecord, DatesInBothFormsAndValidityBounds) {
    CertRecord r = SharedCerts().record("expired");
    EXPECT_EQ(r.validFromIso(), "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(r.validToIso(), "2021-01-01T00:00:00.000Z");

    // The short form is the local date: in UTC the same day, in the C
    // library's short date format.
    TestEnv env;
    env.setEnv("TZ", "UTC");
    // The C library has to reread TZ before a local date is formed; in a zone west of Greenwich,
    // midnight UTC would fall on the previous day.
    tzset();
    struct tm day {};
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 0 mean January 2021.
    day.tm_year = 121;
    day.tm_mon = 0;
    day.tm_mday = 1;
    char expected[64];
    // An empty locale name takes the user's locale from the environment. If that locale is not
    // installed the result is null, and the C locale is used for the expected text.
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    strftime_l(expected, sizeof expected, "%x", &day,
               user ? user : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0)));
    EXPECT_EQ(r.validToShort(), expected);
    if (user) freelocale(user);

    EXPECT_FALSE(r.isValidNow());
    EXPECT_TRUE(SharedCerts().record("signer").isValidNow());
    EXPECT_FALSE(SharedCerts().record("future").isValidNow());

    std::time_t from = 1577836800;  // 2020-01-01T00:00:00Z
    std::time_t to = 1609459200;    // 2021-01-01T00:00:00Z
    // Both ends of the validity period are inclusive: the exact first and last second are valid,
    // one second outside either is not.
    EXPECT_FALSE(r.isValidNow(from - 1));
    EXPECT_TRUE(r.isValidNow(from));
    EXPECT_TRUE(r.isValidNow(to));
    EXPECT_FALSE(r.isValidNow(to + 1));
    // The time zone belongs to the whole process, so UTC is dropped here before other tests run.
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace qse::test
