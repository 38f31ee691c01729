/*
 * Finds the native-messaging manifests that exist for a host name and tells, for each one, whether
 * a browser could start the host through it. CheckManifests walks the table of ManifestPlaces,
 * reads each file through ReadSmallFile, parses it with JsonReader and hands the resulting tree to
 * CheckPath and CheckIds. These add their findings to one shared ManifestCheck, and a manifest
 * counts as right only if its list of problems is still empty after all of them have run.
 * BrowserInstalled and the Flatpak permission then decide whether a right manifest can also take
 * effect.
 */
#include "tools/BrowserManifests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/Environment.h"

namespace qse {

namespace {

// Browsers read manifests of at most 1 MiB.
constexpr std::size_t kMaxManifestSize = 1 << 20;
// 64 << 10 is 65536 bytes. A launcher is searched in memory as a whole, so a bigger file is not
// accepted as one.
constexpr std::size_t kMaxLauncherSize = 64 << 10;

// Just enough JSON for a manifest: objects, arrays and strings are kept,
// numbers and literals are checked and dropped.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    std::string text;
    std::vector<JsonValue> items;
    // An object's members: names and values at the same index (a vector of
    // pairs would need the type complete here).
    std::vector<std::string> memberNames;
    std::vector<JsonValue> memberValues;

