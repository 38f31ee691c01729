// The About mode of the real executable on a real X server that resets when
// its last client leaves (Xvfb without -noreset): the window must come up
// and close normally every time, never ending the process with a signal.
// On the same server without a Qt platform plugin that can start, the About
// mode and a dialog of a task take the way they take without a display.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Base64Coder.h"
#include "tests/support/HostProcess.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace qse::test {
namespace {

using namespace std::chrono_literals;

// A guard against a hang, not a measure of anything.
constexpr auto kGiveUp = 60s;
// How long each run keeps its window before it is closed.
constexpr auto kShown = 1500ms;
constexpr const char* kTitle = "About Quiravel Signing Extension";

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t stop = dirs.find(':', start);
        if (stop == std::string::npos) stop = dirs.size();
        std::string candidate = dirs.substr(start, stop - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = stop + 1;
    }
    return {};
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), actions, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

// Xvfb on a display number it picks itself, with its default reset policy.
class Xvfb {
public:
    explicit Xvfb(const std::string& program) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devnull, STDERR_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        pid_ = Spawn({program, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                     env, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(devnull);
        close(fds[1]);
        // The number comes when the server is ready.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (pid_ > 0 && !number.empty()) {
            display_ = ":" + number;
            idleSockets_ = sockets();
        }
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& display() const { return display_; }
    // The server's sockets: its listening ones and one per client.
    int sockets() const {
        int count = 0;
        std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                char target[64];
                ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
                if (n > 0 && std::strncmp(target, "socket:", 7) == 0) ++count;
            }
            closedir(d);
        }
        return count;
    }
    bool hasClients() const { return sockets() > idleSockets_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    int idleSockets_ = 0;
};

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Finds the top-level window with this title and, when asked, asks it to
// close as a window manager does; false when there is no such window.
bool FindWindowTitled(const std::string& display, const std::string& title, bool close) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool closed = false;  // found, or found and asked to close
    if (!xcb_connection_has_error(connection)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_atom_t netName = Atom(connection, "_NET_WM_NAME");
        xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
        xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
        xcb_atom_t deleteWindow = Atom(connection, "WM_DELETE_WINDOW");
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (tree) {
            xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !closed; ++i) {
                xcb_get_property_reply_t* name = xcb_get_property_reply(
                    connection, xcb_get_property(connection, 0, children[i], netName, utf8, 0, 1024), nullptr);
                if (name) {
                    std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                                     static_cast<std::size_t>(xcb_get_property_value_length(name)));
                    if (text == title && !close) {
                        closed = true;
                    } else if (text == title) {
                        xcb_client_message_event_t event{};
                        event.response_type = XCB_CLIENT_MESSAGE;
                        event.format = 32;
                        event.window = children[i];
                        event.type = protocols;
                        event.data.data32[0] = deleteWindow;
                        event.data.data32[1] = XCB_CURRENT_TIME;
                        xcb_send_event(connection, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                                       reinterpret_cast<const char*>(&event));
                        xcb_flush(connection);
                        closed = true;
                    }
                    std::free(name);
                }
            }
            std::free(tree);
        }
    }
    xcb_disconnect(connection);
    return closed;
}

bool CloseWindowTitled(const std::string& display, const std::string& title) {
    return FindWindowTitled(display, title, true);
}

// The environment of the host: the test's own, with the display that of the
// test's server and nothing else chosen for Qt unless extra says so.
std::vector<std::string> HostEnvironment(const TestEnv& env, const Xvfb& server,
                                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> hostEnv;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        for (const char* drop : {"QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=", "DISPLAY=", "LSAN_OPTIONS="})
            if (entry.rfind(drop, 0) == 0) entry.clear();
        if (!entry.empty()) hostEnv.push_back(entry);
    }
    hostEnv.push_back("DISPLAY=" + server.display());
    // In a sanitizer build: what Qt's X platform leaves behind at exit in
    // fontconfig's cache and in the D-Bus library is not ours to fix.
    WriteFile(env.path("lsan.supp"), "leak:libfontconfig.so\nleak:libdbus-1.so\n");
    hostEnv.push_back("LSAN_OPTIONS=suppressions=" + env.path("lsan.supp"));
    hostEnv.insert(hostEnv.end(), extra.begin(), extra.end());
    return hostEnv;
}

struct WindowRun {
    bool seen = false;    // the About window came up
    bool exited = false;  // the host ended by itself once it was asked to close
    int status = 0;
};

// Runs the About mode and closes its window as a user would.
WindowRun RunAboutWindow(const Xvfb& server, const std::vector<std::string>& hostEnv) {
    WindowRun run;
    auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    pid_t host = Spawn({HostExe(), "about", "en"}, hostEnv);
    if (host <= 0) return run;
    // No connection of this test while the host starts: it would keep
    // the server from resetting. A connection the server dropped while
    // it was being set up ends the host some time after its start.
    auto started = std::chrono::steady_clock::now();
    while (!run.exited && std::chrono::steady_clock::now() - started < kShown) {
        run.exited = waitpid(host, &run.status, WNOHANG) == host;
        if (!run.exited) std::this_thread::sleep_for(20ms);
    }
    // Then the request to close, repeated until the host ends: one that
    // comes before the window is ready may go unanswered.
    while (!run.exited && std::chrono::steady_clock::now() < deadline) {
        if (CloseWindowTitled(server.display(), kTitle)) run.seen = true;
        std::this_thread::sleep_for(20ms);
        run.exited = waitpid(host, &run.status, WNOHANG) == host;
    }
    if (!run.exited) {
        kill(host, SIGKILL);
        waitpid(host, &run.status, 0);
    }
    return run;
}

