#pragma once
#include <string>

namespace qse {

// Texts for the diagnostic log with their secrets hidden: access cookies
// ("acc=" values of URLs, the acc element) and the encrypted task reference.
std::string RedactUrl(const std::string& url);
std::string RedactRequest(const std::string& requestXml);

}  // namespace qse
