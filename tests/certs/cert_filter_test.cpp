// The filter expression language: preparation, grammar, functions and the
// outcome for real certificates.
#include <gtest/gtest.h>

#include "certs/CertFilter.h"
#include "common/SignException.h"
#include "tests/certs/CertFixture.h"

namespace qse::test {
namespace {

// Goes through preparation, strict parsing and evaluation in turn, so a malformed expression
// throws here, whereas EvaluateFilter ignores it. An empty optional means that the value is
// absent, which is not the same as an empty text.
std::optional<std::string> ValueOf(const std::string& expression, const CertRecord& record) {
    auto root = ParseFilterStrict(PrepareFilterText(expression));
    return EvaluateFilterNode(*root, record);
}

// Spaces, tabs and the UTF-8 no-break space (C2 A0) are dropped outside braces and kept inside. In
// "F({a {b} c})" the first "}" already ends the protected zone, so the blank before c goes
// although the outer brace looks open.
TEST(FilterPreparation, BlanksGoOutsideBracesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"StrCmp( a , b )", "StrCmp(a,b)"},
        {"\tF(\xC2\xA0x)", "F(x)"},
        {"F({A B}, C D)", "F({A B},CD)"},
        {"F({a {b} c})", "F({a {b}c})"},  // any "}" ends the zone
        {"F(a\n b)", "F(a\nb)"},          // line breaks stay
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PrepareFilterText(in), out) << in;
}

// Kind -21 stands for a brace left open and -22 for unclosed parentheses or too deep nesting. In
// "F({a{b})" the only "}" closes the inner pair, so the outer brace stays open and the result is
// -21, not -22.
TEST(FilterParser, FailuresHaveTheirKinds) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"{abc", -21},
        {"F({a)", -21},
        {"F({a{b})", -21},
        {"F(a", -22},
        {"F(", -22},
        {"F(G(a,b)", -22},
        {std::string(5000, '(') + "x", -22},
        {[] {
             // Here 1000 calls are opened and 1000 closed, so the text is balanced and only its
             // depth can make it fail.
             std::string deep;
             for (int i = 0; i < 1000; ++i) deep += "F(";
             return deep + "x" + std::string(1000, ')');
         }(),
         -22},
    };
    for (const auto& [text, kind] : cases) {
        try {
            ParseFilterStrict(text);
            // Reached only when the parser accepted the text. The failure is recorded and the loop
            // goes on; the cut to 40 characters keeps the long nested cases readable in the
            // report.
            ADD_FAILURE() << "parsed: " << text.substr(0, 40);
        } catch (const CSignException& e) {
            EXPECT_EQ(e.kind(), kind) << text.substr(0, 40);
        }
    }
}

TEST(FilterParser, TreeShape) {
    // The comma inside {a,b} does not separate arguments, and the empty {} still counts as one, so
    // And gets four.
    auto root = ParseFilterStrict("And(StrCmp({a,b},x),Not(),{},y)");
    ASSERT_EQ(root->arguments.size(), 4u);
    EXPECT_FALSE(root->isLiteral);
    EXPECT_EQ(root->text, "And");
    EXPECT_EQ(root->arguments[0]->arguments[0]->text, "a,b");
    EXPECT_TRUE(root->arguments[0]->arguments[0]->isLiteral);
    EXPECT_FALSE(root->arguments[1]->isLiteral);  // a call without arguments
    EXPECT_TRUE(root->arguments[1]->arguments.empty());
    EXPECT_EQ(root->arguments[2]->text, "");
    EXPECT_EQ(root->arguments[3]->text, "y");
    // Nested braces: one inner pair per level, then the first "}" after it.
    auto odd = ParseFilterStrict("F({a{b}c{d}e})");
    // After the outer "{", the pair {b} is taken whole and the text runs on to the next "}", the
    // one after d. The rest, "e}", becomes a second argument although no comma stands before it.
    ASSERT_EQ(odd->arguments.size(), 2u);
    EXPECT_EQ(odd->arguments[0]->text, "a{b}c{d");
    EXPECT_EQ(odd->arguments[1]->text, "e}");
}

// One expression evaluated against the certificate of the given short name, with the exact text
// expected or no value at all.
struct ValueCase {
    const char* cert;
    std::string expression;
    std::optional<std::string> value;
};

// Names the absent result in the table, to keep it apart from the expected empty text "".
const std::optional<std::string> kAbsent;

