#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qse {

class CertRecord;

// One call or literal of a parsed filter expression.
struct FilterNode {
    // The function name or the literal's text; replaced by the node's value
    // during evaluation (nothing for an absent value).
    std::optional<std::string> text;
    std::vector<std::unique_ptr<FilterNode>> arguments;
    bool isLiteral = false;
    std::size_t argumentIndex = 0;
};

// Removes tabs, spaces and no-break spaces outside braces.
std::string PrepareFilterText(const std::string& text);
// Parses a prepared text; throws CSignException -21 (a missing "}") or -22
// (an unfinished argument list, or nesting deeper than kMaxFilterDepth).
std::unique_ptr<FilterNode> ParseFilterStrict(const std::string& prepared);
// Prepares and parses; a failure is logged as a warning and gives nothing.
std::unique_ptr<FilterNode> ParseFilter(const std::string& text);
// The node's value for a certificate.
std::optional<std::string> EvaluateFilterNode(FilterNode& node, const CertRecord& record);
// Whether a certificate passes: an empty, unparsable or literal expression
// passes everything; otherwise the value must be exactly "true".
bool EvaluateFilter(const std::string& filter, const CertRecord& record);

// Calls nested deeper than this are refused rather than overflowing the stack.
inline constexpr int kMaxFilterDepth = 200;

}  // namespace qse
