// The BER walker that finds the QC statements: well-formed and malformed
// inputs. Inputs live in buffers of their exact size so that any read past
// them shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "certs/QualifiedCertificateParser.h"
#include "tests/certs/CertFixture.h"

namespace qse::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Joins pieces in the order given, with no header of its own, so malformed input can be put
// together as easily as valid input.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Wraps content in a tag and a definite length. Below 128 bytes the length is a single byte; from
// there on it is 0x82 and two bytes, high byte first, so 300 bytes give 82 01 2C. Content must
// stay below 65536 bytes to fit.
Bytes Tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(content.size() >> 8));
        out.push_back(static_cast<unsigned char>(content.size()));
    }
    return Cat({out, content});
}

// This and the two identifiers below are complete elements, tag and length included, so they can
// be joined as they are.
const Bytes kQcStatementsOid = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x03};
const Bytes kCompliance = {0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x01};
const Bytes kSscd = {0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x04};
// Ten bytes are answered with -1 before any parsing. These twelve harmless bytes lift the short
// malformed inputs over that limit, so that their own fault is what gets tested.
const Bytes kPad = {0x05, 0x00, 0x05, 0x00, 0x05, 0x00, 0x05, 0x00, 0x05, 0x00, 0x05, 0x00};  // NULLs

// An extension SEQUENCE { OID, [critical,] OCTET STRING { value } }.
Bytes Extension(const Bytes& value, bool critical = false) {
    // Without the flag the OCTET STRING follows the identifier directly; with it a BOOLEAN stands
    // between them, which the walker has to step over.
    Bytes flag = critical ? Bytes{0x01, 0x01, 0xFF} : Bytes{};
    return Tlv(0x30, Cat({kQcStatementsOid, flag, Tlv(0x04, value)}));
}

// Each identifier gets a SEQUENCE of its own inside the outer one, the shape in which the walker
// looks for statements.
Bytes Statements(std::initializer_list<Bytes> oids) {
    Bytes inner;
    for (const auto& oid : oids) inner = Cat({inner, Tlv(0x30, oid)});
    return Tlv(0x30, inner);
}

using Outcome = std::variant<int, std::string>;

// Gives either the status number or the text of the failure, so one table can hold both kinds of
// expectation. Only AsnParseError is caught; any other exception fails the test.
Outcome Walk(const Bytes& input) {
    // A heap copy of exactly the input's size.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[input.size() ? input.size() : 1]);
    std::copy(input.begin(), input.end(), exact.get());
    try {
        // Empty input is passed as a null pointer with size zero, so that combination is covered
        // as well.
        return QualifiedStatusOf(input.empty() ? nullptr : exact.get(), input.size());
    } catch (const AsnParseError& e) {
        return std::string(e.what());
    }
}

