// Arbitrary settings files: every kind of read the program makes, and a write
// that has to keep the rest of the file. The file lives in a private folder
// (in memory where /dev/shm exists, since each write syncs the file).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Settings.h"

namespace {

std::string SettingsFile() {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = base + "/qse-settings-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir + "/system").c_str(), 1);
    mkdir((dir + "/quiravel-signing-extension").c_str(), 0700);
    return qse::UserSettingsPath();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = SettingsFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    std::string text;
    std::uint32_t number = 0;
    qse::ReadSetting(qse::kSettingsKey, &text, &number, "LastSignCert");
    qse::ReadSetting(qse::kSettingsKey, &text, &number, "ShowAllCerts");
    qse::ReadSetting(qse::kInternetSettingsKey, nullptr, &number, "SecureProtocols");
    qse::ReadPlatformSetting("TaskServers");
    qse::MaxDownloadSize();
    // A name taken from the input itself, up to its first line break.
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string name = input.substr(0, std::min<std::size_t>(input.find('\n'), 32));
    qse::ReadSetting(qse::kSettingsKey, &text, &number, name);

    const std::string value = "fuzz";
    if (qse::WriteSetting(qse::kSettingString, &value, 0, "LastSignCert") &&
        (!qse::ReadSetting(qse::kSettingsKey, &text, nullptr, "LastSignCert") || text != value))
        __builtin_trap();  // a write that reads back as something else
    return 0;
}
