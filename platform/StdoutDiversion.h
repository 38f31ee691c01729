#pragma once
#include <thread>

namespace qse::platform {

// While it lives, standard output goes into a pipe whose reading end is
// drained and discarded, so that nothing a task writes reaches the browser
// and a chatty task never blocks on a full pipe.
class StdoutDiversion {
public:
    StdoutDiversion();
    ~StdoutDiversion();
    StdoutDiversion(const StdoutDiversion&) = delete;
    StdoutDiversion& operator=(const StdoutDiversion&) = delete;

    bool active() const { return savedStdout_ >= 0; }

private:
    int savedStdout_ = -1;
    int readEnd_ = -1;
    int stopEvent_ = -1;
    std::thread drain_;
};

}  // namespace qse::platform
