#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace qse::platform {

// How a waited-for program ended.
struct ChildEnd {
    // Whether the program ended and was reaped; false when the wait failed.
    bool ended = false;
    // The exit code when it exited; -1 when a signal ended it.
    int exitCode = -1;
    // The signal that ended it, 0 when it exited.
    int signal = 0;
    // A termination signal (SIGTERM, SIGINT or SIGHUP) that reached this
    // process while the program ran and was passed on to it; 0 for none.
    int interruptedBy = 0;
};

// A program this process starts and waits for, one at a time. From the
// start until the end of the wait, the termination signals of this process
// are passed on to the program as SIGTERM: when the browser ends this
// process, the program it waits for ends too, and the caller gets the chance
// to clean up before it ends itself with that signal (EndBySignal).
class ChildProcess {
public:
    ChildProcess() = default;
    // A program still running is ended and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program at path (no search of PATH, no shell) with the
    // argument vector argv, standard input and output on /dev/null, default
    // signal dispositions, and the environment of this process with the given
    // NAME=VALUE entries in place of those of the same names. False, with
    // errno set, when it could not be started.
    bool start(const std::string& path, const std::vector<std::string>& argv,
               const std::vector<std::string>& environment);
    // Waits without a time limit until the program has ended, and reaps it.
    ChildEnd wait();

private:
    void stopForwarding();

#ifdef _WIN32
    // The program, and the job that ends it when this process ends.
    void* process_ = nullptr;
    void* job_ = nullptr;
#else
    pid_t pid_ = -1;
    bool forwarding_ = false;
#endif
};

// Ends this process as the signal's default action does.
[[noreturn]] void EndBySignal(int signal);

}  // namespace qse::platform
