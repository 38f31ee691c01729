/*
 * Reads the decryption scheme for task references from the settings and runs it through OpenSSL's
 * EVP interface. ConfiguredAccessParameterScheme gives nothing without a passphrase; otherwise its
 * result goes to DecryptAccessParameter, which checks the algorithm names and the IV length,
 * derives the key, and then decrypts in one pass.
 */
#include "host/AccessParameter.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/OpenSslPtr.h"
#include "common/Settings.h"

namespace qse {

namespace {

constexpr const char* kDefaultIv = "5035271850352718";

}  // namespace

std::optional<AccessParameterScheme> ConfiguredAccessParameterScheme() {
    auto passphrase = ReadPlatformSetting("AccessParameterPassphrase");
    if (!passphrase || passphrase->empty()) return std::nullopt;
    AccessParameterScheme scheme;
    scheme.passphrase = Secret::Take(*passphrase);
    // Unlike the cipher and digest below, an empty IV is not replaced by the default; with a
    // cipher that needs an IV it fails the length check in DecryptAccessParameter.
    scheme.iv = ReadPlatformSetting("AccessParameterIv").value_or(kDefaultIv);
    if (auto c = ReadPlatformSetting("AccessParameterCipher"); c && !c->empty()) scheme.cipher = *c;
    if (auto d = ReadPlatformSetting("AccessParameterDigest"); d && !d->empty()) scheme.digest = *d;
    return scheme;
}

std::optional<std::string> DecryptAccessParameter(const std::string& ciphertext, const AccessParameterScheme& scheme,
                                                  int mode, int* errorCode) {
    int ignored = 0;
    // Lets the code below set an error without testing whether the caller passed a pointer.
    int& code = errorCode ? *errorCode : ignored;
    code = 0;
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(scheme.cipher.c_str());
    const EVP_MD* digest = EVP_get_digestbyname(scheme.digest.c_str());
    // OpenSSL reads as many IV bytes as the cipher wants, whatever the string holds, so the
    // lengths must agree: 16 for the default aes-256-cbc.
    if (!cipher || !digest || EVP_CIPHER_get_iv_length(cipher) != static_cast<int>(scheme.iv.size())) {
        code = -3;
        return std::nullopt;
    }
    std::vector<unsigned char> key(static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)));
    std::vector<unsigned char> derivedIv(static_cast<std::size_t>(EVP_MAX_IV_LENGTH));
    // One unsalted round; only the key is used, the derived IV is discarded.
    if (EVP_BytesToKey(cipher, digest, nullptr, reinterpret_cast<const unsigned char*>(scheme.passphrase.data()),
                       static_cast<int>(scheme.passphrase.size()), 1, key.data(), derivedIv.data()) <= 0) {
        code = -3;
        return std::nullopt;
    }
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    auto wipe = [&] { OPENSSL_cleanse(key.data(), key.size()); };
    // Fixes the cipher and direction first, without a key; the second call passes -1 to keep that
    // direction. Any mode other than 0 encrypts.
    int rc = ctx ? EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, mode == 0 ? 0 : 1) : 0;
    if (rc <= 0) {
        wipe();
        // The value can be 0 here, so callers have to judge failure by the empty result and not by
        // the code.
        code = rc;
        return std::nullopt;
    }
    int block = EVP_CIPHER_get_block_size(cipher);
    // Room for what Update and Final can write together: 32 bytes of AES ciphertext get a buffer
    // of 64.
    std::string out(ciphertext.size() + 2 * static_cast<std::size_t>(block), '\0');
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                          reinterpret_cast<const unsigned char*>(scheme.iv.data()), -1) <= 0) {
        wipe();
        code = -3;
        return std::nullopt;
    }
    // The context now has its own key schedule, so this copy of the key is no longer needed.
    wipe();
    int updated = 0, finished = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &updated,
                         reinterpret_cast<const unsigned char*>(ciphertext.data()),
                         static_cast<int>(ciphertext.size())) <= 0) {
        code = -4;
        ERR_clear_error();
        return std::nullopt;
    }
    // Final checks the padding and releases the block that Update held back. For 32 bytes of
    // aes-256-cbc, Update yields 16 and Final 0 to 15 more. A wrong key usually shows up here as
    // bad padding.
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + updated, &finished) <= 0) {
        code = static_cast<int>(ERR_peek_last_error());
        // Keeps the failure distinguishable from success when OpenSSL queued no error.
        if (code == 0) code = -5;
        ERR_clear_error();
        return std::nullopt;
    }
    std::size_t length = static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished);
    if (length > out.size()) return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace qse
