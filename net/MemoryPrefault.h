#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qse::net {

// Faults in the pages of a large receive buffer on a second thread while the
// transfer fills it, so that the receiving thread does not stop for every new
// page. Populating changes no contents, so it may run beside the writer.
//
// It keeps at most kWindow bytes ahead of what has arrived: the buffer's size
// comes from the server's claimed length, and a claim is no reason to commit
// memory for bytes that may never come.
class MemoryPrefault {
public:
    static constexpr std::size_t kWindow = 32u << 20;

    MemoryPrefault() = default;
    ~MemoryPrefault() { stop(); }
    MemoryPrefault(const MemoryPrefault&) = delete;
    MemoryPrefault& operator=(const MemoryPrefault&) = delete;

    void start(char* begin, std::size_t length);
    // The writer has filled the buffer's first `filled` bytes.
    void arrived(std::size_t filled);
    void stop();

private:
    void run(std::uintptr_t from, std::uintptr_t to);

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable moved_;
    std::uintptr_t base_ = 0;
    std::uintptr_t pageMask_ = 0;
    std::size_t filled_ = 0;
    bool waiting_ = false;
    bool stop_ = false;
};

}  // namespace qse::net
