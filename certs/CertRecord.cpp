/*
 * Reads certificates into records and derives from them the names, dates, hashes and key usage
 * that lists and lookups show. A record is filled either from a decoded OpenSSL certificate or
 * straight from DER bytes, where the encoding is walked element by element and the costly public
 * key is left undecoded. Both ways fill the same shared parts, which the accessors then read; the
 * full certificate object is the exception and is decoded once, on first demand. Attribute lookups
 * work on a rendered text of the name, so rendering and lookup must keep to the same separators
 * and quoting.
 */
#include "certs/CertRecord.h"

#include <locale.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "certs/QualifiedCertificateParser.h"
#include "common/Base64Coder.h"
#include "common/DerElement.h"
#include "common/TextUtil.h"

namespace qse {

namespace {

struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

std::string EntryValue(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the buffer and returns its length, or a negative number when
    // the value cannot be converted. The length is what counts, since the value may contain zero
    // bytes.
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
        // An inner quotation mark is doubled: a"b is rendered as "a""b".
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
        // Seven bits per byte, the top bit saying that more follow: 86 48 in hex gives 6, then 6 *
        // 128 + 72 = 840.
        value = (value << 7) | (bytes[i] & 0x7F);
        if (bytes[i] & 0x80) continue;
        if (first) {
            // The first number packs the first two arcs as 40 * top + second, with top at most 2.
            // The byte 55 hex is 85, so top is 2 and the rest 5; with 04 0A after it the text is
            // 2.5.4.10.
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
            // Taken before the OID is appended, so the position is that of its first digit. A
            // later match overwrites an earlier one.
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
    // Each search starts after the index passed in, so -1 covers the first entry, and the loop
    // ends at the first negative result with the last match in found.
    for (int i = -1; (i = X509_NAME_get_index_by_NID(name, nid, i)) >= 0;) found = i;
    return found < 0 ? std::string() : EntryValue(X509_NAME_get_entry(name, found));
}

locale_t UserTimeLocale() {
    // Made once, on the first call, and kept for the life of the process; initialisation of a
    // local static is thread-safe. When the user's locale is not available the C locale serves,
    // and null remains possible, which ShortDate handles.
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
    // The quotation marks that rendering put around the value come off here, the closing one
    // first: "A, B" gives A, B without them.
    if (!value.empty() && value.back() == '"') value.pop_back();
    std::size_t begin = key.size();
    if (begin < value.size() && value[begin] == '"') ++begin;
    while (begin < value.size() && value[begin] == ' ') ++begin;
    return value.substr(std::min(begin, value.size()));
}

std::string ShortDate(const ASN1_TIME* time) {
    struct tm utc {};
    if (!time || ASN1_TIME_to_tm(time, &utc) != 1) return {};
    // The time is UTC, so timegm is used and not mktime; localtime_r then moves it to the user's
    // zone. 23:30 on 31 December UTC is shown as 1 January where clocks are an hour ahead.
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
    // tm counts years from 1900 and months from 0: 124 and 0 give 2024-01. Whole seconds are all
    // that tm carries, so the milliseconds are a constant 000.
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 0);
    return buffer;
}

// What the copies of a record share through one pointer. The fields are filled before a record is
// handed out and only read afterwards, except certificate, which may be set later under the
// decoded flag and must be read through CertRecord::certificate().
struct CertRecord::Parts {
    std::string der;
    std::string sha1;
    OpenSslPtr<X509_NAME, X509_NAME_free> subject, issuer;
    OpenSslPtr<ASN1_TIME, ASN1_TIME_free> notBefore, notAfter;
    std::string serial;  // the INTEGER's content bytes, as encoded
    unsigned keyUsage = 0;
    std::once_flag decoded;
    X509Ptr certificate;
};

namespace {

std::string Sha1(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha1(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<char*>(md), n);
}

// Takes ownership of the bit string and frees it; null is accepted. Without an extension, or with
// an empty one, the result is 0, the same as no usage at all.
unsigned FirstKeyUsageByte(ASN1_BIT_STRING* usage) {
    unsigned value = usage && ASN1_STRING_length(usage) > 0 ? ASN1_STRING_get0_data(usage)[0] : 0;
    ASN1_BIT_STRING_free(usage);
    return value;
}

// Any length form that d2i_X509 takes, so that every certificate it decodes is listed.
bool NextElement(const unsigned char*& p, const unsigned char* end, DerElement& e) {
    return ReadDerElement(p, end, e, false);
}

void FreeExtensions(X509_EXTENSIONS* extensions) {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

// Decodes one whole element with an OpenSSL decoder, which must use all of it.
template <typename Ptr, typename Decode>
bool DecodeWhole(const DerElement& e, Ptr& out, Decode decode) {
    const unsigned char* p = e.begin;
    // reset frees what the pointer held before, which lets ReadParts use one pointer for several
    // algorithm and bit string checks. The decoder moves p past what it read, so p short of the
    // end means left-over bytes inside the element.
    out.reset(decode(nullptr, &p, static_cast<long>(e.size())));
    return out && p == e.end;
}

// The parts of a certificate that listing needs, from its encoding, without
// decoding its public key: Certificate ::= SEQUENCE { tbsCertificate,
// signatureAlgorithm, signature BIT STRING }, tbsCertificate ::= SEQUENCE {
// [0] version OPTIONAL, serialNumber, signature, issuer, validity, subject,
// subjectPublicKeyInfo, [1] [2] unique ids OPTIONAL, [3] extensions OPTIONAL }.
std::shared_ptr<CertRecord::Parts> ReadParts(std::string_view der) {
    auto parts = std::make_shared<CertRecord::Parts>();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    DerElement cert, tbs, algorithm, signature, e;
    // Only the outer SEQUENCE is taken from the input; its end, not that of the input, bounds the
    // steps that follow.
    if (!NextElement(p, end, cert) || cert.tag != 0x30) return nullptr;
    p = cert.content;
    OpenSslPtr<X509_ALGOR, X509_ALGOR_free> algorithmValue;
    OpenSslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits;
    // The three members must fill the SEQUENCE exactly. The signature parts are decoded just to
    // refuse malformed ones; their values are not kept.
    if (!NextElement(p, cert.end, tbs) || tbs.tag != 0x30 || !NextElement(p, cert.end, algorithm) ||
        !DecodeWhole(algorithm, algorithmValue, d2i_X509_ALGOR) || !NextElement(p, cert.end, signature) ||
        !DecodeWhole(signature, bits, d2i_ASN1_BIT_STRING) || p != cert.end)
        return nullptr;

    p = tbs.content;
    if (!NextElement(p, tbs.end, e)) return nullptr;
    // The version is explicitly tagged [0] and left out for version 1, in which case e already
    // holds the serial number. Otherwise the next element is read into e.
    if (e.tag == 0xA0) {
        const unsigned char* c = e.content;
        DerElement version;
        OpenSslPtr<ASN1_INTEGER, ASN1_INTEGER_free> value;
        if (!NextElement(c, e.end, version) || c != e.end || !DecodeWhole(version, value, d2i_ASN1_INTEGER) ||
            !NextElement(p, tbs.end, e))
            return nullptr;
    }
    if (e.tag != 0x02 || e.content == e.end) return nullptr;
    // The content bytes are kept as they stand, a leading zero included, to match what the other
    // constructor extracts from an X509.
    parts->serial.assign(reinterpret_cast<const char*>(e.content), static_cast<std::size_t>(e.end - e.content));
    if (!NextElement(p, tbs.end, e) || !DecodeWhole(e, algorithmValue, d2i_X509_ALGOR)) return nullptr;
    if (!NextElement(p, tbs.end, e) || e.tag != 0x30 || !DecodeWhole(e, parts->issuer, d2i_X509_NAME)) return nullptr;
    DerElement validity;
    if (!NextElement(p, tbs.end, validity) || validity.tag != 0x30) return nullptr;
    const unsigned char* v = validity.content;
    if (!NextElement(v, validity.end, e) || !DecodeWhole(e, parts->notBefore, d2i_ASN1_TIME) ||
        !NextElement(v, validity.end, e) || !DecodeWhole(e, parts->notAfter, d2i_ASN1_TIME) || v != validity.end)
        return nullptr;
    if (!NextElement(p, tbs.end, e) || e.tag != 0x30 || !DecodeWhole(e, parts->subject, d2i_X509_NAME)) return nullptr;
    // The key's algorithm and bits are checked as such; the key itself is not decoded.
    DerElement key;
    if (!NextElement(p, tbs.end, key) || key.tag != 0x30) return nullptr;
    const unsigned char* k = key.content;
    if (!NextElement(k, key.end, e) || !DecodeWhole(e, algorithmValue, d2i_X509_ALGOR) || !NextElement(k, key.end, e) ||
        !DecodeWhole(e, bits, d2i_ASN1_BIT_STRING) || k != key.end)
        return nullptr;
    // What may follow the key is optional, so an empty rest is fine. The extensions, tag A3, must
    // be the last element; another tag, or anything after them, refuses the certificate.
    while (p != tbs.end) {
        if (!NextElement(p, tbs.end, e)) return nullptr;
        // Unique ids, implicitly tagged bit strings: a count of unused bits first.
        if (e.tag == 0x81 || e.tag == 0x82) {
            if (e.content == e.end || *e.content > 7) return nullptr;
            continue;
        }
        if (e.tag != 0xA3 || p != tbs.end) return nullptr;
        const unsigned char* x = e.content;
        DerElement list;
        OpenSslPtr<X509_EXTENSIONS, FreeExtensions> extensions;
        if (!NextElement(x, e.end, list) || x != e.end || !DecodeWhole(list, extensions, d2i_X509_EXTENSIONS))
            return nullptr;
        int critical = 0;
        parts->keyUsage = FirstKeyUsageByte(
            static_cast<ASN1_BIT_STRING*>(X509V3_get_d2i(extensions.get(), NID_key_usage, &critical, nullptr)));
    }
    // The size of the outer element, not of the input, so bytes after the certificate reach
    // neither the stored DER nor the thumbprint.
    parts->der.assign(reinterpret_cast<const char*>(cert.begin), cert.size());
    parts->sha1 = Sha1(parts->der);
    return parts;
}

}  // namespace

CertRecord::CertRecord(X509* certificate, std::string friendlyName, std::string providerName,
                       std::optional<KeyLocation> key)
    : parts_(std::make_shared<Parts>()),
      friendlyName_(std::move(friendlyName)),
      providerName_(std::move(providerName)),
      key_(std::move(key)) {
    // Uses up the flag, so certificate() returns the object set below, or null when none was
    // given, and does not try to decode the DER.
    std::call_once(parts_->decoded, [] {});
    if (!certificate) return;
    X509_up_ref(certificate);
    parts_->certificate.reset(certificate);
    int n = i2d_X509(certificate, nullptr);
    if (n > 0) {
        parts_->der.assign(static_cast<std::size_t>(n), '\0');
        // i2d_X509 moves the pointer it is given past the output, hence a separate p; the first
        // call only asked for the length.
        unsigned char* p = reinterpret_cast<unsigned char*>(parts_->der.data());
        i2d_X509(certificate, &p);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha1(), md, &length) == 1)
        parts_->sha1.assign(reinterpret_cast<char*>(md), length);
    parts_->subject.reset(X509_NAME_dup(X509_get_subject_name(certificate)));
    parts_->issuer.reset(X509_NAME_dup(X509_get_issuer_name(certificate)));
    if (const ASN1_TIME* t = X509_get0_notBefore(certificate)) parts_->notBefore.reset(ASN1_STRING_dup(t));
    if (const ASN1_TIME* t = X509_get0_notAfter(certificate)) parts_->notAfter.reset(ASN1_STRING_dup(t));
    // The bytes of the DER content, leading zero byte included, as the
    // encoding carries them.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    int s = serial ? i2d_ASN1_INTEGER(serial, nullptr) : 0;
    if (s > 2) {
        std::string bytes(static_cast<std::size_t>(s), '\0');
        unsigned char* p = reinterpret_cast<unsigned char*>(bytes.data());
        i2d_ASN1_INTEGER(serial, &p);
        std::size_t at = 1;
        unsigned char lengthByte = static_cast<unsigned char>(bytes[at++]);
        // In the long form the low seven bits count the length bytes that follow. 02 03 starts the
        // content at offset 2, 02 81 80 at offset 3.
        if (lengthByte & 0x80) at += lengthByte & 0x7F;
        if (at < bytes.size()) parts_->serial = bytes.substr(at);
    }
    int critical = 0;
    parts_->keyUsage = FirstKeyUsageByte(
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, &critical, nullptr)));
}

