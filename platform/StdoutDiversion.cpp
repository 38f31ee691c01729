#include "platform/StdoutDiversion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace qse::platform {

StdoutDiversion::StdoutDiversion() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    stopEvent_ = eventfd(0, EFD_CLOEXEC);
    int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (stopEvent_ < 0 || saved < 0) {
        close(fds[0]);
        close(fds[1]);
        if (stopEvent_ >= 0) close(stopEvent_);
        if (saved >= 0) close(saved);
        stopEvent_ = -1;
        return;
    }
    std::fflush(stdout);
    std::cout.flush();
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    savedStdout_ = saved;
    readEnd_ = fds[0];
    int readEnd = readEnd_, stop = stopEvent_;
    drain_ = std::thread([readEnd, stop] {
        char buffer[4096];
        pollfd waits[2] = {{readEnd, POLLIN, 0}, {stop, POLLIN, 0}};
        while (true) {
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[0].revents & POLLIN) {
                if (read(readEnd, buffer, sizeof buffer) <= 0) return;
                continue;  // keep draining before looking at the stop signal
            }
            if (waits[0].revents & (POLLHUP | POLLERR)) return;
            if (waits[1].revents & POLLIN) return;
        }
    });
}

StdoutDiversion::~StdoutDiversion() {
    if (savedStdout_ < 0) return;
    std::fflush(stdout);
    std::cout.flush();
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
    // A program the task started may still hold the pipe: stop the drain by signal.
    std::uint64_t one = 1;
    if (write(stopEvent_, &one, sizeof one) < 0) { /* the drain also ends at end of input */
    }
    if (drain_.joinable()) drain_.join();
    close(readEnd_);
    close(stopEvent_);
}

void IgnoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

void DiscardStandardOutput() {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        if (null != STDOUT_FILENO) close(null);
    } else if (int fds[2]; pipe2(fds, O_CLOEXEC) == 0) {
        // No /dev/null: a pipe without reader makes every write fail instead.
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
    }
    // Whatever is still buffered was never a reply: it goes after the switch.
    std::cout.flush();
    std::fflush(stdout);
}

// Linux streams carry bytes as they are.
void UseBinaryStandardStreams() {}

}  // namespace qse::platform
