#include <windows.h>
// (the system headers below need the types of windows.h)
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/RegularFile.h"
#include "platform/WideText.h"

namespace qse::platform {

namespace {

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return EACCES;
        default: return EIO;
    }
}

// The path of the folder that a descriptor holds open.
std::wstring FolderOf(int dirFd) {
    HANDLE folder = HandleOf(dirFd);
    if (folder == INVALID_HANDLE_VALUE) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD units = GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
        if (units == 0) return {};
        if (units < path.size()) {
            path.resize(units);
            return path;
        }
        path.resize(units + 1);
    }
}

}  // namespace

RegularFile::~RegularFile() {
    if (fd_ >= 0) _close(fd_);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) _close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

// The open itself does not wait: a pipe whose instances are all busy fails
// at once, and what is not a file on a disk (a pipe, a console, a device)
// is closed again before anything is read.
RegularFile RegularFile::open(const std::string& path) {
    RegularFile file;
    std::wstring wide = Widen(path);
    if (wide.empty() && !path.empty()) {
        errno = EINVAL;
        return file;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return file;
    }
    OwnedHandle handle(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EINVAL;
        return file;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) return file;
    handle.release();
    file.fd_ = fd;
    file.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

RegularFile RegularFile::openAt(int dirFd, const std::string& name) {
    bool absolute = name.size() >= 2 &&
                    (name[1] == ':' || ((name[0] == '/' || name[0] == '\\') && (name[1] == '/' || name[1] == '\\')));
    if (dirFd < 0 || absolute) return open(name);
    std::wstring folder = FolderOf(dirFd);
    if (folder.empty()) {
        errno = EBADF;
        return {};
    }
    return open(Narrow(folder) + "\\" + name);
}

bool RegularFile::readAll(std::uint64_t maxSize, std::string& bytes) const {
    bytes.clear();
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    HANDLE h = HandleOf(fd_);
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(h, &length)) {
        errno = EIO;
        return false;
    }
    auto size = static_cast<std::uint64_t>(length.QuadPart);
    if (size > maxSize || size > bytes.max_size()) {
        errno = EFBIG;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A read at an offset, as pread does (Windows also moves the file
        // position, which no caller of readAll relies on).
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(done);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(done) >> 32);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(h, bytes.data() + done, chunk, &n, &at) || n == 0) {
            errno = EIO;  // a read error, or shorter than it said
            bytes.clear();
            return false;
        }
        done += n;
    }
    return true;
}

long RegularFile::readUpTo(char* buffer, std::size_t size) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    std::size_t done = 0;
    while (done < size) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!ReadFile(HandleOf(fd_), buffer + done, chunk, &n, nullptr)) {
            errno = EIO;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return static_cast<long>(done);
}

}  // namespace qse::platform
