
#include <windows.h>
// (the system headers below need the types of windows.h)
#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "platform/ChildProcess.h"
#include "platform/SpawnWindows.h"

namespace qse::platform {

namespace {

// The name of an environment entry, "=C:" entries (a drive's working
// folder) included.
std::wstring NameOf(const std::wstring& entry) {
    std::size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// This process's environment with the given entries in place of those of
// the same names (names compare without case, as Windows does), sorted by
// name as CreateProcess expects, as one UTF-16 block.
std::wstring EnvironmentBlock(const std::vector<std::string>& replacements) {
    std::vector<std::wstring> added;
    for (const auto& r : replacements) added.push_back(Widen(r));
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            std::wstring entry(e);
            bool replaced = std::any_of(added.begin(), added.end(),
                                        [&](const std::wstring& a) { return SameName(NameOf(a), NameOf(entry)); });
            if (!replaced) entries.push_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        std::wstring x = NameOf(a), y = NameOf(b);
        return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    return block;  // the string's own terminator ends the block
}

}  // namespace

// Windows has no termination signals to pass on: the program is put into a
// job that ends it when the job's last handle, this process's, is closed,
// so a program this process waits for never outlives it.
bool ChildProcess::start(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    if (process_ || argv.empty()) {
        errno = EBUSY;
        return false;
    }
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        errno = EAGAIN;
        return false;
    }
    std::wstring block = EnvironmentBlock(environment);
    SpawnSetup setup;
    setup.path = &path;
    setup.environment = &block;
    setup.suspended = true;
    PROCESS_INFORMATION info;
    DWORD error = SpawnProgram(argv, setup, info);
    if (error != 0) {
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                               : ENOEXEC;
        return false;
    }
    OwnedHandle process(info.hProcess), thread(info.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        TerminateProcess(process.get(), 1);
        errno = EAGAIN;
        return false;
    }
    ResumeThread(thread.get());
    process_ = process.release();
    job_ = job.release();
    return true;
}

ChildEnd ChildProcess::wait() {
    ChildEnd end;
    if (!process_) {
        errno = ECHILD;
        return end;
    }
    DWORD code = 0;
    if (WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code)) {
        end.ended = true;
        end.exitCode = static_cast<int>(code);
    }
    stopForwarding();
    errno = end.ended ? 0 : ECHILD;
    return end;
}

void ChildProcess::stopForwarding() {
    if (process_) CloseHandle(process_);
    // Closing the job ends what the program may have left running.
    if (job_) CloseHandle(job_);
    process_ = nullptr;
    job_ = nullptr;
}

ChildProcess::~ChildProcess() {
    if (process_) {
        TerminateProcess(process_, 1);
        wait();
    }
    stopForwarding();
}

void EndBySignal(int signal) {
    ExitProcess(static_cast<UINT>(128 + signal));
}

}  // namespace qse::platform
