/*
 * Runs child programs for the tests with their standard streams on pipes, and builds and takes
 * apart the length-prefixed JSON messages that pass through them. The three public launchers all
 * end in Run, where one poll loop feeds the input and drains both outputs together. Captured
 * output then goes either to ParseReplies, which picks known members out of the text, or to
 * ParseRepliesStrictly, which has a python3 child parse it and hand the values back in hex.
 * RunInChild takes another road: it forks the test process itself and starts no new program.
 */
#include "tests/support/HostProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/NativeMessaging.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace qse::test {

namespace {

// Feeding and draining share one loop because a pipe holds little: writing all input first would
// hang as soon as the child blocked on output nobody reads. When a pipe or the spawn fails,
// exitCode keeps its default of -1.
ProcessResult Run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& extraEnv, int timeoutMs, bool readOutput) {
    ProcessResult result;
    int in[2], out[2], err[2];
    // Close-on-exec leaves the child with just the copies made by dup2. If it also inherited
    // in[1], it would hold its own input open and never see its end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    // An extra entry replaces an inherited one of the same name. The comparison includes the '=',
    // so "HOME=/x" removes "HOME=/root" but leaves "HOMEPAGE=y" alone.
    for (const auto& extra : extraEnv) {
        std::string name = extra.substr(0, extra.find('='));
        std::erase_if(envStrings, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
        envStrings.push_back(extra);
    }
    // The pointers are taken after the strings are complete, since a growing vector may move them.
    // envStrings and argCopy must outlive the spawn.
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);

    // As browsers start their hosts: with the default action of SIGPIPE,
    // whatever this test process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the signal set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message below uses rc and not errno.
    int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. While it held out[1] or err[1], reading would never
    // reach end of file and the loop would run to the deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    // A child may exit before it has read its input. Writing to it must then fail with EPIPE
    // instead of ending the test process. The setting stays in force after Run returns.
    signal(SIGPIPE, SIG_IGN);
    // POLLOUT promises room for some bytes, not for the whole rest. A blocking write could wait
    // for the child while the child waits for its output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    int inFd = in[1];
    // With nothing to send, the child sees end of input at once.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int outFd = out[0], errFd = err[0];
    // A descriptor of -1 is left out of the poll set, so here the loop lasts as long as standard
    // error stays open.
    if (!readOutput) {
        close(outFd);
        outFd = -1;
    }
    char buffer[65536];
    // Pending input does not keep the loop going: once both outputs have ended, the unsent rest is
    // dropped.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        // Computed anew in each round, so timeoutMs bounds the whole exchange and not a single
        // wait. A remainder below one millisecond rounds to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // After EINTR no revents are set, so the scan below does nothing and the next round polls
        // with the time still left.
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == inFd) {
                // The write may be partial. If 100000 bytes meet a pipe that takes 65536, written
                // becomes 65536 and later rounds send the other 34464.
                ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Any other error, such as EPIPE, means the child takes no more. Counting the
                // input as written closes the pipe while its output is still collected.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) {
                    close(inFd);
                    inFd = -1;
                }
            } else {
                // A hang-up also sets revents; read then returns what is left and finally 0, which
                // closes the stream.
                ssize_t r = read(fd, buffer, sizeof buffer);
                if (r > 0) {
                    (fd == outFd ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
                } else {
                    close(fd);
                    (fd == outFd ? outFd : errFd) = -1;
                }
            }
        }
    }
    if (inFd >= 0) close(inFd);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    int status = 0;
    // Also reaps a child killed at the deadline, so that no zombie remains.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a timeout neither field is set, so the SIGKILL sent above is not mistaken for a crash
    // of the program.
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (!result.timedOut && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& extraEnv, int timeoutMs) {
    return Run(argv, input, extraEnv, timeoutMs, true);
}

ProcessResult RunProcessWithoutReader(const std::vector<std::string>& argv, const std::string& input,
                                      const std::vector<std::string>& extraEnv, int timeoutMs) {
    return Run(argv, input, extraEnv, timeoutMs, false);
}

