#pragma once
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "certs/KeyLocation.h"
#include "common/OpenSslPtr.h"

namespace qse {

// Qualified status of a certificate (see QualifiedCertificateParser.h).
enum QualifiedStatus : int {
    kQualifiedError = -1,
    kQualifiedNone = 0,
    kQualified = 1,
    kQualifiedDevice = 2,
    kQualifiedOnQualifiedDevice = 3
};

// One certificate of the personal store and every value the rest of the
// system derives from it. The encoding is read once into the parts that the
// values come from (names, validity, serial number, key usage, thumbprint);
// the full certificate object, whose public key decoding is the dearest part,
// is made only when certificate() is asked. Copies share all of it.
class CertRecord {
public:
    // Takes a reference of its own to the certificate. Without a key
    // location the record has no private key information.
    explicit CertRecord(X509* certificate, std::string friendlyName = {}, std::string providerName = {},
                        std::optional<KeyLocation> key = std::nullopt);
    // From a DER encoding (bytes after the certificate are ignored); nothing
    // when it is not a well-formed certificate.
    static std::optional<CertRecord> FromDer(std::string_view der, std::string friendlyName = {},
                                             std::string providerName = {},
                                             std::optional<KeyLocation> key = std::nullopt);

    // The certificate object, decoded on the first call; null when the
    // encoding does not decode.
    X509* certificate() const;
    // The names and validity bounds as encoded (null when absent), without
    // the certificate object.
    const X509_NAME* subjectName() const;
    const X509_NAME* issuerName() const;
    const ASN1_TIME* notBefore() const;
    const ASN1_TIME* notAfter() const;

    // Base64 of the SHA-1 thumbprint (28 characters); empty when it cannot be had.
    std::string identifier() const;
    // The SHA-1 thumbprint's bytes.
    std::string thumbprint() const;
    // The complete DER encoding, and its Base64.
    std::string der() const;
    std::string derText() const;

    // The subject's common name, else its e-mail address, else empty; the
    // value as it is (not quoted).
    std::string displayName() const;
    // Name attribute lookups: an empty OID gives the whole name in simple
    // form; a missing attribute gives nothing.
    std::optional<std::string> subjectAttribute(const std::string& oid) const;
    std::optional<std::string> issuerAttribute(const std::string& oid) const;
    std::string issuerCommonName() const { return issuerAttribute("2.5.4.3").value_or(std::string()); }

    const std::string& friendlyName() const { return friendlyName_; }
    const std::string& providerName() const { return providerName_; }
    bool hasPrivateKeyInfo() const { return key_.has_value(); }
    const std::optional<KeyLocation>& keyLocation() const { return key_; }
    // The system error code that explains a missing key (errno style).
    int keyError() const { return keyError_; }
    void setKeyError(int error) { keyError_ = error; }
    // For the store, which learns these after reading the certificate.
    void setFriendlyName(std::string name) { friendlyName_ = std::move(name); }
    void setKey(std::string providerName, std::optional<KeyLocation> key) {
        providerName_ = std::move(providerName);
        key_ = std::move(key);
    }

    // Validity in the user's short date form, and as "YYYY-MM-DDThh:mm:ss.mmmZ" in UTC.
    std::string validFromShort() const;
    std::string validToShort() const;
    std::string validFromIso() const;
    std::string validToIso() const;
    // Both bounds count as valid; now defaults to the current time.
    bool isValidNow(std::optional<std::time_t> now = std::nullopt) const;

    // Lower-case hex of the serial number's bytes, most significant first.
    std::string serialNumber() const;
    // The first byte of the key usage bit string; 0 when there is none.
    unsigned keyUsageByte() const;
    // The qualified status; throws AsnParseError when the walker fails.
    int qualifiedStatus() const;

    struct Parts;

private:
    CertRecord(std::shared_ptr<Parts> parts, std::string friendlyName, std::string providerName,
               std::optional<KeyLocation> key);

    std::shared_ptr<Parts> parts_;
    std::string friendlyName_;
    std::string providerName_;
    std::optional<KeyLocation> key_;
    int keyError_ = 0;
};

// Name renderings of an X.509 name, in the order of the encoding.
// Simple form: the values only, separated by ", ".
std::string NameToSimpleString(const X509_NAME* name);
// OID form: "OID=value" pairs separated by "; ". In both forms a value with
// a special character (, + = " < > # ; a line break, or a blank at either
// end) is put in quotation marks with inner quotation marks doubled, and the
// values of one multi-valued RDN are joined by " + ".
std::string NameToOidString(const X509_NAME* name);
// The attribute lookup on a name; an empty OID gives the simple form.
std::optional<std::string> NameAttribute(const X509_NAME* name, const std::string& oid);

// A date in the user's short form (the C library's locale, "%x") and the ISO form.
std::string ShortDate(const ASN1_TIME* time);
std::string IsoDate(const ASN1_TIME* time);

}  // namespace qse
