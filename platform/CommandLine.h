#pragma once
#include <string>
#include <vector>

namespace qse::platform {

// The command line of a Windows program from its argument vector, quoted so
// that the C run time's parser (and CommandLineToArgvW) gives back exactly
// these arguments: an argument with a blank or a quote, or an empty one, is
// put in quotes, a quote inside it is escaped, and backslashes are doubled
// where a quote follows them. The first argument, the program's name, is
// quoted the same way.
std::string QuoteCommandLine(const std::vector<std::string>& argv);

}  // namespace qse::platform
