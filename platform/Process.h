#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace qse::platform {

// Starts a program with an argument vector, never through a shell, and does
// not wait for it. Returns whether it was started.
bool SpawnDetached(const std::vector<std::string>& argv);

// Opens an http(s) address with the user's default program (xdg-open).
bool OpenUrl(const std::string& url);

// Asks for large pages for a buffer of megabytes that is yet to be written:
// it is then faulted in a few times instead of once per 4 KiB page. Only
// where the system offers them on request; a mere hint.
void PreferLargePages(void* bytes, std::size_t size);

// Gives the whole pages within [bytes, bytes + size), a part of a buffer
// that is no longer read, back to the system; they read as zeros afterwards.
// The buffer itself stays as it was allocated.
void ReleaseUnusedPages(void* bytes, std::size_t size);

}  // namespace qse::platform
