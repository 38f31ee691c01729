#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qse {

// The walker's failure; its text ("Length parsing Error" or "Error") becomes
// the value of the filter function that asked.
class AsnParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The qualified status of a DER certificate: -1 for 10 bytes or fewer,
// else 1 for QcCompliance plus 2 for QcSSCD in the QC statements extension.
// Throws AsnParseError.
int QualifiedStatusOf(const unsigned char* der, std::size_t length);

namespace QCertFilter {

// A walker over BER elements whose behaviour per element is chosen by a
// dispatch table on the first identifier byte. It never reads outside the
// bytes it was made for, whatever they hold.
class ASN_Parser {
public:
    using Byte = unsigned char;

    ASN_Parser(const Byte* begin, std::size_t size);
    virtual ~ASN_Parser() = default;

    // Walks the elements of a range; a length of 0 walks until an
    // end-of-contents marker within the enclosing end. Returns the position
    // after the walked range.
    virtual const Byte* walk(const Byte* bytes, std::size_t length);

    const std::string& lastOid() const { return lastOid_; }

    // Deeper nesting than any certificate has fails instead of exhausting
    // the stack.
    static constexpr int kMaxDepth = 64;
    // Tag numbers (whole first identifier bytes) that the table covers.
    static constexpr std::uint64_t kLastTableTag = 61;

protected:
    struct Element {
        Byte first = 0;         // first identifier byte
        std::uint64_t tag = 0;  // tag number
        const Byte* content = nullptr;
        std::size_t length = 0;  // definite length
        bool indefinite = false;
    };

    enum Slot : std::uint8_t {
        kWalk = 0,
        kOctetString = 1,
        kInteger = 2,
        kTime = 3,
        kOther = 4,
        kHighTag = 5,
        kObjectId = 6,
        kEmpty = 7
    };
    static const std::array<Slot, kLastTableTag + 1> kDispatch;

    // Each returns the position after the element.
    virtual const Byte* octetString(const Element& e) { return skip(e); }
    virtual const Byte* integer(const Element& e) { return skip(e); }
    virtual const Byte* timeValue(const Element& e) { return skip(e); }
    virtual const Byte* other(const Element& e) { return skip(e); }
    virtual const Byte* highTag(const Element& e);
    virtual const Byte* objectIdentifier(const Element& e);
    virtual const Byte* empty(const Element& e) { return e.content; }

    const Byte* skip(const Element& e);
    const Byte* walkContent(const Element& e);

    std::string lastOid_;
    int depth_ = 0;
    const Byte* end_ = nullptr;

private:
    const Byte* dispatch(const Element& e);

    const Byte* begin_;
    const Byte* limit_;
};

// Notes the QcCompliance and QcSSCD statements of the QC statements extension.
class QualifiedCertificateParser : public ASN_Parser {
public:
    using ASN_Parser::ASN_Parser;

    bool qcCompliance() const { return qcCompliance_; }
    bool qcSscd() const { return qcSscd_; }

protected:
    const Byte* octetString(const Element& e) override;
    const Byte* objectIdentifier(const Element& e) override;

private:
    bool insideQcStatements_ = false;
    bool qcCompliance_ = false;
    bool qcSscd_ = false;
};

}  // namespace QCertFilter
}  // namespace qse
