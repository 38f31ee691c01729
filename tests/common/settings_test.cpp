/*
 * Checks how typed settings are read from a system and a user ini file and how they are written
 * back to the user's. One table of file contents drives a single parameterised read test, while
 * the separate tests below it cover longer strings, platform values and writing. The calls under
 * test take no file path, so each test first builds a TestEnv, whose environment steers them to
 * files of its own. Write tests compare the whole file text and its mode bits, because a write
 * must leave foreign lines alone and keep the file private.
 */
#include "common/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Rows fill this by position, so a new field in the middle shifts the meaning of each row in the
// table.
struct ReadCase {
    const char* name;
    // Since "" means that no file is written, a file that exists but is empty cannot be expressed
    // here.
    std::string system, user;  // file contents ("" for no file)
    // Here value is the name of the entry to look up, not its content.
    std::string key, value;
    // The expected return of ReadSetting. It can be true while the number place stays untouched,
    // as in "showallcertsasstring".
    bool found;
    // An empty optional means the place must keep what it held, which differs from "": the row
    // "emptystring" expects the text to be overwritten with nothing.
    std::optional<std::string> text;      // what the text place receives
    std::optional<std::uint32_t> number;  // what the number place receives
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. The suite is instantiated without a name generator, so tests are numbered and this
// name is what tells a failing row apart.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, ReadsTheTypedValueOfTheLayers) {
    const ReadCase& c = GetParam();
    TestEnv env;
    if (!c.system.empty()) env.writeSystemSettings(c.system);
    if (!c.user.empty()) env.writeUserSettings(c.user);
    // Neither sentinel is an expected value in the table, so a stray write shows. For
    // "trailingjunk" (dword:1x), a parser that stored the 1 before failing would leave 1 here
    // instead of 4242.
    std::string text = "untouched";
    std::uint32_t number = 4242;
    // Both places are passed at once, so each row also checks the place of the other type:
    // "decimal" expects the number 1 and the text still "untouched".
    EXPECT_EQ(ReadSetting(c.key, &text, &number, c.value), c.found);
    EXPECT_EQ(text, c.text.value_or("untouched"));
    EXPECT_EQ(number, c.number.value_or(4242));
}

const std::string kSettings = kSettingsKey;

// The boundaries come in pairs. A string of 129 units is found and one of 130 is not; 65 emoji
// fail as well, being two units each, 130 together. 0xFFFFFFFF is the largest number and
// 0x100000000, one more, is refused. In "userbrokenhidessystem" the user's unreadable dword:x does
// not fall back to the system's 1: the user's entry hides the other one even when it cannot be
// parsed.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsRead,
    ::testing::Values(
        ReadCase{"userstring", "", "[Settings]\nLastSignCert=sz:abc\n", kSettings, "LastSignCert", true, "abc", {}},
        ReadCase{"systemonly", "[Settings]\nLastSignCert=sz:sys\n", "", kSettings, "LastSignCert", true, "sys", {}},
        ReadCase{"userwins",
                 "[Settings]\nLastSignCert=sz:sys\n",
                 "[Settings]\nLastSignCert=sz:usr\n",
                 kSettings,
                 "LastSignCert",
                 true,
                 "usr",
                 {}},
        ReadCase{"userbrokenhidessystem",
                 "[Settings]\nShowAllCerts=dword:1\n",
                 "[Settings]\nShowAllCerts=dword:x\n",
                 kSettings,
                 "ShowAllCerts",
                 false,
                 {},
                 {}},
        ReadCase{"decimal", "", "[Settings]\nShowAllCerts=dword:1\n", kSettings, "ShowAllCerts", true, {}, 1u},
        ReadCase{
            "hex", "", "[Settings]\nShowAllCerts=dword:0xFFFFFFFF\n", kSettings, "ShowAllCerts", true, {}, 0xFFFFFFFFu},
        ReadCase{
            "toolarge", "", "[Settings]\nShowAllCerts=dword:0x100000000\n", kSettings, "ShowAllCerts", false, {}, {}},
        ReadCase{"negative", "", "[Settings]\nShowAllCerts=dword:-1\n", kSettings, "ShowAllCerts", false, {}, {}},
        ReadCase{"trailingjunk", "", "[Settings]\nShowAllCerts=dword:1x\n", kSettings, "ShowAllCerts", false, {}, {}},
        ReadCase{"untyped", "", "[Settings]\nLastSignCert=abc\n", kSettings, "LastSignCert", false, {}, {}},
        // A string where a number is expected reaches only the text place.
        ReadCase{
            "showallcertsasstring", "", "[Settings]\nShowAllCerts=sz:1\n", kSettings, "ShowAllCerts", true, "1", {}},
        ReadCase{"string129",
                 "",
                 "[Settings]\nLastSignCert=sz:" + Repeat("A", 129) + "\n",
                 kSettings,
                 "LastSignCert",
                 true,
                 Repeat("A", 129),
                 {}},
        ReadCase{"string130",
                 "",
                 "[Settings]\nLastSignCert=sz:" + Repeat("A", 130) + "\n",
                 kSettings,
                 "LastSignCert",
                 false,
                 {},
                 {}},
        // The limit counts UTF-16 units, not bytes.
        ReadCase{"accented129",
                 "",
                 "[Settings]\nLastSignCert=sz:" + Repeat("\u010d", 129) + "\n",
                 kSettings,
                 "LastSignCert",
                 true,
                 Repeat("\u010d", 129),
                 {}},
        ReadCase{"astral65",
                 "",
                 "[Settings]\nLastSignCert=sz:" + Repeat("\U0001F600", 65) + "\n",
                 kSettings,
                 "LastSignCert",
                 false,
                 {},
                 {}},
        ReadCase{"nameignorescase", "", "[settings]\nlastsigncert=sz:x\n", kSettings, "LastSignCert", true, "x", {}},
        ReadCase{"blanksandcrlf",
                 "",
                 "[Settings]\r\n  LastSignCert = sz: a b \r\n",
                 kSettings,
                 "LastSignCert",
                 true,
                 " a b ",
                 {}},
        ReadCase{"emptystring", "", "[Settings]\nLastSignCert=sz:\n", kSettings, "LastSignCert", true, "", {}},
        ReadCase{"othersection", "", "[Platform]\nLastSignCert=sz:x\n", kSettings, "LastSignCert", false, {}, {}},
        ReadCase{"commented", "", "[Settings]\n;LastSignCert=sz:x\n", kSettings, "LastSignCert", false, {}, {}},
        ReadCase{"missing", "", "", kSettings, "LastSignCert", false, {}, {}},
        ReadCase{"lastkeypartnamessection",
                 "[Everkeep]\nInstallDir=sz:/opt/everkeep\n",
                 "",
                 kEverkeepKey,
                 "InstallDir",
                 true,
                 "/opt/everkeep",
                 {}}));

