// The repair of texts that are not UTF-8: one U+FFFD for each ill-formed
// sequence, as a browser decodes them, and well-formed text untouched.
#include <gtest/gtest.h>

#include "common/TextUtil.h"

namespace qse {
namespace {

// Feeds RepairUtf8 a table of well-formed and ill-formed byte strings and compares each result
// byte for byte. The same loop holds it against IsValidUtf8, so the repair and the check cannot
// drift apart. The replacement character is kept as a std::string so that the table can join it to
// literals with a plus sign.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(TextUtil, RepairUtf8ReplacesEachIllFormedSequence) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    // The number of marks follows how far a sequence could still have become a character. E2 82
    // before an x is a valid beginning, so both bytes give one mark; after E0 the byte 80 is not
    // allowed, so E0 80 AF gives three. Inputs with a NUL need an explicit length, or the string
    // would end there.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ascii with NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two bytes", "Příliš žluťoučký kůň", "Příliš žluťoučký kůň"},
        {"three bytes", "€ \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD", "€ \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD"},
        {"four bytes", "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"latin-2 name", std::string(1, '\xE8') + "ern\xFD.pdf", R + "ern" + R + ".pdf"},
        {"overlong two", "\xC0\xAF \xC1\xBF", R + R + " " + R + R},
        {"overlong three", "\xE0\x80\xAF \xE0\x9F\xBF", R + R + R + " " + R + R + R},
        {"overlong four", "\xF0\x80\x80\xAF \xF0\x8F\xBF\xBF", R + R + R + R + " " + R + R + R + R},
        {"surrogates", "\xED\xA0\x80 \xED\xBF\xBF", R + R + R + " " + R + R + R},
        {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80 \xF5\x80", R + R + R + R + " " + R + R},
        {"never in UTF-8", "\xF8\x88\x80\x80\x80 \xFE\xFF", R + R + R + R + R + " " + R + R},
        {"stray continuations", "a\x80\xBF!", "a" + R + R + "!"},
        {"cut short inside", "\xE2\x82x \xF0\x9F\x98y \xC3z", R + "x " + R + "y " + R + "z"},
        {"cut short by a lead", "\xE2\x82\xE2\x82\xAC", R + "€"},
        {"two bytes cut at the end", "ok\xC3", "ok" + R},
        {"three bytes cut at the end", "ok\xE2\x82", "ok" + R},
        {"four bytes cut at the end", "ok\xF0\x9F\x98", "ok" + R},
        {"lead alone at the end", "\xF0", R},
        {"whole character after a stray one", "\x80\xF0\x9F\x98\x80\x80", R + "\xF0\x9F\x98\x80" + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string repaired = RepairUtf8(c.in);
        EXPECT_EQ(repaired, c.out);
        // Holds for the ill-formed rows too: whatever comes in, the result must pass the check.
        EXPECT_TRUE(IsValidUtf8(repaired));
        // The repair changes exactly the texts that the check refuses.
        EXPECT_EQ(IsValidUtf8(c.in), repaired == c.in);
    }
}

}  // namespace
}  // namespace qse