// Puts the QSE_PEAK_RSS_EXE program and a temporary file's path in front of argv, then reads one
// decimal number back from that file. The file keeps the figure apart from the captured outputs.
ProcessResult RunProcessMeasured(const std::vector<std::string>& argv, const std::string& input,
                                 const std::vector<std::string>& extraEnv, int timeoutMs) {
    const char* tmp = std::getenv("TMPDIR");
    // mkstemp overwrites the X characters in place, so path must be a modifiable string.
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/peak-rss-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return {};
    close(fd);
    std::vector<std::string> measured = {QSE_PEAK_RSS_EXE, path};
    measured.insert(measured.end(), argv.begin(), argv.end());
    // A sanitizer build keeps freed memory resident in its quarantine, so
    // that the peak would grow with every copy made and freed on the way
    // rather than with what is held at once.
    // Options the caller gives come first.
    std::vector<std::string> env;
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited ? inherited : "";
    // A caller's ASAN_OPTIONS replaces the inherited value instead of joining it; 13 is the length
    // of the prefix. Other entries pass through unchanged.
    for (const std::string& entry : extraEnv) {
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            options = entry.substr(13);
        else
            env.push_back(entry);
    }
    env.push_back("ASAN_OPTIONS=" + (options.empty() ? "" : options + ":") +
                  "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    ProcessResult result = RunProcess(measured, input, env, timeoutMs);
    if (FILE* in = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(in, "%ld", &result.peakRssKb) != 1) result.peakRssKb = 0;
        std::fclose(in);
    }
    unlink(path.c_str());
    return result;
}

// The length goes first as four bytes, lowest first: 300 is 0x12C and becomes 2C 01 00 00.
std::string Frame(const std::string& json) {
    std::string frame;
    std::uint32_t n = static_cast<std::uint32_t>(json.size());
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((n >> (8 * i)) & 0xFF);
    return frame + json;
}

std::string JsonUnescape(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out += raw[i];
            continue;
        }
        char c = raw[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                // i stands on the 'u' here. Adding 4 moves it to the last digit, and the loop's
                // own step goes past it. stoul throws when no hex digit follows.
                unsigned v = static_cast<unsigned>(std::stoul(raw.substr(i + 1, 4), nullptr, 16));
                i += 4;
                if (v < 0x80) {
                    out += static_cast<char>(v);
                } else if (v < 0x800) {
                    out += static_cast<char>(0xC0 | (v >> 6));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (v >> 12));
                    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                }
                break;
            }
            default: out += c;
        }
    }
    return out;
}

// Frames read before the damage are still returned. Empty output gives no frames and counts as
// good.
std::vector<ReplyFrame> ParseReplies(const std::string& out, bool* ok) {
    std::vector<ReplyFrame> frames;
    std::size_t pos = 0;
    bool good = true;
    while (pos < out.size()) {
        if (pos + 4 > out.size()) {
            good = false;
            break;
        }
        // Bytes pass through unsigned char, because a plain char of 0x80 or more could sign-extend
        // and spoil the higher bytes.
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < 4; ++i)
            n |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[pos + i])) << (8 * i);
        if (pos + 4 + n > out.size()) {
            good = false;
            break;
        }
        ReplyFrame f;
        f.json = out.substr(pos + 4, n);
        f.taskid = JsonStringValue(f.json, "\"taskid\":\"");
        f.response = JsonStringValue(f.json, "\"response\":\"");
        f.result = JsonUnescape(JsonStringValue(f.json, "\"result\":\""));
        f.tabid = JsonStringValue(f.json, "\"tabid\":\"");
        frames.push_back(std::move(f));
        pos += 4 + n;
    }
    if (ok) *ok = good;
    return frames;
}

std::string HostExe() {
    return QSE_HOST_EXE;
}
std::string TestHostExe() {
    return QSE_TEST_HOST_EXE;
}

// Quotes and backslashes are escaped, nothing else, so request must hold no raw control
// characters. tabId goes in unescaped.
std::string RequestFrame(const std::string& request, const std::string& tabId) {
    std::string escaped;
    for (char c : request) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return Frame("{\"request\":\"" + escaped + "\",\"tabid\":\"" + tabId + "\"}");
}

