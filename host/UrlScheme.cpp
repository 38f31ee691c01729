#include "host/UrlScheme.h"

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/ErrorReport.h"
#include "common/Network.h"
#include "common/ProductInfo.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/TaskServers.h"
#include "common/TextUtil.h"
#include "host/Foreground.h"
#include "host/HostApp.h"
#include "pkcs11/TokenLogin.h"
#include "platform/Process.h"
#include "tasks/SoapResponse.h"
#include "tasks/TaskProcessor.h"

namespace qse {

namespace {

// Inserts go into attribute values: keep the document well-formed.
std::string XmlAttributeText(const std::string& text) {
    return XmlEscape(text, true);
}

// Answer for a product that is too old: product 5.2 with 6.0 required gives errorinfo "upgrade
// from 5.2 to 6.0 required". The required version comes from the request, and a bare quote in it
// would end the attribute early, hence the escaping.
std::string UpgradeDocument(const std::string& product, const std::string& required) {
    return FormatText("<appresponse result = \"error\" errorinfo = \"upgrade from %1 to %2 required\"></appresponse>",
                      {XmlAttributeText(product), XmlAttributeText(required)});
}

std::string InvalidVersionDocument(const std::string& required) {
    return FormatText("<appresponse result = \"error\" errorinfo = \"invalid required version %1\"></appresponse>",
                      {XmlAttributeText(required)});
}

// Reads the digits at the start and ignores what follows, so "12b" gives 12; without a digit the
// result is 0 and hasDigits is false. Reading stops once value has reached 100000000, so it never
// exceeds 999999999 and the cast to int cannot overflow: "1234567890" gives 123456789.
int LeadingNumber(const std::string& text, bool& hasDigits) {
    long long value = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000)
        value = value * 10 + (text[i++] - '0');
    hasDigits = i > 0;
    return static_cast<int>(value);
}

// Kind 1 gets the text that names the task; for other kinds the text names the required version.
// An address that cannot be opened is only logged, and the answer is still logged as "yes".
void PromptUpgrade(const TaskRequest& request, const TaskProcessor& processor, int taskType) {
    std::string name = GetProductName();
    std::string title = FormatResString(
        StringId::ProductCaption,
        {name, BuildBitsText(), GetProductVersion(), LoadResStringOrMissing(StringId::ApplicationUpdate)});
    std::string text = taskType == 1 ? FormatResString(StringId::FunctionNotInVersion, {processor.reply().taskName})
                                     : FormatResString(StringId::LaterVersionRequired, {name, request.version});
    text += "\n\n" + LoadResStringOrMissing(StringId::DownloadInstallation);
    bool yes = GetDialogs().messageBox(BoxIcon::Warning, BoxButtons::YesNo, title, text) == BoxAnswer::Yes;
    if (yes && !platform::OpenUrl(request.appBaseUrl + "/page/apps/Quiravel_Signing_Extension.exe"))
        Log(LogBox::None, nullptr, "Installation package address not opened: %s",
            RedactUrl(request.appBaseUrl).c_str());
    const char* answer = yes ? "yes" : "cancel";
    if (taskType == 1)
        Log(LogBox::None, nullptr, "Request \"%s\" not supported. Do you want to upgrade? %s",
            processor.reply().taskName.c_str(), answer);
    else
        Log(LogBox::None, nullptr, "Server requires %s %s. Do you want to upgrade? %s", name.c_str(),
            request.version.c_str(), answer);
}

}  // namespace

