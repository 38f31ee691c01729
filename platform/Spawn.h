#pragma once
// How this process starts programs, for the platform layer's own use.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qse::platform {

// What differs between the programs that this process starts.
struct SpawnSetup {
    // The program's file; null: argv[0], searched for in PATH.
    const char* path = nullptr;
    // The environment, NAME=VALUE entries ended by a null.
    char* const* environment = nullptr;
    // The signals the program gets with their default dispositions.
    std::vector<int> defaultSignals;
    // Whether the program starts with no signal blocked (otherwise with the
    // mask of the calling thread).
    bool unblockAll = false;
    // Whether the program starts a session of its own.
    bool newSession = false;
    // A descriptor that becomes the program's standard output (its standard
    // error then goes to /dev/null); -1: both stay as they are, except that
    // standard output is /dev/null.
    int outputFd = -1;
};

// Starts the program with the argument vector argv (not empty), never
// through a shell, with standard input on /dev/null and standard output on
// /dev/null or setup.outputFd; pid gets its id. 0, or the error number when
// it could not be started.
inline int SpawnProgram(const std::vector<std::string>& argv, const SpawnSetup& setup, pid_t& pid) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program must neither read the browser's channel nor write into it.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (setup.outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, setup.outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : setup.defaultSignals) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (setup.unblockAll) {
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    if (setup.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    pid = -1;
    int rc = setup.path ? posix_spawn(&pid, setup.path, &actions, &attributes, args.data(), setup.environment)
                        : posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), setup.environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace qse::platform
