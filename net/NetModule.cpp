// The network module's entry: the transfers behind the core's network facade.
#include "common/ModuleInterface.h"
#include "common/NetStatus.h"
#include "common/Network.h"
#include "common/TextUtil.h"
#include "net/CurlShare.h"
#include "net/IntConn.h"

namespace qse::net {
namespace {

int Download(const std::string& url, NetResponse& response, unsigned options, NetLogin* login,
             const NetPolicy* policy) {
    IntConn conn;
    conn.setLogin(login);
    if (policy) conn.setPolicy(*policy);
    if (!conn.Connect(url, {}, {}, options, nullptr)) {
        ReportStatus(NetStatus::ConnectingFailed, {});
        return 2;
    }
    SendOutcome outcome = conn.ReadResponse(response);
    conn.setOutcome(outcome);
    if (outcome == SendOutcome::Ok) {
        ReportStatus(NetStatus::DownloadOk, {});
        return 0;
    }
    ReportStatus(NetStatus::DownloadingFailed, {});
    ReportStatus(NetStatus::DownloadError, {});
    return 2;
}

SendOutcome Send(const NetSendRequest& request, NetResponse& response) {
    // The callback outlives the connections, whose last reports it receives.
    NetCallback callback = request.callback ? request.callback : StandardNetCallback();
    auto report = [&](int code, std::string text = {}) { callback(code, text); };
    NetLogin* login = request.login;
    std::string url = request.url;
    SendOutcome outcome = SendOutcome::Failed;
    // One pass a connection; a login sequence asks for further passes.
    for (;;) {
        IntConn conn;
        conn.setLogin(login);
        conn.setPolicy(request.policy);
        // Offer the URL to the callback for cookie data; none of ours answers it.
        std::string offered = url;
        callback(NetStatus::AddCookie, offered);
        if (offered.empty() || offered == url) report(NetStatus::DebugInfo, "AppAccPar neni k dispozici");

        bool manual = login && login->manualRedirects();
        if (!conn.Connect(url, request.user, request.password.view(), request.options, &callback)) {
            report(NetStatus::ConnectingFailed);
            report(NetStatus::SendingFailed);
            outcome = SendOutcome::Failed;
        } else {
            // A pass that only logs in carries no body.
            outcome = conn.OpenAndSend(manual ? std::string_view() : request.body, request.extraHeaders);
            if (outcome != SendOutcome::Ok) {
                report(NetStatus::SendingFailed);
            } else {
                outcome = conn.ReadResponse(response);
            }
        }
        conn.setOutcome(outcome);
        if (outcome != SendOutcome::Ok || !manual) break;
        std::string passUrl = url;
        NetLogin::PassEnd next = login->passEnded(url);
        if (next == NetLogin::PassEnd::Finished) break;
        if (next == NetLogin::PassEnd::Failed) {
            outcome = SendOutcome::Failed;
            break;
        }
        // The next pass is a hop like any redirect: the policy decides it
        // before it connects, and a pass that carries the body stays on the
        // origin of the pass before it.
        HopFacts hop;
        hop.kind = HopKind::LoginPass;
        hop.from = IntConn::OriginOf(passUrl);
        hop.to = IntConn::TargetOrigin(url);
        hop.method = IntConn::VerbOf(request.options);
        hop.status = 302;
        hop.carriesBody =
            !login->manualRedirects() && !EqualsIgnoreCase(hop.method, "GET") && !EqualsIgnoreCase(hop.method, "HEAD");
        if (HopDecision decision = DecideHop(hop, request.policy); !decision.follow) {
            conn.refuseHop("Login pass", hop.to, decision.refusal);
            outcome = SendOutcome::ServerError;
            conn.setOutcome(outcome);
            break;
        }
    }
    report(outcome == SendOutcome::Ok ? NetStatus::SendOk : NetStatus::SendError);
    return outcome;
}

// Splits at the first equals sign, so "a=b=c" stores the name "a" with the value "b=c". Text
// without one is refused.
bool SetCookie(const std::string& url, const std::string& cookie) {
    std::size_t equals = cookie.find('=');
    if (equals == std::string::npos) return false;
    std::string_view text(cookie);
    return StoreCookie(url, Trimmed(text.substr(0, equals)), Trimmed(text.substr(equals + 1)));
}

// Leaves origin untouched when the URL does not parse.
bool Origin(const std::string& url, UrlOrigin& origin) {
    std::optional<UrlOrigin> parsed = IntConn::OriginOf(url);
    if (!parsed) return false;
    origin = std::move(*parsed);
    return true;
}

// Filled by position, so the order must match the members of NetModuleApi. Static storage keeps
// the pointer returned by the entry function valid while the module is loaded.
const NetModuleApi kApi{{kModuleInterfaceVersion}, Download, Send, SetCookie, Origin};

}  // namespace
}  // namespace qse::net

QSE_MODULE_ENTRY const qse::ModuleTable* qse_module_entry(int version, const qse::HostServices* host) {
    // A host that is not accepted gets null instead of a table.
    if (!qse::AcceptHost(version, host)) return nullptr;
    return &qse::net::kApi.header;
}
