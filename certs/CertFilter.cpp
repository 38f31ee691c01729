#include "certs/CertFilter.h"

#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "certs/CertRecord.h"
#include "certs/QualifiedCertificateParser.h"
#include "common/DiagnosticLog.h"
#include "common/ResText.h"
#include "common/SignException.h"

namespace qse {

namespace {

using Value = std::optional<std::string>;

constexpr const char* kTrue = "true";
constexpr const char* kFalse = "false";
constexpr const char* kInvalidKey = "invalid key";

// A call read an argument it was not given.
struct InvalidKey {};

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    std::unique_ptr<FilterNode> node(int depth) {
        if (depth > kMaxFilterDepth)
            throw CSignException(ErrorKind::MissingBraceInExpression,
                                 LoadResStringOrMissing(StringId::MissingBraceInExpression));
        auto result = std::make_unique<FilterNode>();
        if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '{') {
            std::size_t close = matchingBrace(pos_);
            result->text = text_.substr(pos_ + 1, close - pos_ - 1);
            result->isLiteral = true;
            pos_ = close + 1;
            return result;
        }
        std::size_t open = text_.find('(', pos_);
        std::size_t comma = text_.find(',', pos_);
        std::size_t paren = text_.find(')', pos_);
        if (open == std::string::npos || (comma != std::string::npos && comma < open)) {
            result->isLiteral = true;
            if (comma != std::string::npos && (paren == std::string::npos || comma < paren)) {
                result->text = text_.substr(pos_, comma - pos_);
                pos_ = comma + 1;
            } else if (paren != std::string::npos) {
                result->text = text_.substr(pos_, paren - pos_);
                pos_ = paren;
            } else {
                result->text = text_.substr(pos_);
                pos_ = text_.size();
            }
            return result;
        }
        result->text = text_.substr(pos_, open - pos_);
        pos_ = open + 1;
        for (;;) {
            if (pos_ >= text_.size())
                throw CSignException(ErrorKind::MissingBraceInExpression,
                                     LoadResStringOrMissing(StringId::MissingBraceInExpression));
            if (text_[pos_] == ')') {
                ++pos_;
                return result;
            }
            result->arguments.push_back(node(depth + 1));
        }
    }

private:
    // The first "}" closes a brace unless a "{" comes first; then that inner
    // brace is matched first and the close is the first "}" after it. So
    // each level of opening braces met before the first "}" takes one more
    // "}" after it.
    std::size_t matchingBrace(std::size_t open) const {
        std::size_t levels = 1;
        std::size_t at = open + 1;
        std::size_t close;
        for (;;) {
            std::size_t next = text_.find_first_of("{}", at);
            if (next == std::string::npos)
                throw CSignException(ErrorKind::MissingBraceInParameter,
                                     LoadResStringOrMissing(StringId::MissingBraceInParameter));
            if (text_[next] == '}') {
                close = next;
                break;
            }
            ++levels;
            at = next + 1;
        }
        for (; levels > 1; --levels) {
            close = text_.find('}', close + 1);
            if (close == std::string::npos)
                throw CSignException(ErrorKind::MissingBraceInParameter,
                                     LoadResStringOrMissing(StringId::MissingBraceInParameter));
        }
        return close;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// Keys are in lower case, so a name must be lowered before the lookup. Names not listed are used
// as given, which lets a filter state a dotted identifier directly.
const std::map<std::string, std::string>& AttributeTable() {
    static const std::map<std::string, std::string> table = {
        {"cn", "2.5.4.3"},
        {"ou", "2.5.4.11"},
        {"o", "2.5.4.10"},
        {"c", "2.5.4.6"},
        {"l", "2.5.4.7"},
        {"st", "2.5.4.8"},
        {"street", "2.5.4.9"},
        {"title", "2.5.4.12"},
        {"uid", "0.9.2342.19200300.100.1.1"},
        {"mail", "1.2.840.113549.1.9.1"},
        {"dc", "0.9.2342.19200300.100.1.25"},
        {"serialnumber", "2.5.4.5"},
        {"unstructuredname", "1.2.840.113549.1.9.2"},
        {"unstructuredaddress", "1.2.840.113549.1.9.8"},
    };
    return table;
}

std::string Lower(std::string text) {
    // The cast matters for UTF-8 text: tolower is undefined for negative values, which bytes above
    // 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The leading decimal number of a text (0 without one), independent of the
// process locale.
double LeadingNumber(const Value& value) {
    if (!value) return 0;
    const std::string& s = *value;
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is taken only if a digit follows: "1.5e3x" gives 1500, while "12e" gives
        // 12.
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
        }
    }
    // Created once and kept. Under a process locale with a decimal comma, plain strtod would read
    // "1.5" as 1.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    // Only the scanned part is converted, because strtod would also accept hexadecimal, "inf" and
    // "nan"; here "0x10" gives 0.
    std::string number = s.substr(start, i - start);
    return c ? strtod_l(number.c_str(), nullptr, c) : std::strtod(number.c_str(), nullptr);
}

const char* Truth(bool b) {
    return b ? kTrue : kFalse;
}

bool IsEmptyValue(const Value& v) {
    return !v || v->empty();
}
const std::string& TextOf(const Value& v) {
    // Static, so the returned reference stays valid for an absent value, which thereby compares
    // equal to an empty text.
    static const std::string empty;
    return v ? *v : empty;
}

std::string StatusWord(int status) {
    switch (status) {
        case kQualifiedError: return "error";
        case kQualified: return "qualified";
        case kQualifiedDevice: return "qualifieddevice";
        case kQualifiedOnQualifiedDevice: return "qualifiedonqualifieddevice";
        default: return {};
    }
}

// QStatusParam's answer for one requirement: true, false or either.
enum class Want { Yes, No, Either, Invalid };
// Anything but "true", "false" or an empty or absent value is Invalid. The caller must rule that
// out before Meets, which would treat it like No.
Want Requirement(const Value& v) {
    if (IsEmptyValue(v)) return Want::Either;
    if (*v == kTrue) return Want::Yes;
    if (*v == kFalse) return Want::No;
    return Want::Invalid;
}
bool Meets(Want want, bool has) {
    return want == Want::Either || (want == Want::Yes) == has;
}

Value Call(FilterNode& node, const CertRecord& record) {
    const std::string name = TextOf(node.text);
    std::vector<Value> args;
    args.reserve(node.arguments.size());
    for (auto& argument : node.arguments) args.push_back(argument->text);
    const std::size_t n = args.size();
    node.argumentIndex = 0;
    auto next = [&]() -> const Value& {
        if (node.argumentIndex >= n) throw InvalidKey{};
        return args[node.argumentIndex++];
    };

    if (name == "IssuerStr" || name == "SubjectStr") {
        std::string oid = n > 0 ? TextOf(next()) : std::string();
        if (name == "IssuerStr") {
            auto it = AttributeTable().find(Lower(oid));
            if (it != AttributeTable().end()) oid = it->second;
            return record.issuerAttribute(oid);
        }
        return record.subjectAttribute(oid);
    }
    if (name == "ProviderName") {
        if (!record.hasPrivateKeyInfo()) return std::nullopt;
        return record.providerName();
    }
    if (name == "StrCmp") {
        if (n < 2) return name;
        return Truth(TextOf(args[0]) == TextOf(args[1]));
    }
    if (name == "ContainsSubstr") {
        if (n < 2) return name;
        if (!args[0] || !args[1]) return kFalse;
        return Truth(args[0]->find(*args[1]) != std::string::npos);
    }
    if (name == "And" || name == "Or") {
        if (n == 0) return name;
        bool all = true, any = false;
        for (const auto& v : args) {
            bool t = TextOf(v) == kTrue;
            all = all && t;
            any = any || t;
        }
        return Truth(name == "And" ? all : any);
    }
    if (name == "Not") {
        if (n == 0) return name;
        return Truth(TextOf(args[0]) != kTrue);
    }
    if (name == "If") {
        bool condition = TextOf(next()) == kTrue;
        if (condition) return n > 1 ? args[1] : std::nullopt;
        return n > 2 ? args[2] : std::nullopt;
    }
    if (name == "IsEmpty") return Truth(IsEmptyValue(next()));
    if (name == "Gt" || name == "Lt") {
        double a = LeadingNumber(next());
        double b = n > 1 ? LeadingNumber(args[1]) : 0.0;
        return Truth(name == "Gt" ? a > b : a < b);
    }
    if (name == "LastParam") {
        if (n == 0) throw InvalidKey{};
        return args[n - 1];
    }
    if (name == "Switch") {
        const std::string x = TextOf(next());
        Value value = n > 1 ? args[1] : Value(x);
        for (std::size_t i = 2; i < n; i += 2) {
            if (TextOf(args[i]) == x) {
                if (i + 1 >= n) throw InvalidKey{};
                value = args[i + 1];
                break;
            }
        }
        return value;
    }
    if (name == "QStatus") return StatusWord(record.qualifiedStatus());
    if (name == "QStatusParam") {
        Want q = Requirement(n > 0 ? args[0] : std::nullopt);
        Want s = Requirement(n > 1 ? args[1] : std::nullopt);
        if (q == Want::Invalid || s == Want::Invalid) return name;
        if (q == Want::Either && s == Want::Either) return kTrue;
        int status = record.qualifiedStatus();
        if (status == kQualifiedError) return kFalse;
        return Truth(Meets(q, status & kQualified) && Meets(s, status & kQualifiedDevice));
    }

    Log(LogBox::None, nullptr, "%s", FormatResString(StringId::FunctionNotSupported, {name}).c_str());
    return name;
}

}  // namespace

