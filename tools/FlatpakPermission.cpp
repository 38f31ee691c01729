/*
 * Finds out whether a Flatpak app may talk to one name on the session bus, and records where the
 * answer came from. FlatpakHostPermission prefers the flatpak command and turns to the override
 * files when that is not found or fails. Both kinds of text go through FlatpakBusPolicy, and
 * Grants turns the policy found into yes or no. Without a usable answer the result stays at
 * CannotTell.
 */
#include "tools/FlatpakPermission.h"

#include <cerrno>
#include <vector>

#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/RegularFile.h"

namespace qse {

namespace {

constexpr std::size_t kMaxPermissionText = 1 << 20;
// flatpak info reads the installation only; a stuck one must not hold the
// report.
constexpr int kFlatpakInfoSeconds = 20;

std::string Trim(const std::string& text) {
    std::size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    std::size_t b = text.find_last_not_of(" \t\r");
    return text.substr(a, b - a + 1);
}

// Owning a name includes talking to it, so "own" counts too; "none", "see" and an empty value do
// not grant.
bool Grants(const std::string& policy) {
    return policy == "talk" || policy == "own";
}

// Where flatpak keeps an installation's overrides: FLATPAK_SYSTEM_DIR and
// FLATPAK_USER_DIR move the installations, as they do for flatpak itself.
std::string OverrideFolder(bool user) {
    auto moved = platform::GetEnv(user ? "FLATPAK_USER_DIR" : "FLATPAK_SYSTEM_DIR");
    // An empty or relative value is ignored; FLATPAK_USER_DIR=/srv/fp gives /srv/fp/overrides.
    if (moved && !moved->empty() && (*moved)[0] == '/') return *moved + "/overrides";
    return user ? platform::UserDataDir() + "/flatpak/overrides" : "/var/lib/flatpak/overrides";
}

}  // namespace

std::optional<std::string> FlatpakBusPolicy(const std::string& text) {
    bool inSection = false;
    std::optional<std::string> policy;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        std::string line = Trim(text.substr(start, stop - start));
        start = stop + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            // Each header decides anew, so the same key in another section is not taken for a bus
            // policy.
            inSection = line == "[Session Bus Policy]";
            continue;
        }
        std::size_t eq = line.find('=');
        // A repeated key overwrites the earlier value, and spaces around "=" do not matter.
        if (inSection && eq != std::string::npos && Trim(line.substr(0, eq)) == kFlatpakHostBusName)
            policy = Trim(line.substr(eq + 1));
    }
    return policy;
}

FlatpakPermission FlatpakHostPermission(const std::string& app) {
    FlatpakPermission result;
    std::string asked;
    if (std::string flatpak = platform::FindProgram("flatpak"); !flatpak.empty()) {
        std::string output;
        int code = platform::RunForOutput(flatpak, {"flatpak", "info", "--show-permissions", app}, kMaxPermissionText,
                                          kFlatpakInfoSeconds, output);
        if (code == 0) {
            // This output lists the permissions in force, so a name absent from it means
            // NotGranted, not CannotTell.
            auto policy = FlatpakBusPolicy(output);
            result.grant =
                policy && Grants(*policy) ? FlatpakPermission::Grant::Granted : FlatpakPermission::Grant::NotGranted;
            result.source = "flatpak info --show-permissions " + app;
            return result;
        }
        asked = "flatpak info --show-permissions " + app + " gave no answer; ";
    }
    std::optional<std::string> decided;
    std::string decidedBy;
    // Each file that names the bus replaces the earlier decision: "talk" in the system's global
    // file and "none" in the user's file for the app end as NotGranted, with the latter as source.
    for (bool user : {false, true}) {
        for (const std::string& name : {std::string("global"), app}) {
            std::string path = OverrideFolder(user) + "/" + name;
            std::string text;
            platform::RegularFile file = platform::RegularFile::open(path);
            if (!file || !file.readAll(kMaxPermissionText, text)) continue;
            if (auto policy = FlatpakBusPolicy(text)) {
                decided = policy;
                decidedBy = path;
            }
        }
    }
    if (decided) {
        result.grant = Grants(*decided) ? FlatpakPermission::Grant::Granted : FlatpakPermission::Grant::NotGranted;
        result.source = decidedBy;
        return result;
    }
    // Overrides hold only changes to an app's own permissions, so their silence proves nothing and
    // grant keeps its default.
    result.source = asked + "no override file names " + std::string(kFlatpakHostBusName) + " (" +
                    OverrideFolder(false) + ", " + OverrideFolder(true) + ")";
    return result;
}

}  // namespace qse
