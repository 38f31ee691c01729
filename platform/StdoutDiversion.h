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
#ifdef _WIN32
    // The pipe's reading end and the drain's thread, whose blocked read can
    // be cancelled.
    void* readEnd_ = nullptr;
    void* drainThread_ = nullptr;
#else
    int readEnd_ = -1;
    int stopEvent_ = -1;
#endif
    std::thread drain_;
};

// Writing to a reader that has gone away fails with EPIPE instead of ending
// the process by SIGPIPE (programs started later get the default back).
void IgnoreBrokenPipes();

// Points standard output at /dev/null for the rest of the process, once the
// last reply frame is written: what a library prints while it is unloaded at
// exit, or leaves in the stdio buffers, then goes nowhere.
void DiscardStandardOutput();

// Standard input and output carry bytes as they are (the frames of the
// browser's channel): nothing is translated on their way.
void UseBinaryStandardStreams();

}  // namespace qse::platform
