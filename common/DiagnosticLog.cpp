/*
 * Appends time-stamped diagnostic entries as UTF-16LE to a log file that must already exist in the
 * temporary folder, and can show the same event in a message box. The first use of the singleton
 * picks the path and opens the file; that outcome holds until the process ends, so a log file
 * created later is not noticed. Log formats the message and hands it to write, which composes the
 * entry, appends it under a lock and then shows the box.
 */
#include "common/DiagnosticLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/Dialogs.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "common/TextUtil.h"
#include "platform/Environment.h"

namespace qse {

namespace {

constexpr const char* kLogFileName = "SealdeskE.log";
constexpr std::size_t kMessageUnits = 4095;  // a buffer of 4096 with its terminator
constexpr std::size_t kBoxUnits = 1023;
constexpr std::size_t kMaxDirChars = 259;

std::atomic<bool> gDebug{false};

// An empty value counts as unset, so the caller moves on to its next variable. The limit is in
// UTF-16 units, not bytes, and whether the folder exists is not checked here.
std::optional<std::string> UsableDir(const char* variable) {
    auto value = platform::GetEnv(variable);
    if (!value) return std::nullopt;
    std::size_t length = Utf16Length(*value);
    if (length < 1 || length > kMaxDirChars) return std::nullopt;
    return value;
}

std::string LogDirectory() {
    for (const char* name : {"TMP", "TEMP", "TMPDIR"})
        if (auto dir = UsableDir(name)) return *dir;
    return "/tmp";
}

// Local time with zero-padded milliseconds: 45678 microseconds print as 045. The newline puts the
// entry's text on the line below.
std::string TimeLine() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm local {};
    localtime_r(&tv.tv_sec, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d:%03d\n", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buffer;
}

// The text must hold a value; write tests that before each call.
std::string Part(const std::optional<std::string>& text, long long code) {
    return *text + " (" + std::to_string(code) + ")";
}

}  // namespace

CGlobals& CGlobals::instance() {
    static CGlobals globals;
    return globals;
}

// O_NONBLOCK keeps the open from hanging on a FIFO that has no reader.
CGlobals::CGlobals() {
    std::string dir = LogDirectory();
    path_ = dir + (dir.ends_with('/') ? "" : "/") + kLogFileName;
    // The temporary folder may be shared: only a regular file of our own is
    // used, never through a link, and it is never created.
    int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file tested is the one written to.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    exists_ = true;
}

CGlobals::~CGlobals() {
    if (fd_ >= 0) close(fd_);
}

// "exists" means that the file was opened and accepted, not merely that something lies at the
// path.
std::string CGlobals::description() const {
    return path_ + ", " + (exists_ ? "exists" : "not exists");
}

// Needs an open fd_ and lock_ held by the caller: a short write is continued by the loop, and
// another thread's entry could otherwise land in between.
void CGlobals::append(const std::string& utf8) {
    std::string bytes = ToUtf16Le(utf8);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // write errors are ignored
        done += static_cast<std::size_t>(n);
    }
}

void CGlobals::write(LogBox box, const CSignException* error, const std::string& message) {
    std::string_view text = TruncateUtf16(message, kMessageUnits);

    std::string first, second;
    if (error) {
        if (error->message()) first = Part(error->message(), error->kind());
        if (error->detail()) second = Part(error->detail(), error->systemError());
    }
    // An error's own texts replace the message in the box, while the log gets both. With "A", kind
    // 3, and "B", system error 5, the box shows "A (3)", a blank line and "B (5)"; the log line
    // ends in "A (3)", a tab and "B (5)".
    std::string boxText, tail;
    if (!first.empty() && !second.empty()) {
        boxText = first + "\n\n" + second;
        tail = first + "\t" + second;
    } else if (!first.empty() || !second.empty()) {
        boxText = tail = first.empty() ? second : first;
    } else {
        boxText = std::string(text);
    }
    boxText = std::string(TruncateUtf16(boxText, kBoxUnits));

    {
        // The lock ends with this block, before the message box, so a box left open does not hold
        // up logging by other threads.
        std::lock_guard guard(lock_);
        if (fd_ >= 0) {
            std::string entry = TimeLine();
            entry += text;
            if (error) entry += ": ";
            entry += tail;
            entry += '\n';
            append(entry);
        }
    }

    if (box == LogBox::None) return;
    std::string title =
        error ? FormatResString(StringId::ProductCaption, {GetProductName(), BuildBitsText(), GetProductVersion(),
                                                           LoadResStringOrMissing(StringId::Error)})
              : FormatResString(StringId::ProductLine, {GetProductName(), BuildBitsText(), GetProductVersion()});
    GetDialogs().messageBox(box == LogBox::Error ? BoxIcon::Error : BoxIcon::Warning, BoxButtons::Ok, title, boxText);
}

bool LogActive() {
    return CGlobals::instance().exists();
}

std::string LogPath() {
    return CGlobals::instance().path();
}

std::string LogDescription() {
    return CGlobals::instance().description();
}

void Log(LogBox box, const CSignException* error, const char* format, ...) {
    // Nothing to write and nothing to show: skip formatting (task texts can be megabytes).
    if (box == LogBox::None && !CGlobals::instance().exists()) return;
    // Formatting, writing and the dialog may all change errno; restoring it at the end lets the
    // caller still read the value saved here.
    int savedErrno = errno;
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    CGlobals::instance().write(box, error, message);
    errno = savedErrno;
}

// The flag is only kept here for callers to query; Log and write do not consult it.
bool DebugEnabled() {
    return gDebug.load();
}
void SetDebug(bool on) {
    gDebug = on;
}

}  // namespace qse
