/*
 * Passes network calls on to a module that is loaded at the first call. Each function fetches the
 * module's table and, without one, returns its own failure value, so callers need no separate
 * check.
 */
#include "common/Network.h"

#include <mutex>

#include "common/ModuleInterface.h"

namespace qse {
namespace {

const NetModuleApi* Module() {
    static std::once_flag once;
    static const NetModuleApi* api = nullptr;
    // Threads that arrive during the load wait for it. A null result is kept as well, so a failed
    // load is not tried again. The cast relies on ModuleTable being the first member of
    // NetModuleApi.
    std::call_once(once, [] { api = reinterpret_cast<const NetModuleApi*>(LoadModule(kNetModuleFile, "Network")); });
    return api;
}

}  // namespace

void LoadNetworkModule() {
    Module();
}

int NetDownload(const std::string& url, NetResponse& response, unsigned options, NetLogin* login,
                const NetPolicy* policy) {
    const NetModuleApi* api = Module();
    return api ? api->download(url, response, options, login, policy) : 2;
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

}  // namespace qse
