/*
 * Finds the NSS database folders to read and builds the parameter string that opens them in one
 * softoken. NssDatabaseList::FromSettings takes the folders from the setting or, without it, from
 * the usual Chromium and Firefox places, where profiles.ini leads to the default profile. Each
 * candidate goes through Add, which records in places what became of it and keeps usable, distinct
 * folders in folders. NssTokenLabels and NssSoftokenParameters then work on that list by position,
 * so folders and labels must keep the same order.
 */
#include "certs/NssDatabases.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/DiagnosticLog.h"
#include "common/Settings.h"
#include "platform/Environment.h"
#include "platform/RegularFile.h"

namespace qse {

namespace {

// profiles.ini is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxProfilesIni = 1 << 20;

std::string Trim(const std::string& text) {
    // The carriage return is included because profiles.ini is split at line feeds, which leaves
    // one at the end of each line of a CRLF file.
    std::size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    std::size_t b = text.find_last_not_of(" \t\r");
    return text.substr(a, b - a + 1);
}

bool HasDatabase(const std::string& folder) {
    struct stat st {};
    return stat((folder + "/cert9.db").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Resolve(const std::string& path, const std::string& base) {
    if (path.empty() || path[0] == '/') return path;
    return base + "/" + path;
}

std::string Canonical(const std::string& folder) {
    char buffer[PATH_MAX];
    // If realpath fails, the name as given stands in, so the folder is then compared by its
    // spelling alone.
    return realpath(folder.c_str(), buffer) ? std::string(buffer) : folder;
}

// Keeps a folder that can be opened; says why one is left out (in the log
// for a named one, which the user chose).
void Add(NssDatabaseList& list, std::vector<std::string>& canonical, std::string folder, const std::string& origin,
         bool named) {
    auto leaveOut = [&](const std::string& path, const std::string& why, bool log) {
        if (log) Log(LogBox::None, nullptr, "NSS database %s skipped: %s", path.c_str(), why.c_str());
        list.places.push_back({path, origin, why});
    };
    // A name without a prefix is treated like an sql: one. With the loop over trailing slashes,
    // "sql:/home/u/nss//" becomes "/home/u/nss", while "/" alone is left as it is.
    if (folder.rfind("sql:", 0) == 0) {
        folder.erase(0, 4);
    } else if (folder.rfind("dbm:", 0) == 0 || folder.rfind("extern:", 0) == 0 || folder.rfind("rdb:", 0) == 0 ||
               folder.rfind("multiaccess:", 0) == 0) {
        return leaveOut(folder, "only sql: databases are read", true);
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!NssFolderUsable(folder))
        return leaveOut(folder, "not an absolute folder name without quotes or brackets", true);
    // A missing database is logged only for a named folder; among the default places it just means
    // that a browser is not used.
    if (!HasDatabase(folder)) return leaveOut(folder, "no cert9.db there", named);
    // A link (a profile folder moved and linked back) reaches a database
    // already in the list.
    std::string real = Canonical(folder);
    // canonical and list.folders grow together at the end of this function, so index i means the
    // same database in both. The real path is used for comparing only; the list keeps the name as
    // given.
    for (std::size_t i = 0; i < canonical.size(); ++i)
        if (canonical[i] == real) return leaveOut(folder, "the same database as " + list.folders[i], false);
    canonical.push_back(real);
    // This copy has to come before folder is moved into the list on the next line.
    list.places.push_back({folder, origin, {}});
    list.folders.push_back(std::move(folder));
}

}  // namespace

// NssSoftokenParameters puts the folder unescaped between quotes and brackets, so a character that
// could end or nest such a part is refused, as are control characters. Spaces and UTF-8 bytes
// pass; the cast to unsigned keeps bytes from 0x80 up from comparing as negative and so below
// 0x20.
bool NssFolderUsable(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    for (char c : folder) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;
        switch (c) {
            case '\'':
            case '"':
            case '\\':
            case '<':
            case '>':
            case '[':
            case ']':
            case '{':
            case '}':
            case '(':
            case ')': return false;
            default: break;
        }
    }
    return true;
}

// Reads the ini text in one pass, then chooses: the first non-empty Default of an Install section,
// else the first profile marked Default=1 that has a path, else the only profile there is. With
// base "/h/ff", a profile with Path=Profiles/a and Default=1 gives "/h/ff/Profiles/a". Several
// profiles without a mark give an empty string, as picking one would be a guess.
std::string FirefoxDefaultProfile(const std::string& profilesIni, const std::string& base) {
    struct Profile {
        std::string path;
        bool relative = true;
        bool isDefault = false;
    };
    std::vector<Profile> profiles;
    std::string installDefault;
    enum class Section { Other, Install, Profile } section = Section::Other;
    std::size_t start = 0;
    while (start < profilesIni.size()) {
        std::size_t stop = profilesIni.find('\n', start);
        if (stop == std::string::npos) stop = profilesIni.size();
        std::string line = Trim(profilesIni.substr(start, stop - start));
        start = stop + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name = line.substr(1, line.size() - 2);
            if (name.rfind("Install", 0) == 0) {
                section = Section::Install;
            } else if (name.rfind("Profile", 0) == 0) {
                section = Section::Profile;
                profiles.emplace_back();
            } else {
                section = Section::Other;
            }
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (section == Section::Install && key == "Default" && installDefault.empty()) {
            installDefault = value;
        } else if (section == Section::Profile) {
            // profiles is not empty here, because the section becomes Profile only together with a
            // new entry.
            Profile& p = profiles.back();
            if (key == "Path") p.path = value;
            if (key == "IsRelative") p.relative = value != "0";
            if (key == "Default") p.isDefault = value == "1";
        }
    }
    // The install's default is what the browser opens since it keeps one
    // profile per installation; it names the profile folder relative to base.
    if (!installDefault.empty()) return Resolve(installDefault, base);
    auto folder = [&](const Profile& p) { return p.relative ? Resolve(p.path, base) : p.path; };
    for (const auto& p : profiles)
        if (p.isDefault && !p.path.empty()) return folder(p);
    if (profiles.size() == 1 && !profiles.front().path.empty()) return folder(profiles.front());
    return {};
}

// Lists places where profiles.ini may be, without checking that they exist; the caller finds out
// by opening the file. Their order matters when two lead to the same database, since Add keeps the
// first name.
std::vector<std::string> FirefoxProfileFolders() {
    std::string home = platform::HomeDir();
    if (home.empty()) return {};
    return {platform::UserConfigDir() + "/mozilla/firefox", home + "/.mozilla/firefox",
            home + "/snap/firefox/common/.mozilla/firefox", home + "/.var/app/org.mozilla.firefox/.mozilla/firefox"};
}

NssDatabaseList NssDatabaseList::FromSettings() {
    NssDatabaseList list;
    std::vector<std::string> canonical;
    // A setting that is present replaces the default places altogether, so an empty value means no
    // databases at all.
    if (auto named = ReadPlatformSetting("NssDatabases")) {
        list.named = true;
        std::size_t start = 0;
        while (start <= named->size()) {
            std::size_t stop = named->find(';', start);
            if (stop == std::string::npos) stop = named->size();
            std::string folder = Trim(named->substr(start, stop - start));
            if (!folder.empty()) Add(list, canonical, folder, "NssDatabases", true);
            start = stop + 1;
        }
        return list;
    }
    std::string home = platform::HomeDir();
    if (home.empty()) return list;
    Add(list, canonical, home + "/.pki/nssdb", "Chromium and Chrome", false);
    for (const std::string& base : FirefoxProfileFolders()) {
        std::string ini, path = base + "/profiles.ini";
        platform::RegularFile file = platform::RegularFile::open(path);
        if (!file) {
            // errno is read straight after the failed open; a missing file or folder gets a plain
            // wording, and other errors the system's text.
            list.places.push_back(
                {path, "Firefox", errno == ENOENT || errno == ENOTDIR ? "not there" : std::strerror(errno)});
            continue;
        }
        if (!file.readAll(kMaxProfilesIni, ini)) {
            list.places.push_back({path, "Firefox", "cannot be read"});
            continue;
        }
        std::string profile = FirefoxDefaultProfile(ini, base);
        if (profile.empty())
            list.places.push_back({path, "Firefox", "names no default profile"});
        else
            Add(list, canonical, profile, "Firefox, the default profile of " + path, false);
    }
    return list;
}

// Gives each folder a distinct label made from its last path component: "/a/nssdb" and "/b/nssdb"
// become "nssdb" and "nssdb 2". The number depends on the order of the folders. The folder "/" has
// no last component and gets "NSS".
std::vector<std::string> NssTokenLabels(const std::vector<std::string>& folders) {
    std::vector<std::string> labels;
    std::set<std::string> used;
    for (const auto& folder : folders) {
        std::string leaf = folder.substr(folder.rfind('/') + 1);
        if (leaf.empty()) leaf = "NSS";
        for (int n = 1;; ++n) {
            std::string suffix = n == 1 ? "" : " " + std::to_string(n);
            // A PKCS#11 token label has 32 bytes, and the suffix must fit within them: a 40-byte
            // name is cut to 32 bytes, or to 30 when " 2" follows.
            std::string label = leaf.substr(0, 32 - suffix.size());
            // Not in the middle of a UTF-8 sequence.
            while (label.size() < leaf.size() && !label.empty() &&
                   (static_cast<unsigned char>(leaf[label.size()]) & 0xC0) == 0x80)
                label.pop_back();
            label += suffix;
            if (used.insert(label).second) {
                labels.push_back(label);
                break;
            }
        }
    }
    return labels;
}

// Writes one bracketed entry per folder, separated by spaces, with slot numbers counting up from
// kNssFirstSlot. labels must have at least as many elements as folders, and the folders must have
// passed NssFolderUsable, since folder and label are inserted between single quotes without
// escaping.
std::string NssSoftokenParameters(const std::vector<std::string>& folders, const std::vector<std::string>& labels) {
    // readOnly everywhere: the databases belong to the browsers, and the
    // softoken would otherwise create files in the folders.
    std::string tokens;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        char slot[32];
        std::snprintf(slot, sizeof slot, "0x%02lx", kNssFirstSlot + static_cast<unsigned long>(i));
        if (!tokens.empty()) tokens += ' ';
        tokens += std::string(slot) + "=[configdir='sql:" + folders[i] +
                  "' certPrefix='' keyPrefix='' tokenDescription='" + labels[i] + "' flags=readOnly]";
    }
    return "flags=readOnly tokens=<" + tokens + ">";
}

}  // namespace qse
