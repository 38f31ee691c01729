// Writes a software certificate store of N certificates for the listing
// benchmark: a CA, N certificates with non-repudiation (one shared EC key,
// distinct names and serials) as NAME.crt with NAME.key, the same
// certificates in one PEM file, and a task signer.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// One deleter serves all three handle types through overloading. unique_ptr does not call it for a
// null pointer, which fclose would not accept.
struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(FILE* f) const { std::fclose(f); }
};

std::unique_ptr<EVP_PKEY, Free> NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("EVP_EC_gen");
    return std::unique_ptr<EVP_PKEY, Free>(key);
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// as critical. For a self-signed certificate, issuer and cert are the same object.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("extension");
    // X509_add_ext stores a copy, so the extension made here must still be freed; -1 appends it
    // after those already present.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer the certificate is self-signed, and issuerKey must then be the certificate's
// own key. The caller keeps ownership of the keys and the issuer.
std::unique_ptr<X509, Free> Make(const std::string& cn, const std::string& org, long serial, EVP_PKEY* key,
                                 X509* issuer, EVP_PKEY* issuerKey, bool ca) {
    std::unique_ptr<X509, Free> cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts a day in the past, so a slightly slow clock still accepts the certificate,
    // and ends 365 days from now, after which the store has to be made again.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
    // This points into the certificate, so the entries added below change it directly and the name
    // must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CZ"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    // The name is copied, so this has to follow the entries above; earlier, a self-signed
    // certificate would get an empty issuer.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* issuerCert = issuer ? issuer : cert.get();
    if (ca) {
        AddExt(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExt(cert.get(), issuerCert, NID_key_usage, "critical,nonRepudiation,digitalSignature");
    }
    // Signing comes last because the signature covers all fields and extensions set before it.
    if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) throw std::runtime_error("X509_sign");
    return cert;
}

// Used as a temporary in a call, the handle stays open until that call has returned and is closed
// at the end of the statement.
std::unique_ptr<FILE, Free> Open(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    return std::unique_ptr<FILE, Free>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR COUNT\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    long count = std::stol(argv[2]);
    try {
        // Results are ignored so that existing folders can be reused; a folder that could not be
        // made shows up when Open throws.
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/store").c_str(), 0700);
        mkdir((dir + "/roots").c_str(), 0700);
        auto caKey = NewKey();
        auto ca = Make("Bench Root CA", "Bench CA", 1, caKey.get(), nullptr, caKey.get(), true);
        PEM_write_X509(Open(dir + "/roots/ca.pem").get(), ca.get());

        auto signerKey = NewKey();
        auto signer = Make("Bench Task Signer", "Bench CA", 2, signerKey.get(), ca.get(), caKey.get(), false);
        PEM_write_X509(Open(dir + "/signer.pem").get(), signer.get());
        // No cipher and no password: the key is written unencrypted.
        PEM_write_PrivateKey(Open(dir + "/signer.key").get(), signerKey.get(), nullptr, nullptr, 0, nullptr, nullptr);

        // One key for the whole store means a single key generation, whatever the count; each .key
        // file holds the same key.
        auto key = NewKey();
        // Stays open across the loop, so each certificate is appended to the one before.
        auto all = Open(dir + "/all.pem");
        for (long i = 0; i < count; ++i) {
            char name[32];
            // Zero padding keeps names in numeric order up to cert999999. For i = 7 the name is
            // cert000007 and the serial 1007, clear of serials 1 and 2 used by the CA and the task
            // signer.
            std::snprintf(name, sizeof name, "cert%06ld", i);
            auto cert = Make(std::string("Bench Signer ") + name, "Bench Org", 1000 + i, key.get(), ca.get(),
                             caKey.get(), false);
            std::string base = dir + "/store/" + name;
            PEM_write_X509(Open(base + ".crt").get(), cert.get());
            PEM_write_PrivateKey(Open(base + ".key").get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
            PEM_write_X509(all.get(), cert.get());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
