#pragma once
#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <string_view>

namespace qse {

class TokenSession;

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

// Where a private key object is: the module (with its C_Initialize
// parameters, if any), the token by serial and label (slot ids are not
// stable) and the CKA_ID of the key (raw bytes).
struct TokenKeyAddress {
    std::string modulePath;
    std::string moduleParameters;
    std::string tokenSerial;
    std::string tokenLabel;
    std::string ckaId;
};

// One private key object in a logged-in session that stays open while the
// key is used (shared by the key and its OpenSSL views and, while a
// TokenLoginKeeper lives, kept for the later keys of the run). One operation
// at a time: a session is not for concurrent use.
class TokenKeySession {
public:
    // Finds the token, logs in and finds the one key object with the
    // address's CKA_ID. The PIN is asked with the password dialog unless the
    // token has a protected authentication path; a wrong PIN asks again and
    // tells how many tries are left when the token says so. Failures raise
    // kind -9; two keys with the one CKA_ID are a failure too. A key with
    // CKA_ALWAYS_AUTHENTICATE asks for the PIN again for each signature.
    static std::shared_ptr<TokenKeySession> Open(const TokenKeyAddress& address, const std::string& keyName);

    TokenKeySession(std::shared_ptr<TokenSession> login, CK_OBJECT_HANDLE key, std::string keyName, std::string label,
                    bool alwaysAuthenticate, bool ec);
    ~TokenKeySession();
    TokenKeySession(const TokenKeySession&) = delete;
    TokenKeySession& operator=(const TokenKeySession&) = delete;

    // An elliptic-curve key (CKK_EC); else RSA.
    bool ec() const { return ec_; }

    // C_SignInit and C_Sign with the mechanism over the input; a key that
    // wants its PIN for every signature gets it in between. Failures raise
    // kind -12 (-9 for the login).
    std::string sign(CK_MECHANISM_TYPE type, std::string_view input);

private:
    std::shared_ptr<TokenSession> login_;
    CK_OBJECT_HANDLE key_;
    std::string keyName_;
    std::string label_;
    bool alwaysAuthenticate_;
    bool ec_;
};

}  // namespace qse
