#include "certs/CertRecord.h"

#include <locale.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>

#include "certs/QualifiedCertificateParser.h"
#include "common/Base64Coder.h"
#include "common/TextUtil.h"

namespace qse {

namespace {

struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

std::string EntryValue(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n >= 0) {
        std::unique_ptr<unsigned char, OpenSslFree> owned(utf8);
        return std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    }
    // A value that is no text at all: its bytes in hex, as names show them.
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "#";
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    for (int i = 0; i < ASN1_STRING_length(data); ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

bool NeedsQuotes(const std::string& value) {
    if (value.empty()) return false;
    if (value.front() == ' ' || value.back() == ' ') return true;
    for (char c : value) {
        switch (c) {
            case ',':
            case '+':
            case '=':
            case '"':
            case '<':
            case '>':
            case '#':
            case ';':
            case '\n':
            case '\r': return true;
            default: break;
        }
    }
    return false;
}

std::string Quoted(const std::string& value) {
    if (!NeedsQuotes(value)) return value;
    std::string text = "\"";
    for (char c : value) {
        if (c == '"') text += '"';
        text += c;
    }
    text += '"';
    return text;
}

// The dotted form decoded from the OID's own bytes: the library's text
// conversion takes a global lock per call, which a list of thousands of
// certificates feels.
std::string EntryOid(const X509_NAME_ENTRY* entry) {
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const unsigned char* bytes = OBJ_get0_data(object);
    std::size_t length = OBJ_length(object);
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    for (std::size_t i = 0; i < length; ++i) {
        value = (value << 7) | (bytes[i] & 0x7F);
        if (bytes[i] & 0x80) continue;
        if (first) {
            std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            first = false;
        } else {
            text += '.';
            text += std::to_string(value);
        }
        value = 0;
    }
    return text;
}

// With an OID to look for, *lastAt receives where in the text the last
// attribute of that OID begins (npos when there is none).
std::string Render(const X509_NAME* name, bool withOids, const char* separator, const std::string* wanted = nullptr,
                   std::size_t* lastAt = nullptr) {
    std::string text;
    if (lastAt) *lastAt = std::string::npos;
    int count = X509_NAME_entry_count(name);
    int lastSet = -1;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        int set = X509_NAME_ENTRY_set(entry);
        if (i > 0) text += set == lastSet ? " + " : separator;
        lastSet = set;
        if (withOids) {
            std::string oid = EntryOid(entry);
            if (wanted && lastAt && oid == *wanted) *lastAt = text.size();
            text += oid;
            text += '=';
        }
        text += Quoted(EntryValue(entry));
    }
    return text;
}

// The value of the attribute of this kind that was encoded last.
std::string LastValue(const X509_NAME* name, int nid) {
    int found = -1;
    for (int i = -1; (i = X509_NAME_get_index_by_NID(name, nid, i)) >= 0;) found = i;
    return found < 0 ? std::string() : EntryValue(X509_NAME_get_entry(name, found));
}

locale_t UserTimeLocale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

}  // namespace

std::string NameToSimpleString(const X509_NAME* name) {
    return name ? Render(name, false, ", ") : std::string();
}
std::string NameToOidString(const X509_NAME* name) {
    return name ? Render(name, true, "; ") : std::string();
}

std::optional<std::string> NameAttribute(const X509_NAME* name, const std::string& oid) {
    if (oid.empty()) return NameToSimpleString(name);
    if (!name) return std::nullopt;
    // Only where an attribute of the name begins: the same "OID=" text
    // inside another attribute's value ("L=x; 2.5.4.10=Fake Org") is part
    // of that value, not an attribute of its own.
    std::size_t at = std::string::npos;
    std::string text = Render(name, true, "; ", &oid, &at);
    std::string key = oid + "=";
    if (at == std::string::npos) return std::nullopt;
    std::size_t stop = text.find(';', at);
    std::string value = text.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
    if (!value.empty() && value.back() == '"') value.pop_back();
    std::size_t begin = key.size();
    if (begin < value.size() && value[begin] == '"') ++begin;
    while (begin < value.size() && value[begin] == ' ') ++begin;
    return value.substr(std::min(begin, value.size()));
}

std::string ShortDate(const ASN1_TIME* time) {
    struct tm utc {};
    if (!time || ASN1_TIME_to_tm(time, &utc) != 1) return {};
    std::time_t t = timegm(&utc);
    struct tm local {};
    if (!localtime_r(&t, &local)) return {};
    char buffer[128];
    locale_t locale = UserTimeLocale();
    // The locale's own short date is wanted here, two-digit year and all.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
#endif
    std::size_t n = locale ? strftime_l(buffer, sizeof buffer, "%x", &local, locale)
                           : std::strftime(buffer, sizeof buffer, "%x", &local);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    return std::string(buffer, n);
}

std::string IsoDate(const ASN1_TIME* time) {
    struct tm utc {};
    if (!time || ASN1_TIME_to_tm(time, &utc) != 1) return {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 0);
    return buffer;
}

CertRecord::CertRecord(X509* certificate, std::string friendlyName, std::string providerName,
                       std::optional<KeyLocation> key)
    : friendlyName_(std::move(friendlyName)), providerName_(std::move(providerName)), key_(std::move(key)) {
    if (certificate) X509_up_ref(certificate);
    certificate_.reset(certificate);
}

CertRecord::CertRecord(const CertRecord& other)
    : friendlyName_(other.friendlyName_),
      providerName_(other.providerName_),
      key_(other.key_),
      keyError_(other.keyError_) {
    if (other.certificate_) X509_up_ref(other.certificate_.get());
    certificate_.reset(other.certificate_.get());
}

CertRecord& CertRecord::operator=(const CertRecord& other) {
    if (this != &other) *this = CertRecord(other);
    return *this;
}

std::string CertRecord::thumbprint() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!certificate_ || X509_digest(certificate_.get(), EVP_sha1(), md, &n) != 1) return {};
    return std::string(reinterpret_cast<char*>(md), n);
}

