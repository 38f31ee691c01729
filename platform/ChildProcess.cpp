/*
 * Runs one program at a time and passes this process's termination signals on to it while it runs.
 * start() claims a process-wide slot, swaps in the signal handlers, merges the environment and
 * spawns; wait() blocks until the program has ended, reaps it and puts the earlier handlers back
 * through stopForwarding(). A signal handler gets no object to work with, so the program's id and
 * the last signal live in variables of this file, and that is why one object at a time can hold
 * the slot. EndBySignal() stands apart and touches none of that state.
 */
#include "platform/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/Spawn.h"

extern char** environ;

namespace qse::platform {

namespace {

constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP};

// The program that termination signals go to (0: none), and the last such
// signal received while one was forwarded.
std::atomic<pid_t> gForwardTo{0};
volatile sig_atomic_t gReceived = 0;
static_assert(std::atomic<pid_t>::is_always_lock_free, "used from a signal handler");

// Element i holds what kForwarded[i] had before start(); stopForwarding() relies on the same
// order.
struct sigaction gPrevious[std::size(kForwarded)];
struct sigaction gPreviousChild;
std::atomic<bool> gInUse{false};

extern "C" void ForwardTermination(int signal) {
    // The handler may interrupt code that is about to read errno, and kill can change it.
    int saved = errno;
    gReceived = signal;
    pid_t pid = gForwardTo.load();
    // The test matters: kill with id 0 would signal this process's whole group.
    if (pid > 0) kill(pid, SIGTERM);
    errno = saved;
}

bool SameName(const char* entry, const std::string& assignment) {
    std::size_t eq = assignment.find('=');
    // For the assignment "LANG=C" the length is 4: the entry "LANG=de" matches, while
    // "LANGUAGE=de" does not, as its fifth character is 'U' and not '='.
    std::size_t length = eq == std::string::npos ? assignment.size() : eq;
    return std::strncmp(entry, assignment.data(), length) == 0 && entry[length] == '=';
}

}  // namespace

bool ChildProcess::start(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    // The exchange stands last because it claims the slot: a call refused for one of the other
    // reasons must leave it untouched.
    if (pid_ > 0 || argv.empty() || gInUse.exchange(true)) {
        errno = EBUSY;
        return false;
    }
    forwarding_ = true;
    // Cleared before the handlers go in, so that a signal arriving during the setup is still there
    // for the check after the spawn.
    gReceived = 0;
    struct sigaction forward {};
    forward.sa_handler = ForwardTermination;
    sigemptyset(&forward.sa_mask);
    for (std::size_t i = 0; i < std::size(kForwarded); ++i) sigaction(kForwarded[i], &forward, &gPrevious[i]);
    // With SIGCHLD ignored (a disposition a parent can hand down), the kernel
    // reaps the program itself and its end could not be read.
    struct sigaction childDefault {};
    childDefault.sa_handler = SIG_DFL;
    sigemptyset(&childDefault.sa_mask);
    sigaction(SIGCHLD, &childDefault, &gPreviousChild);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const auto& assignment : environment) replaced = replaced || SameName(*e, assignment);
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not change until the spawn is done.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    SpawnSetup setup;
    setup.path = path.c_str();
    setup.environment = envp.data();
    setup.defaultSignals = {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD};
    setup.unblockAll = true;
    pid_t pid = -1;
    int rc = SpawnProgram(argv, setup, pid);
    if (rc != 0) {
        stopForwarding();
        // Set after stopForwarding(), whose system calls could overwrite it.
        errno = rc;
        return false;
    }
    pid_ = pid;
    // Stored before gReceived is read: a signal that came earlier is caught by the check below, a
    // later one by the handler. One in between may send SIGTERM twice, but none is lost.
    gForwardTo.store(pid);
    // A signal that came before the program's id was known.
    if (gReceived != 0) kill(pid, SIGTERM);
    return true;
}

ChildEnd ChildProcess::wait() {
    ChildEnd end;
    if (pid_ <= 0) {
        errno = ECHILD;
        return end;
    }
    // Waited for without reaping first: until it is reaped, its id cannot be
    // given to another process that the signal handler would then hit.
    siginfo_t info{};
    int rc;
    do {
        rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    int error = errno;
    gForwardTo.store(0);
    if (rc == 0) {
        int status = 0;
        pid_t reaped;
        do {
            reaped = waitpid(pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        error = errno;
        if (reaped == pid_) {
            end.ended = true;
            if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
        }
    }
    pid_ = -1;
    // Must be read before stopForwarding(), which resets it to 0.
    end.interruptedBy = gReceived;
    stopForwarding();
    errno = end.ended ? 0 : error;
    return end;
}

void ChildProcess::stopForwarding() {
    // An object that does not hold the slot must not restore handlers or free the slot for another
    // one; this also makes a second call do nothing.
    if (!forwarding_) return;
    gForwardTo.store(0);
    for (std::size_t i = 0; i < std::size(kForwarded); ++i) sigaction(kForwarded[i], &gPrevious[i], nullptr);
    sigaction(SIGCHLD, &gPreviousChild, nullptr);
    gReceived = 0;
    forwarding_ = false;
    gInUse.store(false);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // The wait has no time limit, so the destructor lasts as long as the program takes to end
        // after SIGTERM.
        kill(pid_, SIGTERM);
        wait();
    }
    stopForwarding();
}

void EndBySignal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // While blocked, the signal would only stay pending and raise would return.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Reached when the default action does not end the process; for signal 15 the exit code would
    // be 143.
    _exit(128 + signal);
}

}  // namespace qse::platform
