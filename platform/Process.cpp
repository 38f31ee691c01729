#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool OpenUrl(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    return SpawnDetached({"xdg-open", url});
}

void PreferLargePages(void* bytes, std::size_t size) {
    constexpr std::uintptr_t kLarge = 2u << 20;
    if (size < 2 * kLarge) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(bytes) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(kLarge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void ReleaseUnusedPages(void* bytes, std::size_t size) {
    static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(bytes) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(kPage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void WidenPipe(int fd) {
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

PagePopulator::PagePopulator(void* bytes, std::size_t size) {
    constexpr std::uintptr_t kStep = 2u << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(bytes) + kStep - 1) & ~(kStep - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(kStep - 1);
    if (end <= start) return;
    try {
        thread_ = std::thread([this, start, end] {
            for (std::uintptr_t at = end; at > start && !stop_.load(std::memory_order_relaxed); at -= kStep)
                if (madvise(reinterpret_cast<void*>(at - kStep), kStep, MADV_POPULATE_WRITE) != 0) break;
        });
    } catch (const std::system_error&) {
        // No thread: the pages are faulted in as they are written.
    }
}

PagePopulator::~PagePopulator() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace qse::platform
