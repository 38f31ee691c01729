#include "common/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/TextUtil.h"
#include "platform/AtomicFile.h"
#include "platform/Environment.h"

namespace qse {

namespace {

constexpr const char* kFolder = "quiravel-signing-extension";
constexpr const char* kFileName = "settings.ini";
// A registry read into a 260-byte buffer holds at most 129 UTF-16 units and the terminator.
constexpr std::size_t kMaxStringUnits = 129;

// isDword tells which of the other two fields holds the value; the other one stays at its default.
struct RawValue {
    bool isDword = false;
    std::string text;
    std::uint32_t number = 0;
};

// The result points into the argument, which must outlive it. The '\r' is dropped at the end
// because getline removes just the '\n' of a CRLF line.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// kEverkeepKey gives "Everkeep"; a path without a backslash, such as "Platform", is the section
// name itself.
std::string SectionOfKey(const std::string& keyPath) {
    auto slash = keyPath.rfind('\\');
    return slash == std::string::npos ? keyPath : keyPath.substr(slash + 1);
}

// A file that is missing or cannot be opened gives no lines, so callers treat it like an empty
// one.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Index of the line "[section]", or npos.
std::size_t FindSection(const std::vector<std::string>& lines, std::string_view section) {
    // The first matching header wins; a later section of the same name is not searched.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view l = Trim(lines[i]);
        if (l.size() >= 2 && l.front() == '[' && l.back() == ']' &&
            EqualsIgnoreCase(Trim(l.substr(1, l.size() - 2)), section))
            return i;
    }
    return std::string::npos;
}

bool IsSectionHeader(std::string_view line) {
    line = Trim(line);
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// Index of the line "name=..." inside the section that starts at sectionLine.
std::size_t FindEntry(const std::vector<std::string>& lines, std::size_t sectionLine, std::string_view name) {
    // The search ends at the next header, so an equal name in another section cannot match. Among
    // duplicates the first line counts.
    for (std::size_t i = sectionLine + 1; i < lines.size() && !IsSectionHeader(lines[i]); ++i) {
        std::string_view l = Trim(lines[i]);
        auto eq = l.find('=');
        // A commented-out entry such as ";Name=sz:x" is passed over here.
        if (eq == std::string_view::npos || l.empty() || l[0] == ';' || l[0] == '#') continue;
        if (EqualsIgnoreCase(Trim(l.substr(0, eq)), name)) return i;
    }
    return std::string::npos;
}

// The prefix is matched by exact case, and a value without a known one counts as malformed. "sz:"
// with nothing after it is a present, empty string.
std::optional<RawValue> ParseValue(std::string_view value) {
    RawValue raw;
    if (value.starts_with("sz:")) {
        raw.text = std::string(value.substr(3));
        return raw;
    }
    if (value.starts_with("dword:")) {
        std::string digits(Trim(value.substr(6)));
        if (digits.empty()) return std::nullopt;
        errno = 0;
        char* end = nullptr;
        // Base 0 lets the digits choose their base: "0x10" gives 16, "010" gives 8 and "10" gives
        // 10.
        unsigned long long n = std::strtoull(digits.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would
        // come out as 1 and pass the range test; hence the separate look at the first character.
        // The test of *end refuses trailing text such as "12x".
        if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull || digits[0] == '-') return std::nullopt;
        raw.isDword = true;
        raw.number = static_cast<std::uint32_t>(n);
        return raw;
    }
    return std::nullopt;
}

std::optional<RawValue> ReadFrom(const std::string& path, const std::string& section, const std::string& name) {
    std::vector<std::string> lines = ReadLines(path);
    std::size_t s = FindSection(lines, section);
    if (s == std::string::npos) return std::nullopt;
    std::size_t e = FindEntry(lines, s, name);
    if (e == std::string::npos) return std::nullopt;
    // Blanks before the type prefix ("Name = sz:...") are layout; the text
    // after the prefix is kept as it is.
    std::string_view value = lines[e];
    // FindEntry returns just lines that contain '='. The split is at the first one, so
    // "Name=sz:a=b" keeps "a=b" as its text.
    value = value.substr(value.find('=') + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    // ParseValue copies the text, so the result does not depend on lines, which is destroyed on
    // return.
    return ParseValue(value);
}

// The user layer wins over the system layer.
std::optional<RawValue> ReadLayered(const std::string& section, const std::string& name) {
    auto user = ReadFrom(UserSettingsPath(), section, name);
    if (user) return user;
    // ReadFrom gives nullopt both for a missing and for a malformed value, so the file is searched
    // again to tell the two apart.
    std::vector<std::string> lines = ReadLines(UserSettingsPath());
    std::size_t s = FindSection(lines, section);
    // A value the user file names but cannot parse hides the system one too.
    if (s != std::string::npos && FindEntry(lines, s, name) != std::string::npos) return std::nullopt;
    return ReadFrom(SystemSettingsPath(), section, name);
}

// Creates the path one level at a time: "/home/a/.config" tries "/home", "/home/a" and then the
// whole path. Levels that already exist are accepted, and new ones are open to the owner alone.
bool MakeDirs(const std::string& path) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also reported when a plain file has the name, so the end result must be checked to
    // be a directory.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAtomically(const std::string& path, const std::string& content) {
    std::string dir = path.substr(0, path.rfind('/'));
    return MakeDirs(dir) && platform::WriteFileAtomically(path, content);
}

}  // namespace

std::string SystemSettingsPath() {
    return platform::SystemConfigDir() + "/" + kFolder + "/" + kFileName;
}

std::string UserSettingsPath() {
    return platform::UserConfigDir() + "/" + kFolder + "/" + kFileName;
}

// True does not prove that something was stored: a null text or an unknown type returns true and
// leaves the file alone.
bool WriteSetting(int type, const std::string* text, std::uint32_t number, const std::string& name) {
    std::string line;
    if (type == kSettingString) {
        if (!text) return true;
        // A line break would end the value early; such values are never stored.
        if (text->find_first_of("\r\n") != std::string::npos) return false;
        line = name + "=sz:" + *text;
    } else if (type == kSettingDword) {
        line = name + "=dword:" + std::to_string(number);
    } else {
        return true;
    }
    const std::string section = SectionOfKey(kSettingsKey);
    const std::string path = UserSettingsPath();
    std::vector<std::string> lines = ReadLines(path);
    std::size_t s = FindSection(lines, section);
    if (s == std::string::npos) {
        // A blank line sets the new section off from what precedes it, unless the file is empty or
        // already ends with one.
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(line);
    } else if (std::size_t e = FindEntry(lines, s, name); e != std::string::npos) {
        lines[e] = line;
    } else {
        // The new entry goes after the section's last non-blank line, which keeps the gap before
        // the next header. With "[Settings]", "A=sz:1", "" and "[Platform]", insert runs to 3 and
        // steps back to 2.
        std::size_t insert = s + 1;
        while (insert < lines.size() && !IsSectionHeader(lines[insert])) ++insert;
        while (insert > s + 1 && Trim(lines[insert - 1]).empty()) --insert;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), line);
    }
    std::string content;
    for (const auto& l : lines) content += l + "\n";
    return WriteAtomically(path, content);
}