    // Returns the first member of that name, so of duplicate names the earlier one counts. The
    // pointer leads into memberValues and holds only while this object lives unchanged. Null means
    // the name is absent, which is also the answer for a value that is not an object.
    const JsonValue* member(const std::string& name) const {
        for (std::size_t i = 0; i < memberNames.size(); ++i)
            if (memberNames[i] == name) return &memberValues[i];
        return nullptr;
    }
};

// A recursive-descent parser over one string with a single cursor, pos_. Each step returns false
// at the first mistake and its callers pass that up, so a half-filled value never leaves
// document(). The text is held by reference and must outlive the reader.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    std::optional<JsonValue> document() {
        JsonValue value;
        if (!parse(value, 0)) return std::nullopt;
        // Only blanks may follow the one top-level value; "{} x" is refused because the cursor
        // stops before the end.
        skipBlanks();
        if (pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    // Bounds the recursion of parse, and so the stack a deeply nested file can use. The outermost
    // value has depth 0, so a value at depth 32 is read and one at depth 33 fails the document.
    static constexpr int kMaxDepth = 32;

    // strchr also finds the terminating zero of its list, so a zero byte in the text would pass as
    // a blank without the second test.
    void skipBlanks() {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) && text_[pos_]) ++pos_;
    }
    // Skips blanks first and moves past c only when it is there. A failed take leaves the cursor
    // on the next character that is not blank, so another take can try a different one.
    bool take(char c) {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool parse(JsonValue& out, int depth) {
        if (depth > kMaxDepth) return false;
        skipBlanks();
        if (pos_ >= text_.size()) return false;
        char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            out.type = JsonValue::Type::Object;
            if (take('}')) return true;
            // After a comma the loop demands another member, so {"a":1,} fails when string() meets
            // the brace instead of a quote. The empty object has to be accepted before the loop
            // for the same reason.
            do {
                // string() does not skip blanks itself; it expects the cursor on the opening
                // quote.
                skipBlanks();
                std::string key;
                if (!string(key) || !take(':')) return false;
                JsonValue value;
                if (!parse(value, depth + 1)) return false;
                // Name and value are added together, and only once the value has parsed, which
                // keeps the two vectors equal in length as member() needs.
                out.memberNames.push_back(std::move(key));
                out.memberValues.push_back(std::move(value));
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++pos_;
            out.type = JsonValue::Type::Array;
            if (take(']')) return true;
            do {
                JsonValue value;
                if (!parse(value, depth + 1)) return false;
                out.items.push_back(std::move(value));
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            out.type = JsonValue::Type::String;
            return string(out.text);
        }
        // Only the prefix is compared. In "trueish" the word true is taken and the rest then fails
        // the document, as neither a comma, a closing bracket nor the end follows.
        for (const char* literal : {"true", "false", "null"}) {
            if (text_.compare(pos_, std::strlen(literal), literal) == 0) {
                pos_ += std::strlen(literal);
                out.type = literal[0] == 'n' ? JsonValue::Type::Null : JsonValue::Type::Bool;
                return true;
            }
        }
        // What is left must be a number. The run of number characters is skipped and its value
        // dropped; an empty run means the character starts no JSON value, and the parse fails.
        std::size_t start = pos_;
        while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]) && text_[pos_]) ++pos_;
        out.type = JsonValue::Type::Number;
        return pos_ > start;
    }

    // Writes a code point as one to four bytes: the lead byte tells the length and each later byte
    // carries six bits. For 0xE9 that is 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. Surrogates
    // must be paired or refused before the call.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads exactly four hex digits, each shifting the earlier ones up by four bits: "00e9" gives
    // 0xE9. The length is tested once up front, so the loop can index without a check.
    bool hex4(unsigned& code) {
        if (pos_ + 4 > text_.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= static_cast<unsigned>(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Decodes a quoted string into out, which it appends to and so expects empty. Raw control
    // characters below 0x20, unknown escapes and a missing closing quote all fail. Bytes from 0x80
    // up are copied as they are, with no check that they form UTF-8.
    bool string(std::string& out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            // The cast matters where char is signed: without it every byte of a multi-byte UTF-8
            // character would be negative and be refused as a control character.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code < 0xDC00) {
                        unsigned low = 0;
                        if (text_.compare(pos_, 2, "\\u") != 0) return false;
                        pos_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return false;
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// A regular file of at most limit bytes; nothing when it is missing.
// error is set when the file is there but cannot be used.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit, std::string& error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below
    // then turns such a file away. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that a part of the folder path is not a directory, so no such file can
        // exist there. Both codes leave error empty, which is how callers tell a missing file from
        // an unusable one.
        if (errno != ENOENT && errno != ENOTDIR) error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string bytes;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (static_cast<std::size_t>(st.st_size) > limit) {
        error = "larger than " + std::to_string(limit) + " bytes";
    } else {
        char buffer[8192];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                error = std::strerror(errno);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
            // The size from fstat is only a first test, since the file may grow while it is read.
            // Checking after each block keeps the string within one buffer of the limit; exactly
            // limit bytes still pass.
            if (bytes.size() > limit) {
                error = "larger than " + std::to_string(limit) + " bytes";
                break;
            }
        }
    }
    close(fd);
    // error decides the result, so the caller must pass it in empty; an old message would turn a
    // good read into a failure.
    if (!error.empty()) return std::nullopt;
    return bytes;
}

// Resolves symbolic links and dot parts, so that two spellings of one file compare equal. Empty
// when the path cannot be resolved.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Stops at the first problem, since each test relies on the one before it: a path that does not
// resolve cannot be tested for execution or compared. A plain return without a new problem means
// the path is accepted.
void CheckPath(const JsonValue& manifest, const ManifestPlace& place, const std::string& executable,
               ManifestCheck& check) {
    const JsonValue* path = manifest.member("path");
    if (!path || path->type != JsonValue::Type::String || path->text.empty()) {
        check.problems.push_back("no \"path\"");
        return;
    }
    // Noted before the path is judged, so the report shows it even when a later test fails.
    check.notes.push_back("path " + path->text);
    if (path->text[0] != '/') {
        check.problems.push_back("the path is not absolute");
        return;
    }
    std::string real = RealPath(path->text);
    if (real.empty()) {
        check.problems.push_back("the path names nothing: " + std::string(std::strerror(errno)));
        return;
    }
    if (access(real.c_str(), X_OK) != 0) {
        check.problems.push_back("the path is not executable");
        return;
    }
    // Both sides are resolved, so a manifest that names a symbolic link to this program is right
    // as well.
    std::string self = RealPath(executable);
    if (real == self) return;
    // A sandboxed browser starts a launcher that starts the host outside.
    if (place.sandboxed) {
        std::string error;
        // The launcher's text may hold the program's path as the caller gave it or in its resolved
        // form; either one is enough. A launcher that cannot be read or is too large ends in the
        // problem below, and the detail in error is not reported.
        auto launcher = ReadSmallFile(real, kMaxLauncherSize, error);
        if (launcher && (launcher->find(executable) != std::string::npos || launcher->find(self) != std::string::npos))
            return;
        check.problems.push_back("the path is neither this program (" + self + ") nor a launcher that names it");
        return;
    }
    check.problems.push_back("the path is not this program (" + self + ")");
}

// Goes through the whole list rather than stopping at the first bad entry, so one run reports them
// all. Only well-formed ids are collected, and these are what the ids of the build are looked up
// in.
void CheckIds(const JsonValue& manifest, const ManifestPlace& place, const std::vector<std::string>& buildIds,
              ManifestCheck& check) {
    const char* key = place.firefox ? "allowed_extensions" : "allowed_origins";
    const JsonValue* list = manifest.member(key);
    if (!list || list->type != JsonValue::Type::Array) {
        check.problems.push_back(std::string("no \"") + key + "\" list");
        return;
    }
    if (list->items.empty()) {
        // As the package installs its manifests before an extension is known.
        check.allowsNoExtension = true;
        check.problems.push_back(std::string("allows no extension (\"") + key + "\" is empty)");
        return;
    }
    std::vector<std::string> ids;
    for (const JsonValue& item : list->items) {
        if (item.type != JsonValue::Type::String) {
            check.problems.push_back(std::string("\"") + key + "\" holds something other than text");
            continue;
        }
        std::string id = item.text;
        if (!place.firefox) {
            const std::string prefix = "chrome-extension://";
            // The length is fixed: 19 characters of prefix, 32 of id and the closing slash make
            // 52. The form is tested before the cut because substr throws when its start lies
            // beyond the end of a short entry.
            bool form = id.rfind(prefix, 0) == 0 && id.size() == prefix.size() + 33 && id.back() == '/';
            id = form ? id.substr(prefix.size(), 32) : std::string();
            if (!form || !IsChromeExtensionId(id)) {
                check.problems.push_back("\"" + item.text + "\" is not of the form chrome-extension://ID/");
                continue;
            }
        } else if (!IsFirefoxAddOnId(id)) {
            check.problems.push_back("\"" + item.text + "\" is not an add-on id");
            continue;
        }
        ids.push_back(id);
    }
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ", ") + id;
    if (!joined.empty()) check.notes.push_back("extension ids " + joined);
    // Ids beyond those of the build are allowed; only missing ones are problems. With an empty
    // buildIds nothing is required. A wanted id that stands in a malformed entry gives two
    // problems, one for the entry and one for the missing id.
    for (const auto& wanted : buildIds) {
        bool found = false;
        for (const auto& id : ids) found = found || id == wanted;
        if (!found) check.problems.push_back("the extension id " + wanted + " of this build is missing");
    }
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep
// references into it. Its order is the order of the results of CheckManifests.
const std::vector<ManifestPlace>& ManifestPlaces() {
    static const char* const kChrome = "google-chrome google-chrome-stable google-chrome-beta google-chrome-unstable";
    static const char* const kChromium = "chromium chromium-browser";
    static const char* const kBrave = "brave-browser brave-browser-stable brave-browser-beta brave-browser-nightly";
    static const char* const kEdge = "microsoft-edge microsoft-edge-stable microsoft-edge-beta microsoft-edge-dev";
    static const char* const kVivaldi = "vivaldi vivaldi-stable vivaldi-snapshot";
    // BrowserInstalled splits these lists at single blanks and takes the first program it finds,
    // so an earlier name wins.
    static const char* const kFirefox = "firefox firefox-esr";
    static const std::vector<ManifestPlace> places = {
        {"Chrome", true, false, false, "$CONFIG/google-chrome/NativeMessagingHosts", kChrome, nullptr},
        {"Chromium", true, false, false, "$CONFIG/chromium/NativeMessagingHosts", kChromium, nullptr},
        {"Brave", true, false, false, "$CONFIG/BraveSoftware/Brave-Browser/NativeMessagingHosts", kBrave, nullptr},
        {"Edge", true, false, false, "$CONFIG/microsoft-edge/NativeMessagingHosts", kEdge, nullptr},
        {"Vivaldi", true, false, false, "$CONFIG/vivaldi/NativeMessagingHosts", kVivaldi, nullptr},
        {"Firefox", true, true, false, "~/.mozilla/native-messaging-hosts", kFirefox, nullptr},
        {"Chromium (Flatpak)", true, false, true,
         "~/.var/app/org.chromium.Chromium/config/chromium/NativeMessagingHosts", "~/.var/app/org.chromium.Chromium",
         "org.chromium.Chromium"},
        {"Chrome (Flatpak)", true, false, true,
         "~/.var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts", "~/.var/app/com.google.Chrome",
         "com.google.Chrome"},
        {"Brave (Flatpak)", true, false, true,
         "~/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
         "~/.var/app/com.brave.Browser", "com.brave.Browser"},
        {"Edge (Flatpak)", true, false, true,
         "~/.var/app/com.microsoft.Edge/config/microsoft-edge/NativeMessagingHosts", "~/.var/app/com.microsoft.Edge",
         "com.microsoft.Edge"},
        {"Firefox (Flatpak)", true, true, true, "~/.var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts",
         "~/.var/app/org.mozilla.firefox", "org.mozilla.firefox"},
        {"Chromium (Snap)", true, false, true, "~/snap/chromium/common/chromium/NativeMessagingHosts",
         "~/snap/chromium", nullptr},
        // Brave and Vivaldi read Chrome's system folder too.
        {"Chrome, Brave, Vivaldi", false, false, false, "/etc/opt/chrome/native-messaging-hosts",
         "google-chrome google-chrome-stable google-chrome-beta google-chrome-unstable brave-browser "
         "brave-browser-stable brave-browser-beta brave-browser-nightly vivaldi vivaldi-stable vivaldi-snapshot",
         nullptr},
        {"Chromium", false, false, false, "/etc/chromium/native-messaging-hosts", kChromium, nullptr},
        {"Brave", false, false, false, "/etc/opt/brave/native-messaging-hosts", kBrave, nullptr},
        {"Edge", false, false, false, "/etc/opt/edge/native-messaging-hosts", kEdge, nullptr},
        {"Vivaldi", false, false, false, "/etc/opt/vivaldi/native-messaging-hosts", kVivaldi, nullptr},
        {"Firefox", false, true, false, "/usr/lib/mozilla/native-messaging-hosts", kFirefox, nullptr},
        {"Firefox", false, true, false, "/usr/lib64/mozilla/native-messaging-hosts", kFirefox, nullptr},
    };
    return places;
}

namespace {

// Expands the two prefixes of the table. The substr keeps the slash, so "~/.mozilla" becomes the
// home folder followed by "/.mozilla"; "$CONFIG" is 7 characters long. Other folders are returned
// unchanged.
std::string PlaceFolder(const std::string& folder) {
    if (folder.rfind("~/", 0) == 0) return platform::HomeDir() + folder.substr(1);
    if (folder.rfind("$CONFIG/", 0) == 0) return platform::UserConfigDir() + folder.substr(7);
    return folder;
}

}  // namespace

std::string BrowserInstalled(const ManifestPlace& place) {
    std::string by = place.installedBy;
    // For a sandboxed browser installedBy is a single folder, not a list of programs. A plain file
    // of that name does not count.
    if (place.sandboxed) {
        std::string folder = PlaceFolder(by);
        struct stat st {};
        return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
    }
    std::size_t start = 0;
    // For "firefox firefox-esr" the first pass looks for the 7 characters from 0, the second
    // starts at 8 and runs to the end at 19. The start then becomes 20 and the loop ends.
    while (start < by.size()) {
        std::size_t stop = by.find(' ', start);
        if (stop == std::string::npos) stop = by.size();
        std::string found = platform::FindProgram(by.substr(start, stop - start));
        if (!found.empty()) return found;
        start = stop + 1;
    }
    return {};
}

std::string ManifestFolder(const ManifestPlace& place) {
    return PlaceFolder(place.folder);
}

// Chromium writes each hex digit of the id as a letter, 0 as a and 15 as p, which is why no letter
// after p and no capital can occur.
bool IsChromeExtensionId(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (c < 'a' || c > 'p') return false;
    return true;
}

bool IsFirefoxAddOnId(const std::string& id) {
    if (id.empty() || id.size() > 255) return false;
    if (id.front() == '{') {
        // {8-4-4-4-12 hex digits}
        if (id.size() != 38 || id.back() != '}') return false;
        for (std::size_t i = 1; i < 37; ++i) {
            bool dash = i == 9 || i == 14 || i == 19 || i == 24;
            if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
        }
        return true;
    }
    // The other form needs exactly one @; around it ASCII letters, digits and a few marks are
    // expected.
    auto at = id.find('@');
    if (at == std::string::npos || id.find('@', at + 1) != std::string::npos) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("@._-+", c)) return false;
    return true;
}

std::vector<ManifestCheck> CheckManifests(const std::string& hostName, const std::string& executable,
                                          const std::vector<std::string>& buildChromeIds,
                                          const std::vector<std::string>& buildFirefoxIds) {
    std::vector<ManifestCheck> checks;
    for (const ManifestPlace& place : ManifestPlaces()) {
        ManifestCheck check;
        check.browser = place.browser;
        check.perUser = place.perUser;
        check.file = ManifestFolder(place) + "/" + hostName + ".json";
        check.firefox = place.firefox;
        std::string error;
        auto text = ReadSmallFile(check.file, kMaxManifestSize, error);
        // An empty error means the file is missing, which is normal for most browsers and gives no
        // entry. This must come before any result is stored.
        if (!text && error.empty()) continue;  // no manifest here
        check.installed = BrowserInstalled(place);
        // flatpakApp is null for places outside Flatpak, and a std::string must not be assigned
        // from a null pointer.
        if (place.flatpakApp) check.flatpakApp = place.flatpakApp;
        if (!text) {
            check.problems.push_back("cannot be read: " + error);
            checks.push_back(std::move(check));
            continue;
        }
        // The reader only lives for this statement, but the tree it returns owns its strings, so
        // it stays valid afterwards.
        auto manifest = JsonReader(*text).document();
        if (!manifest || manifest->type != JsonValue::Type::Object) {
            check.problems.push_back("not a JSON object");
            checks.push_back(std::move(check));
            continue;
        }
        // A wrong name or type does not end the check; the path and the ids are still examined, so
        // that all problems show at once.
        const JsonValue* name = manifest->member("name");
        if (!name || name->type != JsonValue::Type::String || name->text != hostName)
            check.problems.push_back("\"name\" is not " + hostName);
        const JsonValue* type = manifest->member("type");
        if (!type || type->type != JsonValue::Type::String || type->text != "stdio")
            check.problems.push_back("\"type\" is not stdio");
        CheckPath(*manifest, place, executable, check);
        CheckIds(*manifest, place, place.firefox ? buildFirefoxIds : buildChromeIds, check);
        // Has to follow every check above, as it only looks at whether one of them left a problem.
        // The early exits keep the default of false.
        check.right = check.problems.empty();
        check.canStart = check.right && !check.installed.empty();
        // The permission is asked for only when nothing else stands in the way; otherwise
        // check.permission keeps its default. A Snap browser is sandboxed too but has no Flatpak
        // id, so it skips this step.
        if (place.flatpakApp && check.canStart) {
            // The launcher starts the host through flatpak-spawn --host,
            // which the sandbox allows only with this permission.
            check.permission = FlatpakHostPermission(place.flatpakApp);
            check.canStart = check.permission.grant == FlatpakPermission::Grant::Granted;
        }
        checks.push_back(std::move(check));
    }
    return checks;
}

}  // namespace qse