std::string CertRecord::identifier() const {
    std::string hash = thumbprint();
    return hash.empty() ? std::string() : Base64Encode(hash);
}

std::string CertRecord::der() const {
    if (!certificate_) return {};
    int n = i2d_X509(certificate_.get(), nullptr);
    if (n <= 0) return {};
    std::string bytes(static_cast<std::size_t>(n), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(bytes.data());
    i2d_X509(certificate_.get(), &p);
    return bytes;
}

std::string CertRecord::derText() const {
    return Base64Encode(der());
}

std::string CertRecord::displayName() const {
    const X509_NAME* subject = X509_get_subject_name(certificate_.get());
    std::string name = LastValue(subject, NID_commonName);
    if (name.empty()) name = LastValue(subject, NID_pkcs9_emailAddress);
    return name;
}

std::optional<std::string> CertRecord::subjectAttribute(const std::string& oid) const {
    return NameAttribute(X509_get_subject_name(certificate_.get()), oid);
}

std::optional<std::string> CertRecord::issuerAttribute(const std::string& oid) const {
    return NameAttribute(X509_get_issuer_name(certificate_.get()), oid);
}

std::string CertRecord::validFromShort() const {
    return ShortDate(X509_get0_notBefore(certificate_.get()));
}
std::string CertRecord::validToShort() const {
    return ShortDate(X509_get0_notAfter(certificate_.get()));
}
std::string CertRecord::validFromIso() const {
    return IsoDate(X509_get0_notBefore(certificate_.get()));
}
std::string CertRecord::validToIso() const {
    return IsoDate(X509_get0_notAfter(certificate_.get()));
}

bool CertRecord::isValidNow(std::optional<std::time_t> now) const {
    std::time_t t = now ? *now : std::time(nullptr);
    const ASN1_TIME* from = X509_get0_notBefore(certificate_.get());
    const ASN1_TIME* to = X509_get0_notAfter(certificate_.get());
    if (!from || !to) return false;
    int a = ASN1_TIME_cmp_time_t(from, t);
    int b = ASN1_TIME_cmp_time_t(to, t);
    return a != -2 && b != -2 && a <= 0 && b >= 0;
}

std::string CertRecord::serialNumber() const {
    // The bytes of the DER content, leading zero byte included, as the
    // encoding carries them.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate_.get());
    int n = serial ? i2d_ASN1_INTEGER(serial, nullptr) : 0;
    if (n <= 2) return {};
    std::string der(static_cast<std::size_t>(n), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_ASN1_INTEGER(serial, &p);
    std::size_t at = 1;
    unsigned char lengthByte = static_cast<unsigned char>(der[at++]);
    if (lengthByte & 0x80) at += lengthByte & 0x7F;
    if (at >= der.size()) return {};
    return HexText(std::string_view(der).substr(at));
}

unsigned CertRecord::keyUsageByte() const {
    int critical = 0;
    auto* usage =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate_.get(), NID_key_usage, &critical, nullptr));
    if (!usage) return 0;
    unsigned value = ASN1_STRING_length(usage) > 0 ? ASN1_STRING_get0_data(usage)[0] : 0;
    ASN1_BIT_STRING_free(usage);
    return value;
}

int CertRecord::qualifiedStatus() const {
    std::string bytes = der();
    return QualifiedStatusOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace qse
