/*
 * Answers questions about the process's surroundings on Linux: environment variables,
 * configuration and data folders, programs on the search path, the executable's folder, the thread
 * id and the kernel version. The folder lookups read their variables through GetEnv and fall back
 * to a fixed default when the value is missing or empty. Nothing is cached, so a later call sees a
 * changed environment.
 */
#include "platform/Environment.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace qse::platform {

std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string HomeDir() {
    auto home = GetEnv("HOME");
    return home && !home->empty() ? *home : std::string("/");
}

namespace {

std::string XdgDir(const char* variable, const char* fallbackBelowHome) {
    auto value = GetEnv(variable);
    // The base-directory rules ignore relative paths.
    if (value && !value->empty() && (*value)[0] == '/') return *value;
    return HomeDir() + "/" + fallbackBelowHome;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    // The default list applies only when PATH is unset; a PATH set to nothing finds nothing.
    std::string path = GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // The last entry has no colon after it: for "/a:/b" (size 5) the starts are 0 and 3, then 6
    // ends the loop.
    while (start <= path.size()) {
        std::size_t stop = path.find(':', start);
        if (stop == std::string::npos) stop = path.size();
        std::string dir = path.substr(start, stop - start);
        start = stop + 1;
        // An empty entry would mean the current folder: never searched.
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + "/" + name;
        struct stat st {};
        // Folders carry execute bits too, so access alone would accept one; hence the test for a
        // regular file.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string UserConfigDir() {
    return XdgDir("XDG_CONFIG_HOME", ".config");
}
std::string UserDataDir() {
    return XdgDir("XDG_DATA_HOME", ".local/share");
}

std::string SystemConfigDir() {
    auto value = GetEnv("XDG_CONFIG_DIRS");
    if (value && !value->empty()) {
        // Without a colon, find gives npos and substr takes the whole value.
        std::string first = value->substr(0, value->find(':'));
        if (!first.empty() && first[0] == '/') return first;
    }
    return "/etc/xdg";
}

std::string TempDir() {
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        auto value = GetEnv(name);
        if (value && !value->empty()) return *value;
    }
    return "/tmp";
}

std::string ExecutableDir() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(length));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int CurrentThreadId() {
    return static_cast<int>(syscall(SYS_gettid));
}

int OsMajorVersion() {
    struct utsname name {};
    if (uname(&name) != 0) return 5;
    // atoi stops at the first dot: a release of "6.8.0" gives 6.
    int major = std::atoi(name.release);
    return major > 0 ? major : 5;
}

}  // namespace qse::platform
