#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "common/DiagnosticLog.h"
#include "common/ErrorReport.h"
#include "common/JsonText.h"
#include "common/Network.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/TextUtil.h"
#include "host/AccessParameter.h"
#include "host/Foreground.h"
#include "host/HostApp.h"
#include "host/NativeMessaging.h"
#include "pkcs11/TokenLogin.h"
#include "platform/Process.h"
#include "platform/StdoutDiversion.h"
#include "tasks/TaskProcessor.h"
#include "tasks/TaskTable.h"
#include "xml/XmlDocument.h"

namespace qse {

namespace {

// Reply to a request document that cannot be read at all.
constexpr const char* kInvalidRequestText = "invalid request";

std::string JsonText(const std::string& text) {
    return JsonEscaped(text, JsonShortControls::Escape);
}

// The browser fetches the package itself and sends it back with this stock.
std::string PackageDownloadObject(const std::string& taskUrl, const std::string& taskId) {
    return "{\"type\": \"package-download\", \"action\": \"task\", \"package-url\": \"" + JsonText(taskUrl) +
           "\", \"stock\": \"<stock><task-url>" + JsonText(XmlEscape(taskUrl, false)) + "</task-url><taskid>" +
           JsonText(XmlEscape(taskId, false)) + "</taskid></stock>\"}";
}

// The bracket around every task run of the native-messaging channel.
template <typename Run>
void InExecutionBracket(Run&& run) {
    AttachToForeground();
    {
        platform::StdoutDiversion diversion;
        // A token the user logs in to stays logged in for the run, and its
        // module is let go inside the bracket, where what it prints is dropped.
        TokenLoginKeeper logins;
        run();
    }
    RestoreForeground();
}

std::string Text(XmlDocument& doc, const char* name, bool& present) {
    XmlNode node = doc.selectNode(std::string("//") + name);
    present = static_cast<bool>(node);
    return present ? node.nodeText() : std::string();
}

}  // namespace

bool CHostApp::LoadRequest(const std::string& text) {
    packageData_ = {};
    requestDocument_ = XmlDocument::createTaskDocument();
    return requestDocument_->loadTerminatedText(text.c_str(), text.size());
}

bool CHostApp::LoadKeptRequest(const std::shared_ptr<std::string>& text, std::size_t offset) {
    packageData_ = {};
    requestDocument_ = XmlDocument::createTaskDocument();
    return requestDocument_->loadKeptText(text->data() + offset, text->size() - offset, text);
}

bool CHostApp::ParseRequest() {
    request_.kind = TaskKind::Unknown;
    request_.taskUrl.clear();
    request_.taskId.clear();
    if (!requestDocument_) return false;
    XmlDocument& doc = *requestDocument_;
    XmlNode root = doc.documentElement();
    if (!root) return false;
    std::string rootName = root.baseName();
    bool present = false;
    auto copy = [&](const char* name, std::string& field) {
        std::string value = Text(doc, name, present);
        if (present) field = std::move(value);
        return present;
    };

    if (rootName == "request") {
        copy("lng", request_.lang);
        copy("debug", request_.debug);
        copy("task", request_.taskUrl);
        return !request_.taskUrl.empty();
    }
    if (rootName != "task") return false;

    if (auto type = root.attributeText("type")) request_.kind = taskNameToKind(*type);
    XmlNode packageNode = doc.selectNode("//package-data");
    bool hasPackageData = static_cast<bool>(packageNode);
    if (hasPackageData) packageData_ = packageNode.textView(packageDataStorage_);
    if (doc.selectNode("//stock")) {
        copy("task-url", request_.taskUrl);
        copy("taskid", request_.taskId);
    }
    bool hasPackageUrl = static_cast<bool>(doc.selectNode("//package-url"));
    if (!hasPackageUrl && !hasPackageData) return false;

    std::string value = Text(doc, "usexhr", present);
    if (present && !value.empty()) request_.useXhr = EqualsIgnoreCase(value, "true");
    copy("form", request_.form);
    copy("useragent", request_.userAgent);
    copy("version", request_.version);
    copy("lang", request_.lang);
    if (!request_.lang.empty()) {
        Log(LogBox::None, nullptr, "Set language: %s", request_.lang.c_str());
        SetLanguage(request_.lang);
    }
    value = Text(doc, "debug", present);
    if (present && !value.empty()) SetDebug(EqualsIgnoreCase(value, "true"));

    if (!hasPackageUrl || hasPackageData) return true;
    return BuildTaskFromAccessParameter();
}

bool CHostApp::BuildTaskFromAccessParameter() {
    XmlDocument& doc = *requestDocument_;
    bool hasFas = false, hasCrid = false;
    std::string fas = Text(doc, "fas", hasFas);
    std::string crid = Text(doc, "crid", hasCrid);
    if (!hasFas || !hasCrid || crid.empty()) return false;

    auto scheme = ConfiguredAccessParameterScheme();
    if (!scheme) {
        Log(LogBox::None, nullptr, "Access parameter cannot be decrypted: no passphrase is configured");
        return false;
    }
    std::string ciphertext = coder_.Decode(crid);
    int error = 0;
    auto plaintext = ciphertext.empty() ? std::nullopt : DecryptAccessParameter(ciphertext, *scheme, 0, &error);
    if (!plaintext) {
        Log(LogBox::None, nullptr, "Access parameter cannot be decrypted (%d)", error);
        return false;
    }
    request_.taskId = coder_.Encode(*plaintext);
    OPENSSL_cleanse(plaintext->data(), plaintext->size());
    request_.taskUrl = fas + "?task=" + request_.taskId;
    bool hasAcc = false;
    std::string acc = Text(doc, "acc", hasAcc);
    if (hasAcc) request_.taskUrl += "&acc=" + ReplaceAll(acc, "=", "%3d");

    std::size_t scheme_end = request_.taskUrl.find("://");
    std::size_t slash = request_.taskUrl.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    request_.serverOrigin = slash == std::string::npos ? request_.taskUrl : request_.taskUrl.substr(0, slash);
    request_.appBaseUrl = request_.taskUrl;
    for (int step = 0; step < 2; ++step) {
        std::size_t last = request_.appBaseUrl.rfind('/');
        if (last != std::string::npos) request_.appBaseUrl.erase(last);
    }
    return true;
}

void CHostApp::RunTaskRequest(std::string message, std::size_t valueOffset, const std::string& tabId) {
    try {
        RunTaskRequestUnguarded(message, valueOffset, tabId);
    } catch (const std::exception&) {
        ReportError(CurrentError());
    }
}

void CHostApp::RunTaskRequestUnguarded(std::string& message, std::size_t valueOffset, const std::string& tabId) {
    // The request document keeps the text and reads its long texts (the
    // package) in place there.
    auto text = std::make_shared<std::string>(std::move(message));
    bool loaded = LoadKeptRequest(text, valueOffset);
    std::string rootName = loaded ? requestDocument_->documentElement().baseName() : std::string();
    if (!loaded || (rootName != "request" && rootName != "task")) {
        requestDocument_.reset();
        // A text with a NUL byte never loads, so each one is a '<' that the
        // document wrote over after a run it lent.
        std::replace(text->begin() + static_cast<std::ptrdiff_t>(valueOffset), text->end(), '\0', '<');
        Log(LogBox::None, nullptr, "Request document not readable: %s",
            RedactDocument(std::string_view(*text).substr(valueOffset), kLogTextBytes).c_str());
        WriteReply(request_.taskId, "error", kInvalidRequestText, tabId);
        return;
    }
    ParseRequest();
    // Each buffer goes as soon as the next one holds what is needed of it:
    // the document and the request text it keeps once the package is
    // decoded from its text. A package read where it lies in the request
    // text is decoded in place, to the start of that text's buffer, which
    // nothing reads any more: the text becomes the package, and the pages of
    // its unused rest go back to the system.
    const bool hasPackage = !packageData_.empty();
    const bool inText = hasPackage && packageData_.data() >= text->data() &&
                        packageData_.data() + packageData_.size() <= text->data() + text->size();
    std::string package;
    std::size_t decoded = 0;
    if (inText)
        decoded = Base64Coder::DecodeInto(packageData_, text->data());
    else if (hasPackage)
        package = coder_.Decode(packageData_);
    packageData_ = {};
    std::string().swap(packageDataStorage_);
    requestDocument_.reset();
    if (inText) {
        text->resize(decoded);
        platform::ReleaseUnusedPages(text->data() + decoded + 1, text->capacity() - decoded);
        package = text.use_count() == 1 ? std::move(*text) : *text;
    }
    text.reset();
    request_.tabId = tabId;
    const TaskRequest& request = request_;
    Log(LogBox::None, nullptr, "Task: %s", RedactUrl(request.taskUrl).c_str());
    if (!request.lang.empty()) {
        Log(LogBox::None, nullptr, "Set language: %s", request.lang.c_str());
        SetLanguage(request.lang);
    }
    if (!request.debug.empty()) SetDebug(EqualsIgnoreCase(request.debug, "true"));

    TaskProcessor& processor = *taskProcessor_;
    static const DownloadOptions kOptions{false, true, false};
    if (hasPackage) {
        const bool send = request.kind == TaskKind::Send;
        TaskRunResult run;
        InExecutionBracket([&] {
            // For a request that says it carries a send task, the network
            // module loads beside the package's verification. The word is the
            // page's, not the package's: it decides nothing but what loads
            // early. Started inside the bracket, after the bracket's own
            // thread: a thread started while a module loads waits for the load.
            std::jthread networkAhead = send ? platform::StartAhead(LoadNetworkModule) : std::jthread();
            run = processor.RunTaskPackage(std::move(package));
        });
        WriteReply(request.taskId, "task", run.result, request.tabId);
    } else if (!request.taskUrl.empty() && request.useXhr) {
        WriteReply(request.taskId, "xhr", PackageDownloadObject(request.taskUrl, request.taskId), request.tabId);
    } else if (!request.taskUrl.empty() && request.kind != TaskKind::CheckApp) {
        TaskRunResult run;
        InExecutionBracket([&] { run = processor.DownloadTask(request.taskUrl, kOptions); });
        WriteReply(request.taskId, "task", run.result, request.tabId);
    } else if (!request.taskUrl.empty()) {
        WriteReply(request.taskId, "task", "", request.tabId);
        InExecutionBracket([&] { processor.DownloadTask(request.taskUrl, kOptions); });
    }
}

}  // namespace qse
