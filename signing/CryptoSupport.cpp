/*
 * Turns OpenSSL's results and error queue into the strings and exceptions the signing code works
 * with. ThrowOpenSsl empties the queue through TakeOpenSslErrors, and the digest and encoding
 * functions report their failures through it. A software key passes its DER signature to
 * EcdsaDerToRaw, while a token key builds its input with ComputeDigest and EncodeDigestInfo.
 */
#include "signing/CryptoSupport.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "common/SignException.h"

namespace qse {

std::string TakeOpenSslErrors() {
    std::string text;
    // Each call removes the oldest entry, so the text lists the errors oldest first and the queue
    // ends empty.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

void ThrowOpenSsl(ErrorKind kind, const std::string& message) {
    // Peeked before the next line empties the queue. This is the newest error, or 0 when none is
    // queued.
    unsigned long code = ERR_peek_last_error();
    std::string detail = TakeOpenSslErrors();
    throw CSignException(kind, message, static_cast<std::uint32_t>(code), detail);
}

const EVP_MD* DigestByName(std::string_view name) {
    if (name == "SHA1") return EVP_sha1();
    if (name == "SHA256") return EVP_sha256();
    if (name == "SHA384") return EVP_sha384();
    if (name == "SHA512") return EVP_sha512();
    if (name == "MD5") return EVP_md5();
    return nullptr;
}

std::string ComputeDigest(const EVP_MD* md, std::string_view data) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || EVP_Digest(data.data(), data.size(), hash, &length, md, nullptr) != 1)
        ThrowOpenSsl(ErrorKind::HashFailed);
    return std::string(reinterpret_cast<char*>(hash), length);
}

std::string EncodeDigestInfo(const EVP_MD* md, std::string_view hash) {
    struct SigFree {
        void operator()(X509_SIG* s) const { X509_SIG_free(s); }
    };
    std::unique_ptr<X509_SIG, SigFree> info(X509_SIG_new());
    if (!info) ThrowOpenSsl(ErrorKind::MemoryAllocation);
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(info.get(), &algorithm, &digest);
    // The parameters are an explicit ASN.1 NULL. For SHA256 the result is 19 bytes of header and
    // the 32 bytes of the hash, 51 in all.
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(digest, reinterpret_cast<const unsigned char*>(hash.data()),
                              static_cast<int>(hash.size())) != 1)
        ThrowOpenSsl(ErrorKind::HashNotCreated);
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so it has to be freed after the copy.
    int length = i2d_X509_SIG(info.get(), &der);
    if (length <= 0) ThrowOpenSsl(ErrorKind::HashNotCreated);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::string EcdsaDerToRaw(std::string_view der, std::size_t half) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig || half == 0 || half > 1024) ThrowOpenSsl(ErrorKind::SignFailed);
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    std::string raw(2 * half, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // Each number is padded with leading zeros to its half: with half 32, a 31-byte r gets one
    // zero byte and s starts at byte 32. A number longer than half gives -1.
    if (BN_bn2binpad(r, out, static_cast<int>(half)) < 0 || BN_bn2binpad(s, out + half, static_cast<int>(half)) < 0)
        ThrowOpenSsl(ErrorKind::SignFailed);
    return raw;
}

}  // namespace qse
