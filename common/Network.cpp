#include "common/Network.h"

#include <mutex>

#include "common/DiagnosticLog.h"
#include "platform/ModuleLoader.h"

namespace qse {
namespace {

const NetModuleApi* Module() {
    static std::once_flag once;
    static const NetModuleApi* api = nullptr;
    std::call_once(once, [] {
        std::string error;
        void* entry = platform::ModuleSymbol(kNetModuleFile, kNetModuleEntry, &error);
        if (!entry) {
            Log(LogBox::None, nullptr, "Network module not available: %s", error.c_str());
            return;
        }
        auto get = reinterpret_cast<const NetModuleApi* (*)()>(entry);
        const NetModuleApi* candidate = get();
        if (!candidate || candidate->version != kNetModuleApiVersion) {
            Log(LogBox::None, nullptr, "Network module has another interface version");
            return;
        }
        api = candidate;
    });
    return api;
}

}  // namespace

int NetDownload(const std::string& url, NetResponse& response, unsigned options) {
    const NetModuleApi* api = Module();
    return api ? api->download(url, response, options) : 2;
}

SendOutcome NetSend(const NetSendRequest& request, NetResponse& response) {
    const NetModuleApi* api = Module();
    return api ? api->send(request, response) : SendOutcome::Failed;
}

bool NetSetCookie(const std::string& url, const std::string& cookie) {
    const NetModuleApi* api = Module();
    return api && api->setCookie(url, cookie);
}

std::optional<UrlOrigin> NetUrlOrigin(const std::string& url) {
    const NetModuleApi* api = Module();
    UrlOrigin origin;
    if (!api || !api->origin(url, origin)) return std::nullopt;
    return origin;
}

std::string UrlOrigin::text() const {
    return scheme + "://" + host + ":" + std::to_string(port);
}

}  // namespace qse
