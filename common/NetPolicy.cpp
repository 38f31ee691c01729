/*
 * Decides whether one network hop may be made and with which verb, from the facts of the hop and
 * the policy alone; no state is kept. The checks run in order and the first that fails ends the
 * decision with its reason for the log. A refusal therefore leaves follow false and the verb
 * empty.
 */
#include "common/NetPolicy.h"

#include "common/TextUtil.h"

namespace qse {
namespace {

// "[::1]" becomes "::1"; a bare "[]" stays as it is, since nothing would be left.
std::string Unbracketed(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool IsWebScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

// The schemes a transfer speaks at all; only the first request may be FTP or
// a local file.
bool IsTransferScheme(const std::string& scheme) {
    return IsWebScheme(scheme) || scheme == "ftp" || scheme == "file";
}

HopDecision Refused(std::string why) {
    HopDecision decision;
    decision.refusal = std::move(why);
    return decision;
}

}  // namespace

bool HostListed(const std::vector<std::string>& hosts, const std::string& host) {
    if (host.empty()) return false;
    std::string bare = Unbracketed(host);
    for (const std::string& entry : hosts)
        if (EqualsIgnoreCase(Unbracketed(entry), bare)) return true;
    return false;
}

bool CredentialGoesTo(const std::string& credentialOrigin, const std::optional<UrlOrigin>& to) {
    return to && !credentialOrigin.empty() && to->text() == credentialOrigin;
}

HopDecision DecideHop(const HopFacts& hop, const NetPolicy& policy) {
    if (!hop.to) return Refused("the address does not read");
    const UrlOrigin& to = *hop.to;
    bool schemeOk = hop.kind == HopKind::First ? IsTransferScheme(to.scheme) : IsWebScheme(to.scheme);
    if (!schemeOk)
        return Refused("the scheme " + (to.scheme.empty() ? std::string("(none)") : to.scheme) + " is not allowed");
    if (policy.onlyOrigin && !(to == *policy.onlyOrigin))
        return Refused("not the origin of the run (" + policy.onlyOrigin->text() + ")");
    // A list that is present but empty refuses every host, and a local file, having no host, is
    // refused by any list.
    if (policy.hosts && !HostListed(*policy.hosts, to.host)) return Refused("not among the task servers");
    bool sameOrigin = hop.from && *hop.from == to;
    // A first request may carry a body anywhere the policy allows, as it has no earlier origin to
    // compare with.
    if (hop.kind != HopKind::First && hop.carriesBody && !sameOrigin)
        return Refused("what was posted goes to no other origin");

    HopDecision decision;
    decision.follow = true;
    decision.sameOrigin = sameOrigin;
    decision.method = hop.method;
    // HEAD keeps its verb through a redirect: HEAD after 302 stays HEAD, while PUT after 302
    // becomes GET and after 307 stays PUT.
    bool bodiless = EqualsIgnoreCase(hop.method, "GET") || EqualsIgnoreCase(hop.method, "HEAD");
    // As browsers do: a POST that is moved becomes a GET, except for 307 and 308.
    if (hop.kind == HopKind::Redirect && hop.status != 307 && hop.status != 308 && !bodiless) decision.method = "GET";
    return decision;
}

}  // namespace qse
