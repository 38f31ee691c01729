#include "host/Channel.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>

#include "common/DiagnosticLog.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "host/NativeMessaging.h"
#include "platform/StdoutDiversion.h"

namespace qse {

void PrepareHostProcess() {
    // Large payloads are copied a few times on their way through; keep freed
    // blocks for reuse instead of returning them to the system and faulting
    // fresh pages in again.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // A browser that has gone away must not change the exit code.
    platform::IgnoreBrokenPipes();
    // The channel's frames pass as bytes, untranslated.
    platform::UseBinaryStandardStreams();
}

void LogHostStarting() {
    Log(LogBox::None, nullptr, "%s",
        FormatResString(StringId::LogBanner, {GetProductName(), BuildBitsText(), GetProductVersion()}).c_str());
}

void LogHostInitialized(std::chrono::steady_clock::time_point started) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Log(LogBox::None, nullptr, "Initialization (ms): %d", static_cast<int>(elapsed.count()));
}

void ServeNativeMessage(const TaskRequestRunner& runTask, const TaskRequestPreparer& prepare) {
    std::string message;
    std::uint32_t announced = 0;
    switch (ReadMessage(STDIN_FILENO, message, announced, prepare)) {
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

    // No task has run yet: the control replies carry no task id.
    const std::string taskId;
    std::string tabId;
    std::size_t valueOffset = 0;
    switch (ClassifyMessageInPlace(message, &tabId, &valueOffset)) {
        case MessageKind::WrongFormat: WriteReply(taskId, "error", "wrong message format", tabId); break;
        case MessageKind::Unrecognised: WriteReply(taskId, "error", "unknown request", tabId); break;
        case MessageKind::Stop: WriteReply(taskId, "stop", "exiting...", tabId); break;
        case MessageKind::AppVersion: WriteReply(taskId, "app-version", GetApplicationVersion(), tabId); break;
        case MessageKind::LogFile: WriteReply(taskId, "logfile", "Log File: " + LogDescription(), tabId); break;
        case MessageKind::Task:
            // The message is the request value now; a request may be megabytes.
            runTask(std::move(message), valueOffset, tabId);
            break;
    }
}

}  // namespace qse
