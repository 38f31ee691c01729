#include "host/HostApp.h"

#include <cstring>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "host/Channel.h"
#include "platform/StdoutDiversion.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"

namespace qse {

CHostApp::CHostApp(bool logStart) : started_(std::chrono::steady_clock::now()) {
    if (logStart) LogHostStarting();
    taskProcessor_ = std::make_unique<TaskProcessor>();
    if (logStart) LogHostInitialized(started_);
}

CHostApp::~CHostApp() = default;

void CHostApp::RunNativeMessaging() {
    ServeNativeMessage([this](std::string message, std::size_t valueOffset,
                              const std::string& tabId) { RunTaskRequest(std::move(message), valueOffset, tabId); },
                       [] { XmlDocument::loadLibrary(); });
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
    GetDialogs().about(FormatResString(StringId::AboutCaption, {name}), name + " " + GetProductVersion(),
                       FormatResString(StringId::AboutText, {name}));
}

}  // namespace

int RunHost(int argc, char** argv) {
    PrepareHostProcess();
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
