#pragma once
#include <string>

namespace qse::test {

// A test CA and a task signer made with the openssl command line in a folder;
// trusts the CA through the settings' TrustedRootsDir when asked.
class TaskSigner {
public:
    // Creates CA and signer under dir. expiredSigner makes the signer's
    // validity end in the past.
    explicit TaskSigner(const std::string& dir, bool expiredSigner = false);

    // The DER signed-data message with the content attached.
    std::string sign(const std::string& content) const;
    // Settings lines that trust this CA ([Platform] section included).
    std::string trustSettings() const;
    const std::string& caCertPath() const { return caCert_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_, caCert_, caKey_, signerCert_, signerKey_;
};

// Runs a command line through the shell; throws when it fails.
std::string Shell(const std::string& command);

// The native-messaging request value that carries a package inline.
std::string InlinePackageRequest(const std::string& packageDer, const std::string& extra = {});

}  // namespace qse::test
