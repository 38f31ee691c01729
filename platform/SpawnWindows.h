#pragma once
// How this process starts programs on Windows, for the platform layer's own
// use (the twin of Spawn.h).
#include <windows.h>

#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/WideText.h"

namespace qse::platform {

struct SpawnSetup {
    // The program's file; null: argv[0], searched for as CreateProcess does.
    const std::string* path = nullptr;
    // A UTF-16 environment block (NAME=VALUE entries, each ended by a zero,
    // the block by one more); null: this process's environment.
    const std::wstring* environment = nullptr;
    // A handle that becomes the program's standard output (its standard
    // error then goes to NUL); null: both go to NUL.
    HANDLE output = nullptr;
    // Started suspended (to be put into a job before it runs).
    bool suspended = false;
    // Without a console and in a process group of its own.
    bool detached = false;
};

// Starts the program with the argument vector argv (not empty), never
// through a shell, with standard input on NUL; the program inherits the
// handles of its standard streams and no other. 0, or the system's error
// code when it could not be started.
inline DWORD SpawnProgram(const std::vector<std::string>& argv, const SpawnSetup& setup, PROCESS_INFORMATION& info) {
    info = {};
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr));
    if (!null) return GetLastError();
    // An inheritable copy of the output handle: the caller's stays as it is.
    HANDLE copy = nullptr;
    if (setup.output &&
        !DuplicateHandle(GetCurrentProcess(), setup.output, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return GetLastError();
    OwnedHandle output(copy);

    HANDLE handles[2] = {null.get(), output ? output.get() : null.get()};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return GetLastError();
    DWORD count = output ? 2 : 1;
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                              nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null.get();
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = null.get();
    startup.lpAttributeList = attributes;

    std::wstring commandLine = Widen(QuoteCommandLine(argv));
    std::wstring application = setup.path ? Widen(*setup.path) : std::wstring();
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
    if (setup.suspended) flags |= CREATE_SUSPENDED;
    if (setup.detached)
        flags = (flags & ~static_cast<DWORD>(CREATE_NO_WINDOW)) | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    void* environment = setup.environment ? const_cast<wchar_t*>(setup.environment->c_str()) : nullptr;
    BOOL started = CreateProcessW(setup.path ? application.c_str() : nullptr, commandLine.data(), nullptr, nullptr,
                                  TRUE, flags, environment, nullptr, &startup.StartupInfo, &info);
    DWORD error = started ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attributes);
    return error;
}

}  // namespace qse::platform
