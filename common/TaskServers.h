#pragma once
#include <string>

namespace qse {

// Whether a URL may be used for a task download, a server origin or a SOAP
// post: true when [Platform] TaskServers is absent, else only when the URL's
// host is one of its hosts (separated by ";", any case). A refusal is logged
// with what the URL was for; no connection is made for it.
bool TaskServerAllowed(const std::string& url, const char* purpose);

}  // namespace qse
