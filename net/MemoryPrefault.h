#pragma once
#include <atomic>
#include <cstddef>
#include <thread>

namespace qse::net {

// Faults in the pages of a large receive buffer on a second thread while the
// transfer fills it, so that the receiving thread does not stop for every new
// page. Populating changes no contents, so it may run beside the writer.
class MemoryPrefault {
public:
    MemoryPrefault() = default;
    ~MemoryPrefault() { stop(); }
    MemoryPrefault(const MemoryPrefault&) = delete;
    MemoryPrefault& operator=(const MemoryPrefault&) = delete;

    void start(char* begin, std::size_t length);
    void stop();

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace qse::net
