// The pdffile task through the real executable, with a stand-in for the
// sibling signer written by the test: a shell script that records what it
// was given and answers with the reply the test prepared.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/HostProcess.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

namespace fs = std::filesystem;

// Records its command line, its temporary folder variables, the modes of
// that folder and of the request file, and the request; then leaves a
// scratch file of its own in its temporary folder and answers with the
// reply the test put beside it (none when there is no such file; a FIFO
// when asked for one). Exits with the code in "exitcode", else 0.
constexpr const char* kStandIn = R"sh(#!/bin/sh
seen="$(dirname "$0")/seen"
mkdir -p "$seen"
printf '%s\n' "$0" "$@" > "$seen/args"
printf '%s\n' "$TMP" "$TEMP" "$TMPDIR" > "$seen/env"
stat -c %a "$TMP" "$2" > "$seen/modes"
cp "$2" "$seen/request"
: > "$TMP/scratch.tmp"
if [ -f "$seen/../reply-fifo" ]; then mkfifo "$TMP/output.io2"; fi
if [ -f "$seen/../reply" ]; then cp "$seen/../reply" "$TMP/output.io2"; fi
if [ -f "$seen/../sleep" ]; then echo "$PPID $$" > "$seen/started"; exec sleep 600 2>/dev/null; fi
if [ -f "$seen/../exitcode" ]; then exit "$(cat "$seen/../exitcode")"; fi
exit 0
)sh";

struct Outcome {
    ProcessResult process;
    std::string result;  // ok, cancel, error
    std::string xml;
};

class PdfFileTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.clearProxiesAndDisplay();
        env_.enableLog();
        MakeDirs(programDir());
        WriteFile(programDir() + "/Everkeep", kStandIn);
        ASSERT_EQ(chmod((programDir() + "/Everkeep").c_str(), 0755), 0);
    }

    std::string programDir() const { return env_.path("everkeep"); }
    std::string seen(const std::string& name) const { return programDir() + "/seen/" + name; }
    bool standInRan() const { return fs::exists(seen("args")); }

    void setInstallDir(const std::optional<std::string>& dir) {
        std::string settings = signer_.trustSettings();
        if (dir) settings += "\n[Everkeep]\nInstallDir=sz:" + *dir + "\n";
        env_.writeUserSettings(settings);
    }

    Outcome run(const std::string& task, const std::vector<std::string>& extraEnv = {}) {
        Outcome o;
        o.process = RunProcess({HostExe(), "chrome-extension://id/"},
                               RequestFrame(InlinePackageRequest(signer_.sign(task))), extraEnv);
        EXPECT_EQ(o.process.exitCode, 0) << o.process.err << (o.process.timedOut ? " (timed out)" : "");
        auto frames = ParseReplies(o.process.out);
        EXPECT_EQ(frames.size(), 1u);
        if (frames.empty()) return o;
        o.xml = frames[0].result;
        o.result = TextBetween(o.xml, "result=\"", "\"");
        return o;
    }

    // What the run left in the temporary folder, the log file aside.
    std::vector<std::string> leftInTemp() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(env_.tmpDir()))
            if (entry.path() != env_.logPath()) names.push_back(entry.path().string());
        return names;
    }

    TestEnv env_;
    TaskSigner signer_{env_.path("signer")};
};

