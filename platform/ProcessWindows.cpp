#include <windows.h>
// (the system headers below need the types of windows.h)
#include <shellapi.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/Process.h"
#include "platform/SpawnWindows.h"

namespace qse::platform {

bool SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    SpawnSetup setup;
    setup.detached = true;
    PROCESS_INFORMATION info;
    if (SpawnProgram(argv, setup, info) != 0) return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

int RunForOutput(const std::string& path, const std::vector<std::string>& argv, std::size_t limit, int timeoutSeconds,
                 std::string& output) {
    output.clear();
    if (argv.empty()) return -1;
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return -1;
    OwnedHandle reader(readEnd), writer(writeEnd);
    // The program and whatever it starts end together when it runs too long.
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    SpawnSetup setup;
    setup.path = &path;
    setup.output = writer.get();
    setup.suspended = true;
    PROCESS_INFORMATION info;
    DWORD started = SpawnProgram(argv, setup, info);
    writer.reset();
    if (started != 0) return -1;
    OwnedHandle process(info.hProcess), thread(info.hThread);
    if (job) AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());

    // The pipe is read on a thread of its own until its end; the wait for
    // the program keeps the time.
    std::thread drain([&reader, &output, limit] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(reader.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::size_t room = limit - output.size();
            output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        }
    });
    DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(std::max(timeoutSeconds, 0)) * 1000u);
    bool tooLong = waited != WAIT_OBJECT_0;
    if (tooLong) TerminateProcess(process.get(), 1);
    // Ends what the program left running, which may still hold the pipe.
    if (job) TerminateJobObject(job.get(), 1);
    drain.join();
    DWORD code = 0;
    if (tooLong || !GetExitCodeProcess(process.get(), &code)) return -1;
    return static_cast<int>(code);
}

bool OpenUrl(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

// Large pages need a privilege that a user's process does not hold, pages
// of the heap cannot be given back one by one, and a pipe's buffer is fixed
// when it is made: hints that Windows has no use for.
void PreferLargePages(void*, std::size_t) {}
void ReleaseUnusedPages(void*, std::size_t) {}
void WidenPipe(int) {}

// The pages are faulted in as they are written.
PagePopulator::PagePopulator(void*, std::size_t) {}

}  // namespace qse::platform
