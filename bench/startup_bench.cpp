// One whole process per iteration: the host started directly (no shell) with
// an "app-version" request frame as its standard input, until its reply has
// been read and it has ended.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string RequestFrame() {
    std::string json = R"({"request":"app-version","tabid":"3"})";
    std::uint32_t n = static_cast<std::uint32_t>(json.size());
    std::string frame;
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((n >> (8 * i)) & 0xFF);
    return frame + json;
}

// The benchmark's environment with the temporary folders pointed at an empty
// private folder, so that no diagnostic log is written.
class ChildEnvironment {
public:
    ChildEnvironment() {
        char pattern[] = "/tmp/qse-bench-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/nonexistent";
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMP=", 4) && std::strncmp(*e, "TEMP=", 5) && std::strncmp(*e, "TMPDIR=", 7))
                entries_.emplace_back(*e);
        for (const char* name : {"TMP=", "TEMP=", "TMPDIR="}) entries_.push_back(name + dir_);
        for (auto& e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    ~ChildEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    char** get() { return pointers_.data(); }

private:
    std::string dir_;
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Runs the program once; false when it could not be started or gave no reply.
bool RoundTrip(const char* program, const std::string& frame, char** env) {
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) return false;
    // The frame is far smaller than a pipe's buffer: it can be written up front.
    bool ok = write(in[1], frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    close(in[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[0]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("chrome-extension://bench/"), nullptr};
    pid_t pid = 0;
    ok = ok && posix_spawn(&pid, program, &actions, nullptr, argv, env) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    char buffer[4096];
    std::size_t got = 0;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
    close(out[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return ok && got > 4 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Run(benchmark::State& state, const char* program) {
    ChildEnvironment env;
    std::string frame = RequestFrame();
    for (auto _ : state)
        if (!RoundTrip(program, frame, env.get())) {
            state.SkipWithError("no reply");
            break;
        }
}

}  // namespace

BENCHMARK_CAPTURE(Run, MinimalHost, QSE_MINIMAL_HOST_EXE)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Run, MinimalHostWithLibxml2AndLibcrypto, QSE_MINIMAL_HOST_LIBS_EXE)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Run, SigningExtension, QSE_HOST_EXE)->Unit(benchmark::kMicrosecond)->UseRealTime();
