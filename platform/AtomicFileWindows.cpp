/*
 * Writes the content to a new file beside the target, created under an owner-only descriptor, then
 * flushes it, closes it and moves it over the target. A failure after creation deletes the new
 * file.
 */
#include <windows.h>
// (the system headers below need the types of windows.h)

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/OwnerOnlyAccess.h"
#include "platform/WideText.h"

namespace qse::platform {

namespace {

std::wstring NativePath(const std::string& path) {
    std::wstring wide = Widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content) {
    OwnerOnlyAccess access;
    if (!access.descriptor()) return false;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), access.descriptor(), FALSE};
    std::wstring target = NativePath(path);
    if (target.empty()) return false;
    // Shared by the calls of this process, so that threads writing the same target draw different
    // numbers; the process id sets other processes apart.
    static std::atomic<unsigned> counter{0};
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // A fresh name beside the file: CREATE_NEW never opens one that exists.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
               std::to_wstring(counter.fetch_add(1) ^ GetTickCount()) + L".tmp";
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name clash is worth another try: a missing folder or denied access would just
        // fail again.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    {
        // The handle must be closed before the move: it was opened with no sharing, which would
        // make the rename fail.
        OwnedHandle handle(file);
        std::size_t done = 0;
        while (ok && done < content.size()) {
            DWORD n = 0;
            // WriteFile takes a 32-bit count, so at most 1 GiB goes out at once: 2.5 GiB needs
            // three full writes.
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
            ok = WriteFile(file, content.data() + done, chunk, &n, nullptr) && n > 0;
            done += n;
        }
        ok = ok && FlushFileBuffers(file);
    }
    // The renamed file keeps its own access list.
    if (ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temp.c_str());
    return false;
}

}  // namespace qse::platform
