/*
 * Signs with a private key object on a PKCS#11 token. SignInput does in the program what the
 * token's mechanism leaves out: it hashes the data and, for RSA, wraps the hash in a DigestInfo.
 * The session then signs the result. It is shared between the TokenKey and the OpenSSL keys made
 * by evpKey, so it lasts until the last of them is gone.
 */
#include "signing/TokenKey.h"

#include <string>

#include "common/SignException.h"
#include "pkcs11/TokenLogin.h"
#include "signing/CryptoSupport.h"
#include "signing/TokenKeyView.h"

namespace qse {

namespace {

// What goes into C_Sign, chosen as the request says.
std::string SignInput(const SignRequest& request, bool ec) {
    if (request.dataIsHash()) {
        std::string hash(request.data);
        // CKM_ECDSA takes the bare hash, so for an EC key the hash name is not looked at.
        if (ec || request.hashAlgorithmName.empty()) return hash;  // bare bytes
        const EVP_MD* md = DigestByName(request.hashAlgorithmName);
        if (!md)
            throw CSignException(ErrorKind::HashNotCreated, {}, 0,
                                 "unknown hash algorithm " + request.hashAlgorithmName);
        // A DigestInfo that names the algorithm around bytes of another
        // length is no signature of a hash anyone can verify.
        if (hash.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
            throw CSignException(ErrorKind::HashNotCreated, {}, 0,
                                 "the hash value has " + std::to_string(hash.size()) + " bytes, " +
                                     request.hashAlgorithmName + " has " + std::to_string(EVP_MD_get_size(md)));
        return EncodeDigestInfo(md, hash);
    }
    const EVP_MD* md = DigestByName(request.algorithmName);
    if (!md) throw CSignException(ErrorKind::HashNotCreated, {}, 0, "unknown hash algorithm " + request.algorithmName);
    std::string hash = ComputeDigest(md, request.data);
    // With SHA256 an EC key gets the 32 bytes of the hash and an RSA key the 51 bytes of the
    // DigestInfo.
    return ec ? hash : EncodeDigestInfo(md, hash);
}

}  // namespace

std::unique_ptr<TokenKey> TokenKey::Open(const KeyLocation& location, const std::string& keyName, X509* certificate) {
    std::shared_ptr<TokenKeySession> session = TokenKeySession::Open(
        {location.modulePath, location.moduleParameters, location.tokenSerial, location.tokenLabel, location.ckaId},
        keyName);
    // The key type comes from the open session, not from the certificate; evpKey compares the two
    // later.
    Type type = session->ec() ? Type::Ec : Type::Rsa;
    return std::make_unique<TokenKey>(std::move(session), type, certificate);
}

TokenKey::TokenKey(std::shared_ptr<TokenKeySession> session, Type type, X509* certificate)
    : session_(std::move(session)), type_(type) {
    // Takes a reference of its own, since the caller keeps its one. Without a certificate, sign
    // still works but evpKey fails.
    if (certificate && X509_up_ref(certificate) == 1) certificate_.reset(certificate);
}

TokenKey::~TokenKey() = default;

std::string TokenKey::sign(const SignRequest& request) {
    bool ec = type_ == Type::Ec;
    // CKM_RSA_PKCS adds the padding but neither hashes nor names the hash, which is why SignInput
    // prepares both.
    return session_->sign(ec ? CKM_ECDSA : CKM_RSA_PKCS, SignInput(request, ec));
}

EvpPkeyPtr TokenKey::evpKey() const {
    // Borrowed from certificate_, so it must not be freed here.
    EVP_PKEY* publicKey = certificate_ ? X509_get0_pubkey(certificate_.get()) : nullptr;
    bool ec = publicKey && EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_EC;
    // A mismatch would make OpenSSL ask the token key for a mechanism of the other key type.
    if (!publicKey || ec != (type_ == Type::Ec))
        throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "the token key does not match the certificate's key type");
    // The lambda holds the session and not this object, so the OpenSSL key works on after the
    // TokenKey is destroyed.
    std::shared_ptr<TokenKeySession> session = session_;
    return MakeTokenKeyView(publicKey, [session](CK_MECHANISM_TYPE mechanism, std::string_view input) {
        return session->sign(mechanism, input);
    });
}

}  // namespace qse