namespace {

// Reads frames from standard input as a browser does: each JSON text parsed
// by a real JSON parser, from strict UTF-8. Writes per frame its length and
// the five values in hex, or "ERROR reason".
const char* kStrictFrames = R"(import json, sys
data = sys.stdin.buffer.read()
pos = 0
while pos < len(data):
    if pos + 4 > len(data):
        print('ERROR trailing bytes'); break
    n = int.from_bytes(data[pos:pos + 4], 'little')
    if pos + 4 + n > len(data):
        print('ERROR truncated frame'); break
    try:
        obj = json.loads(data[pos + 4:pos + 4 + n].decode('utf-8', 'strict'))
    except Exception as e:
        print('ERROR ' + type(e).__name__); break
    if sorted(obj) != ['response', 'result', 'sender', 'tabid', 'taskid']:
        print('ERROR keys'); break
    values = [obj[k] for k in ('sender', 'taskid', 'response', 'result', 'tabid')]
    print(n, *[v.encode('utf-8').hex() for v in values])
    pos += 4 + n
)";

// Hex keeps spaces and line breaks inside values from upsetting the line splitting below. An empty
// string gives an empty value.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

std::vector<StrictFrame> ParseRepliesStrictly(const std::string& out, std::string* error) {
    std::vector<StrictFrame> frames;
    ProcessResult r = RunProcess({"/usr/bin/python3", "-c", kStrictFrames}, out);
    // A first verdict from the exit code. The script reports bad frames as an ERROR line and still
    // exits with 0, so the loop below may overwrite it.
    if (error) *error = r.exitCode == 0 ? std::string() : "parser failed: " + r.err;
    std::size_t start = 0;
    for (std::size_t stop; (stop = r.out.find('\n', start)) != std::string::npos; start = stop + 1) {
        std::string line = r.out.substr(start, stop - start);
        if (line.rfind("ERROR", 0) == 0) {
            if (error) *error = line;
            break;
        }
        std::vector<std::string> fields;
        // Empty values must survive: "90 61 62  63 " yields six fields, the fourth and last empty.
        // The <= admits that last one.
        for (std::size_t a = 0, b; a <= line.size(); a = b + 1) {
            b = line.find(' ', a);
            if (b == std::string::npos) b = line.size();
            fields.push_back(line.substr(a, b - a));
        }
        if (fields.size() != 6) {
            if (error) *error = "unexpected parser line: " + line;
            break;
        }
        StrictFrame f;
        f.jsonSize = std::stoul(fields[0]);
        f.sender = FromHex(fields[1]);
        f.taskid = FromHex(fields[2]);
        f.response = FromHex(fields[3]);
        f.result = FromHex(fields[4]);
        f.tabid = FromHex(fields[5]);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Uses _exit so the child neither runs the exit handlers nor flushes the buffers it inherited.
// body must throw or exit to report failure, as gtest results recorded in the child stay there.
void RunInChild(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Nested names join with dots: [{"A":{"B":"x"}}] gives "0.A.B" -> "x". A failed assert in the
// script shows up as a nonzero exit code.
std::map<std::string, std::string> ParseJsonList(const std::string& json) {
    const char* flatten = R"(import json, sys
data = json.load(sys.stdin)
assert isinstance(data, list)
def walk(prefix, value):
    if isinstance(value, dict):
        for k, v in value.items():
            walk(prefix + '.' + k, v)
    else:
        assert isinstance(value, str)
        sys.stdout.write(prefix + '\t' + value + '\n')
for i, item in enumerate(data):
    walk(str(i), item)
)";
    // Fixes the encoding of python's streams, whatever the locale of the test run.
    ProcessResult r = RunProcess({"/usr/bin/python3", "-c", flatten}, json, {"PYTHONIOENCODING=utf-8"});
    EXPECT_EQ(r.exitCode, 0) << r.err << json;
    std::map<std::string, std::string> members;
    std::size_t start = 0;
    for (std::size_t stop; (stop = r.out.find('\n', start)) != std::string::npos; start = stop + 1) {
        std::string line = r.out.substr(start, stop - start);
        // Splits at the first tab, so further tabs remain part of the value.
        auto tab = line.find('\t');
        members[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return members;
}

std::string PrivateHostCopy(const std::string& root) {
    const std::string exe = root + "/bin/quiravel-signing-extension";
    MakeDirs(root + "/bin");
    WriteFile(exe, ReadFile(HostExe()));
    return chmod(exe.c_str(), 0755) == 0 ? exe : std::string();
}

}  // namespace qse::test
