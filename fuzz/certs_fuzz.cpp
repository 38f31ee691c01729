// Feeds arbitrary bytes to the certificate code that sees outside input: the
// BER walker (certificate bytes), the filter language (the task's filter
// attribute, evaluated on a fixed certificate) and the JSON string escaping.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "certs/CertFilter.h"
#include "certs/CertListJson.h"
#include "certs/CertRecord.h"
#include "certs/QualifiedCertificateParser.h"
#include "common/SignException.h"

namespace {

qse::CertRecord MakeRecord() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 42);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Fuzz; \"Org\""), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Fuzz"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    qse::KeyLocation location;
    qse::CertRecord record(cert, "fuzz", "Fuzz Provider", location);
    X509_free(cert);
    EVP_PKEY_free(key);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the input is caught.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    try {
        qse::QualifiedStatusOf(size ? exact.get() : nullptr, size);
    } catch (const qse::AsnParseError&) {
    }

    static qse::CertRecord record = MakeRecord();
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto root = qse::ParseFilterStrict(qse::PrepareFilterText(text));
        if (root) qse::EvaluateFilterNode(*root, record);
    } catch (const qse::CSignException&) {
    }
    qse::JsonStringContent(text);
    return 0;
}
