// The pieces of the server logins that need no server.
#include <gtest/gtest.h>

#include "common/Base64Coder.h"
#include "tasks/ServerLogin.h"

namespace qse {
namespace {

// Checks login helpers that work on strings and callbacks, mostly from tables of inputs and
// expected results. They choose the login kind, read the scheme from a challenge, decode the
// server's message, build the Basic header, match cookie domains and cache values by key. The
// tests share no state, so their order does not matter.
TEST(ServerLogin, LoginKindFromTheCallbacksAnswer) {
    const std::pair<const char*, LoginKind> cases[] = {
        {"unknown", LoginKind::Unknown}, {"basic", LoginKind::Basic}, {"", LoginKind::Basic},
        {"BASIC", LoginKind::Basic},     {"cert", LoginKind::Cert},   {"Token", LoginKind::Token},
        {"sms", LoginKind::Sms},         {"otp", LoginKind::Unknown}, {"sms ", LoginKind::Unknown}};
    for (auto [answer, kind] : cases) {
        SCOPED_TRACE(answer);
        std::vector<std::string> reports;
        // One callback serves as question and report: code 62 arrives with "unknown" and has its
        // text replaced by the answer, while other codes are recorded. The single report repeats
        // the answer as given, so "otp" is reported although its kind is Unknown.
        NetCallback callback = [&](int code, std::string& text) {
            if (code == 62) {
                EXPECT_EQ(text, "unknown");
                text = answer;
            } else {
                reports.push_back(std::to_string(code) + " " + text);
            }
        };
        EXPECT_EQ(GetLoginKind(callback), kind);
        EXPECT_EQ(reports, std::vector<std::string>{std::string("100 ISDS auth is ") + answer});
    }
}

TEST(ServerLogin, SchemeFromTheStartOfTheChallenge) {
    // Names match as prefixes in either letter case, so the longer one has to win: "totpsendsmsx"
    // is TotpSendSms but "totpsend" is only Totp. A missing challenge gives None, an empty one
    // Unknown.
    const std::pair<std::optional<std::string>, AuthScheme> cases[] = {
        {std::nullopt, AuthScheme::None},
        {"Basic realm=\"x\"", AuthScheme::Basic},
        {"basic", AuthScheme::Basic},
        {"Digest realm=\"x\", nonce=\"" + std::string(200, 'n') + "\"", AuthScheme::Digest},
        {"HOTP", AuthScheme::Hotp},
        {"TotpSendSms realm=\"isds\"", AuthScheme::TotpSendSms},
        {"totpsendsmsx", AuthScheme::TotpSendSms},
        {"TOTP", AuthScheme::Totp},
        {"totpsend", AuthScheme::Totp},
        {"Negotiate", AuthScheme::Unknown},
        {"", AuthScheme::Unknown},
    };
    for (const auto& [challenge, scheme] : cases) {
        SCOPED_TRACE(challenge.value_or("(none)"));
        EXPECT_EQ(DetectAuthScheme(challenge), scheme);
    }
}

// Only complete UTF-8 words count. Text around them, an unclosed word, another charset and invalid
// bytes are dropped, and 1100 letters are cut to 1047.
TEST(ServerLogin, EncodedWordsOfTheServersMessage) {
    auto word = [](const std::string& text) { return "=?UTF-8?B?" + Base64Encode(text) + "?="; };
    const std::pair<std::string, std::string> cases[] = {
        {word("Kód") + " " + word("odeslán"), "Kódodeslán"},
        {"before " + word("a") + " between " + word("b") + " after", "ab"},
        {word("a") + " =?UTF-8?B?" + Base64Encode("b"), "a"},
        {"=?ISO-8859-2?B?" + Base64Encode("x") + "?=", ""},
        {word("\xff\xfe") + word("ok"), "ok"},
        {"plain text", ""},
        {word(std::string(1100, 'x')), std::string(1047, 'x')},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(DecodeEncodedWords(text), message) << text;
}

// The code follows the password with no separator. A 120-letter name is cut to 99, yet the colon
// and password still follow.
TEST(ServerLogin, BasicHeaderJoinsNamePasswordAndCode) {
    const struct {
        std::string user, password, code, plain;
    } cases[] = {
        {"anna", "pw", "123456", "anna:pw123456"},
        {"anna", "pw", "", "anna:pw"},
        {"", "", "", ":"},
        {std::string(120, 'u'), "p", "", std::string(99, 'u') + ":p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(MakeBasicHeader(c.user, c.password, c.code).view(), "Authorization: Basic " + Base64Encode(c.plain));
    }
}

TEST(ServerLogin, CookieDomainsMatchWholeLabels) {
    const struct {
        const char* host;
        const char* domain;
        bool matches;
    } cases[] = {
        {"example.cz", "example.cz", true},
        {"www.example.cz", "example.cz", true},
        {"WWW.Example.CZ", ".example.cz", true},
        {"badexample.cz", "example.cz", false},
        {"example.cz.evil.test", "example.cz", false},
        {"evil.test", "evil.test?x=example.cz", false},
        {"example.cz", "", false},
        {"cz", "example.cz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DomainMatches(c.host, c.domain), c.matches) << c.host << " " << c.domain;
}

// The eleventh key is refused and no older one makes room for it, but a full cache still updates a
// held key. Exact lookup ignores letter case.
TEST(ServerLogin, CacheKeepsTenKeys) {
    AuthCache cache;
    for (int i = 0; i < 11; ++i) cache.store("key" + std::to_string(i), "value" + std::to_string(i));
    EXPECT_EQ(cache.lookup("KEY9", false)->view(), "value9");
    EXPECT_FALSE(cache.lookup("key10", false));
    // A key held already takes the new value; an empty key is ignored.
    cache.store("Key3", "new");
    cache.store("", "none");
    EXPECT_EQ(cache.lookup("key3", false)->view(), "new");
    EXPECT_FALSE(cache.lookup("", false));
    // Substring: the first key that occurs in the name, letter case as it is.
    EXPECT_EQ(cache.lookup("https://h/?key1", true)->view(), "value1");
    EXPECT_FALSE(cache.lookup("https://h/?KEY1", true));
}

}  // namespace
}  // namespace qse