const std::vector<std::string> kNothing;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(PdfFileTaskTest, RequestFileHoldsTheDocumentAndTheProgramGetsAPrivateFolder) {
    setInstallDir(programDir() + "/");
    WriteFile(programDir() + "/reply", "0\n1,2,3,4\n");
    struct Case {
        const char* name;
        std::string task;
        std::string request;
    };
    const Case cases[] = {
        {"eightletters", "<pdffile>abcdefgh</pdffile>", "getarea\n8\nabcdefgh\n"},
        {"empty", "<pdffile/>", "getarea\n0\n\n"},
        // The count is of UTF-16 units: four letters, one of them outside the BMP.
        {"beyondascii", "<pdffile>\u010daj\U0001F600</pdffile>", "getarea\n5\n\u010daj\U0001F600\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(programDir() + "/seen");
        Outcome o = run(c.task);
        EXPECT_EQ(o.xml, "<pdfarea result=\"ok\"><area coords=\"1,2,3,4\"/></pdfarea>") << o.process.err;
        EXPECT_EQ(ReadFile(seen("request")), c.request);

        std::vector<std::string> args = Lines(ReadFile(seen("args")));
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[0], programDir() + "/Everkeep");
        EXPECT_EQ(args[1], "/io2");
        // The request lies in a folder of this run's own inside the
        // temporary folder, which is the program's temporary folder too.
        fs::path request(args[2]);
        std::string folder = request.parent_path().string();
        EXPECT_EQ(request.parent_path().parent_path(), fs::path(env_.tmpDir()));
        EXPECT_TRUE(request.filename().string().starts_with("EVK")) << args[2];
        EXPECT_EQ(Lines(ReadFile(seen("env"))), (std::vector<std::string>{folder, folder, folder}));
        EXPECT_EQ(Lines(ReadFile(seen("modes"))), (std::vector<std::string>{"700", "600"}));
        EXPECT_EQ(leftInTemp(), kNothing);
    }
}

