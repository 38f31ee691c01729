#include <cstdint>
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

// A run's result text, moved out: a result can hold a large attachment.
std::string ResultText(TaskOutcome outcome) {
    return std::move(outcome.result).value_or(std::string());
}

}  // namespace

std::string TaskProcessor::failedRunResult() {
    status_ = TaskStatus::Failed;
    ReportError(CurrentError());
    return buildResult().value_or(std::string());
}

TaskRunResult TaskProcessor::RunTaskPackage(std::string package) {
    bool verified = false;
    try {
        SignedContent content = VerifySignedTask(std::move(package));
        verified = true;
        return {ResultText(runTask(std::move(content), {.verified = true})), true};
    } catch (...) {
        // The XML library's failures and everything else end here too.
        return {failedRunResult(), verified};
    }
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
    FetchUrl(url, response, StringId::DownloadingRequest, showWaitDialog, &login, &policy);
    // Before the body can change hands: it is read where it arrived.
    arriving.finish();
    return {std::move(response.body), std::move(response.headers), std::move(response.statusCode),
            std::move(response.contentType)};
}

}  // namespace

TaskRunResult TaskProcessor::DownloadTask(const std::string& input, const DownloadOptions& options,
                                          const std::string& runOrigin) {
    bool verified = false;
    try {
        appResponseForm_ = options.appResponseForm;
        // A task URL, or in the URL launch the server's answer with the logins of its task.
        if (LogActive())
            Log(LogBox::None, nullptr, "Url: %s",
                (options.isDocument ? RedactDocument(input, kLogTextBytes) : RedactUrl(input)).c_str());
        if (options.isDocument) {
            // A server's answer in the URL launch: its content is not signed.
            return {ResultText(runTask(input, {.verified = false, .runOrigin = runOrigin})), false};
        }
        if (!TaskServerAllowed(input, "task download")) {
            status_ = TaskStatus::Failed;
            return {};
        }
        std::string taskOrigin;
        if (auto origin = NetUrlOrigin(input)) taskOrigin = origin->text();
        // The package is digested as it arrives; it is verified once it is all in.
        ArrivingPackage arriving;
        FetchedTask fetched = FetchTask(input, options.showWaitDialog, arriving);
        if (fetched.statusText == "204") return {};
        int statusCode = std::atoi(fetched.statusText.c_str());

        std::uint32_t secureProtocols = 0;
        if (ReadSetting(kInternetSettingsKey, nullptr, &secureProtocols, "SecureProtocols")) {
            Log(LogBox::None, nullptr, "SecureProtocols: 0x%08x", secureProtocols);
        } else {
            secureProtocols = kDefaultSecureProtocols;
        }

        if (statusCode == 200 && fetched.contentType.compare(0, 24, "application/octet-stream") == 0) {
            SignedContent content = VerifySignedTask(std::move(fetched.body), &arriving);
            verified = true;
            TaskProvenance provenance{.verified = true, .runOrigin = runOrigin, .taskOrigin = std::move(taskOrigin)};
            return {ResultText(runTask(std::move(content), provenance)), true};
        }
        status_ = TaskStatus::Failed;
        if (secureProtocols & 0x800) {
            std::string format = LoadResStringOrMissing(StringId::ServerCommunicationError);
            // Shown and logged: the server's cookies stay out of both.
            std::string text = FormatPrintf(format, {fetched.statusText, RedactHeaders(fetched.headers)});
            Log(LogBox::Error, nullptr, "%s", text.c_str());
        } else {
            std::string text =
                FormatPrintf(LoadResStringOrMissing(StringId::NoSecureConnection), {"TLS 1.2", "TLS 1.2"});
            Log(LogBox::Error, nullptr, "%s", text.c_str());
        }
        if (fetched.contentType.compare(0, 21, "application/xhtml+xml") == 0)
            Log(LogBox::None, nullptr, "%s", RedactDocument(fetched.body, kLogTextBytes).c_str());
        return {};
    } catch (...) {
        return {failedRunResult(), verified};
    }
}

}  // namespace qse
