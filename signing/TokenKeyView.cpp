// OpenSSL 3.0 has two ways to give it a key whose private half stays
// elsewhere: a provider (key management and signature dispatch tables of its
// own) or the older RSA_METHOD and EC_KEY_METHOD hooks. The hooks are
// deprecated but complete in 3.0: OpenSSL treats a key with its own method as
// foreign and runs every operation on it (digest signing, PSS padding,
// certificate requests, TLS) through its built-in code, which calls the hook
// only for the private operation. That is a few functions here instead of a
// provider's key management, parameter and algorithm-identifier plumbing.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "signing/TokenKeyView.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <optional>

#include "common/DiagnosticLog.h"
#include "common/SignException.h"
#include "signing/CryptoSupport.h"

namespace qse {

namespace {

// OpenSSL calls this when it frees an RSA or EC_KEY object, and the operation is deleted as owned
// goes out of scope. An object that carries no operation passes null, which does nothing.
void FreeOperation(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    std::unique_ptr<TokenOperation> owned(static_cast<TokenOperation*>(ptr));
}

// Registers the slot on first use and keeps its number. Storing and reading the operation must go
// through the same index, or the hook would not find it.
int RsaIndex() {
    static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeOperation);
    return index;
}

// RSA and EC_KEY objects number their slots separately, so each type needs an index of its own.
int EcIndex() {
    static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeOperation);
    return index;
}

// Runs the token operation for OpenSSL; a failure is logged (no exception
// crosses OpenSSL's frames) and queued as an OpenSSL error.
std::optional<std::string> Run(const TokenOperation* operation, CK_MECHANISM_TYPE mechanism, const void* input,
                               std::size_t length) {
    // Null when the key carries no operation; that ends in the same queued error as a failed one.
    if (operation) {
        try {
            return (*operation)(mechanism, std::string_view(static_cast<const char*>(input), length));
        } catch (const CSignException& e) {
            Log(LogBox::None, &e, "Token key: the private-key operation failed");
        } catch (const std::exception& e) {
            Log(LogBox::None, nullptr, "Token key: the private-key operation failed: %s", e.what());
        }
    }
    ERR_raise_data(ERR_LIB_USER, ERR_R_OPERATION_FAIL, "token operation failed");
    return std::nullopt;
}

// OpenSSL calls this for the private half of an RSA signature. With PKCS #1 padding the input is
// the unpadded block, such as a DigestInfo, and the token pads it. Without padding OpenSSL has
// already built the full block, as it does for PSS, and the token applies only the raw key
// operation.
int RsaPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    CK_MECHANISM_TYPE mechanism = 0;
    if (padding == RSA_PKCS1_PADDING)
        mechanism = CKM_RSA_PKCS;
    else if (padding == RSA_NO_PADDING)
        mechanism = CKM_RSA_X_509;
    else {
        // Other paddings have no mechanism here, so they are refused before the token is used.
        ERR_raise(ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
        return -1;
    }
    auto* operation = static_cast<const TokenOperation*>(RSA_get_ex_data(rsa, RsaIndex()));
    std::optional<std::string> signature = Run(operation, mechanism, from, static_cast<std::size_t>(length));
    if (!signature) return -1;
    // The output buffer holds the modulus's length; a token that drops
    // leading zero bytes gets them back.
    const std::size_t size = static_cast<std::size_t>(RSA_size(rsa));
    // Checked before the copy: a longer result would run past the output buffer, and the
    // subtraction below would wrap around.
    if (signature->size() > size) {
        ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE);
        return -1;
    }
    // For a 2048-bit key size is 256: if the token returns 255 bytes, to[0] becomes zero and the
    // signature starts at to[1].
    std::memset(to, 0, size - signature->size());
    std::memcpy(to + (size - signature->size()), signature->data(), signature->size());
    return static_cast<int>(size);
}

// The key is for signing only.
int RsaPrivateDecrypt(int, const unsigned char*, unsigned char*, RSA*, int) {
    ERR_raise(ERR_LIB_RSA, ERR_R_OPERATION_FAIL);
    return -1;
}

// Built once and kept for the life of the process, because RSA objects hold only a pointer to
// their method. It is null when the copy could not be made, which RsaView checks.
const RSA_METHOD* TokenRsaMethod() {
    static RSA_METHOD* const method = [] {
        // A copy of the built-in method keeps the public-key operations as they are; only the two
        // private ones are replaced.
        RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (m) {
            RSA_meth_set1_name(m, "token key");
            RSA_meth_set_priv_enc(m, RsaPrivateEncrypt);
            RSA_meth_set_priv_dec(m, RsaPrivateDecrypt);
        }
        return m;
    }();
    return method;
}

// Gives the signature as an ECDSA_SIG, split from the token's r || s: 64 bytes become two numbers
// of 32. The two unnamed parameters are values prepared for the nonce, which the token makes
// itself.
ECDSA_SIG* EcSignSig(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*, EC_KEY* ec) {
    auto* operation = static_cast<const TokenOperation*>(EC_KEY_get_ex_data(ec, EcIndex()));
    std::optional<std::string> raw = Run(operation, CKM_ECDSA, digest, static_cast<std::size_t>(length));
    if (!raw) return nullptr;
    // An empty or odd length cannot be split into two equal halves.
    if (raw->empty() || raw->size() % 2 != 0) {
        ERR_raise(ERR_LIB_EC, EC_R_INVALID_ENCODING);
        return nullptr;
    }
    const int half = static_cast<int>(raw->size() / 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
    OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes, half, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + half, half, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On each failure in this condition
    // they still belong to this function, and BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return nullptr;
    }
    return sig.release();
}