TEST(AboutUnderXvfb, TenRunsInARowOnAServerThatResetsNeverAbort) {
    std::string program = FindProgram("Xvfb");
    if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
    TestEnv env;
    Xvfb server(program);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    std::vector<std::string> hostEnv = HostEnvironment(env, server);

    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Each run follows the last one's exit at once, the way a user's
        // next program meets a display whose last client has just left.
        WindowRun result = RunAboutWindow(server, hostEnv);
        EXPECT_TRUE(result.seen) << "the About window did not appear";
        ASSERT_TRUE(result.exited) << "the host did not end";
        ASSERT_FALSE(WIFSIGNALED(result.status)) << "ended by signal " << WTERMSIG(result.status);
        EXPECT_EQ(WEXITSTATUS(result.status), 0);
    }
}

// A copy of a real platform plugin under a key of its own whose library
// needs one that no system has: found by its key, it cannot be loaded, as
// a plugin is whose package's dependencies are missing. Empty when the
// plugin's texts are not where this expects them.
std::string BrokenPlatformPlugin(const TestEnv& env) {
#ifdef QSE_QT_OFFSCREEN_PLUGIN
    std::string bytes = ReadFile(QSE_QT_OFFSCREEN_PLUGIN);
    // The key in the plugin's metadata (a CBOR text of 9 bytes), and the
    // Qt library it links to, in its dynamic string table.
    const std::pair<std::string, std::string> patches[] = {{std::string("\x69offscreen"), "\x69qsebroken"},
                                                           {std::string("libQt6Gui.so.6\0", 15), "libQt6Nil.so.6"}};
    for (const auto& [from, to] : patches) {
        std::size_t at = bytes.find(from);
        if (at == std::string::npos) return {};
        bytes.replace(at, to.size(), to);
    }
    MakeDirs(env.path("plugins"));
    WriteFile(env.path("plugins/libqqsebroken.so"), bytes);
    return env.path("plugins");
#else
    (void)env;
    return {};
#endif
}

// With the display there but no Qt platform plugin that can start, Qt would
// end the process; the host shows its dialogs as it does without a display:
// the About text and the reason on standard error, the reason in the log.
// A list whose later platform starts still gets the window.
TEST(AboutUnderXvfb, NoPlatformPluginThatStartsMeansNoDialogNotAnAbort) {
    std::string program = FindProgram("Xvfb");
    if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
    TestEnv env;
    Xvfb server(program);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    std::string broken = BrokenPlatformPlugin(env);

    struct Case {
        const char* platform;
        std::string pluginPath;  // QT_QPA_PLATFORM_PLUGIN_PATH
        bool window;
    };
    const Case cases[] = {
        {"nosuchplugin", "", false},
        {"NoSuch:size=800x600;alsonot", "", false},
        {"qsebroken", broken, false},
        // Qt goes on to the next of the list; a session platform that
        // cannot start gives way to the session's own.
        {"nosuchplugin;xcb", "", true},
        {"wayland", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        if (std::string(c.platform) == "qsebroken" && broken.empty()) {
            ADD_FAILURE() << "the offscreen plugin's key or library name was not found to patch";
            continue;
        }
        std::vector<std::string> extra{std::string("QT_QPA_PLATFORM=") + c.platform, "WAYLAND_DISPLAY="};
        if (!c.pluginPath.empty()) extra.push_back("QT_QPA_PLATFORM_PLUGIN_PATH=" + c.pluginPath);
        std::vector<std::string> hostEnv = HostEnvironment(env, server, extra);
        if (c.window) {
            WindowRun result = RunAboutWindow(server, hostEnv);
            EXPECT_TRUE(result.seen) << "the About window did not appear";
            ASSERT_TRUE(result.exited) << "the host did not end";
            ASSERT_FALSE(WIFSIGNALED(result.status)) << "ended by signal " << WTERMSIG(result.status);
            EXPECT_EQ(WEXITSTATUS(result.status), 0);
            continue;
        }
        env.enableLog();  // this case's lines alone
        ProcessResult r = RunProcess({HostExe(), "about", "en"}, "", hostEnv);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("Quiravel Signing Extension: no dialog can be shown: no Qt platform plugin"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("About Quiravel Signing Extension"), std::string::npos) << r.err;
        EXPECT_NE(env.readLog().find("Dialogs module not available: no Qt platform plugin that QT_QPA_PLATFORM=\"" +
                                     std::string(c.platform) + "\" names can start"),
                  std::string::npos)
            << env.readLog();
    }
}

// A sign task whose certificate is chosen in the signer dialog, through the
// real executable, on the same display without a platform plugin: the
// dialog counts as not shown and the task ends cancelled, with its reply.
TEST(DialogsUnderXvfb, SignerDialogWithoutAPlatformPluginEndsAsNotShown) {
    std::string program = FindProgram("Xvfb");
    if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
    TestEnv env;
    Xvfb server(program);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    TaskSigner signer(env.path("pki"));
    env.writeUserSettings(signer.trustSettings());
    env.enableLog();

    std::string task = "<sign><data alg=\"rsa-sha256\">" + Base64Encode("<form>1</form>") + "</data></sign>";
    ProcessResult r =
        RunProcess({HostExe(), "chrome-extension://id/"}, RequestFrame(InlinePackageRequest(signer.sign(task))),
                   {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=nosuchplugin"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.err;
    EXPECT_NE(frames[0].result.find("<signresponse result=\"cancel\""), std::string::npos) << frames[0].result;
    EXPECT_NE(r.err.find("no dialog can be shown: no Qt platform plugin"), std::string::npos) << r.err;
    EXPECT_NE(env.readLog().find("Dialogs module not available: no Qt platform plugin"), std::string::npos)
        << env.readLog();
}

}  // namespace
}  // namespace qse::test
