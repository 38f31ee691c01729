// The decision over each hop of a request, from its facts alone.
#include <gtest/gtest.h>

#include "common/NetPolicy.h"

namespace qse {
namespace {

// Runs DecideHop and CredentialGoesTo on plain values, with no network. A table pairs the facts of
// one hop, where it comes from, where it goes, its method, status and body, with one of three
// policies, and a single loop compares the decision with the row. The policies bound a hop by
// origin, by host or not at all, while the rules on schemes and posted bodies are tried under the
// policy that sets no bound. The second test takes a stored origin text and checks which targets
// may have the credential that belongs to it.
UrlOrigin Origin(const char* scheme, const char* host, long port) {
    return UrlOrigin{scheme, host, port};
}

// Each row differs from a neighbour in one or two facts, so a failing name points to the rule that
// moved. A new rule needs a row that is followed as well as one that is refused, or a decision
// that refuses too much would pass.
TEST(NetPolicyTest, EveryHopIsDecidedFromItsFactsAndThePolicy) {
    const UrlOrigin home = Origin("https", "forms.example", 443);
    const UrlOrigin intranet = Origin("http", "127.0.0.1", 8080);
    // Neither bound is set here, so a GET may leave its origin: verifiedGetElsewhere goes from
    // home to intranet. The scheme and body rules still hold, as fileHop and postElsewhere show.
    NetPolicy open;
    NetPolicy unverified;
    // The whole origin counts, not the host alone: forms.example on port 8443, or over http on
    // port 443, is refused although the host is the same.
    unverified.onlyOrigin = home;
    NetPolicy servers;
    servers.hosts = std::vector<std::string>{"forms.example", "[::1]"};

    struct Case {
        const char* name;
        HopFacts hop;
        // A reference, so the policies above must stay declared before the table and outlive it.
        const NetPolicy& policy;
        bool follow;
        std::string method;   // when followed
        std::string refusal;  // the start of the reason, when refused
    };
    // The values fill HopFacts by position, so a change to the order of its fields must be
    // followed here. A first request has no origin to come from and carries status 0.
    auto hop = [](HopKind kind, std::optional<UrlOrigin> from, std::optional<UrlOrigin> to, const char* method,
                  long status, bool body) { return HopFacts{kind, from, to, method, status, body}; };
    const Case cases[] = {
        // Unverified content reaches its run's origin only, at every hop.
        {"unverified302", hop(HopKind::Redirect, home, intranet, "GET", 302, false), unverified, false, "",
         "not the origin of the run (https://forms.example:443)"},
        {"unverified307", hop(HopKind::Redirect, home, intranet, "GET", 307, false), unverified, false, "",
         "not the origin of the run"},
        {"unverifiedLoginPass", hop(HopKind::LoginPass, home, intranet, "POST", 302, false), unverified, false, "",
         "not the origin of the run"},
        {"unverifiedOtherPort", hop(HopKind::Redirect, home, Origin("https", "forms.example", 8443), "GET", 302, false),
         unverified, false, "", "not the origin of the run"},
        {"unverifiedOtherScheme", hop(HopKind::Redirect, home, Origin("http", "forms.example", 443), "GET", 302, false),
         unverified, false, "", "not the origin of the run"},
        {"unverifiedStaysHome", hop(HopKind::Redirect, home, home, "GET", 302, false), unverified, true, "GET", ""},
        {"unverifiedFirstElsewhere", hop(HopKind::First, std::nullopt, intranet, "POST", 0, true), unverified, false,
         "", "not the origin of the run"},
        // The task servers bound every hop of what they bound.
        {"listedHost", hop(HopKind::Redirect, home, Origin("http", "FORMS.example", 80), "GET", 301, false), servers,
         true, "GET", ""},
        {"listedIpv6", hop(HopKind::Redirect, home, Origin("http", "[::1]", 80), "GET", 302, false), servers, true,
         "GET", ""},
        {"unlistedHost", hop(HopKind::Redirect, home, intranet, "GET", 302, false), servers, false, "",
         "not among the task servers"},
        {"unlistedFirst", hop(HopKind::First, std::nullopt, intranet, "GET", 0, false), servers, false, "",
         "not among the task servers"},
        {"localFileUnderServers", hop(HopKind::First, std::nullopt, Origin("file", "", 0), "GET", 0, false), servers,
         false, "", "not among the task servers"},
        // http and https only after the first request.
        {"fileHop", hop(HopKind::Redirect, home, Origin("file", "", 0), "GET", 302, false), open, false, "",
         "the scheme file is not allowed"},
        {"gopherHop", hop(HopKind::Redirect, home, Origin("gopher", "127.0.0.1", 70), "GET", 302, false), open, false,
         "", "the scheme gopher is not allowed"},
        {"dictHop", hop(HopKind::LoginPass, home, Origin("dict", "127.0.0.1", 2628), "POST", 302, false), open, false,
         "", "the scheme dict is not allowed"},
        {"ftpHop", hop(HopKind::Redirect, home, Origin("ftp", "127.0.0.1", 21), "GET", 302, false), open, false, "",
         "the scheme ftp is not allowed"},
        {"unreadable", hop(HopKind::Redirect, home, std::nullopt, "GET", 302, false), open, false, "",
         "the address does not read"},
        {"localFileFirst", hop(HopKind::First, std::nullopt, Origin("file", "", 0), "GET", 0, false), open, true, "GET",
         ""},
        {"ftpFirst", hop(HopKind::First, std::nullopt, Origin("ftp", "127.0.0.1", 21), "GET", 0, false), open, true,
         "GET", ""},
        // What was posted stays on its origin; a moved POST becomes a GET but for 307 and 308.
        {"postElsewhere", hop(HopKind::Redirect, home, intranet, "POST", 302, true), open, false, "",
         "what was posted goes to no other origin"},
        {"bodyPassElsewhere", hop(HopKind::LoginPass, home, intranet, "POST", 302, true), open, false, "",
         "what was posted goes to no other origin"},
        {"post303Home", hop(HopKind::Redirect, home, home, "POST", 303, true), open, true, "GET", ""},
        {"post307Home", hop(HopKind::Redirect, home, home, "POST", 307, true), open, true, "POST", ""},
        {"put308Home", hop(HopKind::Redirect, home, home, "PUT", 308, true), open, true, "PUT", ""},
        {"head302", hop(HopKind::Redirect, home, intranet, "HEAD", 302, false), open, true, "HEAD", ""},
        {"loginPassKeepsVerb", hop(HopKind::LoginPass, home, home, "POST", 302, true), open, true, "POST", ""},
        {"verifiedGetElsewhere", hop(HopKind::Redirect, home, intranet, "GET", 302, false), open, true, "GET", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For post303Home the POST with status 303 comes back as GET, while post307Home keeps
        // POST. A login pass keeps its verb even with 302, which would turn a redirected POST into
        // a GET.
        HopDecision d = DecideHop(c.hop, c.policy);
        EXPECT_EQ(d.follow, c.follow) << d.refusal;
        if (c.follow) {
            EXPECT_EQ(d.method, c.method);
            // A first request has no "from", so the expected value is false even when the hop is
            // followed, as in localFileFirst.
            EXPECT_EQ(d.sameOrigin, c.hop.from && c.hop.to && *c.hop.from == *c.hop.to);
        } else {
            // Searching backwards from position 0 can match only at the start, so a row may give
            // just the beginning of the reason. The first row spells out the origin in brackets
            // and the later ones stop before it.
            EXPECT_EQ(d.refusal.rfind(c.refusal, 0), 0u) << d.refusal;
        }
    }
}

// A credential goes to the origin it belongs to, and nowhere else.
TEST(NetPolicyTest, CredentialsGoOnlyToTheirOrigin) {
    // The port is written out although 443 is the default for https; the stored text has the same
    // form as the origin named in a refusal.
    const std::string home = "https://forms.example:443";
    EXPECT_TRUE(CredentialGoesTo(home, UrlOrigin{"https", "forms.example", 443}));
    // One part differs in each: the port, the scheme, then the host. A comparison that dropped any
    // of the three would let one of them through.
    for (const UrlOrigin& other : {UrlOrigin{"https", "forms.example", 8443}, UrlOrigin{"http", "forms.example", 443},
                                   UrlOrigin{"https", "evil.example", 443}})
        EXPECT_FALSE(CredentialGoesTo(home, other)) << other.text();
    // A target that could not be read gets no credential.
    EXPECT_FALSE(CredentialGoesTo(home, std::nullopt));
    EXPECT_FALSE(CredentialGoesTo("", UrlOrigin{"https", "forms.example", 443}));
}

}  // namespace
}  // namespace qse
