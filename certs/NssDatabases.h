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

// The NSS databases the personal store reads: [Platform] NssDatabases (sql:
// folders separated by ';'; given, even empty, it names exactly these), else
// ~/.pki/nssdb and the default profile of ~/.mozilla/firefox/profiles.ini.
// Only folders that hold a cert9.db are returned, without their "sql:".
struct NssDatabaseList {
    std::vector<std::string> folders;
    bool named = false;

    static NssDatabaseList FromSettings();
};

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
