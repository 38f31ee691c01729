#pragma once
#include <string>
#include <vector>

#include "tools/FlatpakPermission.h"

namespace qse {

// Where a browser looks for the native-messaging manifest of a host: one
// folder per browser build and scope. The registration command writes the
// same folders.
struct ManifestPlace {
    const char* browser;  // as the user knows it ("Chromium (Flatpak)")
    bool perUser;         // folder below $HOME (or $XDG_CONFIG_HOME), else absolute
    bool firefox;         // Firefox's manifest form (allowed_extensions)
    bool sandboxed;       // the browser runs in a sandbox: the path may name a launcher
    const char* folder;   // "~/" below $HOME, "$CONFIG/" below $XDG_CONFIG_HOME, else absolute
    // What shows the browser installed: for a browser of the system, its
    // programs (separated by blanks) in PATH; for a sandboxed build, its
    // folder below $HOME ("~/..."), which its first start makes.
    const char* installedBy;
    const char* flatpakApp;  // the Flatpak app id, else null
};

// Every place, per user first.
const std::vector<ManifestPlace>& ManifestPlaces();
// The folder of a place for this user.
std::string ManifestFolder(const ManifestPlace& place);
// The program or folder that shows the browser of a place installed; empty
// when it is not.
std::string BrowserInstalled(const ManifestPlace& place);

// What the check of one manifest found.
struct ManifestCheck {
    std::string browser;
    std::string file;
    bool perUser = false;
    bool right = false;                 // every check of the manifest passed
    bool allowsNoExtension = false;     // its list of extensions is empty
    bool firefox = false;               // Firefox's manifest form
    std::string installed;              // what shows the browser installed; empty: not found
    std::string flatpakApp;             // the Flatpak app id, else empty
    FlatpakPermission permission;       // a Flatpak app's leave to start programs outside it
    bool canStart = false;              // installed, right, and (Flatpak) allowed out of its sandbox
    std::vector<std::string> problems;  // what is wrong, for a person
    std::vector<std::string> notes;     // what was found (path, extension ids)
};

// The manifests of the host name that exist, each checked: the name, the
// type, the path (this executable, or for a sandboxed browser a launcher that
// names it), and the extension ids (their form; every id of the build, when
// the build names some); whether the browser is installed; for a Flatpak
// browser, whether it may start programs outside its sandbox.
std::vector<ManifestCheck> CheckManifests(const std::string& hostName, const std::string& executable,
                                          const std::vector<std::string>& buildChromeIds,
                                          const std::vector<std::string>& buildFirefoxIds);

// A Chromium-family extension id: 32 letters a to p.
bool IsChromeExtensionId(const std::string& id);
// A Firefox add-on id: "name@domain" or a GUID in braces.
bool IsFirefoxAddOnId(const std::string& id);

}  // namespace qse
