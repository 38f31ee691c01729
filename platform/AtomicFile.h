#pragma once
#include <string>

namespace qse::platform {

// Replaces the file at path by one with content, in one step: a reader sees
// the old file or the new one, never a part. The new file is written beside
// it, flushed to the disk and renamed over it; only its owner may read or
// write it (mode 0600, or on Windows an access list of the user alone).
// The folder must exist. False, with nothing changed, when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& content);

}  // namespace qse::platform