// Predicates answer with the texts "true" and "false". Too few arguments give no exception but a
// marker text: the function's own name for StrCmp, ContainsSubstr, And, Or, Not, and "invalid key"
// for If, IsEmpty, Gt, Lt, LastParam and Switch. Function names are case-sensitive, so and(true)
// yields "and".
TEST(FilterValue, OfEveryFunction) {
    // Some rows rest on finer rules. Numbers are read from the start of the text: {-1.5kg} counts
    // as -1.5, 1e1 as 10, and 0x10 as 0, which is why it is less than 1. Switch takes the value,
    // the default and then key and result pairs, so Switch(x,d,y,1,x,2) passes over y and gives
    // "2", while a key without a result is an error. An absent value equals {} in StrCmp, yet
    // ContainsSubstr finds not even {} in it. IssuerStr accepts short names such as cn;
    // SubjectStr(cn) is absent and needs 2.5.4.3.
    const std::vector<ValueCase> cases = {
        ValueCase{"signer", "And(StrCmp(IssuerStr(o),{Example CA}),Not(IsEmpty(SubjectStr(2.5.4.5))))", "true"},
        ValueCase{"digsig", "And(StrCmp(IssuerStr(o),{Example CA}),Not(IsEmpty(SubjectStr(2.5.4.5))))", "false"},
        ValueCase{"signer", "IssuerStr(CN)", "Test Root CA"}, ValueCase{"signer", "IssuerStr(cn)", "Test Root CA"},
        ValueCase{"signer", "IssuerStr(2.5.4.3)", "Test Root CA"},
        ValueCase{"signer", "IssuerStr()", "CZ, Example CA, Test Root CA"},
        ValueCase{"signer", "IssuerStr({})", "CZ, Example CA, Test Root CA"},
        ValueCase{"signer", "IssuerStr(street)", kAbsent}, ValueCase{"signer", "SubjectStr(cn)", kAbsent},
        ValueCase{"signer", "SubjectStr(2.5.4.3)", "Jan Novák"},
        ValueCase{"semicolon", "SubjectStr(2.5.4.10)", "Alpha"}, ValueCase{"signer", "ProviderName()", "Test Provider"},
        ValueCase{"signer", "StrCmp( a , a )", "true"}, ValueCase{"signer", "StrCmp({A B},A B)", "false"},
        ValueCase{"signer", "StrCmp({A B},{A B})", "true"}, ValueCase{"signer", "StrCmp(a)", "StrCmp"},
        ValueCase{"signer", "StrCmp(IssuerStr(street),{})", "true"},
        ValueCase{"signer", "StrCmp({a{b}c},{a{b}c})", "true"}, ValueCase{"signer", "ContainsSubstr(abc,{})", "true"},
        ValueCase{"signer", "ContainsSubstr(abc,bc)", "true"}, ValueCase{"signer", "ContainsSubstr(abc,C)", "false"},
        ValueCase{"signer", "ContainsSubstr(IssuerStr(street),{})", "false"},
        ValueCase{"signer", "ContainsSubstr(abc)", "ContainsSubstr"},
        ValueCase{"signer", "And(true,true,true)", "true"}, ValueCase{"signer", "And(true,false)", "false"},
        ValueCase{"signer", "And()", "And"}, ValueCase{"signer", "Or(false,true)", "true"},
        ValueCase{"signer", "Or(false)", "false"}, ValueCase{"signer", "Or()", "Or"},
        ValueCase{"signer", "Not(true)", "false"}, ValueCase{"signer", "Not(x)", "true"},
        ValueCase{"signer", "Not()", "Not"}, ValueCase{"signer", "and(true)", "and"},
        ValueCase{"signer", "If(true,{a},{b})", "a"}, ValueCase{"signer", "If(x,{a},{b})", "b"},
        ValueCase{"signer", "If(false,{a})", kAbsent}, ValueCase{"signer", "If()", "invalid key"},
        ValueCase{"signer", "IsEmpty({})", "true"}, ValueCase{"signer", "IsEmpty(IssuerStr(street))", "true"},
        ValueCase{"signer", "IsEmpty(x)", "false"}, ValueCase{"signer", "IsEmpty()", "invalid key"},
        ValueCase{"signer", "Gt({10},{9})", "true"}, ValueCase{"signer", "Gt({abc})", "false"},
        ValueCase{"signer", "Gt(1)", "true"}, ValueCase{"signer", "Gt(1e1,9.5)", "true"},
        ValueCase{"signer", "Lt(-2,{-1.5kg})", "true"}, ValueCase{"signer", "Lt(0x10,1)", "true"},
        ValueCase{"signer", "Gt()", "invalid key"}, ValueCase{"signer", "LastParam(a,b,c)", "c"},
        ValueCase{"signer", "LastParam()", "invalid key"}, ValueCase{"signer", "Switch(x)", "x"},
        ValueCase{"signer", "Switch(x,d)", "d"}, ValueCase{"signer", "Switch(x,d,y,1,x,2)", "2"},
        ValueCase{"signer", "Switch(x,d,y,1)", "d"}, ValueCase{"signer", "Switch(x,d,x)", "invalid key"},
        ValueCase{"signer", "Switch()", "invalid key"},
        // Evaluation goes on around a failed call.
        ValueCase{"signer", "Or(IsEmpty(),true)", "true"},
        ValueCase{"qc", "Switch(QStatus(),{no},qualified,{yes})", "yes"},
        ValueCase{"qcsscd", "Switch(QStatus(),{no},qualified,{yes})", "no"},
        ValueCase{"signer", "Switch(QStatus(),{no},qualified,{yes})", "no"},
        ValueCase{"qcsscd", "QStatus()", "qualifiedonqualifieddevice"}, ValueCase{"signer", "QStatus()", ""},
        ValueCase{"policysscd", "QStatus()", ""}};
    // Compares optionals, so a row that expects kAbsent fails when the function returns an empty
    // text.
    for (const auto& c : cases)
        EXPECT_EQ(ValueOf(c.expression, SharedCerts().record(c.cert)), c.value) << c.cert << ": " << c.expression;
}

