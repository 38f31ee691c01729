#include <cstdlib>
#include <optional>
#include <utility>

#include "common/DiagnosticLog.h"
#include "common/ErrorReport.h"
#include "common/FetchUrl.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/Settings.h"
#include "common/TaskServers.h"
#include "tasks/ArrivingPackage.h"
#include "tasks/CertificateLogin.h"
#include "tasks/PackageVerification.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"

namespace qse {

namespace {

// The failure of a run (called inside its catch handler), whatever it was:
// reported with its box, and the failure's result document.
void HandleRunError(TaskProcessor& processor, std::string& result) {
    processor.status = TaskStatus::Failed;
    ReportError(CurrentError());
    result = processor.buildResult().value_or(std::string());
}

template <typename Content>
std::string RunContent(TaskProcessor& processor, Content&& content) {
    std::optional<std::string> result;
    processor.runTask(std::forward<Content>(content), result);
    // Moved out: a result can hold a large attachment.
    return std::move(result).value_or(std::string());
}

}  // namespace

void TaskProcessor::RunTaskPackage(std::string package, std::string& result) {
    contentVerified = lastTaskVerified = false;
    taskOrigin.clear();
    try {
        SignedContent content = VerifySignedTask(std::move(package));
        contentVerified = lastTaskVerified = true;
        result = RunContent(*this, std::move(content));
    } catch (...) {
        // The XML library's failures and everything else end here too.
        HandleRunError(*this, result);
    }
    contentVerified = false;
}

namespace {

// What the download of a task URL gave.
struct FetchedTask {
    std::string body, headers, statusText, contentType;
};

FetchedTask FetchTask(const std::string& url, bool showWaitDialog, ArrivingPackage& arriving) {
    NetResponse response;
    response.observer = &arriving;
    // The task's server may ask for a client certificate; a download keeps no choices.
    CertificateLogin login(nullptr);
    // Its redirects stay among the task servers, as the URL itself does.
    NetPolicy policy = ContentPolicy(true, {}, true);
    FetchUrl(url, response, 113, showWaitDialog, &login, &policy);
    // Before the body can change hands: it is read where it arrived.
    arriving.finish();
    return {std::move(response.body), std::move(response.headers), std::move(response.statusCode),
            std::move(response.contentType)};
}

}  // namespace

void TaskProcessor::DownloadTask(const std::string& input, std::string& result, const DownloadOptions* options) {
    DownloadOptions defaults;
    const DownloadOptions& o = options ? *options : defaults;
    contentVerified = lastTaskVerified = false;
    taskOrigin.clear();
    try {
        appResponseForm = o.appResponseForm;
        // A task URL, or in the URL launch the server's answer with the logins of its task.
        if (LogActive())
            Log(LogBox::None, nullptr, "Url: %s",
                (o.isDocument ? RedactDocument(input, kLogTextBytes) : RedactUrl(input)).c_str());
        if (o.isDocument) {
            // A server's answer in the URL launch: its content is not signed.
            result = RunContent(*this, input);
            return;
        }
        if (!TaskServerAllowed(input, "task download")) {
            status = TaskStatus::Failed;
            result.clear();
            return;
        }
        if (auto origin = NetUrlOrigin(input)) taskOrigin = origin->text();
        // The package is digested as it arrives; it is verified once it is all in.
        ArrivingPackage arriving;
        FetchedTask fetched = FetchTask(input, o.showWaitDialog, arriving);
        if (fetched.statusText == "204") return;
        int statusCode = std::atoi(fetched.statusText.c_str());

        std::uint32_t protocols = 0;
        if (ReadSetting(kInternetSettingsKey, nullptr, &protocols, "SecureProtocols")) {
            Log(LogBox::None, nullptr, "SecureProtocols: 0x%08x", protocols);
        } else {
            protocols = kDefaultSecureProtocols;
        }
        secureProtocols = protocols;

        if (statusCode == 200 && fetched.contentType.compare(0, 24, "application/octet-stream") == 0) {
            SignedContent content = VerifySignedTask(std::move(fetched.body), &arriving);
            contentVerified = lastTaskVerified = true;
            result = RunContent(*this, std::move(content));
            contentVerified = false;
            return;
        }
        status = TaskStatus::Failed;
        if (secureProtocols & 0x800) {
            std::string format = LoadResStringOrMissing(204);
            // Shown and logged: the server's cookies stay out of both.
            std::string text = FormatPrintf(format, {fetched.statusText, RedactHeaders(fetched.headers)});
            Log(LogBox::Error, nullptr, "%s", text.c_str());
        } else {
            std::string text = FormatPrintf(LoadResStringOrMissing(215), {"TLS 1.2", "TLS 1.2"});
            Log(LogBox::Error, nullptr, "%s", text.c_str());
        }
        if (fetched.contentType.compare(0, 21, "application/xhtml+xml") == 0)
            Log(LogBox::None, nullptr, "%s", RedactDocument(fetched.body, kLogTextBytes).c_str());
        result.clear();
    } catch (...) {
        HandleRunError(*this, result);
    }
    contentVerified = false;
}

}  // namespace qse
