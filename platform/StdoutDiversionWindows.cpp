#include <windows.h>
// (the system headers below need the types of windows.h)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "platform/StdoutDiversion.h"
#include "platform/WideText.h"

namespace qse::platform {

StdoutDiversion::StdoutDiversion() {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 4096)) return;
    int saved = _dup(_fileno(stdout));
    int writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (saved < 0 || writeFd < 0 || !started) {
        CloseHandle(readEnd);
        if (writeFd < 0)
            CloseHandle(writeEnd);
        else
            _close(writeFd);
        if (saved >= 0) _close(saved);
        if (started) CloseHandle(started);
        return;
    }
    std::fflush(stdout);
    std::cout.flush();
    // Both the C run time's descriptor and the process's standard handle:
    // a library or a program started later may write through either.
    _dup2(writeFd, _fileno(stdout));
    _close(writeFd);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    savedStdout_ = saved;
    readEnd_ = readEnd;
    HANDLE* thread = reinterpret_cast<HANDLE*>(&drainThread_);
    drain_ = std::thread([readEnd, started, thread] {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), thread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        SetEvent(started);
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        }
    });
    WaitForSingleObject(started, INFINITE);
    CloseHandle(started);
}

StdoutDiversion::~StdoutDiversion() {
    if (savedStdout_ < 0) return;
    std::fflush(stdout);
    std::cout.flush();
    _dup2(savedStdout_, _fileno(stdout));
    _close(savedStdout_);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    // The drain ends with the pipe's last writer; a program the task started
    // may still hold it, so a blocked read is cancelled too.
    HANDLE thread = drainThread_;
    if (drain_.joinable()) {
        while (thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
            CancelSynchronousIo(thread);
            if (WaitForSingleObject(thread, 10) == WAIT_OBJECT_0) break;
        }
        drain_.join();
    }
    if (thread) CloseHandle(thread);
    CloseHandle(readEnd_);
}

// Windows has no SIGPIPE: a write to a pipe without reader fails by itself.
void IgnoreBrokenPipes() {}

void DiscardStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
    int null = _wopen(L"NUL", _O_WRONLY | _O_BINARY);
    if (null >= 0) {
        _dup2(null, _fileno(stdout));
        _close(null);
    }
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
}

void UseBinaryStandardStreams() {
    // In text mode a 0x1A byte in a frame's length would end the input, and
    // every LF written would become CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace qse::platform
