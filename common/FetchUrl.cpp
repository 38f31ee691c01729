#include "common/FetchUrl.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/NetLogin.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/TextUtil.h"

namespace qse {
namespace {

constexpr auto kShowAfter = std::chrono::milliseconds(200);
constexpr auto kStep = std::chrono::milliseconds(50);

// What the worker and the waiting thread share during one download.
struct FetchState {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    // A question for the waiting thread, and its answer.
    std::function<bool()> question;
    std::optional<bool> answer;
};

std::mutex gActiveLock;
FetchState* gActive = nullptr;
std::thread::id gWaitingThread;

}  // namespace

void SetAccessCookies(const std::string& url) {
    std::size_t at = url.find("&acc=");
    if (at == std::string::npos) return;
    std::size_t start = at + 5;
    std::size_t end = url.find('&', start + 1);
    std::string value = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    value = ReplaceAll(ReplaceAll(value, "%3d", "="), "%3D", "=");
    value = ReplaceAll(ReplaceAll(value, "%3b+", ";"), "%3B+", ";");
    value = ReplaceAll(ReplaceAll(value, "%3b", ";"), "%3B", ";");
    std::size_t pos = 0;
    for (;;) {
        std::size_t semicolon = value.find(';', pos);
        std::string piece = value.substr(pos, semicolon == std::string::npos ? std::string::npos : semicolon - pos);
        NetSetCookie(url, piece);  // a rejected piece (empty, no name) is left out
        // The cookie's value is an access secret: the log gets its name only
        // (and nothing of a piece that has no name).
        std::size_t equals = piece.find('=');
        Log(LogBox::None, nullptr, "szUrl: %s, set cookie: %s", RedactUrl(url).c_str(),
            equals == std::string::npos ? "[hidden]" : piece.substr(0, equals).c_str());
        if (semicolon == std::string::npos) break;
        pos = semicolon + 1;
    }
}

namespace {

// Runs a question on the thread that waits for the download (the dialogs'
// thread) and gives its answer; off a download, on the calling thread.
bool AskOnWaitingThread(const std::function<bool()>& ask) {
    std::unique_lock active(gActiveLock);
    FetchState* state = gActive;
    if (!state || std::this_thread::get_id() == gWaitingThread) {
        active.unlock();
        return ask();
    }
    active.unlock();
    std::unique_lock lock(state->lock);
    state->question = ask;
    state->answer.reset();
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->answer.has_value(); });
    bool yes = *state->answer;
    state->answer.reset();
    return yes;
}

// A download's login, whose steps (dialogs among them) run on the waiting thread.
class WaitingThreadLogin : public NetLogin {
public:
    explicit WaitingThreadLogin(NetLogin& login) : login_(login) {}

    void beforeRound(NetRound& round) override {
        AskOnWaitingThread([&] {
            login_.beforeRound(round);
            return true;
        });
    }
    bool manualRedirects() const override { return login_.manualRedirects(); }
    bool redirectReceived(NetRound& round) override {
        return AskOnWaitingThread([&] { return login_.redirectReceived(round); });
    }
    void succeeded(NetRound& round) override {
        AskOnWaitingThread([&] {
            login_.succeeded(round);
            return true;
        });
    }
    Answer clientCertificateNeeded(NetRound& round, ClientCertificate& certificate) override {
        return ask([&] { return login_.clientCertificateNeeded(round, certificate); });
    }
    Answer unauthorized(NetRound& round) override {
        return ask([&] { return login_.unauthorized(round); });
    }

private:
    Answer ask(const std::function<Answer()>& step) {
        Answer answer = Answer::NotHandled;
        AskOnWaitingThread([&] {
            answer = step();
            return true;
        });
        return answer;
    }

    NetLogin& login_;
};

}  // namespace

bool OnDialogsThread(const std::function<bool()>& step) {
    return AskOnWaitingThread(step);
}

bool AskCertificateProblem(const std::string& host, const std::string& problem) {
    return AskOnWaitingThread([&] { return GetDialogs().acceptCertificateProblem(host, problem); });
}

std::size_t FetchUrl(const std::string& url, NetResponse& response, int waitTextId, bool showWaitDialog,
                     NetLogin* login, const NetPolicy* policy) {
    Log(LogBox::None, nullptr, "szUrl: %s", RedactUrl(url).c_str());
    SetAccessCookies(url);

    FetchState state;
    std::optional<WaitingThreadLogin> workerLogin;
    if (login) workerLogin.emplace(*login);
    NetResponse result;
    result.wantHeaders = result.wantStatus = result.wantContentType = true;
    result.observer = response.observer;
    {
        std::lock_guard active(gActiveLock);
        gActive = &state;
        gWaitingThread = std::this_thread::get_id();
    }
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                // A transfer that failed (cut short, or over MaxDownloadSize) is a failed
                // download whatever its status said: without its content type it is never
                // taken for a task. Status and headers stay for the error message.
                if (NetDownload(url, result, kOptionsGet, workerLogin ? &*workerLogin : nullptr, policy) != 0) {
                    if (result.observer) result.observer->restart();
                    result.body = std::string();
                    result.contentType.clear();
                }
            } catch (const std::exception& e) {
                Log(LogBox::None, nullptr, "Download failed: %s", e.what());
                if (result.observer) result.observer->restart();
                result = NetResponse{};
            }
            std::lock_guard lock(state.lock);
            state.done = true;
            state.changed.notify_all();
        });
    } catch (const std::system_error& e) {
        Log(LogBox::None, nullptr, "The download worker cannot be started: %s", e.what());
        std::lock_guard active(gActiveLock);
        gActive = nullptr;
        response = NetResponse{};
        return 0;
    }

    // The window is made only when it is to be shown: a quick download, or
    // one without a window, never loads the dialogs.
    std::unique_ptr<WaitIndicator> wait;
    auto started = std::chrono::steady_clock::now();
    bool shown = false;
    int position = 0;
    std::unique_lock lock(state.lock);
    for (;;) {
        if (showWaitDialog && !shown && std::chrono::steady_clock::now() - started > kShowAfter) {
            wait = GetDialogs().createWait(LoadResStringOrMissing(waitTextId));
            if (wait) wait->show();
            shown = wait != nullptr;
        }
        if (shown) wait->setProgress(position);
        // Wakes at once when the worker ends or asks a question, else after one step.
        state.changed.wait_for(lock, kStep, [&] { return state.done || state.question; });
        if (state.question) {
            auto question = std::move(state.question);
            state.question = nullptr;
            lock.unlock();
            bool yes = question();
            lock.lock();
            state.answer = yes;
            state.changed.notify_all();
            continue;
        }
        if (state.done) break;
        if (++position > 100) position = 0;
    }
    lock.unlock();
    wait.reset();
    worker.join();
    {
        std::lock_guard active(gActiveLock);
        gActive = nullptr;
    }
    response = std::move(result);
    return response.body.size();
}

}  // namespace qse
