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

// While one of these lives, the token sessions that keys log in to stay
// open, so that the user gives a token's PIN once a run (until the token
// says it is logged out); the last one to go closes them.
class TokenLoginKeeper {
public:
    TokenLoginKeeper();
    ~TokenLoginKeeper();
    TokenLoginKeeper(const TokenLoginKeeper&) = delete;
    TokenLoginKeeper& operator=(const TokenLoginKeeper&) = delete;
};

// A private key object on a PKCS#11 token, in a logged-in session that stays
// open while the key (or an OpenSSL view of it) is used. Signs with
// CKM_RSA_PKCS over the DigestInfo of the hash (or over the bare bytes for a
// precomputed hash without a named algorithm), or with CKM_ECDSA over the
// hash for EC keys (r || s).
class TokenKey : public PrivateKey {
public:
    // Finds the token, logs in and finds the one key object with the
    // location's CKA_ID. The PIN is asked with the password dialog unless
    // the token has a protected authentication path; a wrong PIN asks again
    // and tells how many tries are left when the token says so. Failures
    // raise kind -9; two keys with the one CKA_ID are a failure too. A key
    // with CKA_ALWAYS_AUTHENTICATE asks for the PIN again for each signature.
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
