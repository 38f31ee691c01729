#pragma once
#include <string>
#include <vector>

namespace qse::test {

// A test CA and a task signer made with the openssl command line in a folder;
// trusts the CA through the settings' TrustedRootsDir when asked.
class TaskSigner {
public:
    // The extensions of a task signer's certificate.
    static constexpr const char* kSignerExtensions = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n";

    // Creates CA and signer under dir. expiredSigner makes the signer's
    // validity end in the past; signerExtensions are the lines of the signer
    // certificate's extension file; signerKey the key options of `openssl req`.
    explicit TaskSigner(const std::string& dir, bool expiredSigner = false,
                        const std::string& signerExtensions = kSignerExtensions,
                        const std::vector<std::string>& signerKey = {"-newkey", "rsa:2048"});

    // The DER signed-data message with the content attached.
    std::string sign(const std::string& content) const;
    // The message in another form: the output options of `openssl cms -sign`
    // (for example "-nodetach", "-stream", "-outform", "DER" for indefinite lengths).
    std::string sign(const std::string& content, const std::vector<std::string>& form) const;
    // Settings lines that trust this CA ([Platform] section included).
    std::string trustSettings() const;
    const std::string& caCertPath() const { return caCert_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_, caCert_, caKey_, signerCert_, signerKey_;
};

// The native-messaging request value that carries a package inline.
std::string InlinePackageRequest(const std::string& packageDer, const std::string& extra = {});

// A task reference encrypted as the form server does it (aes-256-cbc, one
// unsalted sha256 round, the default IV), in Base64; scratch files go to dir.
std::string EncryptAccessParameter(const std::string& dir, const std::string& passphrase, const std::string& plain);

}  // namespace qse::test
