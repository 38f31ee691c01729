// The About mode of the real host, with its dialog recorded by the scripted dialogs.
#include <gtest/gtest.h>

#include "common/BuildInfo.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

struct AboutCase {
    const char* name;
    std::vector<std::string> args;
    // Decides the language only when the arguments hold no usable code: "en" under cs_CZ.UTF-8
    // stays English, while "de" under sk_SK.UTF-8 gives Slovak.
    const char* lang;             // LANG of the process: the user's default language
    const char* caption;          // of the About dialog
    // Compared as a beginning, so the rest of the text may change without touching the table.
    const char* textStart;        // of its text
    // With nullptr the whole log must be empty, not merely free of a language line.
    const char* languageLogLine;  // nullptr: none
};

void PrintTo(const AboutCase& c, std::ostream* os) {
    *os << c.name;
}

class AboutMode : public ::testing::TestWithParam<AboutCase> {};

constexpr const char* kEnglish = "Quiravel Signing Extension is a convenient assistant for processing electronic forms";
constexpr const char* kCzech =
    "Quiravel Signing Extension je pohodlný pomocník pro zpracování elektronických formulářů";
constexpr const char* kSlovak =
    "Quiravel Signing Extension je pohodlný pomocník na spracovanie elektronických formulárov";

TEST_P(AboutMode, ShowsTheDialogInTheChosenLanguage) {
    const AboutCase& c = GetParam();
    TestEnv env;
    env.enableLog();
    std::vector<std::string> argv{TestHostExe()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // LC_ALL and LC_MESSAGES outrank LANG in the usual locale lookup and count as unset when
    // empty, so clearing them keeps the settings of the machine running the tests from overriding
    // the row.
    ProcessResult r = RunProcess(
        argv, "",
        {"QSE_DIALOG_TRANSCRIPT=" + env.path("dialogs.txt"), std::string("LANG=") + c.lang, "LC_ALL=", "LC_MESSAGES="});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    std::string transcript = ReadFile(env.path("dialogs.txt"));
    // The transcript joins its parts with "|": "about: ", the caption, the product line with the
    // version, then the text.
    std::string expected =
        std::string("about: ") + c.caption + "|Quiravel Signing Extension " QSE_PRODUCT_VERSION "|" + c.textStart;
    EXPECT_EQ(transcript.substr(0, expected.size()), expected) << transcript;
    // The doubled backslash looks for a backslash and an "n": the transcript writes line breaks
    // inside a text that way. Each dialog thus takes one physical line, which lets the count of
    // real line breaks below stand for the number of dialogs.
    EXPECT_NE(transcript.find(":\\nhttps://www.brindlecote.example/quiravel\\n"), std::string::npos);
    EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 1) << "one dialog";

    // About mode builds no application object: its only log line is the language.
    std::string log = env.readLog();
    EXPECT_EQ(log.find("=========="), std::string::npos);
    if (c.languageLogLine) {
        // The line breaks on both sides make this match a whole line, not a part of a longer one.
        EXPECT_NE(log.find(std::string("\n") + c.languageLogLine + "\n"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log, "");
    }
}

// Codes are matched exactly: "CS" and "cs-CZ" fare like the unknown "de" and fall through to LANG.
// The generator at the end uses the row names as test names, so they must be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Languages, AboutMode,
    ::testing::Values(
        AboutCase{"cs", {"about", "cs"}, "C", "O aplikaci Quiravel Signing Extension", kCzech, "Set language: cs"},
        AboutCase{"sk", {"about", "sk"}, "C", "O aplikácii Quiravel Signing Extension", kSlovak, "Set language: sk"},
        AboutCase{
            "en", {"about", "en"}, "cs_CZ.UTF-8", "About Quiravel Signing Extension", kEnglish, "Set language: en"},
        AboutCase{"nolanguage", {"about"}, "C", "About Quiravel Signing Extension", kEnglish, nullptr},
        AboutCase{"uppercase", {"about", "CS"}, "C", "About Quiravel Signing Extension", kEnglish, nullptr},
        AboutCase{"unknown", {"about", "de"}, "C", "About Quiravel Signing Extension", kEnglish, nullptr},
        AboutCase{"region", {"about", "cs-CZ"}, "C", "About Quiravel Signing Extension", kEnglish, nullptr},
        // Without a usable code the user's default language applies.
        AboutCase{
            "userdefault", {"about", "de"}, "sk_SK.UTF-8", "O aplikácii Quiravel Signing Extension", kSlovak, nullptr}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The mode word is matched by case as well. With a capital letter the host reads a frame from its
// input instead, so one is supplied; the empty transcript and the "==========" line in the log
// show that the other path ran.
TEST(AboutMode, CapitalAboutIsNativeMessaging) {
    TestEnv env;
    env.enableLog();
    ProcessResult r = RunProcess({TestHostExe(), "About"}, Frame(R"({"request":"app-version","tabid":"2"})"),
                                 {"QSE_DIALOG_TRANSCRIPT=" + env.path("dialogs.txt")});
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].response, "app-version");
    EXPECT_EQ(ReadFile(env.path("dialogs.txt")), "");
    EXPECT_NE(env.readLog().find("=========="), std::string::npos);
}

}  // namespace
}  // namespace qse::test