// QStatusParam's table over the four statuses of the test certificates.
TEST(FilterQStatusParam, Table) {
    // The order here is the order of Row::values; the loop below pairs them by index, so both have
    // to change together.
    const std::vector<std::string> certs = {"signer", "qc", "qcsscd"};  // none, qualified, both
    struct Row {
        std::string args;
        std::vector<std::string> values;  // for none, qualified, both
    };
    // The first argument asks for the qualified status and the second for the device; {} or a
    // missing argument leaves that question open. "true,false" therefore fits qc alone, while
    // "true" fits qc and qcsscd. "false,true" fits none of the three, since the device status
    // occurs here only together with the qualified one. An unknown word such as "maybe" gives the
    // function's name instead of a truth value.
    const std::vector<Row> rows = {
        {"true,true", {"false", "false", "true"}},
        {"true,false", {"false", "true", "false"}},
        {"true", {"false", "true", "true"}},
        {"true,{}", {"false", "true", "true"}},
        {"false,true", {"false", "false", "false"}},
        {"false,false", {"true", "false", "false"}},
        {"false", {"true", "false", "false"}},
        {"{},true", {"false", "false", "true"}},
        {"{},false", {"true", "true", "false"}},
        {"", {"true", "true", "true"}},
        {"maybe", {"QStatusParam", "QStatusParam", "QStatusParam"}},
    };
    // Every argument list is tried on each certificate, and a failure names both.
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < certs.size(); ++i) {
            EXPECT_EQ(ValueOf("QStatusParam(" + row.args + ")", SharedCerts().record(certs[i])), row.values[i])
                << row.args << " on " << certs[i];
        }
    }
}

// Covers the final yes or no, where a filter that cannot be parsed lets the certificate through
// instead of throwing as ParseFilterStrict does.
TEST(FilterEvaluate, WhichCertificatesPass) {
    // Only a call at the root filters: {false} is a literal and passes, while StrCmp(a,b), which
    // evaluates to "false", rejects. and(true) rejects as well, because the misspelt function
    // yields "and" and not "true".
    const std::vector<std::tuple<std::string, const char*, bool>> cases = {
        {"", "signer", true},
        {"true", "signer", true},  // a literal root counts as no filter
        {"{false}", "signer", true},
        {"StrCmp(a,b", "signer", true},  // unparsable: warned and ignored
        {"StrCmp({a,b)", "signer", true},
        {"StrCmp(a,a)", "signer", true},
        {"StrCmp(a,b)", "signer", false},
        {"and(true)", "signer", false},
        {"QStatusParam(true)", "qc", true},
        {"QStatusParam(true)", "qcsscd", true},
        {"QStatusParam(true)", "signer", false},
        {",StrCmp(a,a)trailing text", "signer", true},
    };
    for (const auto& [filter, cert, passes] : cases)
        EXPECT_EQ(EvaluateFilter(filter, SharedCerts().record(cert)), passes) << filter << " on " << cert;
}

}  // namespace
}  // namespace qse::test
