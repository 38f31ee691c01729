/*
 * A worker thread asks the kernel to populate whole pages from the front of the buffer and sleeps
 * once it is a window ahead of the filled mark. start() resets the shared positions and launches
 * it, arrived() moves the mark and wakes it, and stop() ends and joins it. The buffer must stay
 * mapped and in place until stop() returns.
 */
#include "net/MemoryPrefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace qse::net {

namespace {

constexpr std::size_t kMinimum = 8u << 20;  // smaller buffers fault in quickly enough
constexpr std::size_t kStep = 2u << 20;

}  // namespace

void MemoryPrefault::start(char* begin, std::size_t length) {
    stop();
    if (length < kMinimum) return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds inward, since madvise needs an aligned start and must not touch pages shared with
    // neighbours: with 4096-byte pages, a start of 0x1010 becomes 0x2000.
    std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + length) & ~(page - 1);
    if (to <= from) return;
    {
        std::lock_guard guard(lock_);
        base_ = reinterpret_cast<std::uintptr_t>(begin);
        pageMask_ = ~(page - 1);
        filled_ = 0;
        waiting_ = false;
        stop_ = false;
    }
    thread_ = std::thread([this, from, to] { run(from, to); });
}

void MemoryPrefault::arrived(std::size_t filled) {
    if (!thread_.joinable()) return;
    std::lock_guard guard(lock_);
    filled_ = filled;
    if (waiting_) moved_.notify_one();
}

void MemoryPrefault::run(std::uintptr_t from, std::uintptr_t to) {
    std::uintptr_t p = from;
    std::unique_lock lock(lock_);
    while (p < to && !stop_) {
        // With nothing received and an aligned base, the limit is 32 MiB in, so sixteen 2 MiB
        // steps run before the first wait.
        std::uintptr_t limit = std::min(to, (base_ + filled_ + kWindow) & pageMask_);
        if (p >= limit) {
            waiting_ = true;
            moved_.wait(lock, [&] { return stop_ || ((base_ + filled_ + kWindow) & pageMask_) > p; });
            waiting_ = false;
            continue;
        }
        std::size_t n = std::min<std::uintptr_t>(kStep, limit - p);
        // Released during the system call so that arrived() does not hold up the receiving thread.
        lock.unlock();
        // Kernels without the call say so at once; the writer then faults as usual.
        bool ok = madvise(reinterpret_cast<void*>(p), n, MADV_POPULATE_WRITE) == 0;
        lock.lock();
        if (!ok) return;
        p += n;
    }
}

void MemoryPrefault::stop() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
        moved_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace qse::net
