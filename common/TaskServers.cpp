#include "common/TaskServers.h"

#include <optional>

#include "common/DiagnosticLog.h"
#include "common/Network.h"
#include "common/Redaction.h"
#include "common/Settings.h"
#include "common/TextUtil.h"

namespace qse {

namespace {

// An IPv6 address may be listed with or without its brackets.
std::string Unbracketed(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

bool TaskServerAllowed(const std::string& url, const char* purpose) {
    std::optional<std::string> servers = ReadPlatformSetting("TaskServers");
    if (!servers) return true;
    // The host as the transfer would read it, so that no spelling of a URL
    // reaches another host than the one checked.
    std::optional<UrlOrigin> origin = NetUrlOrigin(url);
    if (origin && !origin->host.empty()) {
        std::string host = Unbracketed(origin->host);
        for (const std::string& entry : ListItems(*servers, ';'))
            if (EqualsIgnoreCase(Unbracketed(entry), host)) return true;
    }
    Log(LogBox::None, nullptr, "Not among the task servers, %s refused: %s", purpose, RedactUrl(url).c_str());
    return false;
}

}  // namespace qse
