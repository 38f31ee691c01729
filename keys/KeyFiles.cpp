/*
 * Reads RSA keys out of PEM text with OpenSSL and derives the name of a key's file from its
 * modulus. KeyFilePath joins the home folder with the number that KeyNumber computes, so the same
 * key leads to the same name. The two loaders read from memory, refuse keys that are not RSA and
 * empty OpenSSL's error queue after parsing.
 */
#include "keys/KeyFiles.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/Environment.h"

namespace qse {

namespace {

using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;

void FreeInfoStack(STACK_OF(X509_INFO) * s) {
    sk_X509_INFO_pop_free(s, X509_INFO_free);
}

int PassphraseCallback(char* buffer, int size, int, void* data) {
    const Secret* password = static_cast<const Secret*>(data);
    // A password longer than OpenSSL's buffer fails the load instead of being cut to a different
    // one.
    if (!password || password->size() > static_cast<std::size_t>(size)) return -1;
    std::copy(password->data(), password->data() + password->size(), buffer);
    return static_cast<int>(password->size());
}

// Answers with a zero-length password, so that an encrypted object in the text does not make
// OpenSSL prompt on the terminal.
int EmptyPassphrase(char*, int, int, void*) {
    return 0;
}

}  // namespace

std::optional<std::string> KeyNumber(EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) != 1) return std::nullopt;
    BignumPtr modulus(raw);
    int bytes = BN_num_bytes(modulus.get());
    if (bytes <= 0) return std::nullopt;
    // Big-endian, padded to whole 32-bit words: the first word is the top one.
    std::size_t words = (static_cast<std::size_t>(bytes) + 3) / 4;
    std::vector<unsigned char> buffer(words * 4);
    if (BN_bn2binpad(modulus.get(), buffer.data(), static_cast<int>(buffer.size())) < 0) return std::nullopt;
    // A modulus that starts with the bytes C0 00 00 01 gives 3221225473.
    std::uint32_t top = (std::uint32_t{buffer[0]} << 24) | (std::uint32_t{buffer[1]} << 16) |
                        (std::uint32_t{buffer[2]} << 8) | std::uint32_t{buffer[3]};
    return std::to_string(top);
}

std::optional<std::string> KeyFilePath(EVP_PKEY* key) {
    std::string home = platform::HomeDir();
    if (home.empty()) return std::nullopt;
    std::optional<std::string> number = KeyNumber(key);
    if (!number) return std::nullopt;
    if (home.back() != '/') home += '/';
    return home + "pk_" + *number + ".pem";
}

EvpPkeyPtr LoadPrivateKey(const Secret& password, const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, const_cast<Secret*>(&password)));
    ERR_clear_error();
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
    return key;
}

EvpPkeyPtr LoadCertificates(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    OpenSslPtr<STACK_OF(X509_INFO), FreeInfoStack> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, EmptyPassphrase, nullptr));
    ERR_clear_error();
    if (!infos) return nullptr;
    EvpPkeyPtr last;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        if (!info->x509) continue;
        EVP_PKEY* key = X509_get0_pubkey(info->x509);
        if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
            // Forget the earlier RSA key: the result belongs to the last certificate, so a last
            // one of another type gives null.
            last.reset();
            continue;
        }
        // The certificate keeps its own reference and is freed with infos; the extra one keeps the
        // key alive for the caller.
        EVP_PKEY_up_ref(key);
        last.reset(key);
    }
    return last;
}

}  // namespace qse
