#include "host/HostApp.h"

#include <malloc.h>
#include <unistd.h>

#include <cstring>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "host/NativeMessaging.h"
#include "platform/StdoutDiversion.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"

namespace qse {

CHostApp::CHostApp() : started_(std::chrono::steady_clock::now()) {
    std::string name = GetProductName();
    std::string productVersion = GetProductVersion();
    Log(LogBox::None, nullptr, "%s", FormatResString(103, {name, BuildBitsText(), productVersion}).c_str());
    taskProcessor_ = std::make_unique<TaskProcessor>();
    taskId_.clear();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    Log(LogBox::None, nullptr, "Initialization (ms): %d", static_cast<int>(elapsed.count()));
}

CHostApp::~CHostApp() = default;

void CHostApp::RunNativeMessaging() {
    std::string message;
    std::uint32_t announced = 0;
    switch (ReadMessage(STDIN_FILENO, message, announced)) {
        case ReadResult::Ok: break;
        case ReadResult::EndOfInput:
            Log(LogBox::None, nullptr, "Native messaging: input ended before the message length");
            return;
        case ReadResult::TooLong:
            Log(LogBox::None, nullptr, "Native messaging: message of %u bytes refused (limit %u)", announced,
                kMaxIncomingMessage);
            return;
        case ReadResult::Truncated:
            Log(LogBox::None, nullptr, "Native messaging: input ended after %u of %u message bytes",
                static_cast<unsigned>(message.size()), announced);
            return;
    }

    std::string tabId = JsonStringValue(message, "\"tabid\":\"");
    switch (ClassifyMessageInPlace(message)) {
        case MessageKind::WrongFormat: WriteReply(taskId_, "error", "wrong message format", tabId); break;
        case MessageKind::Unrecognised: WriteReply(taskId_, "error", "unknown request", tabId); break;
        case MessageKind::Stop: WriteReply(taskId_, "stop", "exiting...", tabId); break;
        case MessageKind::AppVersion: WriteReply(taskId_, "app-version", GetApplicationVersion(), tabId); break;
        case MessageKind::LogFile:
            WriteReply(taskId_, "logfile", "Log File: " + CGlobals::instance().description(), tabId);
            break;
        case MessageKind::Task:
            // The message is the request value now; a request may be megabytes.
            RunTaskRequest(std::move(message), tabId);
            break;
    }
}

namespace {

void RunAbout(int argc, char** argv) {
    if (argc > 2) {
        std::string language = argv[2];
        if (language == "cs" || language == "sk" || language == "en") {
            Log(LogBox::None, nullptr, "Set language: %s", language.c_str());
            SetLanguage(language);
        }
    }
    std::string name = GetProductName();
    GetDialogs().about(FormatResString(187, {name}), name + " " + GetProductVersion(), FormatResString(188, {name}));
}

}  // namespace

int RunHost(int argc, char** argv) {
    // Large payloads are copied a few times on their way through; keep freed
    // blocks for reuse instead of returning them to the system and faulting
    // fresh pages in again.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // A browser that has gone away must not change the exit code.
    platform::IgnoreBrokenPipes();
    // A console program started with arguments leaves its console; here the
    // terminal simply stays as it is.
    if (argc > 1 && std::strcmp(argv[1], "about") == 0) {
        RunAbout(argc, argv);
        return 0;
    }
    // The application object lives until the process ends.
    static std::unique_ptr<CHostApp> app;
    app = std::make_unique<CHostApp>();
    if (argc > 1 && std::strncmp(argv[1], "quiravel://", 11) == 0) {
        app->RunUrlScheme(argc, argv);
        return 0;
    }
    app->RunNativeMessaging();
    // The last frame is written: nothing may follow it on the channel, not
    // even what a token module prints while it is unloaded at exit.
    platform::DiscardStandardOutput();
    return 0;
}

}  // namespace qse
