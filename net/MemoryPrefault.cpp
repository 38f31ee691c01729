#include "net/MemoryPrefault.h"

#include <sys/mman.h>
#include <unistd.h>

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
    std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + length) & ~(page - 1);
    if (to <= from) return;
    stop_ = false;
    thread_ = std::thread([this, from, to] {
        for (std::uintptr_t p = from; p < to && !stop_.load(std::memory_order_relaxed); p += kStep) {
            std::size_t n = std::min<std::uintptr_t>(kStep, to - p);
            // Kernels without the call say so at once; the writer then faults as usual.
            if (madvise(reinterpret_cast<void*>(p), n, MADV_POPULATE_WRITE) != 0) return;
        }
    });
}

void MemoryPrefault::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace qse::net
