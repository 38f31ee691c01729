/*
 * Gives a test a temporary folder and an environment pointing into it, plus small file and text
 * helpers. The constructor makes the folder and redirects the variables through setEnv, which
 * remembers what each one held; the destructor puts those values back and deletes the folder. The
 * log and settings methods go through the file helpers, with paths under the same folder. The
 * environment belongs to the whole process, so two overlapping objects would see each other's
 * changes.
 */
#include "tests/support/TestEnv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qse::test {

namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string, so that restoring can
// tell them apart.
std::optional<std::string> CurrentEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

// An XML parser turns raw line breaks in an attribute value into spaces, hence the numeric
// references. A '>' or a tab passes through unchanged.
std::string XmlAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '\r': out += "&#13;"; break;
            case '\n': out += "&#10;"; break;
            default: out += c;
        }
    }
    return out;
}

// Takes the first opening marker and the first closing one after it: "<a>1</a><a>2</a>" with "<a>"
// and "</a>" gives "1". An empty result can also mean that nothing stood between the markers.
std::string TextBetween(const std::string& text, const std::string& open, const std::string& close) {
    std::size_t at = text.find(open);
    if (at == std::string::npos) return {};
    at += open.size();
    std::size_t end = text.find(close, at);
    return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

// A file that can't be opened reads as an empty string, without an exception.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeDirs(const std::string& path) {
    std::filesystem::create_directories(path);
}

void RemoveTree(const std::string& path) {
    // With an error code remove_all reports failure instead of throwing, which matters because the
    // destructor of TestEnv calls this.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string FromUtf16Le(const std::string& bytes) {
    std::string out;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the upper
    // bits.
    auto byte = [&bytes](std::size_t at) -> unsigned { return static_cast<unsigned char>(bytes[at]); };
    // An odd byte at the end is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned u = byte(i) | byte(i + 1) << 8;
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            unsigned low = byte(i + 2) | byte(i + 3) << 8;
            // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as four
            // bytes.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

TestEnv::TestEnv() {
    std::string base = std::filesystem::temp_directory_path().string();
    if (const char* outer = std::getenv("QSE_TEST_ROOT")) base = outer;
    std::string pattern = base + "/qse-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    root_ = name.data();
    for (const char* sub : {"home", "config", "xdg", "data", "cache", "tmp"}) MakeDirs(path(sub));
    setEnv("HOME", path("home"));
    setEnv("XDG_CONFIG_HOME", path("config"));
    setEnv("XDG_CONFIG_DIRS", path("xdg"));
    setEnv("XDG_DATA_HOME", path("data"));
    setEnv("XDG_CACHE_HOME", path("cache"));
    setEnv("TMP", tmpDir());
    setEnv("TEMP", tmpDir());
    setEnv("TMPDIR", tmpDir());
    setEnv("DISPLAY", std::nullopt);
    setEnv("WAYLAND_DISPLAY", std::nullopt);
}

TestEnv::~TestEnv() {
    for (auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    RemoveTree(root_);
}

void TestEnv::setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change saves a value; a later one would otherwise replace the original with
    // the test's own setting.
    if (!saved_.count(name)) saved_[name] = CurrentEnv(name);
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

void TestEnv::clearProxiesAndDisplay() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy",
                             "NO_PROXY", "DISPLAY", "WAYLAND_DISPLAY"})
        setEnv(name, std::nullopt);
}

std::string TestEnv::enableLog() const {
    WriteFile(logPath(), "");
    return logPath();
}

std::string TestEnv::readLog() const {
    return FromUtf16Le(ReadFile(logPath()));
}

void TestEnv::writeUserSettings(const std::string& content) const {
    WriteFile(path("config/quiravel-signing-extension/settings.ini"), content);
}

void TestEnv::writeSystemSettings(const std::string& content) const {
    WriteFile(path("xdg/quiravel-signing-extension/settings.ini"), content);
}

}  // namespace qse::test
