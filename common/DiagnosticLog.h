#pragma once
#include <cstddef>
#include <mutex>
#include <string>

#include "common/SignException.h"

namespace qse {

// Enough UTF-8 for the longest text one log entry keeps.
inline constexpr std::size_t kLogTextBytes = 4095 * 3;

enum class LogBox { None = 0, Warning = 1, Error = 2 };

// The diagnostic log: a file "SealdeskE.log" in the temporary folder that is
// written only when it already exists (creating it switches logging on).
class CGlobals {
public:
    static CGlobals& instance();
    virtual ~CGlobals();

    const std::string& path() const { return path_; }
    bool exists() const { return exists_; }
    // "PATH, exists" or "PATH, not exists".
    std::string description() const;

    // One entry: the time line, the message and the error tail; then the box.
    void write(LogBox box, const CSignException* error, const std::string& message);

private:
    CGlobals();
    void append(const std::string& utf8);

    std::string path_;
    int fd_ = -1;
    bool exists_ = false;
    std::mutex lock_;
};

// The process's log, for code that does not keep it: whether it is written,
// where it is, and both as CGlobals::description() has them.
bool LogActive();
std::string LogPath();
std::string LogDescription();

// printf-style entry: %s takes a UTF-8 text, %d an int.
void Log(LogBox box, const CSignException* error, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The process-wide debug switch: some steps write extra detail when it is on.
bool DebugEnabled();
void SetDebug(bool on);

}  // namespace qse
