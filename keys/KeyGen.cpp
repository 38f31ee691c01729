/*
 * Produces key material as text or bytes: encrypted RSA keys, signed certificate requests and PFX
 * files. The operations that take a stored key decrypt it first through LoadPrivateKey, so a wrong
 * password ends them before anything is built. OpenSSL objects are held by owning pointers,
 * results are collected in memory BIOs, and failures come back as an empty optional.
 */
#include "keys/KeyGen.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/KeyFileIo.h"
#include "common/OpenSslPtr.h"
#include "keys/KeyFiles.h"

namespace qse {

namespace {

constexpr int kDefaultBits = 2048;
constexpr int kMinBits = 2048;
constexpr int kMaxBits = 16384;
// PBKDF2 rounds and MAC rounds of a PFX file.
constexpr int kPfxIterations = 100000;

using X509ReqPtr = OpenSslPtr<X509_REQ, X509_REQ_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using Asn1ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;

// Copies by length, since a PFX is binary and may contain zero bytes. The data belongs to the BIO,
// so the copy must be made before it is freed.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::optional<GeneratedKey> GenerateRsaKeyPair(const Secret& password, int bits) {
    if (bits == 0) bits = kDefaultBits;
    // Checked after the default is filled in, so 0 passes as 2048 while 1024 or a negative length
    // is refused.
    if (bits < kMinBits || bits > kMaxBits) return std::nullopt;
    GeneratedKey generated{EvpPkeyPtr(EVP_RSA_gen(static_cast<unsigned int>(bits))), {}};
    std::optional<std::string> pem;
    if (generated.key) pem = EncryptedPrivateKeyPem(generated.key.get(), password);
    ERR_clear_error();
    if (!pem || pem->empty()) return std::nullopt;
    generated.pem = std::move(*pem);
    return generated;
}

std::optional<std::string> GenerateRsaKey(const Secret& password, int bits) {
    std::optional<GeneratedKey> generated = GenerateRsaKeyPair(password, bits);
    if (!generated) return std::nullopt;
    return std::move(generated->pem);
}

std::optional<std::string> CreateCertRequest(const Secret& password, const std::string& keyPem,
                                             const std::vector<SubjectAttribute>& subject) {
    EvpPkeyPtr key = LoadPrivateKey(password, keyPem);
    if (!key) return std::nullopt;
    return CreateCertRequest(key.get(), subject);
}

std::optional<std::string> CreateCertRequest(EVP_PKEY* key, const std::vector<SubjectAttribute>& subject) {
    X509ReqPtr request(X509_REQ_new());
    X509NamePtr name(X509_NAME_new());
    if (!key || !request || !name) return std::nullopt;
    for (const auto& [oid, value] : subject) {
        // Dotted numbers only: a name is no identifier here.
        Asn1ObjectPtr object(OBJ_txt2obj(oid.c_str(), 1));
        // The arguments -1 and 0 append the attribute as a new component at the end, so the
        // subject keeps the order of the vector. One bad identifier or value fails the whole
        // request.
        if (!object || value.size() > static_cast<std::size_t>(INT32_MAX) ||
            X509_NAME_add_entry_by_OBJ(name.get(), object.get(), V_ASN1_UTF8STRING,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), -1, 0) != 1) {
            ERR_clear_error();
            return std::nullopt;
        }
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The signature covers version, subject and public key, so signing comes after they are set
    // and before the PEM is written.
    if (!bio || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
        X509_REQ_set_subject_name(request.get(), name.get()) != 1 || X509_REQ_set_pubkey(request.get(), key) != 1 ||
        X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0 || PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return BioText(bio.get());
}

std::optional<std::string> MakePfx(const Secret& password, const std::string& keyPem,
                                   const std::string& certificatesPem, const Secret& pfxPassword) {
    EvpPkeyPtr key = LoadPrivateKey(password, keyPem);
    if (!key) return std::nullopt;
    BioPtr in(BIO_new_mem_buf(certificatesPem.data(), static_cast<int>(certificatesPem.size())));
    CertificateStackPtr chain(sk_X509_new_null());
    if (!in || !chain) return std::nullopt;
    X509Ptr issued;
    while (X509* read = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        // A certificate moves to the chain once another one follows it: from A, B, C the chain
        // gets A and B, and C stays in issued. A successful push hands ownership to the stack,
        // hence the release before the reset, which would otherwise free it.
        if (issued && sk_X509_push(chain.get(), issued.get()) <= 0) {
            X509_free(read);
            return std::nullopt;
        }
        (void)issued.release();
        issued.reset(read);
    }
    // The loop ends with a read error even at the normal end of the text, which must not stay in
    // the queue.
    ERR_clear_error();
    if (!issued || X509_check_private_key(issued.get(), key.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Secret holds no terminator: the PFX functions want a C string.
    std::string pass(pfxPassword.view());
    // The MAC count of -1 makes PKCS12_create leave the MAC out; the next step adds it with
    // SHA-256 and its own rounds.
    Pkcs12Ptr pfx(PKCS12_create(pass.c_str(), nullptr, key.get(), issued.get(), chain.get(), NID_aes_256_cbc,
                                NID_aes_256_cbc, kPfxIterations, -1, 0));
    if (pfx && PKCS12_set_mac(pfx.get(), pass.c_str(), -1, nullptr, 0, kPfxIterations, EVP_sha256()) != 1) pfx.reset();
    // Wipes the plain copy of the password on the failure path too, before the result is checked.
    OPENSSL_cleanse(pass.data(), pass.size());
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!pfx || !out || i2d_PKCS12_bio(out.get(), pfx.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return BioText(out.get());
}

}  // namespace qse
