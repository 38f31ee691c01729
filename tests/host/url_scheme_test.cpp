/*
 * Checks the text rules for quiravel links: which Base64 text is taken from the argument, and
 * whether a required version is met by the given program version.
 */
#include <gtest/gtest.h>

#include "host/UrlScheme.h"

namespace qse {
namespace {

TEST(UrlScheme, DecodesTheBase64Text) {
    // Upper-case escapes are decoded but %3d stays as written; the closing slash is dropped, while
    // one inside the text is kept.
    std::pair<const char*, const char*> cases[] = {{"quiravel://PHI%2B%2Fx%3D%3D/", "PHI+/x=="},
                                                   {"quiravel://PHI+/x==", "PHI+/x=="},
                                                   {"quiravel://ab%3d", "ab%3d"},
                                                   {"quiravel://", ""},
                                                   {"quiravel:abc", ""},
                                                   {"QUIRAVEL://abc", ""}};
    for (auto [argument, text] : cases) EXPECT_EQ(DecodeSchemeUrl(argument), text) << argument;
}

TEST(UrlScheme, RequiredVersions) {
    struct Case {
        const char* required;
        bool ok;
        // Tells unreadable versions from ones merely too new: both return false, but only the
        // unreadable ones fill the error.
        bool invalid;
    };
    Case cases[] = {{"", true, false},       {"2.37", true, false},      {"2.38.0", false, false},
                    {"2.36.9", true, false}, {"2.37.0.99", true, false}, {"2.37.1", false, false},
                    {"3", false, false},     {"1", true, false},         {"abc", false, true},
                    {"2.0x.1", true, false}, {"2..1", false, true},      {"2.37.0", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required);
        std::string error;
        EXPECT_EQ(CheckRequiredVersion(c.required, "2.37.0.56", &error), c.ok);
        EXPECT_EQ(!error.empty(), c.invalid);
    }
    std::string error;
    // The rejected text is echoed inside an XML attribute, so its quote and angle bracket must
    // come back escaped.
    CheckRequiredVersion("a\"<b", "2.37.0.56", &error);
    EXPECT_EQ(error,
              "<appresponse result = \"error\" errorinfo = \"invalid required version a&quot;&lt;b\"></appresponse>");
}

}  // namespace
}  // namespace qse
