#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/NetPolicy.h"

namespace qse {

// Whether a URL may be used for a task download, a server origin or a SOAP
// post: true when [Platform] TaskServers is absent, else only when the URL's
// host is one of its hosts (separated by ";", any case). A refusal is logged
// with what the URL was for; no connection is made for it.
bool TaskServerAllowed(const std::string& url, const char* purpose);

// The hosts of [Platform] TaskServers; none when the setting is absent.
std::optional<std::vector<std::string>> TaskServerHosts();

// The policy of a request for some content: the TaskServers hosts when
// withTaskServers (task downloads, previews, SOAP posts), and for content that
// no signature vouches for, the origin of its run ("scheme://host:port") when
// one is known.
NetPolicy ContentPolicy(bool verified, const std::string& runOrigin, bool withTaskServers);

}  // namespace qse
