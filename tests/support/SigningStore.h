#pragma once
#include <string>

#include "tests/support/TestEnv.h"

namespace qse::test {

// A personal store for signing tests, made in the test's private folder: a
// software store folder and one SoftHSM2 token (SOFTHSM2_CONF points into the
// folder), named to the program through the settings' [Platform] section.
class SigningStore {
public:
    static constexpr const char* kTokenLabel = "Signer Token";
    static constexpr const char* kPin = "1234";

    explicit SigningStore(TestEnv& env);

    // NAME.crt and NAME.key in the software store (the key encrypted when a
    // password is given); RSA 2048 or EC P-256. Returns the certificate
    // identifier.
    std::string addSoftware(const std::string& name, const std::string& password = {}, bool ec = false);
    // A key and its certificate on the token under a CKA_ID (hex); RSA 2048 or
    // EC P-256. Returns the certificate identifier.
    std::string addToken(const std::string& label, const std::string& hexId, bool ec = false);
    void removeSoftware(const std::string& name);

    // The [Platform] lines naming the store (without the section line).
    std::string settingsLines() const;
    // The certificate file (PEM) of a software or token entry.
    std::string certPath(const std::string& name) const { return dir_ + "/" + name + ".crt"; }
    const std::string& storeDir() const { return storeDir_; }
    static std::string ModulePath();

private:
    std::string makeCertificate(const std::string& name, const std::string& keyFile, const std::string& certFile);

    std::string dir_, storeDir_;
    bool tokenReady_ = false;
};

// Whether an RSA PKCS #1 v1.5 signature over data with a digest ("sha256")
// verifies with the public key of a DER certificate.
bool VerifiesWithCertificate(const std::string& certificateDer, const std::string& digest, const std::string& data,
                             const std::string& signature);

// Base64 of the SHA-1 thumbprint of a PEM certificate file.
std::string CertificateIdentifier(const std::string& certFile);

}  // namespace qse::test
