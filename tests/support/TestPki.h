#pragma once
#include <string>
#include <vector>

namespace qse::test {

// Runs a program (argument vector, no shell); throws std::runtime_error with
// its output when it fails.
std::string RunChecked(std::vector<std::string> argv, const std::vector<std::string>& extraEnv = {});

// A test certification authority made with the openssl command line in a
// private folder, and the certificates it issues.
class TestPki {
public:
    struct Options {
        std::string subject = "/CN=Test Signer";  // openssl form, UTF-8
        // The keyUsage line; empty leaves the extension out.
        std::string keyUsage = "critical,nonRepudiation,digitalSignature";
        // Further lines of the certificate's extension section.
        std::vector<std::string> extensions;
        // Further sections of the extension file (for ASN1: values).
        std::string extraSections;
        // openssl ca dates (YYYYMMDDHHMMSSZ); empty: from yesterday for a year.
        std::string startDate, endDate;
        bool ecKey = false;  // P-256 instead of RSA 2048
        // A key file to use instead of a new key (key generation is slow).
        std::string reuseKey;
        std::string serialHex;  // empty: the next serial of the CA
    };

    struct Issued {
        std::string name;
        std::string certPem;  // paths
        std::string certDer;
        std::string keyPem;
        std::string publicKeyPem;
    };

    // Makes the CA in dir (RSA 2048, self-signed, CN "Test Root CA", O "Example CA").
    explicit TestPki(std::string dir, const std::string& caSubject = "/C=CZ/O=Example CA/CN=Test Root CA");

    const std::string& dir() const { return dir_; }
    std::string caCertPem() const { return dir_ + "/ca.crt"; }
    std::string caKeyPem() const { return dir_ + "/ca.key"; }

    Issued issue(const std::string& name, const Options& options);
    Issued issue(const std::string& name) { return issue(name, Options{}); }

    // Puts a certificate into a software store folder as NAME.crt (PEM, or
    // DER when asked) and, when asked, its key as NAME.key.
    static void InstallSoftware(const Issued& cert, const std::string& storeDir, bool withKey, bool der = false);

private:
    std::string dir_;
    int counter_ = 0;
};

class TestEnv;

// A SoftHSM2 token in a private folder. SOFTHSM2_CONF is set through the
// test's environment (so the programs it starts see it too); tokens made
// with the same folder share one configuration and appear side by side.
class SoftHsmToken {
public:
    SoftHsmToken(TestEnv& env, const std::string& dir, const std::string& label, const std::string& pin = "1234");

    // The module file of SoftHSM2 on this system.
    static std::string ModulePath();

    const std::string& label() const { return label_; }
    const std::string& pin() const { return pin_; }

    // Writes the certificate and, when asked, its private and public keys,
    // all with the given CKA_ID (hex) and label.
    void import(const TestPki::Issued& cert, const std::string& idHex, const std::string& objectLabel,
                bool withKey = true, bool withPublicKey = true);

private:
    std::string dir_, label_, pin_;
};

}  // namespace qse::test
