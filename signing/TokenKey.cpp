#include "signing/TokenKey.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "certs/Pkcs11Module.h"
#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/SignException.h"
#include "signing/CryptoSupport.h"
#include "signing/Pkcs11Outcome.h"
#include "signing/Pkcs11ReturnName.h"
#include "signing/TokenKeyView.h"

namespace qse {

// The logged-in session and the key object, shared by the key and its
// OpenSSL views. One operation at a time: a session is not for concurrent use.
class TokenKeySession {
public:
    TokenKeySession(const std::shared_ptr<Pkcs11Module>& module, Pkcs11Token token)
        : token_(std::move(token)), session_(module, token_.slot) {}

    Pkcs11Session& session() { return session_; }
    const Pkcs11Token& token() const { return token_; }
    void setKey(CK_OBJECT_HANDLE key) { key_ = key; }

    // C_SignInit and C_Sign with the mechanism over the input.
    std::string sign(CK_MECHANISM_TYPE type, std::string_view input);

private:
    Pkcs11Token token_;
    Pkcs11Session session_;
    CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
    std::mutex lock_;
};

namespace {

[[noreturn]] void ThrowCkr(int kind, CK_RV rv, const std::string& message = {}) {
    throw CSignException(kind, message, static_cast<std::uint32_t>(rv), Pkcs11ReturnName(rv));
}

// The log line of a failed token call: what the failure means, then the code.
void LogFailure(const std::string& token, const char* step, CK_RV rv) {
    Log(LogBox::None, nullptr, "Token %s: %s: %s (%s)", token.c_str(), step, OutcomeText(OutcomeOf(rv)),
        Pkcs11ReturnName(rv).c_str());
}

// What the token's flags tell of the PIN tries left; empty when nothing.
std::string TriesLeft(CK_FLAGS flags) {
    if (flags & CKF_USER_PIN_FINAL_TRY) return "one try is left before the PIN is locked";
    if (flags & CKF_USER_PIN_COUNT_LOW) return "few tries are left before the PIN is locked";
    return {};
}

// The line the PIN dialog shows: why it asks again, and the tries left.
std::string PinNotice(bool wrongPin, CK_FLAGS flags) {
    std::string notice = wrongPin ? "Wrong PIN." : "";
    const char* tries = nullptr;
    if (flags & CKF_USER_PIN_FINAL_TRY)
        tries = "One try is left before the PIN is locked.";
    else if (flags & CKF_USER_PIN_COUNT_LOW)
        tries = "Few tries are left before the PIN is locked.";
    if (tries) {
        if (!notice.empty()) notice += ' ';
        notice += tries;
    }
    return notice;
}

// Logs in as the user. A wrong PIN asks again; a locked PIN, a removed
// token, a cancelled PIN pad or dialog and any other failure end with kind -9.
void Login(TokenKeySession& key, const std::string& keyName) {
    Pkcs11Session& session = key.session();
    const Pkcs11Token& token = key.token();
    if (token.protectedAuthenticationPath()) {
        CK_RV rv = session.login(nullptr);
        if (OutcomeOf(rv) == Pkcs11Outcome::Ok) return;
        LogFailure(token.label, "login on the PIN pad", rv);
        ThrowCkr(-9, rv);
    }
    std::string notice = PinNotice(false, token.flags);
    for (;;) {
        PasswordResult answer = GetDialogs().password({PasswordMode::KeyPassword, true, keyName, notice});
        if (!answer.shown || !answer.ok) throw CSignException(-9, {}, 0, "the PIN of the token was not given");
        CK_RV rv = session.login(&answer.password);
        answer.password.clear();
        switch (OutcomeOf(rv)) {
            case Pkcs11Outcome::Ok: return;
            case Pkcs11Outcome::WrongPin: {
                // The tries left are in the token's flags after the failure.
                std::optional<Pkcs11Token> now = session.module().token(token.slot);
                std::string tries = TriesLeft(now ? now->flags : 0);
                Log(LogBox::None, nullptr, "Token %s: wrong PIN%s%s", token.label.c_str(), tries.empty() ? "" : ", ",
                    tries.c_str());
                notice = PinNotice(true, now ? now->flags : 0);
                continue;
            }
            default: LogFailure(token.label, "login", rv); ThrowCkr(-9, rv);
        }
    }
}

// What goes into C_Sign, chosen as the request says.
std::string SignInput(const SignRequest& request, bool ec) {
    if (request.dataIsHash()) {
        std::string hash(request.data);
        if (ec || request.hashAlgorithmName.empty()) return hash;  // bare bytes
        const EVP_MD* md = DigestByName(request.hashAlgorithmName);
        if (!md) throw CSignException(-10, {}, 0, "unknown hash algorithm " + request.hashAlgorithmName);
        // A DigestInfo that names the algorithm around bytes of another
        // length is no signature of a hash anyone can verify.
        if (hash.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
            throw CSignException(-10, {}, 0,
                                 "the hash value has " + std::to_string(hash.size()) + " bytes, " +
                                     request.hashAlgorithmName + " has " + std::to_string(EVP_MD_get_size(md)));
        return EncodeDigestInfo(md, hash);
    }
    const EVP_MD* md = DigestByName(request.algorithmName);
    if (!md) throw CSignException(-10, {}, 0, "unknown hash algorithm " + request.algorithmName);
    std::string hash = ComputeDigest(md, request.data);
    return ec ? hash : EncodeDigestInfo(md, hash);
}

// A Pkcs11Error of the module layer as the key's failure.
[[noreturn]] void ThrowModuleError(const std::string& token, const Pkcs11Error& e) {
    if (!e.notLoaded()) LogFailure(token, e.what(), e.rv());
    throw CSignException(-9, {}, static_cast<std::uint32_t>(e.rv()),
                         std::string(e.what()) + ": " + Pkcs11ReturnName(e.rv()));
}

}  // namespace

std::string TokenKeySession::sign(CK_MECHANISM_TYPE type, std::string_view data) {
    std::lock_guard guard(lock_);
    std::string input(data);
    CK_FUNCTION_LIST* f = session_.api();
    CK_MECHANISM mechanism = {type, nullptr, 0};
    CK_RV rv = f->C_SignInit(session_.handle(), &mechanism, key_);
    if (rv != CKR_OK) {
        LogFailure(token_.label, "C_SignInit", rv);
        ThrowCkr(-12, rv, "C_SignInit() error");
    }
    auto* in = reinterpret_cast<unsigned char*>(input.data());
    CK_ULONG length = 0;
    rv = f->C_Sign(session_.handle(), in, static_cast<CK_ULONG>(input.size()), nullptr, &length);
    if (rv != CKR_OK) {
        LogFailure(token_.label, "C_Sign", rv);
        ThrowCkr(-12, rv, "C_Sign() #1 error");
    }
    std::string signature(length, '\0');
    rv = f->C_Sign(session_.handle(), in, static_cast<CK_ULONG>(input.size()),
                   reinterpret_cast<unsigned char*>(signature.data()), &length);
    if (rv != CKR_OK) {
        LogFailure(token_.label, "C_Sign", rv);
        char text[100];
        std::snprintf(text, sizeof text, "C_Sign() #2, error 0x%lx", static_cast<unsigned long>(rv));
        ThrowCkr(-12, rv, text);
    }
    signature.resize(length);
    return signature;
}

std::unique_ptr<TokenKey> TokenKey::Open(const KeyLocation& location, const std::string& keyName, X509* certificate) {
    Log(LogBox::None, nullptr, "Using PKCS #11 module %s", location.modulePath.c_str());
    try {
        std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Acquire(location.modulePath, location.moduleParameters);
        std::optional<Pkcs11Token> token = module->findToken(location.tokenSerial, location.tokenLabel);
        if (!token) throw CSignException(-9, {}, 0, "the token " + location.tokenLabel + " is not present");
        auto session = std::make_shared<TokenKeySession>(module, std::move(*token));
        std::vector<CK_OBJECT_HANDLE> keys;
        // A token that needs no login (an NSS database without a password)
        // shows its keys as they are; asking for a PIN there would only
        // puzzle the user.
        if (!(session->token().flags & CKF_LOGIN_REQUIRED))
            keys = session->session().findObjects(CKO_PRIVATE_KEY, &location.ckaId);
        if (keys.empty()) {
            Login(*session, keyName);
            keys = session->session().findObjects(CKO_PRIVATE_KEY, &location.ckaId);
        }
        if (keys.empty()) throw CSignException(-9, {}, 0, "the token holds no private key for the certificate");
        // Which of two keys belongs to the certificate cannot be told; taking
        // either could sign with a key the certificate does not vouch for.
        if (keys.size() > 1) {
            Log(LogBox::None, nullptr, "Token %s: %zu private keys have the certificate's CKA_ID",
                location.tokenLabel.c_str(), keys.size());
            throw CSignException(
                -9, {}, 0,
                "the token holds " + std::to_string(keys.size()) + " private keys with the certificate's CKA_ID");
        }
        session->setKey(keys.front());
        bool ec = session->session().ulongAttribute(keys.front(), CKA_KEY_TYPE).value_or(CKK_RSA) == CKK_EC;
        return std::make_unique<TokenKey>(std::move(session), ec ? Type::Ec : Type::Rsa, certificate);
    } catch (const Pkcs11Error& e) {
        ThrowModuleError(location.tokenLabel, e);
    }
}

TokenKey::TokenKey(std::shared_ptr<TokenKeySession> session, Type type, X509* certificate)
    : session_(std::move(session)), type_(type) {
    if (certificate && X509_up_ref(certificate) == 1) certificate_.reset(certificate);
}

TokenKey::~TokenKey() = default;

std::string TokenKey::sign(const SignRequest& request) {
    bool ec = type_ == Type::Ec;
    return session_->sign(ec ? CKM_ECDSA : CKM_RSA_PKCS, SignInput(request, ec));
}

EvpPkeyPtr TokenKey::evpKey() const {
    EVP_PKEY* publicKey = certificate_ ? X509_get0_pubkey(certificate_.get()) : nullptr;
    bool ec = publicKey && EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_EC;
    if (!publicKey || ec != (type_ == Type::Ec))
        throw CSignException(-9, {}, 0, "the token key does not match the certificate's key type");
    std::shared_ptr<TokenKeySession> session = session_;
    return MakeTokenKeyView(publicKey, [session](CK_MECHANISM_TYPE mechanism, std::string_view input) {
        return session->sign(mechanism, input);
    });
}

}  // namespace qse
