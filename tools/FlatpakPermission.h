#pragma once
#include <optional>
#include <string>

namespace qse {

// The bus name through which a Flatpak app starts programs outside its
// sandbox (flatpak-spawn --host), as the launcher of a sandboxed browser's
// manifest does.
inline constexpr const char* kFlatpakHostBusName = "org.freedesktop.Flatpak";

// Whether a Flatpak app may talk to that name, and what told.
struct FlatpakPermission {
    enum class Grant { Granted, NotGranted, CannotTell };
    Grant grant = Grant::CannotTell;
    std::string source;
};

// Asks `flatpak info --show-permissions APP` when flatpak is installed;
// otherwise, or when it does not answer, reads the override files (system
// then user, each the global one then the app's, later ones deciding), which
// tell only when one of them names the bus name.
FlatpakPermission FlatpakHostPermission(const std::string& app);

// The policy ("none", "see", "talk", "own") that a permission text in
// flatpak's key-file form gives the bus name in [Session Bus Policy];
// nothing when it names none.
std::optional<std::string> FlatpakBusPolicy(const std::string& text);

}  // namespace qse
