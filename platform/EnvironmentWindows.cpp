/*
 * Gives the Windows answers to the same questions about folders, variables, programs and versions.
 * The folder functions ask the system for a known folder first and fall back to a path built from
 * the profile or a fixed one. Text crosses into UTF-16 through Widen for the system calls and
 * comes back through Narrow, or NarrowPath where it is a path; the code here then looks for
 * forward slashes in it.
 */
#include <windows.h>
// (the system headers below need the types of windows.h)
#include <shlobj.h>

#include <cstdlib>

#include "platform/Environment.h"
#include "platform/WideText.h"

namespace qse::platform {

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string result;
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) result = NarrowPath(path);
    // Needed after a failed call as well; freeing null does nothing.
    CoTaskMemFree(path);
    return result;
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
    std::wstring wide = Widen(name);
    // Without a buffer, the call returns the size needed, terminator included.
    DWORD units = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (units == 0) {
        // Set but empty, or unset.
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    }
    std::wstring value(units, L'\0');
    units = GetEnvironmentVariableW(wide.c_str(), value.data(), units);
    // The second call counts without the terminator: for "abc" the first gives 4 and this one 3,
    // so the resize drops the trailing null.
    value.resize(units);
    return Narrow(value);
}

std::string HomeDir() {
    std::string profile = KnownFolder(FOLDERID_Profile);
    if (!profile.empty()) return profile;
    auto value = GetEnv("USERPROFILE");
    return value && !value->empty() ? NarrowPath(Widen(*value)) : std::string("C:/");
}

// The roaming application data of the user, the machine's program data and
// the user's local application data stand where Linux has its XDG folders.
std::string UserConfigDir() {
    std::string dir = KnownFolder(FOLDERID_RoamingAppData);
    return dir.empty() ? HomeDir() + "/AppData/Roaming" : dir;
}

std::string SystemConfigDir() {
    std::string dir = KnownFolder(FOLDERID_ProgramData);
    return dir.empty() ? std::string("C:/ProgramData") : dir;
}

std::string UserDataDir() {
    std::string dir = KnownFolder(FOLDERID_LocalAppData);
    return dir.empty() ? HomeDir() + "/AppData/Local" : dir;
}

std::string TempDir() {
    for (const char* name : {"TMP", "TEMP"}) {
        auto value = GetEnv(name);
        // The variable's value is returned as it stands, without the trimming done below.
        if (value && !value->empty()) return *value;
    }
    wchar_t buffer[MAX_PATH + 1];
    DWORD units = GetTempPathW(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the size needed, not a length, and the buffer then holds no path.
    if (units == 0 || units > MAX_PATH) return "C:/Windows/Temp";
    // The loop below drops trailing slashes but stops at three characters: "C:/Temp/" becomes
    // "C:/Temp", while the root "C:/" keeps its slash.
    std::string dir = NarrowPath(std::wstring(buffer, units));
    while (dir.size() > 3 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string FindProgram(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return {};
    std::string file = name;
    // Only a name with no dot at all gets the suffix: "tool" becomes "tool.exe", "tool.cmd" stays
    // as it is.
    if (file.find('.') == std::string::npos) file += ".exe";
    std::string path = GetEnv("PATH").value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t stop = path.find(';', start);
        if (stop == std::string::npos) stop = path.size();
        std::string dir = path.substr(start, stop - start);
        start = stop + 1;
        // Only absolute folders: a relative entry would depend on the
        // working folder.
        bool absolute = dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
        // "C:\bin" passes; "bin", the drive-relative "C:bin" and a network folder such as
        // "\\server\share" are skipped.
        if (!absolute) continue;
        std::string candidate = dir + "/" + file;
        DWORD attributes = GetFileAttributesW(Widen(candidate).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return NarrowPath(Widen(candidate));
    }
    return {};
}

std::string ExecutableDir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD units = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (units == 0) return ".";
        // A path that does not fit is cut off and the buffer's size returned, so only a smaller
        // result is complete. Otherwise the buffer doubles, from 260 to 520 units and so on.
        if (units < buffer.size()) {
            buffer.resize(units);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path = NarrowPath(buffer);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int CurrentThreadId() {
    return static_cast<int>(GetCurrentThreadId());
}

int OsMajorVersion() {
    // GetVersionEx answers what the program's manifest allows; the kernel's
    // own call gives the real version.
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is loaded in every Windows process, so its handle can be fetched without loading it or
    // releasing it later.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto function =
        ntdll ? reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    OSVERSIONINFOW info{};
    // The call expects the structure's size to be filled in beforehand.
    info.dwOSVersionInfoSize = sizeof info;
    if (!function || function(&info) != 0 || info.dwMajorVersion == 0) return 10;
    return static_cast<int>(info.dwMajorVersion);
}

}  // namespace qse::platform
