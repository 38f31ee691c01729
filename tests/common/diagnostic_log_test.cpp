/*
 * Exercises the diagnostic log in two ways: by calling Log directly in a child process, and by
 * asking the real host executable for its log file over framed requests. The direct cases read
 * back the UTF-16 log and a transcript of the message boxes, because child and test share files
 * rather than memory. An entry takes two lines, a time line and then a message line, so the line
 * counts and indexes in the assertions follow that pairing. The later cases cover where the log
 * path comes from and which things found at that path the host leaves untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "common/BuildInfo.h"
#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/ResText.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

// The closing line feed of a text adds no empty element: "a\nb\n" gives two lines, and an empty
// text gives none. The exact line counts asserted below depend on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "YYYY/MM/DD hh:mm:ss:mmm"
bool IsTimeLine(const std::string& line) {
    // Each 9 stands for any digit and every other character must match itself. Only the shape is
    // tested, so a month of 99 would pass.
    const std::string shape = "9999/99/99 99:99:99:999";
    // Equal lengths keep line[i] in range in the loop below.
    if (line.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    return true;
}

// The logger is created once per process, on first use: each case runs its
// calls in a fresh child with its own dialogs, whose boxes go to a transcript.
std::vector<std::string> LogInChild(const TestEnv& env, const std::function<void()>& calls) {
    std::string transcript = env.path("boxes.txt");
    RunInChild([&] {
        // The expected titles and default messages are English, so the language is set before
        // anything is logged.
        SetLanguage("en");
        SetDialogs(std::make_unique<ScriptedDialogs>(std::vector<std::string>{}, transcript));
        calls();
    });
    return Lines(ReadFile(transcript));
}

// The version macro is joined by literal concatenation, so it has to be a string literal. Error
// boxes carry the ": Error" suffix, while the warning box below uses the plain title.
std::string ErrorTitle() {
    return "Quiravel Signing Extension (64b) " QSE_PRODUCT_VERSION ": Error";
}
std::string PlainTitle() {
    return "Quiravel Signing Extension (64b) " QSE_PRODUCT_VERSION;
}

TEST(DiagnosticLog, FileIsUtf16WithTimeLinesAndAppendedToWhatIsThere) {
    TestEnv env;
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // The eight bytes are "old" and a line feed in UTF-16, low byte first.
    WriteFile(env.logPath(), std::string("o\0l\0d\0\n\0", 8));
    LogInChild(env, [] {
        Log(LogBox::None, nullptr, "Task: %s", "https://example.test/\u010d\U0001F600");
        Log(LogBox::None, nullptr, "Number %d", -42);
    });
    std::string raw = ReadFile(env.logPath());
    ASSERT_EQ(raw.size() % 2, 0u);
    EXPECT_EQ(raw.substr(0, 8), std::string("o\0l\0d\0\n\0", 8));  // kept, and no byte-order mark added
    EXPECT_EQ(raw.find(std::string("\r\0", 2)), std::string::npos);
    auto lines = Lines(FromUtf16Le(raw));
    // One line was there before, and two entries add two lines each: 1 + 2 * 2 = 5.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "old");
    EXPECT_TRUE(IsTimeLine(lines[1])) << lines[1];
    EXPECT_EQ(lines[2], "Task: https://example.test/\u010d\U0001F600");
    EXPECT_TRUE(IsTimeLine(lines[3])) << lines[3];
    EXPECT_EQ(lines[4], "Number -42");
    // A character beyond U+FFFF is one surrogate pair in the file.
    EXPECT_NE(raw.find(std::string("\x3d\xd8\x00\xde", 4)), std::string::npos);
}

// The error is held as a function so that the exception is built inside the child, just before it
// is logged.
struct TailCase {
    const char* name;
    std::function<CSignException()> error;
    std::string logLine;  // the message line of the entry
    std::string box;      // the transcript line of the box
};

// GoogleTest finds this overload by argument lookup and shows the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorEntries : public ::testing::TestWithParam<TailCase> {};

// The log line keeps the caller's text "Error: " in front of the error's own text, while the box
// shows the error's text alone and falls back to the caller's text when there is none.
TEST_P(ErrorEntries, CarryTheTailsOfTheErrorRecord) {
    const TailCase& c = GetParam();
    TestEnv env;
    env.enableLog();
    auto boxes = LogInChild(env, [&] {
        CSignException e = c.error();
        Log(LogBox::Error, &e, "%s", "Error");
    });
    auto lines = Lines(env.readLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsTimeLine(lines[0]));
    EXPECT_EQ(lines[1], c.logLine);
    EXPECT_EQ(boxes, std::vector<std::string>{c.box});
}

// In the first case a tab separates message and detail in the log, where the box has a blank line,
// written as \n\n in the transcript so that a box stays on one line. An empty message with code
// -18 gets a default text. With -1 and a detail, only the detail and its number 13 appear.
INSTANTIATE_TEST_SUITE_P(
    Tails, ErrorEntries,
    ::testing::Values(
        TailCase{"messageanddetail", [] { return CSignException(-5, "Certificate not found", 2, "No such file"); },
                 "Error: Certificate not found (-5)\tNo such file (2)",
                 "messagebox: error|" + ErrorTitle() + "|Certificate not found (-5)\\n\\nNo such file (2)"},
        TailCase{"defaultmessagewithoutsystemerror", [] { return CSignException(-18, "", 0, ""); },
                 "Error: Could not verify request signature (-18)",
                 "messagebox: error|" + ErrorTitle() + "|Could not verify request signature (-18)"},
        TailCase{"detailonly", [] { return CSignException(-1, "", 13, "Permission denied"); },
                 "Error: Permission denied (13)", "messagebox: error|" + ErrorTitle() + "|Permission denied (13)"},
        TailCase{"neither", [] { return CSignException(-99, "", 0, ""); },
                 "Error: ", "messagebox: error|" + ErrorTitle() + "|Error"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(DiagnosticLog, CutsLongMessagesAtWholeCharacters) {
    TestEnv env;
    env.enableLog();
    // 4094 units and a character of two: the pair does not fit in 4095.
    const std::string longMessage = std::string(4094, 'x') + "\U0001F600" + std::string(100, 'y');
    // The box keeps 1022 letters and one euro sign, 1023 UTF-16 units. The same text would be 1025
    // bytes in UTF-8, so the cut is counted in units.
    const std::string longBox = std::string(1022, 'b') + "\u20ac\u20ac" + std::string(50, 'z');
    auto boxes = LogInChild(env, [&] {
        Log(LogBox::None, nullptr, "%s", longMessage.c_str());
        Log(LogBox::Warning, nullptr, "%s", longBox.c_str());
    });
    auto lines = Lines(env.readLog());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], std::string(4094, 'x'));
    // The file takes this text whole, at 1022 + 2 + 50 = 1074 units.
    EXPECT_EQ(lines[3], longBox);  // 1097 units fit in the file
    // Two calls leave one box, since LogBox::None writes to the log without showing anything.
    EXPECT_EQ(boxes, std::vector<std::string>{"messagebox: warning|" + PlainTitle() + "|" + std::string(1022, 'b') +
                                              "\u20ac"});
}

TEST(DiagnosticLog, EntriesOfTwoThreadsStayWhole) {
    TestEnv env;
    env.enableLog();
    LogInChild(env, [] {
        auto write = [](const char* who) {
            for (int i = 0; i < 200; ++i) Log(LogBox::None, nullptr, "%s entry %d of a line long enough", who, i);
        };
        std::thread a(write, "first"), b(write, "second");
        // Both threads must be joined before they go out of scope, as destroying a joinable
        // std::thread ends the process.
        a.join();
        b.join();
    });
    auto lines = Lines(env.readLog());
    // Two threads with 200 entries of two lines make 800. Stopping here on another count also
    // keeps lines[i + 1] in range below.
    ASSERT_EQ(lines.size(), 800u);
    std::set<std::string> expected;
    for (int i = 0; i < 200; ++i)
        for (const char* who : {"first", "second"})
            expected.insert(std::string(who) + " entry " + std::to_string(i) + " of a line long enough");
    // Time lines must sit at even indexes and messages at odd ones, so an entry split by the other
    // thread breaks the pattern. The order of the two threads among each other is left open.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_TRUE(IsTimeLine(lines[i])) << i;
        // erase returns 1 only the first time a text is found, so a repeated or garbled message
        // gives 0. The empty set at the end then shows that no entry was lost.
        EXPECT_EQ(expected.erase(lines[i + 1]), 1u) << lines[i + 1];
    }
    EXPECT_TRUE(expected.empty());
}

// The host's own answer about its log, and what it did to the path.
std::string LogFileReply(const std::vector<std::string>& env = {}) {
    auto frames = ParseReplies(RunProcess({HostExe()}, Frame(R"({"request":"logfile"})"), env).out);
    // Any count of frames other than one becomes a text that matches no expected reply, so the
    // comparison in the caller fails.
    return frames.size() == 1 ? frames[0].result : "no reply";
}

TEST(DiagnosticLog, TemporaryFolderComesFromTmpThenTemp) {
    TestEnv env;
    const std::string temp = env.path("temp");
    // The slash and 258 letters make 259 characters, the longest value accepted here. One more
    // letter makes 260, and the host moves on to TEMP.
    const std::string dir259 = "/" + std::string(258, 'd');
    struct Case {
        const char* name;
        std::optional<std::string> tmp, tempVar, tmpdir;
        std::string dir;
    };
    const Case cases[] = {
        {"tmp", env.tmpDir(), temp, std::nullopt, env.tmpDir()},
        {"tmpunset", std::nullopt, temp, std::nullopt, temp},
        {"tmpempty", "", temp, std::nullopt, temp},
        {"tmptoolong", dir259 + "d", temp, std::nullopt, temp},
        {"tmp259", dir259, temp, std::nullopt, dir259},
        {"tmpdir", std::nullopt, std::nullopt, temp, temp},
    };
    // All three variables are set again for each case, so nothing carries over from the case
    // before. An empty TMP counts like an unset one.
    for (const Case& c : cases) {
        env.setEnv("TMP", c.tmp);
        env.setEnv("TEMP", c.tempVar);
        env.setEnv("TMPDIR", c.tmpdir);
        EXPECT_EQ(LogFileReply(), "Log File: " + c.dir + "/SealdeskE.log, not exists") << c.name;
    }
}

TEST(DiagnosticLog, AMissingLogFileIsNeverCreated) {
    TestEnv env;
    EXPECT_EQ(LogFileReply(), "Log File: " + env.logPath() + ", not exists");
    // A request of another kind must not create the file either. Its reply is not looked at.
    RunProcess({HostExe()}, Frame(R"({"request":"app-version"})"));
    EXPECT_FALSE(std::filesystem::exists(env.logPath()));
}

TEST(DiagnosticLog, ALinkAtTheLogPathIsLeftAlone) {
    TestEnv env;
    const std::string target = env.path("elsewhere.txt");
    // The target exists as a regular file, so a host that followed the link would report the log
    // as present.
    WriteFile(target, "");
    ASSERT_EQ(symlink(target.c_str(), env.logPath().c_str()), 0);
    EXPECT_EQ(LogFileReply(), "Log File: " + env.logPath() + ", not exists");
    EXPECT_TRUE(std::filesystem::is_symlink(env.logPath()));
    EXPECT_EQ(ReadFile(target), "");
}

TEST(DiagnosticLog, AFolderAtTheLogPathIsLeftAlone) {
    TestEnv env;
    MakeDirs(env.logPath());
    EXPECT_EQ(LogFileReply(), "Log File: " + env.logPath() + ", not exists");
    // The folder must stay empty, which shows that nothing was put inside it.
    EXPECT_TRUE(std::filesystem::is_empty(env.logPath()));
}

TEST(DiagnosticLog, AFileOfAnotherUserIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    TestEnv env;
    env.enableLog();
    // The test runs as root here, which could open the file whatever its permissions, so the "not
    // exists" reply has to come from a check of the owner.
    ASSERT_EQ(chown(env.logPath().c_str(), 65534, 65534), 0);
    EXPECT_EQ(LogFileReply(), "Log File: " + env.logPath() + ", not exists");
    EXPECT_EQ(ReadFile(env.logPath()), "");
}

}  // namespace
}  // namespace qse::test
