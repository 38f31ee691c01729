#pragma once
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "signing/PrivateKey.h"

namespace qse {

// A private key file of the software store (PEM, possibly encrypted), held
// in memory while it is used. Signs RSASSA-PKCS1-v1_5 with the DigestInfo of
// the hash; an elliptic-curve key signs as r || s.
class SoftwareKey : public PrivateKey {
public:
    // Reads the key file. An encrypted key asks its password with the
    // password dialog until it opens or the user cancels (kind -9).
    static std::unique_ptr<SoftwareKey> Open(const std::string& keyFile, const std::string& keyName);

    explicit SoftwareKey(EvpPkeyPtr key) : key_(std::move(key)) {}

    Type type() const override;
    std::string sign(const SignRequest& request) override;
    EvpPkeyPtr evpKey() const override;

private:
    EvpPkeyPtr key_;
};

// Whether a key file holds the private key of a certificate, found without
// asking for anything: an encrypted key cannot tell before its password.
enum class KeyFileMatch { Matches, OtherKey, Encrypted, Unreadable };
KeyFileMatch CheckKeyFile(const std::string& keyFile, X509* certificate);

}  // namespace qse