CertRecord::CertRecord(std::shared_ptr<Parts> parts, std::string friendlyName, std::string providerName,
                       std::optional<KeyLocation> key)
    : parts_(std::move(parts)),
      friendlyName_(std::move(friendlyName)),
      providerName_(std::move(providerName)),
      key_(std::move(key)) {}

std::optional<CertRecord> CertRecord::FromDer(std::string_view der, std::string friendlyName, std::string providerName,
                                              std::optional<KeyLocation> key) {
    std::shared_ptr<Parts> parts = ReadParts(der);
    if (!parts) return std::nullopt;
    return CertRecord(std::move(parts), std::move(friendlyName), std::move(providerName), std::move(key));
}

X509* CertRecord::certificate() const {
    // The flag is in the shared parts, so copies of a record, on several threads too, decode at
    // most once between them. A failure counts as done as well: later calls return null without
    // another try.
    std::call_once(parts_->decoded, [this] {
        const auto* p = reinterpret_cast<const unsigned char*>(parts_->der.data());
        parts_->certificate.reset(d2i_X509(nullptr, &p, static_cast<long>(parts_->der.size())));
        // Leaves no entry of this failure in the thread's OpenSSL error queue, where a later,
        // unrelated check could take it for its own.
        if (!parts_->certificate) ERR_clear_error();
    });
    return parts_->certificate.get();
}

