#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

extern char** environ;

namespace qse::platform {

bool SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child must not write into the browser's channel or read from it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The host ignores SIGPIPE for its channel; the program gets the default.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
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
