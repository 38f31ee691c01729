/*
 * Signs one request with a private key on a PKCS#11 token, opening a session for that single
 * signature. Control runs from module to token, session, login and key lookup; the key's type then
 * decides both the mechanism and the form of the input bytes. Failures leave as CSignException:
 * kind -9 for reaching the token, logging in or finding the key, -10 for an unusable hash, -12 for
 * the signing calls themselves.
 */
#include "signing/TokenKeySigner.h"

#include <cstdio>
#include <string>

#include "certs/Pkcs11Module.h"
#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/SignException.h"
#include "signing/CryptoSupport.h"
#include "signing/Pkcs11ReturnName.h"

namespace qse {

namespace {

[[noreturn]] void ThrowCkr(int kind, CK_RV rv, const std::string& message = {}) {
    throw CSignException(kind, message, static_cast<std::uint32_t>(rv), Pkcs11ReturnName(rv));
}

// Logs in as the user. A wrong PIN asks again; a locked PIN or a cancelled
// dialog ends with kind -9.
void Login(Pkcs11Session& session, const Pkcs11Token& token, const std::string& keyName) {
    // With a null PIN the token collects it by its own means, such as a reader's keypad. There is
    // one attempt here, and any error ends the login.
    if (token.protectedAuthenticationPath()) {
        CK_RV rv = session.login(nullptr);
        if (rv != CKR_OK) ThrowCkr(-9, rv);
        return;
    }
    for (;;) {
        PasswordResult answer = GetDialogs().password({PasswordMode::KeyPassword, true, keyName});
        SecretText pin;
        pin.assign(answer.password);
        if (!answer.shown || !answer.ok) throw CSignException(-9, {}, 0, "the PIN of the token was not given");
        CK_RV rv = session.login(&pin.str());
        if (rv == CKR_OK) return;
        // Only an incorrect PIN goes round the loop again; CKR_PIN_LOCKED, like every other code,
        // leaves here.
        if (rv != CKR_PIN_INCORRECT) ThrowCkr(-9, rv);
        Log(LogBox::None, nullptr, "Token %s: wrong PIN", token.label.c_str());
    }
}

// What goes into C_Sign, chosen as the request says.
std::string SignInput(const SignRequest& request, bool ec) {
    if (request.dataIsHash()) {
        std::string hash(request.data);
        // For EC the algorithm name is ignored, so neither the name nor the hash length is
        // checked.
        if (ec || request.hashAlgorithmName.empty()) return hash;  // bare bytes
        const EVP_MD* md = DigestByName(request.hashAlgorithmName);
        if (!md) throw CSignException(-10, {}, 0, "unknown hash algorithm " + request.hashAlgorithmName);
        // A DigestInfo that names the algorithm around bytes of another
        // length is no signature of a hash anyone can verify.
        if (hash.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
            throw CSignException(-10, {}, 0,
                                 "the hash value has " + std::to_string(hash.size()) + " bytes, " +
                                     request.hashAlgorithmName + " has " + std::to_string(EVP_MD_get_size(md)));
        // CKM_RSA_PKCS adds padding but no DigestInfo, so it is built here: a 32-byte SHA-256 hash
        // becomes 51 bytes.
        return EncodeDigestInfo(md, hash);
    }
    // Here the data is the content itself, hashed under algorithmName rather than
    // hashAlgorithmName.
    const EVP_MD* md = DigestByName(request.algorithmName);
    if (!md) throw CSignException(-10, {}, 0, "unknown hash algorithm " + request.algorithmName);
    std::string hash = ComputeDigest(md, request.data);
    return ec ? hash : EncodeDigestInfo(md, hash);
}

std::string Sign(Pkcs11Session& session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, std::string input) {
    CK_FUNCTION_LIST* f = session.api();
    CK_MECHANISM mechanism = {type, nullptr, 0};
    CK_RV rv = f->C_SignInit(session.handle(), &mechanism, key);
    if (rv != CKR_OK) ThrowCkr(-12, rv, "C_SignInit() error");
    auto* in = reinterpret_cast<unsigned char*>(input.data());
    CK_ULONG length = 0;
    // A null output buffer only asks for the length and keeps the operation active, so the second
    // call needs no new C_SignInit but must pass the same input.
    rv = f->C_Sign(session.handle(), in, static_cast<CK_ULONG>(input.size()), nullptr, &length);
    if (rv != CKR_OK) ThrowCkr(-12, rv, "C_Sign() #1 error");
    std::string signature(length, '\0');
    rv = f->C_Sign(session.handle(), in, static_cast<CK_ULONG>(input.size()),
                   reinterpret_cast<unsigned char*>(signature.data()), &length);
    if (rv != CKR_OK) {
        char text[100];
        std::snprintf(text, sizeof text, "C_Sign() #2, error 0x%lx", static_cast<unsigned long>(rv));
        ThrowCkr(-12, rv, text);
    }
    // The second call stores the real length, which may be below the size first reported.
    signature.resize(length);
    return signature;
}

}  // namespace

std::string SignWithTokenKey(const KeyLocation& location, const std::string& keyName, const SignRequest& request) {
    Log(LogBox::None, nullptr, "Using PKCS #11 module %s", location.modulePath.c_str());
    try {
        std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Acquire(location.modulePath);
        std::optional<Pkcs11Token> token = module->findToken(location.tokenSerial, location.tokenLabel);
        if (!token) throw CSignException(-9, {}, 0, "the token " + location.tokenLabel + " is not present");
        Pkcs11Session session(module, token->slot);
        // Login must precede the search, since a token hides private objects from a session that
        // is not logged in.
        Login(session, *token, keyName);
        std::vector<CK_OBJECT_HANDLE> keys = session.findObjects(CKO_PRIVATE_KEY, &location.ckaId);
        if (keys.empty()) throw CSignException(-9, {}, 0, "the token holds no private key for the certificate");
        // A key that reports no type is treated as RSA.
        bool ec = session.ulongAttribute(keys.front(), CKA_KEY_TYPE).value_or(CKK_RSA) == CKK_EC;
        return Sign(session, keys.front(), ec ? CKM_ECDSA : CKM_RSA_PKCS, SignInput(request, ec));
    } catch (const Pkcs11Error& e) {
        throw CSignException(-9, {}, static_cast<std::uint32_t>(e.rv()),
                             std::string(e.what()) + ": " + Pkcs11ReturnName(e.rv()));
    }
}

}  // namespace qse