// A value of the type the caller gave no pointer for still returns true and leaves the other
// output untouched, so outputs need a sensible value beforehand.
bool ReadSetting(const std::string& keyPath, std::string* text, std::uint32_t* number, const std::string& name) {
    auto value = ReadLayered(SectionOfKey(keyPath), name);
    if (!value) return false;
    if (!value->isDword && Utf16Length(value->text) > kMaxStringUnits) return false;
    if (value->isDword && number)
        *number = value->number;
    else if (!value->isDword && text)
        *text = value->text;
    return true;
}

std::optional<std::string> ReadSettingString(const std::string& keyPath, const std::string& name,
                                             std::size_t maxUnits) {
    auto value = ReadLayered(SectionOfKey(keyPath), name);
    if (!value || value->isDword || Utf16Length(value->text) > maxUnits) return std::nullopt;
    return value->text;
}

// A number is returned as decimal text: "dword:0x10" gives "16".
std::optional<std::string> ReadPlatformSetting(const std::string& name) {
    auto value = ReadLayered("Platform", name);
    if (!value) return std::nullopt;
    if (value->isDword) return std::to_string(value->number);
    return value->text;
}

// A stored 0 is returned as 0 and not replaced by the default.
std::uint64_t MaxDownloadSize() {
    std::uint32_t limit = kDefaultMaxDownloadSize;
    // A value of another type leaves the default in place.
    if (!ReadSetting("Platform", nullptr, &limit, "MaxDownloadSize")) limit = kDefaultMaxDownloadSize;
    return limit;
}

}  // namespace qse
