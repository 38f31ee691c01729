#pragma once
#include <string>
#include <vector>

namespace qse::platform {

// Starts a program with an argument vector, never through a shell, and does
// not wait for it. Returns whether it was started.
bool SpawnDetached(const std::vector<std::string>& argv);

// Opens an http(s) address with the user's default program (xdg-open).
bool OpenUrl(const std::string& url);

}  // namespace qse::platform
