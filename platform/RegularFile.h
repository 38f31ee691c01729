#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qse::platform {

// A descriptor of a file opened for reading, closed when the object goes.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens a file that outside input names. The open never blocks (a FIFO
    // without a writer or a device would otherwise stall the process), and
    // only a regular file is kept: anything else fails with errno EINVAL.
    static RegularFile open(const std::string& path);
    // The same for a name in a folder opened as dirFd (a relative name is
    // taken from that folder, not from the working directory).
    static RegularFile openAt(int dirFd, const std::string& name);

    explicit operator bool() const { return fd_ >= 0; }
    // The size when opened.
    std::uint64_t size() const { return size_; }
    // The whole file from its start, at most maxSize bytes: false (errno
    // EFBIG) when it is larger, and false on a read error or when the file
    // shrinks while it is read.
    bool readAll(std::uint64_t maxSize, std::string& bytes) const;
    // Reads on from the current position until size bytes or the end of the
    // file: the count read (short only at the end), or -1 on a read error.
    long readUpTo(char* buffer, std::size_t size) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace qse::platform
