#pragma once
#include <string>

namespace qse {

// The product name and four-part version fixed at build time. When either
// cannot be had both read as empty and a line says so in the log.
std::string GetProductName();
std::string GetProductVersion();
// The version without its last dot-separated part ("2.37.0.56" gives
// "2.37.0"); empty when the version has no dot.
std::string GetApplicationVersion();
// The build's bitness as the captions show it ("64" on x86-64).
std::string BuildBitsText();

// For tests: the values the next load finds (empty makes the load fail).
void OverrideProductInfoForTesting(const std::string& name, const std::string& version);

}  // namespace qse