std::string DecodeSchemeUrl(const std::string& argument) {
    if (argument.compare(0, 11, "quiravel://") != 0) return {};
    std::string text = argument.substr(11);
    // Only these three upper-case escapes are undone, the ones for the Base64 characters that are
    // not letters or digits. Another escape, "%2b" included, stays in the text.
    text = ReplaceAll(text, "%2B", "+");
    text = ReplaceAll(text, "%2F", "/");
    text = ReplaceAll(text, "%3D", "=");
    if (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool CheckRequiredVersion(const std::string& requiredVersion, const std::string& product, std::string* errorDocument) {
    if (requiredVersion.empty()) return true;
    try {
        // The added dot closes the last component, so the loop finds each component's end the same
        // way.
        std::string required = requiredVersion + ".";
        std::string current = product + ".";
        std::size_t rs = 0, cs = 0;
        for (int i = 0; i < 3; ++i) {
            // The first component ends at the first dot from its second character on.
            std::size_t re = required.find('.', i == 0 ? 1 : rs);
            std::size_t ce = current.find('.', i == 0 ? 1 : cs);
            // A text with no further component ends the check as satisfied: 5.2 accepts 5.2.7,
            // because "5.2." has no third dot.
            if (re == std::string::npos || ce == std::string::npos) return true;
            std::string rt = required.substr(rs, re - rs), ct = current.substr(cs, ce - cs);
            bool rDigits = false, cDigits = false;
            int r = LeadingNumber(rt, rDigits), c = LeadingNumber(ct, cDigits);
            // Looked at only when the comparison gets this far: against product 5.2, "5.x" is
            // invalid, while "4.x" has already passed on its first component.
            if (rt != "0" && !rDigits) {
                if (errorDocument) *errorDocument = InvalidVersionDocument(requiredVersion);
                return false;
            }
            // The first component that differs decides, compared as numbers: 5.2 is satisfied by
            // 5.10, since 2 < 10. When the product is lower, errorDocument stays untouched, which
            // tells the caller "too old" from "invalid".
            if (r < c) return true;
            if (c < r) return false;
            rs = re + 1;
            cs = ce + 1;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Reads argv[1] without looking at argc, so the caller must have made sure that the argument is
// there.
int CHostApp::RunUrlScheme(int, char** argv) {
    std::string argument = argv[1];
    // The argument carries access parameters: only its size goes to the log.
    Log(LogBox::None, nullptr, "Custom URL Schema: quiravel://[%u characters]",
        static_cast<unsigned>(argument.size() > 11 ? argument.size() - 11 : 0));
    AttachToForeground();
    TaskProcessor& processor = *taskProcessor_;
    // The user logs in to a token once for all the tasks of the run.
    TokenLoginKeeper logins;
    try {
        std::string text = DecodeSchemeUrl(argument);
        if (text.empty()) return 0;
        std::string requestText = coder_.Decode(text);
        // The redacted copy is built only while the log is active.
        if (LogActive()) Log(LogBox::None, nullptr, "CUS: %s", RedactDocument(requestText, kLogTextBytes).c_str());
        // An unreadable document goes to the error report in the handler below, whereas a readable
        // one that names no task ends the run quietly.
        if (!LoadRequest(requestText)) throw CSignException(ErrorKind::InvalidUrlSchemeXml, {}, true);
        if (!ParseRequest()) return 0;
        const TaskRequest& request = request_;
        const std::string& serverOrigin = request.serverOrigin;

        // The server origin comes from the page that opened the link.
        std::string runOrigin;
        // Checked before anything is downloaded. The origin is empty unless the request was built
        // from an access parameter.
        if (!serverOrigin.empty()) {
            if (!TaskServerAllowed(serverOrigin, "server origin")) {
                RestoreForeground();
                return 0;
            }
            if (auto origin = NetUrlOrigin(serverOrigin)) runOrigin = origin->text();
        }

        std::string errorDocument;
        const bool versionOk = CheckRequiredVersion(request.version, GetProductVersion(), &errorDocument);
        // Set before the download, which takes place even when the version does not fit: the kind
        // and name it leaves in processor.reply() choose the prompt below.
        processor.setTasksEnabled(versionOk);
        static const DownloadOptions kFirst{false, true, true};
        TaskRunResult first = processor.DownloadTask(request.taskUrl, kFirst, runOrigin);
        int type = static_cast<int>(processor.reply().kind);
        const bool firstVerified = first.verified;
        // Without a server origin of its own, the run's origin is where its
        // verified first task posts to.
        if (firstVerified && runOrigin.empty())
            if (auto origin = NetUrlOrigin(soapPostUrl(processor.reply(), serverOrigin))) runOrigin = origin->text();
        // The results of the run go where its first task's provenance allows.
        const TaskProvenance posting{.verified = firstVerified, .runOrigin = runOrigin};
        // Stays empty without a fitting version or a result, and then no follow-up task runs.
        std::string reply = versionOk && !first.result.empty()
                                ? postSoapResponse(processor.reply(), posting, serverOrigin, first.result)
                                : std::string();

        if (!versionOk || type == 1) {
            // Kinds 0 and 1 get the prompt but no document is posted for them. For the others
            // errorDocument is filled only when the requirement was invalid; otherwise the upgrade
            // text is posted.
            if (type != 0 && type != 1) {
                const std::string& document =
                    errorDocument.empty() ? UpgradeDocument(GetProductVersion(), request.version) : errorDocument;
                postSoapResponse(processor.reply(), posting, serverOrigin, document);
            }
            PromptUpgrade(request, processor, type);
            RestoreForeground();
            return 0;
        }

        // A server's answers are tasks that nothing vouches for: they run only
        // in a chain that a verified package began, so that a page cannot
        // start one of its own from a server it controls.
        if (!firstVerified) {
            if (!reply.empty() && classifyServerReply(reply) == ReplyKind::NextTask)
                Log(LogBox::None, nullptr, "Follow-up tasks not run: the first task was not verified");
            RestoreForeground();
            return 0;
        }

        // Here DownloadTask gets the text of the server's answer instead of an address; the first
        // flag is what differs from kFirst.
        static const DownloadOptions kFollowUp{true, true, true};
        int followUps = 0;
        while (!reply.empty()) {
            // The server's answer: a task document, which may carry logins.
            if (LogActive()) Log(LogBox::None, nullptr, "Task: %s", RedactDocument(reply, kLogTextBytes).c_str());
            if (classifyServerReply(reply) != ReplyKind::NextTask) break;
            // Counted before the run: with a limit of 100, the 101st task is logged as stopped and
            // not run.
            if (++followUps > kMaxFollowUpTasks) {
                Log(LogBox::None, nullptr, "Follow-up tasks stopped after %d tasks", kMaxFollowUpTasks);
                break;
            }
            TaskRunResult next = processor.DownloadTask(reply, kFollowUp, runOrigin);
            // Each result is posted with its own task's verified flag, not the first task's; only
            // runOrigin is carried along.
            reply = postSoapResponse(processor.reply(), {.verified = next.verified, .runOrigin = runOrigin},
                                     serverOrigin, next.result);
        }
    } catch (const std::exception&) {
        // An error ends the chain, but the exit code is still 0.
        ReportError(CurrentError());
    }
    RestoreForeground();
    return 0;
}

}  // namespace qse
