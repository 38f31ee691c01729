#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qse {

// Scheme, host and port of a URL, read as the transfers read it (a URL
// without a scheme is an HTTP URL; the port is the scheme's default when the
// URL names none; the host is in lower case, an IPv6 address in brackets).
// A local file (file URL or absolute path) has the scheme "file" and no host.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    long port = 0;
    bool operator==(const UrlOrigin&) const = default;
    // "scheme://host:port"
    std::string text() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

// Where the requests of one piece of content may go. Every hop of every
// request (the first connection, each redirect, each pass of a login) is
// checked against it before anything is sent.
struct NetPolicy {
    // Content that no signature vouches for: the one origin it may reach.
    std::optional<UrlOrigin> onlyOrigin;
    // The hosts of the TaskServers setting, when they bound this request.
    std::optional<std::vector<std::string>> hosts;
};

enum class HopKind { First, Redirect, LoginPass };

// What is known of one hop before it is made.
struct HopFacts {
    HopKind kind = HopKind::First;
    std::optional<UrlOrigin> from;  // the request that was answered (none for the first)
    std::optional<UrlOrigin> to;    // where the hop goes; none: an address that does not read
    std::string method;             // the verb of the answered request (of the first: its own)
    long status = 0;                // the redirect's status
    bool carriesBody = false;       // the request carried a body (a login pass: the next pass does)
};

// What to do with it.
struct HopDecision {
    bool follow = false;
    std::string method;       // the verb of the next request
    bool sameOrigin = false;  // the hop stays where it came from
    std::string refusal;      // why it is not made (for the log)
};

// The one decision over every hop: http and https only after the first
// request; the policy's origin and hosts at every hop; what was posted to one
// origin never carried on to another; a moved POST becomes a GET except for
// 307 and 308.
HopDecision DecideHop(const HopFacts& hop, const NetPolicy& policy);

// Whether a host is one of a list of hosts (any case; an IPv6 address with or
// without its brackets).
bool HostListed(const std::vector<std::string>& hosts, const std::string& host);

// Whether a credential that belongs to an origin ("scheme://host:port") goes
// with a request to another: only to that origin itself.
bool CredentialGoesTo(const std::string& credentialOrigin, const std::optional<UrlOrigin>& to);

}  // namespace qse
