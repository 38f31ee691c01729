// Work started ahead of need, the same on every platform.
#include <functional>
#include <system_error>
#include <thread>

#include "platform/Process.h"

namespace qse::platform {

std::jthread StartAhead(std::function<void()> work) {
    try {
        return std::jthread([work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // Done again where it is needed, and reported there.
            }
        });
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace qse::platform