// Blanks vanish even within names: "Str Cmp( a, {b c} )" becomes "StrCmp(a,{b c})". The parser
// relies on this, as it does not skip blanks itself.
std::string PrepareFilterText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool braced = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{')
            braced = true;
        else if (c == '}')
            braced = false;
        if (!braced) {
            if (c == ' ' || c == '\t') continue;
            // U+00A0 in UTF-8.
            if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
                // Skips the second byte of the pair as well; a C2 followed by another byte belongs
                // to a different character and is kept.
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::unique_ptr<FilterNode> ParseFilterStrict(const std::string& prepared) {
    return Parser(prepared).node(0);
}

std::unique_ptr<FilterNode> ParseFilter(const std::string& text) {
    try {
        return ParseFilterStrict(PrepareFilterText(text));
    } catch (const CSignException& e) {
        Log(LogBox::None, &e, "%s", LoadResStringOrMissing(StringId::Warning).c_str());
        return nullptr;
    }
}

std::optional<std::string> EvaluateFilterNode(FilterNode& node, const CertRecord& record) {
    if (node.isLiteral) return node.text;
    // All arguments are evaluated before the call, with no short cut for And, Or or If.
    for (auto& argument : node.arguments) argument->text = EvaluateFilterNode(*argument, record);
    try {
        node.text = Call(node, record);
    } catch (const InvalidKey&) {
        // Caught at each node, so only the failing call takes the error text and its enclosing
        // calls still run. Exceptions of other types leave the evaluation.
        node.text = kInvalidKey;
    } catch (const AsnParseError& e) {
        node.text = e.what();
    }
    return node.text;
}

bool EvaluateFilter(const std::string& filter, const CertRecord& record) {
    if (filter.empty()) return true;
    auto root = ParseFilter(filter);
    // A literal root is never compared, so even the bare word "false" lets the certificate pass.
    if (!root || root->isLiteral) return true;
    return EvaluateFilterNode(*root, record) == std::optional<std::string>(kTrue);
}

}  // namespace qse
