#include "tasks/SendTask.h"

#include <algorithm>
#include <optional>

#include "common/Base64Coder.h"
#include "common/DiagnosticLog.h"
#include "common/NetStatus.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "common/TaskServers.h"
#include "common/TextUtil.h"
#include "tasks/ServerLogin.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

// The production and test hosts of the data-box web services; the
// pre-production and development hosts are not public, so a site that uses
// them lists them in the setting.
const char* const kDefaultDataBoxHosts[] = {"ws1.mojedatovaschranka.cz", "ws1.czebox.cz"};

// One character outside printable ASCII, as user name and password.
constexpr const char* kPlaceholder = "\xC2\xA0";

// The send task's text when the task does not say what to send.
constexpr int kIncompleteSendText = StringId::IncompleteSendTask;
// The login failed at the server (the host inserted), or without a text of its own.
constexpr int kLoginFailedText = StringId::LoginFailed;
constexpr int kAuthenticationFailedText = StringId::AuthenticationFailed;

// The host of the comparison with the data-box hosts: the text after the
// first "://" up to the first "/", port and letter case as written.
std::string HostPart(const std::string& url) {
    std::size_t scheme = url.find("://");
    std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t slash = url.find('/', start);
    return url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
}

[[noreturn]] void ThrowIncomplete() {
    throw CSignException(ErrorKind::Unknown, LoadResStringOrMissing(kIncompleteSendText));
}

// The login type stands for the send only: whatever ends it, later
// transfers (the SOAP posts) see "unknown" again.
class LoginTypeScope {
public:
    explicit LoginTypeScope(const std::string& type) { SetCurrentLoginType(type); }
    ~LoginTypeScope() { SetCurrentLoginType("unknown"); }
    LoginTypeScope(const LoginTypeScope&) = delete;
    LoginTypeScope& operator=(const LoginTypeScope&) = delete;
};

}  // namespace

std::vector<std::string> DataBoxHosts() {
    std::optional<std::string> setting = ReadPlatformSetting("DataBoxHosts");
    if (!setting) return {std::begin(kDefaultDataBoxHosts), std::end(kDefaultDataBoxHosts)};
    return ListItems(*setting, ';');
}

TaskStatus SendTask::execute(TaskRun& run) {
    // A task that does not say where and what to send fails; it must not
    // leave an earlier task's outcome standing.
    XmlNode send = run.document.selectNode("//send");
    if (!send) ThrowIncomplete();
    std::optional<std::string> url = send.attributeText("url");
    if (!url) ThrowIncomplete();
    Log(LogBox::None, nullptr, "URL: %s", RedactUrl(*url).c_str());
    const std::string host = HostPart(*url);
    std::optional<std::string> extraHeaders = send.attributeText("headers");
    if (!extraHeaders) ThrowIncomplete();
    Log(LogBox::None, nullptr, "Headers: %s", RedactHeaders(*extraHeaders).c_str());
    std::string method = send.attributeText("method").value_or(std::string());
    if (method.empty()) method = "POST";
    Log(LogBox::None, nullptr, "HTTP Method: %s", method.c_str());
    std::string loginType = send.attributeText("loginType").value_or(std::string());
    if (loginType.empty()) loginType = "basic";
    Log(LogBox::None, nullptr, "Login type: %s", loginType.c_str());
    // Decoded where the text lies when it can be (it can be megabytes).
    DecodedBytes data;
    if (!DecodeNodeText(send, data)) ThrowIncomplete();

    // Content that no signature vouches for sends only to its run's server.
    if (!run.contentVerified) {
        std::optional<UrlOrigin> origin = NetUrlOrigin(*url);
        if (run.runOrigin.empty() || !origin || origin->text() != run.runOrigin) {
            Log(LogBox::None, nullptr, "Send of unverified content to %s refused: not the origin of the run (%s)",
                origin ? origin->text().c_str() : "(unreadable address)",
                run.runOrigin.empty() ? "none" : run.runOrigin.c_str());
            return TaskStatus::Failed;
        }
    }

    NetSendRequest request;
    request.url = *url;
    request.body = data.view();
    request.extraHeaders = *extraHeaders;
    // Only the exact text sends a GET.
    request.options = method == "GET" ? kOptionsGet : kOptionsPost;
    // Every redirect and login pass is held to the same bound as the send itself.
    request.policy = ContentPolicy(run.contentVerified, run.runOrigin, false);
    if (run.memory.dataBoxFirstSend) {
        std::vector<std::string> hosts = DataBoxHosts();
        if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) {
            request.user = kPlaceholder;
            request.password.assign(kPlaceholder);
        }
    }

    NetResponse response;
    response.wantHeaders = response.wantStatus = response.wantContentType = true;
    SendOutcome outcome;
    {
        LoginTypeScope scope(loginType);
        request.callback = StandardNetCallback();
        ServerLogin login(&run.memory.certChoices, request.callback);
        request.login = &login;
        outcome = NetSend(request, response);
    }
    request.body = {};
    data = DecodedBytes{};

    if (outcome != SendOutcome::Cancelled) run.memory.dataBoxFirstSend = false;
    switch (outcome) {
        case SendOutcome::Ok: break;
        case SendOutcome::Cancelled: return TaskStatus::Cancelled;
        case SendOutcome::Failed: return TaskStatus::Failed;
        case SendOutcome::ServerError: {
            std::string text = FormatResString(kLoginFailedText, {host});
            if (text.empty()) text = LoadResStringOrMissing(kAuthenticationFailedText);
            throw CSignException(ErrorKind::AuthenticationFailed, text, true);
        }
    }
    statusCode = std::move(response.statusCode);
    headers = std::move(response.headers);
    body = Base64Encode(response.body);
    return TaskStatus::Ok;
}

void SendTask::writeResult(ResultForm& form) const {
    XmlNode node = form.target("sendresult");
    node.setAttribute("result", "ok");
    node.setAttribute("retcode", statusCode);
    node.setAttribute("headers", headers);
    node.setNodeText(body);
}

std::unique_ptr<Task> MakeSendTask() {
    return std::make_unique<SendTask>();
}

}  // namespace qse