// A value read into a larger buffer: as long as the buffer allows (in UTF-16
// units), and of the string type only.
TEST(Settings, StringValueOfAGivenLength) {
    TestEnv env;
    // One unit for the slash and 253 pairs make 1 + 2 * 253 = 507, though the text has 1013 bytes.
    const std::string fits = "/" + Repeat("\U0001F600", 253);  // 507 units
    env.writeSystemSettings("[Everkeep]\nInstallDir=sz:" + fits + "\n");
    EXPECT_EQ(ReadSettingString(kEverkeepKey, "InstallDir", 507), fits);
    // The limit is inclusive, and a value one unit too long gives nothing rather than a shortened
    // path.
    EXPECT_EQ(ReadSettingString(kEverkeepKey, "InstallDir", 506), std::nullopt);
    // The system file still holds the fitting string, but the user's entry of the wrong type hides
    // it, so the call that succeeded above now finds nothing.
    env.writeUserSettings("[Everkeep]\nInstallDir=dword:1\n");
    EXPECT_EQ(ReadSettingString(kEverkeepKey, "InstallDir", 507), std::nullopt);
}

TEST(Settings, ShowAllCertsStoredAsStringLeavesTheNumberDefault) {
    TestEnv env;
    env.writeUserSettings("[Settings]\nShowAllCerts=sz:1\n");
    std::uint32_t showAll = 0;
    // The default belongs to the caller: the number place is not written for a string entry, so it
    // must be set before the call. The return value does not tell, as the same entry counts as
    // found in the table above.
    ReadSetting(kSettingsKey, nullptr, &showAll, "ShowAllCerts");
    EXPECT_EQ(showAll, 0u);
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file's 0100600 becomes 0600. If stat fails, the test is marked failed and the zeroed struct
// gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Lists one level, subfolders included, in no particular order, so comparing the whole vector is
// dependable for a single entry only. A missing folder throws.
std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

TEST(Settings, WriteCreatesAPrivateUserFileAndReadsBack) {
    TestEnv env;
    // The text ends in "=", the character that also parts name from value, so reading it back
    // shows that the later one stays in the value.
    std::string text = "AbC+/=";
    // The first write has to create the folder, the file and its section; the second must add to
    // that same section. The argument that does not fit the type is passed as nullptr or 0.
    ASSERT_TRUE(WriteSetting(kSettingString, &text, 0, "LastSignCert"));
    ASSERT_TRUE(WriteSetting(kSettingDword, nullptr, 1, "ShowAllCerts"));
    std::string path = UserSettingsPath();
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadFile(path), "[Settings]\nLastSignCert=sz:AbC+/=\nShowAllCerts=dword:1\n");
    std::string read;
    std::uint32_t number = 0;
    EXPECT_TRUE(ReadSetting(kSettingsKey, &read, nullptr, "LastSignCert"));
    EXPECT_TRUE(ReadSetting(kSettingsKey, nullptr, &number, "ShowAllCerts"));
    EXPECT_EQ(read, text);
    EXPECT_EQ(number, 1u);
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(FolderEntries(env.path("config/quiravel-signing-extension")), std::vector<std::string>{"settings.ini"});
    EXPECT_TRUE(std::filesystem::is_empty(env.path("xdg")));
}