const X509_NAME* CertRecord::subjectName() const {
    return parts_->subject.get();
}
const X509_NAME* CertRecord::issuerName() const {
    return parts_->issuer.get();
}
const ASN1_TIME* CertRecord::notBefore() const {
    return parts_->notBefore.get();
}
const ASN1_TIME* CertRecord::notAfter() const {
    return parts_->notAfter.get();
}

std::string CertRecord::thumbprint() const {
    return parts_->sha1;
}

std::string CertRecord::identifier() const {
    const std::string& hash = parts_->sha1;
    return hash.empty() ? std::string() : Base64Encode(hash);
}

std::string CertRecord::der() const {
    return parts_->der;
}

std::string CertRecord::derText() const {
    return Base64Encode(der());
}

std::string CertRecord::displayName() const {
    const X509_NAME* subject = parts_->subject.get();
    if (!subject) return {};
    std::string name = LastValue(subject, NID_commonName);
    if (name.empty()) name = LastValue(subject, NID_pkcs9_emailAddress);
    return name;
}

std::optional<std::string> CertRecord::subjectAttribute(const std::string& oid) const {
    return NameAttribute(parts_->subject.get(), oid);
}

std::optional<std::string> CertRecord::issuerAttribute(const std::string& oid) const {
    return NameAttribute(parts_->issuer.get(), oid);
}

