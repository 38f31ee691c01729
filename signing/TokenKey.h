#pragma once
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <string_view>

#include "certs/KeyLocation.h"
#include "common/OpenSslPtr.h"
#include "signing/PrivateKey.h"

namespace qse {

class TokenKeySession;

// A private key object on a PKCS#11 token, in a logged-in session that stays
// open while the key (or an OpenSSL view of it) is used. Signs with
// CKM_RSA_PKCS over the DigestInfo of the hash (or over the bare bytes for a
// precomputed hash without a named algorithm), or with CKM_ECDSA over the
// hash for EC keys (r || s).
class TokenKey : public PrivateKey {
public:
    // Logs in to the location's token and finds its key object
    // (TokenKeySession::Open: the PIN dialog or the PIN pad, kind -9 for
    // every failure).
    static std::unique_ptr<TokenKey> Open(const KeyLocation& location, const std::string& keyName, X509* certificate);

    TokenKey(std::shared_ptr<TokenKeySession> session, Type type, X509* certificate);
    ~TokenKey() override;

    Type type() const override { return type_; }
    std::string sign(const SignRequest& request) override;
    EvpPkeyPtr evpKey() const override;

private:
    std::shared_ptr<TokenKeySession> session_;
    Type type_;
    X509Ptr certificate_;
};

}  // namespace qse