// The same signature as DER bytes, for callers that pass a buffer. It returns 1 or 0, as OpenSSL
// expects of this hook.
int EcSign(int, const unsigned char* digest, int length, unsigned char* out, unsigned int* outLength,
           const BIGNUM* kinv, const BIGNUM* r, EC_KEY* ec) {
    OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> sig(EcSignSig(digest, length, kinv, r, ec));
    if (!sig) return 0;
    // Writes into the caller's buffer and moves out past the end; only this function's copy of the
    // pointer changes.
    int n = i2d_ECDSA_SIG(sig.get(), &out);
    if (n < 0) return 0;
    *outLength = static_cast<unsigned int>(n);
    return 1;
}

const EC_KEY_METHOD* TokenEcMethod() {
    static EC_KEY_METHOD* const method = [] {
        EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        // The null leaves out the setup hook that would prepare a nonce in advance, since that
        // happens on the token.
        if (m) EC_KEY_METHOD_set_sign(m, EcSign, nullptr, EcSignSig);
        return m;
    }();
    return method;
}

using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using RsaPtr = OpenSslPtr<RSA, RSA_free>;
using EcKeyPtr = OpenSslPtr<EC_KEY, EC_KEY_free>;
using EcGroupPtr = OpenSslPtr<EC_GROUP, EC_GROUP_free>;

// Builds an RSA key from the modulus and public exponent alone; the private exponent stays null,
// and signing goes through the hook to the stored operation.
EvpPkeyPtr RsaView(EVP_PKEY* publicKey, std::unique_ptr<TokenOperation> operation) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // The results of these two calls are not tested here: on failure n or e stays null, which the
    // joined check below catches.
    EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_E, &e);
    BignumPtr modulus(n), exponent(e);
    const RSA_METHOD* method = TokenRsaMethod();
    RsaPtr rsa(RSA_new());
    // RSA_set0_key stands last, so the numbers change owner only when everything before it has
    // succeeded. After a failure the smart pointers still free them.
    if (!modulus || !exponent || !method || !rsa || RSA_set_method(rsa.get(), method) != 1 ||
        RSA_set0_key(rsa.get(), modulus.get(), exponent.get(), nullptr) != 1)
        ThrowOpenSsl(ErrorKind::NoPrivateKey);
    // The RSA object owns both numbers now; keeping them here as well would free them twice.
    modulus.release();
    exponent.release();
    // When this fails, the unique_ptr still owns the operation and deletes it. After success
    // FreeOperation does so together with the RSA object.
    if (RSA_set_ex_data(rsa.get(), RsaIndex(), operation.get()) != 1) ThrowOpenSsl(ErrorKind::NoPrivateKey);
    operation.release();  // the RSA object owns it now
    EvpPkeyPtr key(EVP_PKEY_new());
    // The EVP_PKEY takes over the RSA object only on success. Before that, a throw frees it
    // through rsa, and the operation with it.
    if (!key || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) ThrowOpenSsl(ErrorKind::NoPrivateKey);
    rsa.release();
    return key;
}

EvpPkeyPtr EcView(EVP_PKEY* publicKey, std::unique_ptr<TokenOperation> operation) {
    char curve[80] = {};
    // Room for an uncompressed point: one leading byte and two coordinates of up to 66 bytes, 133
    // in all. A P-256 key uses 1 + 2 * 32 = 65. A point that does not fit makes the call below
    // fail.
    unsigned char point[1 + 2 * 66];
    std::size_t pointLength = 0;
    if (EVP_PKEY_get_utf8_string_param(publicKey, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr) != 1 ||
        EVP_PKEY_get_octet_string_param(publicKey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLength) != 1)
        throw CSignException(ErrorKind::NoPrivateKey, {}, 0,
                             "the certificate's key is not on a named curve: " + TakeOpenSslErrors());
    // An unknown curve name gives no valid number and so a null group, which the check below turns
    // into an exception.
    EcGroupPtr group(EC_GROUP_new_by_curve_name(OBJ_txt2nid(curve)));
    const EC_KEY_METHOD* method = TokenEcMethod();
    EcKeyPtr ec(EC_KEY_new());
    // The order matters: EC_KEY_oct2key decodes the point on the key's curve, so the group has to
    // be set first.
    if (!group || !method || !ec || EC_KEY_set_method(ec.get(), method) != 1 ||
        EC_KEY_set_group(ec.get(), group.get()) != 1 || EC_KEY_oct2key(ec.get(), point, pointLength, nullptr) != 1)
        ThrowOpenSsl(ErrorKind::NoPrivateKey);
    if (EC_KEY_set_ex_data(ec.get(), EcIndex(), operation.get()) != 1) ThrowOpenSsl(ErrorKind::NoPrivateKey);
    operation.release();  // the EC_KEY object owns it now
    EvpPkeyPtr key(EVP_PKEY_new());
    if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec.get()) != 1) ThrowOpenSsl(ErrorKind::NoPrivateKey);
    ec.release();
    return key;
}

}  // namespace

EvpPkeyPtr MakeTokenKeyView(EVP_PKEY* publicKey, TokenOperation operation) {
    if (!publicKey) throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "the certificate has no public key");
    // Moved to the heap because the key's slot stores just a pointer, and the operation must last
    // as long as the key.
    auto owned = std::make_unique<TokenOperation>(std::move(operation));
    switch (EVP_PKEY_get_base_id(publicKey)) {
        case EVP_PKEY_RSA: return RsaView(publicKey, std::move(owned));
        case EVP_PKEY_EC: return EcView(publicKey, std::move(owned));
        // Other key types, such as Ed25519, have no hook here and end in the exception below.
        default: break;
    }
    throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "a token key of this type cannot be used through OpenSSL");
}

}  // namespace qse
