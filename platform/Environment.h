#pragma once
#include <optional>
#include <string>

namespace qse::platform {

// A variable of the environment, absent when unset.
std::optional<std::string> GetEnv(const char* name);

// The user's profile folder ($HOME).
std::string HomeDir();
// $XDG_CONFIG_HOME, default ~/.config.
std::string UserConfigDir();
// The first folder of $XDG_CONFIG_DIRS, default /etc/xdg.
std::string SystemConfigDir();
// $XDG_DATA_HOME, default ~/.local/share.
std::string UserDataDir();
// The temporary folder: TMP, then TEMP, then TMPDIR, then /tmp.
std::string TempDir();
// The first executable file of that name in the folders of $PATH (when
// unset, /usr/local/bin:/usr/bin:/bin); empty when there is none.
std::string FindProgram(const std::string& name);
// The folder that holds the running executable.
std::string ExecutableDir();
// The thread id the kernel knows the calling thread by.
int CurrentThreadId();
// The major version of the running kernel, 5 when it cannot be read.
int OsMajorVersion();
// 32 or 64, the width of this build's pointers.
constexpr int BuildBits() {
    return static_cast<int>(sizeof(void*) * 8);
}

}  // namespace qse::platform
