/*
 * Finds out whether a DER certificate carries the two qualified-certificate statements. A
 * recursive walker decodes one element header at a time and hands the element to a handler chosen
 * by its first byte; the handler returns the position where the walk goes on. The link between
 * elements is lastOid_: an octet string is opened only when the object identifier read before it
 * names the QC statements extension. While that content is walked, a flag lets the object
 * identifier handler record what it meets.
 */
#include "certs/QualifiedCertificateParser.h"

#include <limits>

namespace qse {

namespace {

constexpr const char* kLengthError = "Length parsing Error";
constexpr const char* kError = "Error";
constexpr std::uint64_t kHighTagMaxLength = 100000000;

constexpr const char* kQcStatementsOid = "1.3.6.1.5.5.7.1.3";
constexpr const char* kQcComplianceOid = "0.4.0.1862.1.1";
constexpr const char* kQcSscdOid = "0.4.0.1862.1.4";

// Values that cannot fit are held at a ceiling that fails every bounds check.
constexpr std::uint64_t kCeiling = std::numeric_limits<std::uint64_t>::max() >> 8;

}  // namespace

namespace QCertFilter {

// Indexed by the whole first byte, so primitive and constructed forms have separate slots: 48
// (0x30) is a constructed SEQUENCE and is walked, 4 is a primitive OCTET STRING, and its
// constructed form 36 is walked.
const std::array<ASN_Parser::Slot, ASN_Parser::kLastTableTag + 1> ASN_Parser::kDispatch = [] {
    std::array<Slot, kLastTableTag + 1> table{};
    table.fill(kOther);
    table[2] = table[34] = kInteger;
    table[4] = kOctetString;
    table[6] = table[38] = kObjectId;
    table[16] = table[17] = table[36] = table[48] = table[49] = kWalk;
    table[24] = table[56] = kTime;
    return table;
}();

ASN_Parser::ASN_Parser(const Byte* begin, std::size_t size) : begin_(begin), limit_(begin + size) {}

const ASN_Parser::Byte* ASN_Parser::walk(const Byte* bytes, std::size_t length) {
    const Byte* enclosing = end_;
    const Byte* outer = end_ ? end_ : limit_;
    if (bytes < begin_ || bytes > outer || length > static_cast<std::size_t>(outer - bytes))
        throw AsnParseError(kLengthError);
    // Puts the enclosing end and depth back on return and on a throw. It is built before depth_ is
    // raised, so the decrement also balances the throw at the depth limit.
    struct Restore {
        ASN_Parser& p;
        const Byte* end;
        ~Restore() {
            p.end_ = end;
            --p.depth_;
        }
    } restore{*this, enclosing};
    if (++depth_ > kMaxDepth) throw AsnParseError(kError);
    // A length of 0 keeps the enclosing end, since the end of an indefinite element is not known
    // yet.
    if (length != 0) end_ = bytes + length;
    const Byte* stop = end_ ? end_ : limit_;

    const Byte* pos = bytes;
    while (pos < stop) {
        Element e;
        e.first = *pos++;
        e.tag = e.first;
        if ((e.first & 0x1F) == 0x1F) {
            Byte b = 0;
            do {
                if (pos >= stop) throw AsnParseError(kError);
                b = *pos++;
                // The first byte stays in the number, so a multi-byte tag always lands above the
                // table: BF 21 gives (191 << 7) | 33 = 24481.
                e.tag = e.tag >= kCeiling ? kCeiling : (e.tag << 7) | (b & 0x7F);
            } while (b & 0x80);
        }
        if (e.tag == 0 && length == 0) return pos < stop ? pos + 1 : stop;  // end-of-contents

        // A tag that is the last byte of its range counts as an empty element, not as an error.
        if (pos < stop) {
            Byte b = *pos++;
            if (b < 0x80) {
                e.length = b;
            } else if (b == 0x80) {
                e.indefinite = true;
            } else {
                std::size_t count = b & 0x7F;
                if (count > static_cast<std::size_t>(stop - pos)) throw AsnParseError(kLengthError);
                std::uint64_t value = 0;
                // For example 82 01 0A gives (1 << 8) | 10 = 266.
                for (std::size_t i = 0; i < count; ++i) value = value >= kCeiling ? kCeiling : (value << 8) | *pos++;
                if (e.tag > kLastTableTag && value > kHighTagMaxLength) throw AsnParseError(kError);
                if (value > static_cast<std::uint64_t>(stop - pos)) throw AsnParseError(kLengthError);
                e.length = static_cast<std::size_t>(value);
            }
        }
        if (!e.indefinite && e.length > static_cast<std::size_t>(stop - pos)) throw AsnParseError(kLengthError);
        e.content = pos;
        pos = dispatch(e);
    }
    // The result is taken before Restore puts the enclosing end back.
    return length != 0 ? end_ : pos;
}

// The range test comes first because the tag indexes the table. Empty definite elements never
// reach the type handlers.
const ASN_Parser::Byte* ASN_Parser::dispatch(const Element& e) {
    if (e.tag > kLastTableTag) return highTag(e);
    if (!e.indefinite && e.length == 0) return empty(e);
    switch (kDispatch[e.tag]) {
        case kWalk: return walkContent(e);
        case kOctetString: return octetString(e);
        case kInteger: return integer(e);
        case kTime: return timeValue(e);
        case kObjectId: return objectIdentifier(e);
        case kEmpty: return empty(e);
        case kHighTag: return highTag(e);
        case kOther: break;
    }
    return other(e);
}

const ASN_Parser::Byte* ASN_Parser::skip(const Element& e) {
    // The end of an indefinite element is only found by walking it.
    return e.indefinite ? walk(e.content, 0) : e.content + e.length;
}

const ASN_Parser::Byte* ASN_Parser::walkContent(const Element& e) {
    if (!e.indefinite && e.length == 0) return e.content;
    return walk(e.content, e.indefinite ? 0 : e.length);
}

// A first byte of 0x80 is stepped over; the others are read as nested elements, which is how the
// walk enters the [3] wrapper (0xA3) around the extensions.
const ASN_Parser::Byte* ASN_Parser::highTag(const Element& e) {
    if (e.first == 0x80) return skip(e);
    return walkContent(e);
}

// Seven bits per byte, the high bit meaning that more follow: 8E 46 gives (14 << 7) | 70 = 1862.
// The text stops at 15 arcs.
const ASN_Parser::Byte* ASN_Parser::objectIdentifier(const Element& e) {
    if (e.indefinite) return skip(e);
    std::string text;
    int arcs = 0;
    std::uint64_t value = 0;
    bool first = true;
    for (std::size_t i = 0; i < e.length && arcs < 15; ++i) {
        Byte b = e.content[i];
        value = (value << 7) | (b & 0x7F);
        if (b & 0x80) continue;
        if (first) {
            // The first number packs two arcs: 43 becomes 1.3, and 85 becomes 2.5.
            std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(top);
            text += '.';
            text += std::to_string(value - top * 40);
            arcs = 2;
            first = false;
        } else {
            text += '.';
            text += std::to_string(value);
            ++arcs;
        }
        value = 0;
    }
    lastOid_ = std::move(text);
    return e.content + e.length;
}

// The OID is compared before the content is walked, because the walk overwrites lastOid_.
const ASN_Parser::Byte* QualifiedCertificateParser::octetString(const Element& e) {
    if (lastOid_ != kQcStatementsOid) return skip(e);
    insideQcStatements_ = true;
    const Byte* next = walkContent(e);
    insideQcStatements_ = false;
    return next;
}

// The base method runs first, as it sets the lastOid_ compared here.
const ASN_Parser::Byte* QualifiedCertificateParser::objectIdentifier(const Element& e) {
    const Byte* next = ASN_Parser::objectIdentifier(e);
    if (insideQcStatements_) {
        if (lastOid_ == kQcSscdOid) qcSscd_ = true;
        if (lastOid_ == kQcComplianceOid) qcCompliance_ = true;
    }
    return next;
}

}  // namespace QCertFilter

// A null pointer also gives -1, which keeps "not examined" apart from 0, neither statement found.
// Both statements give 1 + 2 = 3.
int QualifiedStatusOf(const unsigned char* der, std::size_t length) {
    if (!der || length <= 10) return -1;
    QCertFilter::QualifiedCertificateParser parser(der, length);
    parser.walk(der, length);
    return (parser.qcCompliance() ? 1 : 0) + (parser.qcSscd() ? 2 : 0);
}

}  // namespace qse