std::string CertRecord::validFromShort() const {
    return ShortDate(parts_->notBefore.get());
}
std::string CertRecord::validToShort() const {
    return ShortDate(parts_->notAfter.get());
}
std::string CertRecord::validFromIso() const {
    return IsoDate(parts_->notBefore.get());
}
std::string CertRecord::validToIso() const {
    return IsoDate(parts_->notAfter.get());
}

bool CertRecord::isValidNow(std::optional<std::time_t> now) const {
    std::time_t t = now ? *now : std::time(nullptr);
    const ASN1_TIME* from = parts_->notBefore.get();
    const ASN1_TIME* to = parts_->notAfter.get();
    if (!from || !to) return false;
    int a = ASN1_TIME_cmp_time_t(from, t);
    int b = ASN1_TIME_cmp_time_t(to, t);
    // ASN1_TIME_cmp_time_t gives -1, 0 or 1 for earlier, equal or later, and -2 on error. -2 would
    // satisfy a <= 0, so it is excluded explicitly. At the very second of either bound the result
    // is 0 and the certificate is valid.
    return a != -2 && b != -2 && a <= 0 && b >= 0;
}

std::string CertRecord::serialNumber() const {
    return HexText(parts_->serial);
}

unsigned CertRecord::keyUsageByte() const {
    return parts_->keyUsage;
}

int CertRecord::qualifiedStatus() const {
    const std::string& bytes = parts_->der;
    return QualifiedStatusOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace qse