TEST(Settings, WriteReplacesOneValueAndKeepsEverythingElse) {
    TestEnv env;
    // LastSignCert stands in two sections, and the one under [Other] must survive. ShowAllCerts is
    // new, so it is expected after the last entry of [Settings], ahead of the blank line that
    // closes the section.
    const std::string before =
        "; kept comment\n[Platform]\nCertStoreDir=sz:/certs\n\n[Settings]\nLastLoginCert=sz:login\n"
        "LastSignCert=sz:old\n\n[Other]\nLastSignCert=sz:other\n";
    env.writeUserSettings(before);
    // Loosens the mode first; otherwise the 0600 check at the end could pass on a mode the file
    // already had.
    chmod(UserSettingsPath().c_str(), 0644);
    std::string text = "new";
    ASSERT_TRUE(WriteSetting(kSettingString, &text, 0, "LastSignCert"));
    ASSERT_TRUE(WriteSetting(kSettingDword, nullptr, 0, "ShowAllCerts"));
    EXPECT_EQ(ReadFile(UserSettingsPath()),
              "; kept comment\n[Platform]\nCertStoreDir=sz:/certs\n\n[Settings]\nLastLoginCert=sz:login\n"
              "LastSignCert=sz:new\nShowAllCerts=dword:0\n\n[Other]\nLastSignCert=sz:other\n");
    // The replaced file is private even where the old one was not.
    EXPECT_EQ(ModeOf(UserSettingsPath()), 0600u);
}

TEST(Settings, WriteOfNothingOrOfAnUnstorableValue) {
    TestEnv env;
    std::string text = "x";
    // True here means that nothing went wrong, not that something was stored, which is why the
    // missing file is checked too.
    EXPECT_TRUE(WriteSetting(3, &text, 7, "LastSignCert"));  // other types write nothing
    EXPECT_TRUE(WriteSetting(kSettingString, nullptr, 0, "LastSignCert"));
    EXPECT_FALSE(std::filesystem::exists(UserSettingsPath()));
    // A line break would smuggle a second entry into the file.
    std::string twoLines = "a\nShowAllCerts=dword:1";
    EXPECT_FALSE(WriteSetting(kSettingString, &twoLines, 0, "LastSignCert"));
    EXPECT_FALSE(std::filesystem::exists(UserSettingsPath()));
}

TEST(Settings, WriteFailsWhenTheFolderCannotBeMade) {
    TestEnv env;
    // A plain file stands where the configuration folder's parent should be, so creating a folder
    // below it fails even for root, whom permission bits would not stop.
    WriteFile(env.path("blocker"), "");
    env.setEnv("XDG_CONFIG_HOME", env.path("blocker"));
    std::string text = "x";
    EXPECT_FALSE(WriteSetting(kSettingString, &text, 0, "LastSignCert"));
}

TEST(Settings, PlatformValuesFromEitherLayer) {
    TestEnv env;
    env.writeSystemSettings("[Platform]\nTrustedRootsDir=sz:/etc/roots\nPkcs11Modules=sz:/sys.so\n");
    // Layers merge entry by entry: Pkcs11Modules comes from the user's file, while
    // TrustedRootsDir, absent there, still comes from the system's.
    env.writeUserSettings("[Platform]\nPkcs11Modules=sz:/a.so;/b.so\nSomeNumber=dword:0x10\n");
    EXPECT_EQ(ReadPlatformSetting("TrustedRootsDir"), "/etc/roots");
    EXPECT_EQ(ReadPlatformSetting("Pkcs11Modules"), "/a.so;/b.so");
    // Numbers come back as decimal text, whatever notation the file uses: 0x10 reads as "16".
    EXPECT_EQ(ReadPlatformSetting("SomeNumber"), "16");
    EXPECT_EQ(ReadPlatformSetting("CertStoreDir"), std::nullopt);
}

}  // namespace
}  // namespace qse::test
