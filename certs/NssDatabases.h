#pragma once
#include <string>
#include <vector>

namespace qse {

// The NSS softoken, opened as a PKCS#11 module through the loader's search
// path (the library folder of this system's architecture), never a fixed
// folder.
inline constexpr const char* kNssSoftokenLibrary = "libsoftokn3.so";
// The first slot id the softoken gives the databases named to it.
inline constexpr unsigned long kNssFirstSlot = 4;

// One place the list looked at for a database, and what it found there.
struct NssDatabasePlace {
    std::string path;     // a database folder, or a profiles.ini that named none
    std::string origin;   // whose it is ("Firefox", "NssDatabases", ...)
    std::string outcome;  // empty when the folder is read, else why it is not
};

// The NSS databases the personal store reads: [Platform] NssDatabases (sql:
// folders separated by ';'; given, even empty, it names exactly these), else
// ~/.pki/nssdb and the default profile of each folder of Firefox profiles
// (FirefoxProfileFolders). Only folders that hold a cert9.db are returned,
// without their "sql:", each database once however it is reached.
struct NssDatabaseList {
    std::vector<std::string> folders;
    std::vector<NssDatabasePlace> places;  // every place looked at, in order
    bool named = false;

    static NssDatabaseList FromSettings();
};

// The folders that may hold Firefox's profiles.ini, in the order they are
// read: $XDG_CONFIG_HOME/mozilla/firefox (where Firefox makes a new user's
// profiles, and which it prefers when both exist), ~/.mozilla/firefox, and
// those of the Snap and Flatpak builds.
std::vector<std::string> FirefoxProfileFolders();

// The folder of the default profile in a Firefox profiles.ini text: the
// install's default, else the profile marked default, else the only profile;
// empty when none. base is the folder of profiles.ini.
std::string FirefoxDefaultProfile(const std::string& profilesIni, const std::string& base);

// Whether a folder can be written into the softoken's parameters as it is:
// an absolute path without the characters that quote or end a parameter.
bool NssFolderUsable(const std::string& folder);

// The token label of each database (its folder's last name, cut to the 32
// bytes of a token label and made unique among them).
std::vector<std::string> NssTokenLabels(const std::vector<std::string>& folders);

// The softoken's initialisation parameters that open each folder read-only
// as a token of its own, slot kNssFirstSlot + index, with the given labels.
std::string NssSoftokenParameters(const std::vector<std::string>& folders, const std::vector<std::string>& labels);

}  // namespace qse
