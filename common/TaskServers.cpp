#include "common/TaskServers.h"

#include <optional>

#include "common/DiagnosticLog.h"
#include "common/Network.h"
#include "common/Redaction.h"
#include "common/Settings.h"
#include "common/TextUtil.h"

namespace qse {

namespace {

std::string Trimmed(const std::string& text) {
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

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
        std::size_t start = 0;
        for (;;) {
            std::size_t end = servers->find(';', start);
            std::string entry = Trimmed(servers->substr(start, end == std::string::npos ? end : end - start));
            if (!entry.empty() && EqualsIgnoreCase(Unbracketed(entry), host)) return true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    Log(LogBox::None, nullptr, "Not among the task servers, %s refused: %s", purpose, RedactUrl(url).c_str());
    return false;
}

}  // namespace qse
