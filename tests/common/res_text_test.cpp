/*
 * Checks the string table itself, then the functions that choose a language, load an entry from
 * the table and fill in its inserts. The table test compares the translations with the English
 * text, so that the same inserts can be given whatever the language.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

#include "common/ResText.h"
#include "res/StringTable.h"

namespace qse {
namespace {

// The inserts of a text: "%1".."%99", "%s" and the literal "%%", in sorted order.
std::vector<std::string> Inserts(std::string_view text) {
    // After a percent sign at most two digits are taken, so "%121" yields "%12". The loop stops
    // one character early, which leaves a lone "%" at the end out. Moving i past each find makes
    // "%%1" count as "%%" and not also as "%1".
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        while (j < text.size() && j < i + 3 && text[j] >= '0' && text[j] <= '9') ++j;
        if (j == i + 1) ++j;  // "%%", "%s" and the like take one character
        found.emplace_back(text.substr(i, j - i));
        i = j - 1;
    }
    // Sorting lets a translation put its inserts in another order, while repeats still count.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(StringTable, EveryEntryExistsInEveryLanguageWithTheSameInserts) {
    ASSERT_GT(kStringTableSize, 0u);
    for (std::size_t k = 0; k < kStringTableSize; ++k) {
        const StringEntry& e = kStringTable[k];
        if (k > 0) {
            // Strictly rising ids also rule out duplicates.
            EXPECT_LT(kStringTable[k - 1].id, e.id) << "table not sorted at " << e.id;
        }
        for (const char* text : {e.english, e.czech, e.slovak}) {
            // This has to stop the test on a null text, since building a string_view from one is
            // undefined.
            ASSERT_TRUE(text && *text) << "entry " << e.id << " is missing a language";
            EXPECT_EQ(Inserts(text), Inserts(e.english)) << "entry " << e.id << ": " << text;
        }
    }
}

// The language is process-wide: each test leaves English and the "C" locale behind.
class ResText : public ::testing::Test {
protected:
    void TearDown() override {
        SetLanguage("en");
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(ResText, ChoosesTheLanguageFromTheFirstTwoCharacters) {
    struct Case {
        const char* code;
        bool recognised;
        LanguageId language;  // after the call, starting from English
    };
    const Case cases[] = {
        {"cs", true, LanguageId::Czech},     {"cs-CZ", true, LanguageId::Czech}, {"sk", true, LanguageId::Slovak},
        {"sk_SK", true, LanguageId::Slovak}, {"en", true, LanguageId::English},  {"CS", false, LanguageId::English},
        {"cz", false, LanguageId::English},  {"de", false, LanguageId::English}, {"c", false, LanguageId::English},
        {"", false, LanguageId::English},
    };
    for (const Case& c : cases) {
        // Starting from English each time keeps a language set by the previous case from hiding a
        // refused code. The match is case-sensitive and needs two characters, so "CS" and "c" are
        // refused, while "cs-CZ" passes on its first two.
        SetLanguage("en");
        EXPECT_EQ(SetLanguage(c.code), c.recognised) << c.code;
        EXPECT_EQ(CurrentLanguage(), c.language) << c.code;
    }
}

TEST_F(ResText, LoadsTheEntryOfTheChosenLanguage) {
    struct Case {
        const char* code;
        int id;
        const char* text;
    };
    const Case cases[] = {
        {"en", 121, "Error"},  {"cs", 121, "Chyba"}, {"sk", 121, "Chyba"}, {"en", 119, "Cancel"}, {"cs", 119, "Zrušit"},
        {"sk", 119, "Zrušiť"}, {"en", 112, "OK"},    {"cs", 112, "OK"},    {"sk", 112, "OK"},
    };
    for (const Case& c : cases) {
        SetLanguage(c.code);
        std::string text;
        EXPECT_TRUE(LoadResString(c.id, text));
        EXPECT_EQ(text, c.text) << c.code << " " << c.id;
    }
    // A language change applies to the texts loaded after it.
    SetLanguage("sk");
    EXPECT_EQ(FormatResString(187, {"Quiravel Signing Extension"}), "O aplikácii Quiravel Signing Extension");
    SetLanguage("en");
    EXPECT_EQ(FormatResString(187, {"Quiravel Signing Extension"}), "About Quiravel Signing Extension");
}

TEST_F(ResText, MissingEntriesShowAsQuestionMarks) {
    // The old content shows that a failed load empties the output instead of leaving it alone.
    std::string text = "stale";
    EXPECT_FALSE(LoadResString(999, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(LoadResString(101, text));  // between the ids of the table
    // The variants that return the text directly have no flag to report failure, so they give a
    // visible marker.
    EXPECT_EQ(LoadResStringOrMissing(999), "???");
    EXPECT_EQ(FormatResString(999, {"x"}), "???");
}

TEST(FormatText, FillsNumberedInserts) {
    struct Case {
        const char* pattern;
        std::vector<std::string> inserts;
        const char* result;
    };
    // The pattern is read once and inserted text is not scanned again, so a "%2" inside an insert
    // stays. "%12" takes the twelfth insert and gives "i"; read as "%1" and a 2 it would give
    // "i2". Surplus inserts are ignored. An empty result can mean a failure or just an empty
    // pattern.
    const Case cases[] = {
        {"%1 (%2b) %3", {"Name", "64", "1.0"}, "Name (64b) 1.0"},
        {"%2 before %1, %1 again", {"one", "two"}, "two before one, one again"},
        {"100%% sure", {}, "100% sure"},
        {"%%1 is not an insert", {"x"}, "%1 is not an insert"},
        {"%1", {"%2 stays as given"}, "%2 stays as given"},
        {"%12", std::vector<std::string>(12, "i"), "i"},
        {"no inserts", {"unused"}, "no inserts"},
        {"%1 and %2", {"only one"}, ""},  // an insert that was not given: the formatting fails
        {"%0", {}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatText(c.pattern, c.inserts), c.result) << c.pattern;
}

}  // namespace
}  // namespace qse
