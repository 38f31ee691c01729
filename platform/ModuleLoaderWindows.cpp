
/*
 * Resolves symbols of DLLs given by path, loading a DLL on first use and keeping its handle in a
 * map for the rest of the run. One mutex covers map, load and lookup, and failures are reported as
 * the path with the reason.
 */
#include <windows.h>
// (the system headers below need the types of windows.h)
#include <map>
#include <mutex>

#include "platform/Environment.h"
#include "platform/ModuleLoader.h"
#include "platform/WideText.h"

namespace qse::platform {

namespace {

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD units =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = units ? Narrow(text, units) : "error " + std::to_string(code);
    // The system allocated the text; it is still null when no message was found, which LocalFree
    // accepts.
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

void* ModuleSymbolAt(const std::string& path, const char* symbol, std::string* error) {
    static std::mutex mutex;
    static std::map<std::string, HMODULE> handles;
    std::lock_guard lock(mutex);
    // A failed load leaves a null entry, so a later call tries again.
    HMODULE& handle = handles[path];
    if (!handle) {
        std::wstring wide = Widen(path);
        // The altered search path used below calls for backslashes in the path.
        for (wchar_t& c : wide)
            if (c == L'/') c = L'\\';
        // The DLLs the module imports are looked for beside it first. No
        // dialog box when a module cannot be loaded.
        UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        // Read before the error mode is restored, since a later call may replace the code.
        DWORD code = GetLastError();
        SetErrorMode(previous);
        if (!handle) {
            if (error) *error = path + ": " + SystemMessage(code);
            return nullptr;
        }
    }
    void* address = reinterpret_cast<void*>(GetProcAddress(handle, symbol));
    if (!address && error) *error = path + ": no symbol " + symbol;
    return address;
}

}  // namespace qse::platform
