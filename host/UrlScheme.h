#pragma once
#include <string>

namespace qse {

// The Base64 text of a quiravel:// argument ("%2B", "%2F", "%3D" undone, one
// trailing "/" dropped); empty when the argument is not of the scheme.
std::string DecodeSchemeUrl(const std::string& argument);

// Whether the product version satisfies the required one (at most three
// components compared); a component without digits makes the requirement
// invalid, and errorDocument then receives the document for the server.
bool CheckRequiredVersion(const std::string& required, const std::string& product, std::string* errorDocument);

// The most follow-up tasks one launch runs.
inline constexpr int kMaxFollowUpTasks = 100;

}  // namespace qse
