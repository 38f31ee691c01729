/*
 * Starts a private pcscd with one virtual reader and stops it again when the object is destroyed.
 * The constructor checks what is installed, picks two ports, writes the reader configuration,
 * opens the client socket and forks; the child enters its own mount namespace and executes pcscd
 * on that socket. Parent and child share a close-on-exec pipe: silence means that execve
 * succeeded, text is the reason for unavailable_. Each early return leaves pid_ at -1, so the
 * destructor has nothing to stop. waitForCard forks again and asks pcscd through the same socket
 * path, and log reads the file that receives pcscd's output.
 */
#include "tests/support/PcscDaemon.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

extern char** environ;

namespace qse::test {

namespace {

constexpr const char* kPcscd = "/usr/sbin/pcscd";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
// The descriptor a socket-activated service finds its socket on.
constexpr int kListenFd = 3;

// A descriptor moved above the standard ones and the listening slot.
int Lifted(int fd) {
    if (fd < 0) return fd;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return lifted;
}

// Tries the port on all IPv4 interfaces, where a port taken on any one of them counts as busy. The
// probe socket is closed again, so the answer holds for that moment and reserves nothing.
bool Bindable(unsigned short port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

// A port that is free, and the next one with it: the reader's two slots
// listen on both.
unsigned short FreePortPair() {
    // Binding to port 0 lets the kernel pick, and getsockname tells which port it was. If it picks
    // 40000, that socket is closed and 40000 and 40001 are both probed; when either is busy the
    // next attempt starts afresh. 65535 is refused because its successor would wrap to 0. A result
    // of 0 means that 50 attempts found no pair.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bool bound = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        if (s >= 0) close(s);
        if (!bound) continue;
        unsigned short port = ntohs(address.sin_port);
        if (port < 65535 && Bindable(port) && Bindable(static_cast<unsigned short>(port + 1))) return port;
    }
    return 0;
}

// Decimal digits of a number into a buffer, without the allocator (for the
// forked child).
void WriteNumber(char* out, long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
}

// The child's way of telling why it did not get to run pcscd.
[[noreturn]] void Fail(int pipe, const char* step) {
    // Saved first, because the writes below may change errno.
    int error = errno;
    ssize_t ignored = write(pipe, step, std::strlen(step));
    ignored = write(pipe, ": ", 2);
    const char* text = std::strerror(error);
    ignored = write(pipe, text, std::strlen(text));
    (void)ignored;
    // _exit leaves out the exit handlers and stdio buffers inherited from the test process, which
    // would otherwise run or be flushed twice.
    _exit(127);
}

}  // namespace

PcscDaemon::PcscDaemon(const std::string& folder) {
    start(folder);
}

void PcscDaemon::start(const std::string& folder) {
    if (access(kPcscd, X_OK) != 0) {
        unavailable_ = std::string(kPcscd) + " is not installed (Debian package pcscd)";
        return;
    }
    if (access(kVpcdDriver, R_OK) != 0) {
        unavailable_ = std::string(kVpcdDriver) + " is not installed (Debian package vsmartcard-vpcd)";
        return;
    }
    if (geteuid() != 0) {
        unavailable_ = "pcscd needs a /run of its own here, and a mount namespace for it needs root";
        return;
    }
    port_ = FreePortPair();
    if (port_ == 0) {
        unavailable_ = "no free pair of ports for the virtual reader";
        return;
    }

    MakeDirs(folder + "/reader.conf.d");
    // The port serves as both device suffix and channel: 40000 gives "DEVICENAME /dev/null:40000"
    // and "CHANNELID 40000".
    WriteFile(folder + "/reader.conf.d/vpcd",
              "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:" + std::to_string(port_) + "\nLIBPATH " +
                  kVpcdDriver + "\nCHANNELID " + std::to_string(port_) + "\n");
    socketPath_ = folder + "/pcscd.comm";
    logPath_ = folder + "/pcscd.log";

    int listener = Lifted(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs a byte for its terminating zero as well, hence >= and not >: it must be
    // shorter than sun_path.
    if (listener < 0 || socketPath_.size() >= sizeof address.sun_path) {
        unavailable_ = "no socket for pcscd";
        if (listener >= 0) close(listener);
        return;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // Listening starts before the fork, so a client may connect as soon as the constructor
    // returns; its connection waits in the queue until pcscd accepts it.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        unavailable_ = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
        close(listener);
        return;
    }
    int log = Lifted(open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int report[2];
    if (log < 0 || pipe2(report, O_CLOEXEC) != 0) {
        unavailable_ = "cannot start pcscd";
        close(listener);
        if (log >= 0) close(log);
        return;
    }
    report[0] = Lifted(report[0]);
    report[1] = Lifted(report[1]);

    // Everything the child needs is made before it exists.
    std::string configDir = folder + "/reader.conf.d";
    std::vector<const char*> argv{"pcscd", "--foreground", "--info", "--config", configDir.c_str(), nullptr};
    std::vector<std::string> entries;
    // Socket activation entries inherited from the test's own environment would contradict the
    // ones added here, so they are dropped.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LISTEN_", 7) != 0) entries.emplace_back(*e);
    entries.emplace_back("LISTEN_FDS=1");
    // Only the child knows its pid, so it appends the digits to this array in place. envp already
    // points at it, and 48 bytes hold the 11 of the prefix and any pid.
    char listenPid[48] = "LISTEN_PID=";
    std::vector<char*> envp;
    // Pointers are taken only once entries is complete, since a growing vector may move its
    // strings and leave them dangling.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(listenPid);
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        close(report[0]);
        if (unshare(CLONE_NEWNS) != 0) Fail(report[1], "unshare");
        // Mounts can be shared between namespaces; without this the tmpfs on /run below could
        // spread to the system's own /run.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail(report[1], "mount --make-rprivate /");
        if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) Fail(report[1], "mount /run");
        // The copy made by dup2 has no close-on-exec flag, so descriptor 3 survives execve while
        // the lifted original does not.
        if (dup2(listener, kListenFd) != kListenFd) Fail(report[1], "dup2");
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, 0) != 0 || dup2(log, 1) != 1 || dup2(log, 2) != 2) Fail(report[1], "dup2");
        // The service takes the socket only when it is named for its own pid.
        WriteNumber(listenPid + std::strlen(listenPid), getpid());
        execve(kPcscd, const_cast<char* const*>(argv.data()), envp.data());
        Fail(report[1], "execve");
    }
    // While the parent held this writing end, the read loop below would never see the end of the
    // pipe.
    close(report[1]);
    close(listener);
    close(log);
    if (pid_ < 0) {
        unavailable_ = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        return;
    }
    // The report pipe closes at exec; anything on it is the reason it did not.
    std::string reason;
    char buffer[256];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) reason.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    if (!reason.empty()) {
        // A child that reported a reason is on its way to _exit, so this wait is short and leaves
        // no zombie. Resetting pid_ keeps the destructor from signalling a pid that may belong to
        // another process by then.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        unavailable_ = "pcscd cannot be started here: " + reason;
    }
}

