#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qse::platform {

// Starts a program with an argument vector, never through a shell, and does
// not wait for it. Returns whether it was started.
bool SpawnDetached(const std::vector<std::string>& argv);

// Runs the program at path (no search of PATH, no shell) with the argument
// vector argv and waits for it, keeping at most limit bytes of its standard
// output; a program still running after timeoutSeconds is ended. Its exit
// code, or -1 when it could not be started, was ended by a signal or ran too
// long.
int RunForOutput(const std::string& path, const std::vector<std::string>& argv, std::size_t limit, int timeoutSeconds,
                 std::string& output);

// Opens an http(s) address with the user's default program (xdg-open).
bool OpenUrl(const std::string& url);

// Asks for large pages for a buffer of megabytes that is yet to be written:
// it is then faulted in a few times instead of once per 4 KiB page. Only
// where the system offers them on request; a mere hint.
void PreferLargePages(void* bytes, std::size_t size);

// Gives the whole pages within [bytes, bytes + size), a part of a buffer
// that is no longer read, back to the system; they read as zeros afterwards.
// The buffer itself stays as it was allocated.
void ReleaseUnusedPages(void* bytes, std::size_t size);

// Asks for a buffer of a megabyte (the system's usual limit for a process
// without privileges) for the pipe that fd reads or writes; nothing when fd
// is not a pipe or the system allows less.
void WidenPipe(int fd);

// Runs work on a thread of its own, for work done ahead of its need: what
// fails there fails again, and is reported, where it is needed, so its
// exceptions end with it. An empty thread when none can be started (the work
// is then left to its need). The thread is joined when the returned one goes.
std::jthread StartAhead(std::function<void()> work);

// Faults in the pages of a large buffer that is about to be filled, on a
// thread of its own, from the buffer's end back towards its start, while the
// caller fills it from the start: the system zeroes every new page when it
// is first touched, which for tens of megabytes costs more than the filling
// itself. Populating writes nothing into the buffer, so it may run while the
// buffer is written. Stops and is joined when it goes; where the system
// cannot populate on request it does nothing.
class PagePopulator {
public:
    PagePopulator(void* bytes, std::size_t size);

private:
    std::jthread thread_;
};

}  // namespace qse::platform
