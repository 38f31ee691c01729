/*
 * Issues certificates from one TestPki that cover the traits the tests look for, such as key
 * usage, validity, QC statements and awkward subject texts, and files them under short names. The
 * CertSet constructor does all the issuing; afterwards tests only read, taking the issued files
 * through operator[] or a freshly parsed CertRecord through record(). SharedCerts holds the set
 * that tests use in common. The short names are the lookup keys, so a renamed certificate makes
 * the tests that ask for the old name throw.
 */
#pragma once
// The test certificates that the certificate tests share, made once per test
// program in a private folder (key generation is the slow part).
#include <openssl/pem.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include "certs/CertRecord.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {

// OpenSSL configuration sections that an extension value names. SEQUENCE:x builds a sequence from
// the entries of section x, so qc_compliance becomes two statements (compliance and type) and
// qc_both becomes compliance and sscd.
inline const char* kQcSections = R"(
[qc_compliance]
s1 = SEQUENCE:qcs_compliance
s2 = SEQUENCE:qcs_type
[qc_both]
s1 = SEQUENCE:qcs_compliance
s2 = SEQUENCE:qcs_sscd
[qcs_compliance]
id = OID:0.4.0.1862.1.1
[qcs_sscd]
id = OID:0.4.0.1862.1.4
[qcs_type]
id = OID:0.4.0.1862.1.6
types = SEQUENCE:qc_types
[qc_types]
t1 = OID:0.4.0.1862.1.6.1
)";

class CertSet {
public:
    CertSet() {
        // mkdtemp writes the folder's final name over the X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/qse-certs-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) throw std::runtime_error("mkdtemp");
        dir_ = made;
        pki_ = std::make_unique<TestPki>(dir_);
        using O = TestPki::Options;
        // One RSA key serves every RSA certificate.
        auto add = [&](const std::string& name, O o) {
            // "signer" is added first so that its key exists for the rest. The count check lets
            // signer itself get a new key, and EC certificates are left out because they need a
            // key of another type.
            if (!o.ecKey && certs_.count("signer")) o.reuseKey = certs_["signer"].keyPem;
            certs_[name] = pki_->issue(name, o);
        };
        O signer;
        signer.subject = "/C=CZ/ST=Hlavní město Praha/L=Praha/O=Example Org/serialNumber=CZ123/CN=Jan Novák";
        signer.serialHex = "01AB";
        add("signer", signer);
        O digsig;
        digsig.subject = "/CN=Digital Only";
        digsig.keyUsage = "critical,digitalSignature";
        add("digsig", digsig);
        O noKu;
        noKu.subject = "/CN=No Key Usage";
        noKu.keyUsage = "";
        add("nokeyusage", noKu);
        O expired;
        expired.subject = "/CN=Expired";
        // The whole range is in the past, and the next certificate's starts in 2099, so neither
        // depends on the day the tests run.
        expired.startDate = "20200101000000Z";
        expired.endDate = "20210101000000Z";
        add("expired", expired);
        O future;
        future.subject = "/CN=Future";
        future.startDate = "20990101000000Z";
        future.endDate = "20991231000000Z";
        add("future", future);
        O nokey;
        // Only the subject differs from the defaults. A record without key information comes from
        // passing withKey = false to record().
        nokey.subject = "/CN=Without Key";
        add("nokey", nokey);
        O qc;
        qc.subject = "/CN=Qualified";
        // The section named here is looked up in extraSections, so the two have to be set
        // together.
        qc.extensions = {"1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qc_compliance"};
        qc.extraSections = kQcSections;
        add("qc", qc);
        // Copied from qc to keep its extraSections, which also hold qc_both.
        O qcsscd = qc;
        qcsscd.subject = "/CN=Qualified Device";
        qcsscd.extensions = {"1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qc_both"};
        add("qcsscd", qcsscd);
        O policy;
        policy.subject = "/CN=Policy Only";
        // Puts the identifier of the sscd statement among the certificate policies, where it must
        // not count: the filter tests expect an empty QStatus() for this certificate.
        policy.extensions = {"certificatePolicies = 0.4.0.1862.1.4"};
        add("policysscd", policy);
        O quote;
        // The comma, the double quotes and the non-ASCII letters are what code that formats or
        // splits names has to cope with.
        quote.subject = "/C=CZ/L=Plzeň/O=Příliš žluťoučký kůň, s.r.o./CN=Jiří \"Honza\" Šťastný";
        add("quote", quote);
        O twoCn;
        twoCn.subject = "/CN=First Name/CN=Second Name";
        add("twocn", twoCn);
        O semicolon;
        semicolon.subject = "/O=Alpha; Beta/CN=Semi";
        add("semicolon", semicolon);
        // A value that carries the text of another attribute.
        O spoof;
        spoof.subject = "/CN=Spoof/O=Real Org/L=x; 2.5.4.10=Fake Org";
        add("spoof", spoof);
        O ec;
        ec.subject = "/CN=Elliptic";
        ec.ecKey = true;
        add("ec", ec);
        O email;
        email.subject = "/emailAddress=only@example.com";
        add("email", email);
    }
    // The file paths handed out by operator[] lead nowhere once this has run.
    ~CertSet() { RemoveTree(dir_); }

    // Uses at(), so a mistyped name throws std::out_of_range instead of adding an empty entry.
    const TestPki::Issued& operator[](const std::string& name) const { return certs_.at(name); }
    const TestPki& pki() const { return *pki_; }

    // A record of a certificate file, with or without private key information.
    CertRecord record(const std::string& name, bool withKey = true) const {
        std::string pem = ReadFile(certs_.at(name).certPem);
        // The BIO reads straight from pem's memory without copying it, so pem has to stay
        // unchanged until BIO_free.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        std::optional<KeyLocation> key;
        // Only the location is filled in, as a software key; no private key is loaded. Without it
        // the record gets an empty optional and an empty provider name.
        if (withKey) {
            key = KeyLocation{};
            key->source = KeyLocation::Source::Software;
        }
        return CertRecord(cert.get(), name, withKey ? "Test Provider" : "", key);
    }

private:
    std::string dir_;
    std::unique_ptr<TestPki> pki_;
    std::map<std::string, TestPki::Issued> certs_;
};

inline const CertSet& SharedCerts() {
    // Built on the first call, so programs that never ask for certificates skip the key
    // generation, and destroyed at normal program exit, which removes the folder.
    static CertSet set;
    return set;
}

}  // namespace qse::test
