/*
 * Starts other programs and gives the kernel hints about memory pages and pipe buffers. Both ways
 * of starting a program fill a SpawnSetup and hand it to SpawnProgram; OpenUrl goes through
 * SpawnDetached, while RunForOutput drains a pipe against a deadline and then collects the exit
 * status. The page functions share WholeUnits, which rounds a byte range inward to whole units
 * before madvise sees it.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "platform/Spawn.h"

extern char** environ;

namespace qse::platform {

bool SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    SpawnSetup setup;
    setup.environment = environ;
    // The host ignores SIGPIPE for its channel; the program gets the default.
    setup.defaultSignals = {SIGPIPE};
    setup.newSession = true;
    pid_t pid = -1;
    return SpawnProgram(argv, setup, pid) == 0;
}

int RunForOutput(const std::string& path, const std::vector<std::string>& argv, std::size_t limit, int timeoutSeconds,
                 std::string& output) {
    output.clear();
    if (argv.empty()) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    SpawnSetup setup;
    setup.path = path.c_str();
    setup.environment = environ;
    setup.defaultSignals = {SIGPIPE};
    setup.outputFd = fds[1];
    pid_t pid = -1;
    int started = SpawnProgram(argv, setup, pid);
    // This process's copy of the write end must go before the reading starts, or the loop would
    // never see the end of the output.
    close(fds[1]);
    if (started != 0) {
        close(fds[0]);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool tooLong = false;
    char buffer[4096];
    for (;;) {
        // The time left is worked out anew on each pass, so interrupted polls and a steady trickle
        // of output do not stretch the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            tooLong = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            tooLong = ready == 0;
            break;
        }
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Bytes past the limit are still read but dropped, so the program does not block on a full
        // pipe: with a limit of 5000, a second read of 4096 bytes adds 904.
        std::size_t room = limit - output.size();
        output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    close(fds[0]);
    if (tooLong) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (tooLong || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool OpenUrl(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    return SpawnDetached({"xdg-open", url});
}

namespace {

// The whole units of unit bytes (a power of two) within [bytes, bytes + size).
struct WholeUnits {
    // With unit 4096, bytes at 5000 and size 10000, start rounds up to 8192 and end rounds down to
    // 12288: one whole page.
    WholeUnits(const void* bytes, std::size_t size, std::uintptr_t unit)
        : start((reinterpret_cast<std::uintptr_t>(bytes) + unit - 1) & ~(unit - 1)),
          end((reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(unit - 1)) {}
    bool empty() const { return end <= start; }
    void* at(std::uintptr_t address) const { return reinterpret_cast<void*>(address); }

    std::uintptr_t start, end;
};

constexpr std::uintptr_t kLargePage = 2u << 20;

}  // namespace

void PreferLargePages(void* bytes, std::size_t size) {
    if (size < 2 * kLargePage) return;
    const WholeUnits pages(bytes, size, kLargePage);
    if (!pages.empty()) madvise(pages.at(pages.start), pages.end - pages.start, MADV_HUGEPAGE);
}

void ReleaseUnusedPages(void* bytes, std::size_t size) {
    static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const WholeUnits pages(bytes, size, kPage);
    // The partly covered pages at either edge are left alone, since they may hold bytes still in
    // use.
    if (!pages.empty()) madvise(pages.at(pages.start), pages.end - pages.start, MADV_DONTNEED);
}

void WidenPipe(int fd) {
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

PagePopulator::PagePopulator(void* bytes, std::size_t size) {
    const WholeUnits steps(bytes, size, kLargePage);
    if (steps.empty()) return;
    try {
        // steps is captured by value because the constructor returns while the thread runs. The
        // stop request is checked before each 2 MiB unit, so destruction waits for at most one of
        // them.
        thread_ = std::jthread([steps](std::stop_token stop) {
            for (std::uintptr_t at = steps.end; at > steps.start && !stop.stop_requested(); at -= kLargePage)
                if (madvise(steps.at(at - kLargePage), kLargePage, MADV_POPULATE_WRITE) != 0) break;
        });
    } catch (const std::system_error&) {
        // No thread: the pages are faulted in as they are written.
    }
}

}  // namespace qse::platform
