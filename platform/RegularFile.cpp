/*
 * Opens regular files for reading and reads them whole or piece by piece. open passes through
 * openAt, which on failure returns an empty object and leaves the reason in errno; both read
 * methods answer an empty object with EBADF. readAll works at explicit offsets and leaves the
 * descriptor's position alone, while readUpTo advances it, so a readAll in between does not
 * disturb a series of readUpTo calls.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qse::platform {

RegularFile::~RegularFile() {
    if (fd_ >= 0) close(fd_);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        // Leaves other empty, so that the descriptor is closed only once.
        other.fd_ = -1;
    }
    return *this;
}

RegularFile RegularFile::open(const std::string& path) {
    return openAt(AT_FDCWD, path);
}

RegularFile RegularFile::openAt(int dirFd, const std::string& name) {
    RegularFile file;
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return file;
    struct stat st {};
    bool stated = fstat(fd, &st) == 0;
    // Saved first because close may overwrite errno; a successful fstat on something other than a
    // regular file gives EINVAL.
    int error = stated ? EINVAL : errno;
    if (!stated || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = error;
        return file;
    }
    file.fd_ = fd;
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

bool RegularFile::readAll(std::uint64_t maxSize, std::string& bytes) const {
    bytes.clear();
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    struct stat st {};
    // The size is asked for again, since the file may have changed after it was opened; bytes
    // added after this point are not read.
    if (fstat(fd_, &st) != 0) return false;
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxSize || size > bytes.max_size()) {
        errno = EFBIG;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // shorter than it said
            bytes.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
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
        ssize_t n = ::read(fd_, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace qse::platform
