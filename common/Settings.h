#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qse {

// Places of the values the program remembers; the last part of a path names
// the section of the settings file that holds it.
inline constexpr const char* kSettingsKey = "Software\\Brindlecote\\Quiravel Signing Extension\\Settings";
inline constexpr const char* kInternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kEverkeepKey = "Software\\Brindlecote\\Everkeep";

// SecureProtocols when the value is absent: TLS 1.0, 1.1 and 1.2, since TLS
// 1.2 is always available here.
inline constexpr std::uint32_t kDefaultSecureProtocols = 0x0A80;

// The largest body a download or a server answer may have when [Platform]
// MaxDownloadSize is not set (256 MiB).
inline constexpr std::uint32_t kDefaultMaxDownloadSize = 268435456;

enum SettingType : int { kSettingString = 1, kSettingDword = 4 };

// Writes a value under the program's settings key: type 1 the text as a
// string, type 4 the number as a DWORD; other types write nothing.
bool WriteSetting(int type, const std::string* text, std::uint32_t number, const std::string& name);

// Reads a value of a key: a DWORD goes to number (when given), any other type
// to text (when given). False when the value is missing, malformed, or a
// string longer than 129 characters.
bool ReadSetting(const std::string& keyPath, std::string* text, std::uint32_t* number, const std::string& name);

// A string value of a key read into a larger buffer than ReadSetting's:
// absent when missing, of another type, or longer than maxUnits UTF-16 units.
std::optional<std::string> ReadSettingString(const std::string& keyPath, const std::string& name, std::size_t maxUnits);

// A value of the [Platform] section (strings only), absent when not set.
std::optional<std::string> ReadPlatformSetting(const std::string& name);

// [Platform] MaxDownloadSize (a DWORD), else the default.
std::uint64_t MaxDownloadSize();

// Paths of the two settings files, user file last.
std::string SystemSettingsPath();
std::string UserSettingsPath();

}  // namespace qse