PcscDaemon::~PcscDaemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // pcscd ends at once on SIGTERM; one that does not is made to.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string PcscDaemon::log() const {
    return logPath_.empty() ? std::string() : ReadFile(logPath_);
}

// The child answers through its exit code: 0 when the wanted state was seen, 1 at the deadline, 2
// without a context, 3 for another PC/SC error. The parent turns anything but 0, a failed fork
// included, into false.
bool PcscDaemon::waitForCard(const std::string& reader, bool present) const {
    // Asked from a child: the client library keeps the first socket path it
    // sees for the life of the process, and each test has its own pcscd.
    pid_t child = fork();
    if (child == 0) {
        setenv("PCSCLITE_CSOCK_NAME", socketPath_.c_str(), 1);
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) _exit(2);
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        // Unaware makes the first call report the current state at once, so a card that is already
        // there is not missed.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            LONG rv = SCardGetStatusChange(context, 1000, &state, 1);
            if (rv == SCARD_S_SUCCESS) {
                bool hasCard = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
                // A reader pcscd does not know has no present bit either, and would pass for an
                // empty one when present is false.
                bool known = (state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) == 0;
                if (known && hasCard == present) _exit(0);
                // Handing back the state just seen makes the next call block until something
                // differs from it. A quiet second ends in a timeout, which merely leads back to
                // the deadline check.
                state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            } else if (rv != SCARD_E_TIMEOUT) {
                _exit(3);
            }
        }
        _exit(1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qse::test
