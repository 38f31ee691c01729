#include "pkcs11/TokenLogin.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/FetchUrl.h"
#include "common/SignException.h"
#include "pkcs11/Pkcs11Module.h"
#include "pkcs11/Pkcs11Outcome.h"
#include "pkcs11/Pkcs11ReturnName.h"

namespace qse {

// A session on a token in which the user logs in, shared by the token's
// keys and their OpenSSL views and, while a TokenLoginKeeper lives, kept for
// the later keys of the run. One operation at a time: a session is not for
// concurrent use.
class TokenSession {
public:
    TokenSession(const std::shared_ptr<Pkcs11Module>& module, Pkcs11Token token)
        : token_(std::move(token)), session_(module, token_.slot) {}

    Pkcs11Session& session() { return session_; }
    const Pkcs11Token& token() const { return token_; }
    std::mutex& lock() { return lock_; }

private:
    Pkcs11Token token_;
    Pkcs11Session session_;
    std::mutex lock_;
};

namespace {

// The sessions kept while keepers live: the user logs in to a token once a run.
struct KeptLogins {
    std::mutex lock;
    int keepers = 0;
    std::vector<std::shared_ptr<TokenSession>> sessions;
};

// Never destroyed: a keeper may outlive the statics of its module at exit.
KeptLogins& Kept() {
    static auto* kept = new KeptLogins;
    return *kept;
}

// The kept session on this token of this module, if one is still open.
std::shared_ptr<TokenSession> KeptSession(const Pkcs11Module& module, const Pkcs11Token& token) {
    KeptLogins& kept = Kept();
    std::lock_guard guard(kept.lock);
    for (auto it = kept.sessions.begin(); it != kept.sessions.end(); ++it) {
        TokenSession& held = **it;
        const Pkcs11Token& t = held.token();
        if (&held.session().module() != &module || t.slot != token.slot || t.serial != token.serial ||
            t.label != token.label)
            continue;
        if (held.session().loggedIn()) return *it;
        kept.sessions.erase(it);  // gone with its token: a new session starts over
        return nullptr;
    }
    return nullptr;
}

void Keep(const std::shared_ptr<TokenSession>& session) {
    KeptLogins& kept = Kept();
    std::lock_guard guard(kept.lock);
    if (kept.keepers == 0) return;
    if (std::find(kept.sessions.begin(), kept.sessions.end(), session) == kept.sessions.end())
        kept.sessions.push_back(session);
}

[[noreturn]] void ThrowCkr(ErrorKind kind, CK_RV rv, const std::string& message = {}) {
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

// The PIN dialog, on the thread that owns the dialogs.
PasswordResult AskPin(const std::string& keyName, const std::string& notice) {
    PasswordResult answer;
    OnDialogsThread([&] {
        answer = GetDialogs().password({PasswordMode::KeyPassword, true, keyName, notice});
        return true;
    });
    return answer;
}

// The two notices joined into the dialog's one line.
std::string Joined(std::string first, const std::string& second) {
    if (!first.empty() && !second.empty()) first += ' ';
    return first + second;
}

// Logs in as the user, or for one signature (CKU_CONTEXT_SPECIFIC, with a
// line that says so). A wrong PIN asks again (retry readies the token for
// it); a locked PIN, a removed token, a cancelled PIN pad or dialog and any
// other failure end with kind -9.
void Login(Pkcs11Session& session, const Pkcs11Token& token, const std::string& keyName, CK_USER_TYPE user,
           const std::string& purpose, const std::function<void()>& retry) {
    if (token.protectedAuthenticationPath()) {
        // The user types the PIN on the reader; a window says what it waits for.
        std::unique_ptr<WaitIndicator> wait;
        if (user == CKU_CONTEXT_SPECIFIC) {
            OnDialogsThread([&] {
                wait = GetDialogs().createWait("Enter the PIN on the reader's PIN pad. " + purpose);
                if (wait) wait->show();
                return true;
            });
        }
        CK_RV rv = session.login(nullptr, user);
        OnDialogsThread([&] {
            wait.reset();
            return true;
        });
        if (OutcomeOf(rv) == Pkcs11Outcome::Ok) return;
        LogFailure(token.label, "login on the PIN pad", rv);
        ThrowCkr(ErrorKind::NoPrivateKey, rv);
    }
    std::string notice = Joined(PinNotice(false, token.flags), purpose);
    for (;;) {
        PasswordResult answer = AskPin(keyName, notice);
        if (!answer.shown || !answer.ok)
            throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "the PIN of the token was not given");
        CK_RV rv = session.login(&answer.password, user);
        answer.password.clear();
        switch (OutcomeOf(rv)) {
            case Pkcs11Outcome::Ok: return;
            case Pkcs11Outcome::WrongPin: {
                // The tries left are in the token's flags after the failure.
                std::optional<Pkcs11Token> now = session.module().token(token.slot);
                std::string tries = TriesLeft(now ? now->flags : 0);
                Log(LogBox::None, nullptr, "Token %s: wrong PIN%s%s", token.label.c_str(), tries.empty() ? "" : ", ",
                    tries.c_str());
                notice = Joined(PinNotice(true, now ? now->flags : 0), purpose);
                if (retry) retry();
                continue;
            }
            default: LogFailure(token.label, "login", rv); ThrowCkr(ErrorKind::NoPrivateKey, rv);
        }
    }
}

// A Pkcs11Error of the module layer as the key's failure.
[[noreturn]] void ThrowModuleError(const std::string& token, const Pkcs11Error& e) {
    if (!e.notLoaded()) LogFailure(token, e.what(), e.rv());
    throw CSignException(ErrorKind::NoPrivateKey, {}, static_cast<std::uint32_t>(e.rv()),
                         std::string(e.what()) + ": " + Pkcs11ReturnName(e.rv()));
}

}  // namespace

TokenKeySession::TokenKeySession(std::shared_ptr<TokenSession> login, CK_OBJECT_HANDLE key, std::string keyName,
                                 std::string label, bool alwaysAuthenticate, bool ec)
    : login_(std::move(login)),
      key_(key),
      keyName_(std::move(keyName)),
      label_(std::move(label)),
      alwaysAuthenticate_(alwaysAuthenticate),
      ec_(ec) {}

TokenKeySession::~TokenKeySession() = default;

std::string TokenKeySession::sign(CK_MECHANISM_TYPE type, std::string_view data) {
    std::lock_guard guard(login_->lock());
    Pkcs11Session& session = login_->session();
    const Pkcs11Token& token = login_->token();
    std::string input(data);
    CK_FUNCTION_LIST* f = session.api();
    CK_MECHANISM mechanism = {type, nullptr, 0};
    auto* in = reinterpret_cast<unsigned char*>(input.data());
    CK_RV rv = f->C_SignInit(session.handle(), &mechanism, key_);
    if (rv != CKR_OK) {
        LogFailure(token.label, "C_SignInit", rv);
        ThrowCkr(ErrorKind::SignFailed, rv, "C_SignInit() error");
    }
    if (alwaysAuthenticate_) {
        // A C_Sign that fails (here: not logged in for it) ends the operation
        // that a failed login left open; the buffer is large enough for any
        // signature, so that the failure is never "buffer too small", which
        // would leave it open.
        auto endOperation = [&] {
            std::string scratch(16384, '\0');
            CK_ULONG size = static_cast<CK_ULONG>(scratch.size());
            f->C_Sign(session.handle(), in, static_cast<CK_ULONG>(input.size()),
                      reinterpret_cast<unsigned char*>(scratch.data()), &size);
        };
        // After a wrong PIN the operation is started again, unless the token kept it.
        auto restart = [&] {
            CK_RV again = f->C_SignInit(session.handle(), &mechanism, key_);
            if (again != CKR_OK && again != CKR_OPERATION_ACTIVE) {
                LogFailure(token.label, "C_SignInit", again);
                ThrowCkr(ErrorKind::SignFailed, again, "C_SignInit() error");
            }
        };
        try {
            Login(session, token, keyName_, CKU_CONTEXT_SPECIFIC,
                  "The key " + (label_.empty() ? keyName_ : label_) + " asks for the PIN for this signature.", restart);
        } catch (...) {
            endOperation();
            throw;
        }
    }
    CK_ULONG length = 0;
    rv = f->C_Sign(session.handle(), in, static_cast<CK_ULONG>(input.size()), nullptr, &length);
    if (rv != CKR_OK) {
        LogFailure(token.label, "C_Sign", rv);
        ThrowCkr(ErrorKind::SignFailed, rv, "C_Sign() #1 error");
    }
    std::string signature(length, '\0');
    rv = f->C_Sign(session.handle(), in, static_cast<CK_ULONG>(input.size()),
                   reinterpret_cast<unsigned char*>(signature.data()), &length);
    if (rv != CKR_OK) {
        LogFailure(token.label, "C_Sign", rv);
        char text[100];
        std::snprintf(text, sizeof text, "C_Sign() #2, error 0x%lx", static_cast<unsigned long>(rv));
        ThrowCkr(ErrorKind::SignFailed, rv, text);
    }
    signature.resize(length);
    return signature;
}

std::shared_ptr<TokenKeySession> TokenKeySession::Open(const TokenKeyAddress& address, const std::string& keyName) {
    Log(LogBox::None, nullptr, "Using PKCS #11 module %s", address.modulePath.c_str());
    try {
        std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Acquire(address.modulePath, address.moduleParameters);
        std::optional<Pkcs11Token> token = module->findToken(address.tokenSerial, address.tokenLabel);
        if (!token)
            throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "the token " + address.tokenLabel + " is not present");
        // The user logs in to a token once a run: a session kept from an
        // earlier key is taken while the token says it is still logged in.
        std::shared_ptr<TokenSession> login = KeptSession(*module, *token);
        bool loggedIn = login && login->session().loggedIn().value_or(false);
        if (!login) login = std::make_shared<TokenSession>(module, std::move(*token));
        Pkcs11Session& session = login->session();
        std::vector<CK_OBJECT_HANDLE> keys;
        // A token that needs no login (an NSS database without a password)
        // shows its keys as they are; asking for a PIN there would only
        // puzzle the user.
        if (loggedIn || !(login->token().flags & CKF_LOGIN_REQUIRED))
            keys = session.findObjects(CKO_PRIVATE_KEY, &address.ckaId);
        if (keys.empty() && !loggedIn) {
            Login(session, login->token(), keyName, CKU_USER, {}, {});
            keys = session.findObjects(CKO_PRIVATE_KEY, &address.ckaId);
        }
        if (keys.empty())
            throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "the token holds no private key for the certificate");
        // Which of two keys belongs to the certificate cannot be told; taking
        // either could sign with a key the certificate does not vouch for.
        if (keys.size() > 1) {
            Log(LogBox::None, nullptr, "Token %s: %zu private keys have the certificate's CKA_ID",
                address.tokenLabel.c_str(), keys.size());
            throw CSignException(
                ErrorKind::NoPrivateKey, {}, 0,
                "the token holds " + std::to_string(keys.size()) + " private keys with the certificate's CKA_ID");
        }
        CK_OBJECT_HANDLE key = keys.front();
        bool ec = session.ulongAttribute(key, CKA_KEY_TYPE).value_or(CKK_RSA) == CKK_EC;
        bool alwaysAuthenticate = session.boolAttribute(key, CKA_ALWAYS_AUTHENTICATE).value_or(false);
        std::string label = session.attribute(key, CKA_LABEL).value_or(std::string());
        Keep(login);
        return std::make_shared<TokenKeySession>(std::move(login), key, keyName, std::move(label), alwaysAuthenticate,
                                                 ec);
    } catch (const Pkcs11Error& e) {
        ThrowModuleError(address.tokenLabel, e);
    }
}

TokenLoginKeeper::TokenLoginKeeper() {
    std::lock_guard guard(Kept().lock);
    ++Kept().keepers;
}

TokenLoginKeeper::~TokenLoginKeeper() {
    std::vector<std::shared_ptr<TokenSession>> released;
    {
        std::lock_guard guard(Kept().lock);
        if (--Kept().keepers == 0) released.swap(Kept().sessions);
    }
    // The sessions close, and their modules may finalise, outside the lock.
}

}  // namespace qse
