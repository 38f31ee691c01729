#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/ModuleTable.h"
#include "common/NetPolicy.h"
#include "common/Secret.h"

namespace qse {

class NetLogin;

// How a send ended.
enum class SendOutcome : int { Ok = 0, Cancelled = 1, Failed = 2, ServerError = 3 };

// URL without its last path segment -> identifier of the certificate that
// logged in there.
using CertChoiceMap = std::map<std::string, std::string>;

// Status reports of a transfer: code and text. Codes 61 and 62 ask for data:
// the callback may replace the text with its answer.
using NetCallback = std::function<void(int code, std::string& text)>;

// Connection options are decimal digits, from the units: passive FTP (1);
// proxy (0 direct, 1 the environment's proxy settings); flags (1 HTTP/1.0,
// 2 no credential headers, 4 small read chunks); verb (1 PUT, 2 GET, 3 HEAD,
// else POST).
inline constexpr unsigned kOptionsPost = 210;
inline constexpr unsigned kOptionsGet = 2210;

// Sees the kept body of a download as it arrives, on the transfer's thread.
// arrived() gives the body so far (every byte that the response's body will
// hold, in order); those bytes stay where they are, unchanged, until the
// observer is told otherwise: moving() before the body is moved to a larger
// buffer, restart() before it is let go or begun afresh (a redirect, a login
// pass, a failed transfer). Each returns only once the observer has stopped
// reading the old bytes. The observer sees nothing of a local file, which is
// read whole.
class NetBodyObserver {
public:
    virtual ~NetBodyObserver() = default;
    virtual void arrived(const char* body, std::size_t filled) = 0;
    virtual void moving() = 0;
    virtual void restart() = 0;
};

// What a transfer hands back. The body keeps a terminating zero after its
// bytes (std::string's own). Headers, status and Content-Type are fetched
// only when asked for; a value longer than its limit comes back empty.
struct NetResponse {
    bool wantHeaders = false;
    bool wantStatus = false;
    bool wantContentType = false;
    NetBodyObserver* observer = nullptr;  // none: the body is only kept
    std::string body;
    std::string headers;      // raw, CR LF separated, below 4096 bytes
    std::string statusCode;   // decimal text, below 32 bytes
    std::string contentType;  // below 1024 bytes
};

struct NetSendRequest {
    std::string url;
    std::string user;
    Secret password;
    std::string_view body;
    std::string extraHeaders;  // "Name: value" lines separated by CR LF
    unsigned options = kOptionsPost;
    NetLogin* login = nullptr;  // server logins; none: challenges end as errors
    NetCallback callback;       // empty: the standard callback
    NetPolicy policy;           // where the send and its hops may go
};

// Fetches a URL (HTTP, HTTPS, FTP, file URL or local path) into memory; 0 on
// success, 2 on failure. Reports go straight to the diagnostic log. The login
// answers a server's request for a client certificate (none: the download
// goes on without one). The policy bounds the download and its redirects
// (none: any origin).
int NetDownload(const std::string& url, NetResponse& response, unsigned options = kOptionsGet,
                NetLogin* login = nullptr, const NetPolicy* policy = nullptr);

// Sends a body to an HTTP(S) URL and reads the answer.
SendOutcome NetSend(const NetSendRequest& request, NetResponse& response);

// Loads the network module ahead of its first use, which otherwise loads it;
// safe on any thread.
void LoadNetworkModule();

// The origin of a URL as the transfers read it (common/NetPolicy.h).
std::optional<UrlOrigin> NetUrlOrigin(const std::string& url);

// Puts a cookie ("name=value") for a URL's host and path into the process's
// cookie store, so that later transfers send it. False when it is rejected.
bool NetSetCookie(const std::string& url, const std::string& cookie);

// The network module's table (common/ModuleInterface.h); the program loads
// the module on the first transfer so that requests without network never
// load libcurl.
struct NetModuleApi {
    ModuleTable header;
    int (*download)(const std::string& url, NetResponse& response, unsigned options, NetLogin* login,
                    const NetPolicy* policy);
    SendOutcome (*send)(const NetSendRequest& request, NetResponse& response);
    bool (*setCookie)(const std::string& url, const std::string& cookie);
    bool (*origin)(const std::string& url, UrlOrigin& origin);
};
inline constexpr const char* kNetModuleFile = "qse-net.so";

}  // namespace qse
