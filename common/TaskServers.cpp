#include "common/TaskServers.h"

#include <optional>

#include "common/DiagnosticLog.h"
#include "common/Network.h"
#include "common/Redaction.h"
#include "common/Settings.h"
#include "common/TextUtil.h"

namespace qse {

bool TaskServerAllowed(const std::string& url, const char* purpose) {
    std::optional<std::vector<std::string>> hosts = TaskServerHosts();
    if (!hosts) return true;
    // The host as the transfer would read it, so that no spelling of a URL
    // reaches another host than the one checked.
    std::optional<UrlOrigin> origin = NetUrlOrigin(url);
    if (origin && HostListed(*hosts, origin->host)) return true;
    Log(LogBox::None, nullptr, "Not among the task servers, %s refused: %s", purpose, RedactUrl(url).c_str());
    return false;
}

std::optional<std::vector<std::string>> TaskServerHosts() {
    std::optional<std::string> servers = ReadPlatformSetting("TaskServers");
    if (!servers) return std::nullopt;
    return ListItems(*servers, ';');
}

NetPolicy ContentPolicy(bool verified, const std::string& runOrigin, bool withTaskServers) {
    NetPolicy policy;
    if (withTaskServers) policy.hosts = TaskServerHosts();
    if (!verified && !runOrigin.empty()) {
        // The run's origin is kept as its text; read back through the same parser.
        if (std::optional<UrlOrigin> origin = NetUrlOrigin(runOrigin)) policy.onlyOrigin = std::move(*origin);
    }
    return policy;
}

}  // namespace qse