TEST(QualifiedWalker, WellFormedAndMalformedInputs) {
    const std::string kLength = "Length parsing Error", kError = "Error";
    Bytes deep;
    // 2000 sequences of indefinite length, each opened inside the one before and none closed: the
    // walker must give up at a depth limit of its own and not use up the stack.
    for (int i = 0; i < 2000; ++i) deep.insert(deep.end(), {0x30, 0x80});

    // The status is -1 for input too short to look at; otherwise compliance counts 1 and the SSCD
    // statement 2, so both give 3 and none gives 0. Statements count only in the OCTET STRING that
    // belongs to the QC statements identifier. Not all damage is a failure: "content runs past the
    // end" claims 32 bytes where 2 are left and is reported, while a missing or shortened
    // end-of-contents just ends the walk with 0.
    const std::vector<std::tuple<const char*, Bytes, Outcome>> cases = {
        {"nothing", {}, -1},
        {"ten bytes", Bytes(10, 0x05), -1},
        {"both statements", Tlv(0x30, Extension(Statements({kCompliance, kSscd}))), 3},
        {"critical flag between", Tlv(0x30, Extension(Statements({kSscd}), true)), 2},
        {"compliance with another statement",
         Tlv(0x30, Extension(Statements({kCompliance, {0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x06}}))), 1},
        {"statement oids outside the extension", Cat({kPad, Tlv(0x30, Cat({kCompliance, kSscd}))}), 0},
        {"octet string after another oid", Cat({kPad, kSscd, Tlv(0x04, Statements({kSscd}))}), 0},
        {"indefinite lengths inside the value",
         Tlv(0x30, Extension(Cat({{0x30, 0x80, 0x30, 0x80}, kSscd, {0x00, 0x00, 0x00, 0x00}}))), 2},
        {"indefinite outer sequence", Cat({{0x30, 0x80}, Extension(Statements({kCompliance})), {0x00, 0x00}, kPad}), 1},
        {"context-tagged wrapper is walked", Tlv(0xA3, Tlv(0x30, Extension(Statements({kCompliance})))), 1},
        {"primitive [0] is skipped", Cat({kPad, Tlv(0x80, Extension(Statements({kCompliance})))}), 0},
        {"length bytes run past the end", Cat({kPad, {0x30, 0x84, 0x01}}), kLength},
        {"127 length bytes claimed", Cat({kPad, {0x30, 0xFF, 0x01, 0x02}}), kLength},
        {"content runs past the end", Cat({kPad, {0x30, 0x20, 0x05, 0x00}}), kLength},
        {"content runs past its parent", Cat({{0x30, 0x04, 0x30, 0x10, 0x05, 0x00}, kPad}), kLength},
        {"huge length under a high tag", Cat({kPad, {0xA0, 0x84, 0x10, 0x00, 0x00, 0x00}}), kError},
        {"unterminated high tag number", Cat({kPad, {0x1F, 0x81, 0x82}}), kError},
        {"high tag number form", Cat({kPad, {0x3F, 0x85, 0x02, 0x01, 0x00}}), 0},
        {"length at the very end", Cat({kPad, {0x04}}), 0},
        {"indefinite without end-of-contents", Cat({kPad, {0x30, 0x80, 0x05, 0x00}}), 0},
        {"end-of-contents cut short", Cat({kPad, {0x30, 0x80, 0x00}}), 0},
        {"nesting deeper than any certificate", deep, kError},
        {"oid with oversized arcs", Cat({kPad, {0x06, 0x0C}, Bytes(11, 0xFF), {0x7F}}), 0},
    };
    for (const auto& [name, input, expected] : cases) EXPECT_EQ(Walk(input), expected) << name;
}

TEST(QualifiedWalker, OidsKeepFifteenArcs) {
    // The first content byte holds two arcs, so 20 bytes encode 21. The parser keeps the first 15,
    // which are 1.3 and thirteen fives, and drops the rest without a failure.
    Bytes oid = {0x06, 20, 0x2B};  // 1.3 then 19 arcs of 5
    for (int i = 0; i < 19; ++i) oid.push_back(5);
    QCertFilter::ASN_Parser parser(oid.data(), oid.size());
    parser.walk(oid.data(), oid.size());
    EXPECT_EQ(parser.lastOid(), "1.3.5.5.5.5.5.5.5.5.5.5.5.5.5");
    // 0x88 0x37 is one number in base 128: 8 * 128 + 55 = 1079. From 80 upwards the first arc is 2
    // and the second is the number less 80, here 999.
    Bytes big = {0x06, 0x03, 0x88, 0x37, 0x03};  // first arc 2.999
    QCertFilter::ASN_Parser second(big.data(), big.size());
    second.walk(big.data(), big.size());
    EXPECT_EQ(second.lastOid(), "2.999.3");
}

// Every truncation and many corruptions of real certificates: the walker
// only ever answers with a status or its own failure.
TEST(QualifiedWalker, DamagedCertificatesNeverReadOutside) {
    // A fixed seed, so that a failing input comes up again on the next run.
    std::mt19937 random(12345);
    for (const char* name : {"qcsscd", "signer"}) {
        std::string der = ReadFile(SharedCerts()[name].certDer);
        Bytes bytes(der.begin(), der.end());
        // Runs from no bytes at all to the whole certificate. The result is ignored on purpose:
        // what is tested is that Walk returns, and that AddressSanitizer stays silent where it is
        // on.
        for (std::size_t n = 0; n <= bytes.size(); ++n)
            Walk(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
        for (int round = 0; round < 3000; ++round) {
            Bytes damaged = bytes;
            // Up to three bytes change in each round; the same place may be hit twice, or a byte
            // be given the value it had.
            for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
            Walk(damaged);
        }
    }
    // The undamaged certificate must still give 3. This shows that the damaged copies came from
    // input whose statements the walker really reaches.
    EXPECT_EQ(Walk([] {
                  std::string der = ReadFile(SharedCerts()["qcsscd"].certDer);
                  return Bytes(der.begin(), der.end());
              }()),
              Outcome(3));
}

}  // namespace
}  // namespace qse::test