// Every form of reply, with the result it gives, the message the user sees
// (empty: none) and, always, nothing left in the temporary folder.
struct ReplyCase {
    const char* name;
    std::optional<std::string> reply;  // none: the program writes no reply
    std::string result;
    std::string coords;
    std::string message;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class PdfFileReplyTest : public PdfFileTaskTest, public ::testing::WithParamInterface<ReplyCase> {};

const std::string kCannotRead = "Could not read data from Everkeep.";
const std::string kWrongFormat = "Wrong Everkeep data format.";

TEST_P(PdfFileReplyTest, ResultAndMessage) {
    const ReplyCase& c = GetParam();
    setInstallDir(programDir() + "/");
    if (c.reply) WriteFile(programDir() + "/reply", *c.reply);
    if (std::string(c.name) == "fifo") WriteFile(programDir() + "/reply-fifo", "");
    if (std::string(c.name) == "nonzeroexit") WriteFile(programDir() + "/exitcode", "3");

    Outcome o = run("<pdffile>JVBERi0=</pdffile>");
    ASSERT_TRUE(standInRan());
    EXPECT_EQ(o.result, c.result) << o.xml;
    std::string expected = c.result == "ok" ? "<pdfarea result=\"ok\"><area coords=\"" + c.coords + "\"/></pdfarea>"
                                            : "<pdfarea result=\"" + c.result + "\"/>";
    EXPECT_EQ(o.xml, expected);
    std::string log = env_.readLog();
    if (c.message.empty()) {
        EXPECT_EQ(o.process.err.find("Everkeep"), std::string::npos) << o.process.err;
    } else {
        EXPECT_NE(o.process.err.find(c.message), std::string::npos) << o.process.err;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    if (c.reply && !c.reply->empty() && c.reply->size() < 512 && c.reply->find('\xff') == std::string::npos) {
        EXPECT_NE(log.find("Signer response: " + *c.reply), std::string::npos) << log;
    }
    EXPECT_EQ(leftInTemp(), kNothing);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PdfFileReplyTest,
    ::testing::Values(
        ReplyCase{"ok", "0\n10,20,110,60\n", "ok", "10,20,110,60", ""},
        ReplyCase{"okcrlf", "0\r\n10;20\r\n", "ok", "10;20", ""},
        ReplyCase{"okwithoutfinallf", "0\n10 20", "ok", "10 20", ""},
        ReplyCase{"okmorelines", "0\na\nb\n", "ok", "a", ""},
        ReplyCase{"escapedinxml", "0\nA&B\"<\n", "ok", "A&amp;B&quot;&lt;", ""},
        // The exit code is not the outcome; the reply is.
        ReplyCase{"nonzeroexit", "0\nxy\n", "ok", "xy", ""}, ReplyCase{"cancelled", "-2\nx\n", "cancel", "", ""},
        ReplyCase{"cancelledemptyarea", "-2\n\n", "error", "", kWrongFormat},
        ReplyCase{"okemptyarea", "0\n\n", "error", "", kWrongFormat}, ReplyCase{"failed", "5\nx", "error", "", ""},
        ReplyCase{"leadingdigits", "7abc\nx\n", "error", "", ""},
        ReplyCase{"notanumber", "abc\nx", "error", "", kWrongFormat},
        ReplyCase{"zeroinanotherform", "00\nx\n", "error", "", kWrongFormat},
        ReplyCase{"emptystatus", "\nx\n", "error", "", kWrongFormat},
        ReplyCase{"controlcharacter", "0\na\x01z\n", "error", "", kWrongFormat},
        ReplyCase{"notutf8", "0\n\xff\xfe\n", "error", "", kWrongFormat},
        ReplyCase{"statusonly", "0\n", "error", "", kCannotRead},
        ReplyCase{"nolinefeed", "0", "error", "", kCannotRead}, ReplyCase{"emptyfile", "", "error", "", kCannotRead},
        ReplyCase{"noreply", std::nullopt, "error", "", kCannotRead},
        // A FIFO would block a reader that opened it without care.
        ReplyCase{"fifo", std::nullopt, "error", "", kCannotRead},
        ReplyCase{"largestreply", "0\n" + std::string(508, 'x') + "\n", "ok", std::string(508, 'x'), ""},
        ReplyCase{"toolong", "0\n" + std::string(509, 'x') + "\n", "error", "", kCannotRead}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PdfFileTaskTest, ProgramNotFoundOrNotStarted) {
    struct Case {
        const char* name;
        std::optional<std::string> installDir;
        std::string message;
    };
    const Case cases[] = {
        {"nosetting", std::nullopt, "Could not find Everkeep in Windows registry."},
        // The folder name and the program's name run together.
        {"nofinalslash", programDir(), "Could not start Everkeep."},
        {"nosuchfolder", env_.path("missing") + "/", "Could not start Everkeep."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setInstallDir(c.installDir);
        WriteFile(programDir() + "/reply", "0\n1\n");
        Outcome o = run("<pdffile>abcdefgh</pdffile>");
        EXPECT_EQ(o.xml, "<pdfarea result=\"error\"/>");
        EXPECT_NE(o.process.err.find(c.message), std::string::npos) << o.process.err;
        EXPECT_FALSE(standInRan());
        EXPECT_EQ(leftInTemp(), kNothing);
    }
}

TEST_F(PdfFileTaskTest, NoTemporaryFolderForTheRequest) {
    setInstallDir(programDir() + "/");
    Outcome o = run("<pdffile>abcdefgh</pdffile>", {"TMP=" + env_.path("missing")});
    EXPECT_EQ(o.xml, "<pdfarea result=\"error\"/>");
    EXPECT_NE(o.process.err.find("Could not send data to Everkeep."), std::string::npos) << o.process.err;
    EXPECT_FALSE(standInRan());
    EXPECT_FALSE(fs::exists(env_.path("missing")));
}

// When the browser ends the host while the program still runs, the program
// ends too, and the document does not stay behind.
TEST_F(PdfFileTaskTest, EndingTheHostEndsTheProgramAndRemovesTheExchangeFiles) {
    setInstallDir(programDir() + "/");
    WriteFile(programDir() + "/sleep", "");
    ProcessResult result;
    std::thread host([&] {
        result = RunProcess({HostExe(), "chrome-extension://id/"},
                            RequestFrame(InlinePackageRequest(signer_.sign("<pdffile>x</pdffile>"))));
    });
    pid_t hostPid = 0, standInPid = 0;
    for (int i = 0; i < 6000 && standInPid == 0; ++i) {
        std::ifstream started(seen("started"));
        if (!(started >> hostPid >> standInPid)) standInPid = 0;
        if (standInPid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(standInPid, 0);
    ASSERT_EQ(kill(hostPid, SIGTERM), 0);
    host.join();
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    bool standInGone = kill(standInPid, 0) != 0 && errno == ESRCH;
    if (!standInGone) kill(standInPid, SIGKILL);
    EXPECT_TRUE(standInGone);
    EXPECT_EQ(leftInTemp(), kNothing);
    EXPECT_NE(env_.readLog().find("Signer stopped: this process received signal 15"), std::string::npos);
}

}  // namespace
}  // namespace qse::test
