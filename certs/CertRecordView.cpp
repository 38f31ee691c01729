/*
 * Turns a certificate record into the display strings of the certificate viewer. MakeCertView
 * takes names, dates and serial number from the record, and has the helpers compute fingerprints
 * and key usage from the OpenSSL certificate when there is one. A helper that cannot get its value
 * returns an empty string or "unknown", so one failing field does not stop the others.
 */
#include "certs/CertRecordView.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "common/OpenSslPtr.h"
#include "common/ResText.h"

namespace qse {

namespace {

std::string FullName(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // Clearing ASN1_STRFLGS_ESC_MSB keeps non-ASCII letters as UTF-8; with the flag set, each such
    // byte would appear as a backslash and two hex digits.
    X509_NAME_print_ex(bio.get(), name, 0, (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // The memory BIO's data is not null-terminated and belongs to the BIO, so it is copied by
    // length before bio is freed.
    return std::string(data ? data : "", data ? static_cast<std::size_t>(length) : 0);
}

std::string Fingerprint(X509* certificate, const EVP_MD* md) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, md, hash, &length) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[4];
        // The colon goes before every byte except the first: 0A FF becomes "0A:FF". The four chars
        // of hex hold the colon, two digits and the terminator.
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", hash[i]);
        text += hex;
    }
    return text;
}

std::string KeyUsageText(X509* certificate) {
    static const struct {
        std::uint32_t bit;
        const char* name;
    } kUsages[] = {{KU_DIGITAL_SIGNATURE, "Digital Signature"},
                   {KU_NON_REPUDIATION, "Non-Repudiation"},
                   {KU_KEY_ENCIPHERMENT, "Key Encipherment"},
                   {KU_DATA_ENCIPHERMENT, "Data Encipherment"},
                   {KU_KEY_AGREEMENT, "Key Agreement"},
                   {KU_KEY_CERT_SIGN, "Certificate Sign"},
                   {KU_CRL_SIGN, "CRL Sign"},
                   {KU_ENCIPHER_ONLY, "Encipher Only"},
                   {KU_DECIPHER_ONLY, "Decipher Only"}};
    // Without the extension X509_get_key_usage returns all bits set, which would list every usage
    // below, so its presence is tested first.
    if (!(X509_get_extension_flags(certificate) & EXFLAG_KUSAGE)) return {};
    std::uint32_t usage = X509_get_key_usage(certificate);
    std::string text;
    for (const auto& u : kUsages) {
        if (!(usage & u.bit)) continue;
        if (!text.empty()) text += ", ";
        text += u.name;
    }
    return text;
}

std::string QualifiedText(const CertRecord& record) {
    try {
        switch (record.qualifiedStatus()) {
            case kQualifiedNone: return "not qualified";
            case kQualified: return "qualified";
            case kQualifiedDevice: return "on a qualified signature creation device";
            case kQualifiedOnQualifiedDevice: return "qualified, on a qualified signature creation device";
            default: break;
        }
    } catch (const std::exception&) {
    }
    // Reached by a status outside the four cases and by an exception from qualifiedStatus alike.
    return "unknown";
}

}  // namespace

CertView MakeCertView(const CertRecord& record) {
    X509* certificate = record.certificate();
    CertView view;
    view.caption = LoadResStringOrMissing(StringId::Certificate);
    view.subject = FullName(record.subjectName());
    view.issuer = FullName(record.issuerName());
    view.validFrom = record.validFromIso();
    view.validTo = record.validToIso();
    view.serial = record.serialNumber();
    // Without a certificate object both fingerprints and the key usage keep the values a new
    // CertView has.
    if (certificate) {
        view.sha1 = Fingerprint(certificate, EVP_sha1());
        view.sha256 = Fingerprint(certificate, EVP_sha256());
        view.keyUsage = KeyUsageText(certificate);
    }
    view.qualified = QualifiedText(record);
    return view;
}

}  // namespace qse
