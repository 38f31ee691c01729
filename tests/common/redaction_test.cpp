// Secrets that must never reach the log or a box in clear.
#include "common/Redaction.h"

#include <gtest/gtest.h>

namespace qse {
namespace {

struct Case {
    std::string in, out;
};

TEST(Redaction, UrlsLoseUserInformationAccessCookiesAndTaskReferences) {
    const std::vector<Case> cases = {
        {"https://user:PW@forms.example/t?task=REF&acc=sid%3d1",
         "https://[hidden]@forms.example/t?task=[hidden]&acc=[hidden]"},
        {"ftp://anonymous@files.example/a", "ftp://[hidden]@files.example/a"},
        {"https://u:p@ss@h.example:8443/", "https://[hidden]@h.example:8443/"},
        {"http://127.0.0.1:8080/x?y=1", "http://127.0.0.1:8080/x?y=1"},
        // An "@" after the authority, a parameter that only ends in "task".
        {"https://h.example/p?mail=a@b&mytask=1&task=2#top", "https://h.example/p?mail=a@b&mytask=1&task=[hidden]#top"},
        // URLs inside other text: a report line, XML, quotes.
        {"Redirect to https://a:b@h.example/n?task=T now",
         "Redirect to https://[hidden]@h.example/n?task=[hidden] now"},
        {"<task-url>https://h.example/t?task=R&amp;acc=x</task-url>",
         "<task-url>https://h.example/t?task=[hidden]&amp;acc=[hidden]</task-url>"},
        {"\"https://u:p@h.example\" and http://v:q@i.example/",
         "\"https://[hidden]@h.example\" and http://[hidden]@i.example/"},
        {"no url at all, user@example.org", "no url at all, user@example.org"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactUrl(c.in), c.out) << c.in;
}

TEST(Redaction, HeaderBlocksLoseCookiesAndLogins) {
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: SID=abc; Path=/\r\nset-cookie:x=y\r\n"
         "Cookie: a=b\r\nX-Set-Cookie-Note: fine\r\nLocation: https://u:p@h.example/?task=T\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: [hidden]\r\nset-cookie: [hidden]\r\n"
         "Cookie: [hidden]\r\nX-Set-Cookie-Note: fine\r\nLocation: https://[hidden]@h.example/?task=[hidden]\r\n\r\n"},
        // A folded continuation belongs to the header before it.
        {"Set-Cookie: a=1\r\n b=2\r\nX-Other: y\r\n z\r\n",
         "Set-Cookie: [hidden]\r\n [hidden]\r\nX-Other: y\r\n z\r\n"},
        {"Authorization: Basic dXNlcjpwdw==\nProxy-Authorization : Basic eA==\nServer: test",
         "Authorization: [hidden]\nProxy-Authorization : [hidden]\nServer: test"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactHeaders(c.in), c.out) << c.in;
}

TEST(Redaction, RequestDocumentsLoseReferencesCookiesAndUserInformation) {
    EXPECT_EQ(RedactDocument("<task><package-url><fas>https://u:p@h.example/f</fas><crid>SECRET</crid>"
                             "<acc>sid=1</acc></package-url></task>"),
              "<task><package-url><fas>https://[hidden]@h.example/f</fas><crid>[hidden]</crid>"
              "<acc>[hidden]</acc></package-url></task>");
    EXPECT_EQ(RedactDocument("<request><task>https://h.example/t?task=R</task></request>"),
              "<request><task>https://h.example/t?task=[hidden]</task></request>");
}

// Task and result documents carry header lines in attributes, with their
// line breaks as character references or as they stand.
TEST(Redaction, DocumentsLoseHeaderValuesUpToTheirLineEnd) {
    const std::vector<Case> cases = {
        {"<send url=\"u\" headers=\"Cookie: a=b&#13;&#10;X-Form: 1&#10;authorization:Basic QQ==\">ZGF0YQ==</send>",
         "<send url=\"u\" headers=\"Cookie: [hidden]&#13;&#10;X-Form: 1&#10;authorization: [hidden]\">ZGF0YQ==</send>"},
        {"<sendresult headers=\"HTTP/1.1 200 OK&#xD;&#xA;Set-Cookie: S=1; Path=/&#x0d;&#x0A;Proxy-Authorization : "
         "x\"/>",
         "<sendresult headers=\"HTTP/1.1 200 OK&#xD;&#xA;Set-Cookie: [hidden]&#x0d;&#x0A;Proxy-Authorization : "
         "[hidden]\"/>"},
        // Ended by a quote, a tag or a line break as it stands; "&amp;" is part of the value.
        {"<a h='Cookie: x&amp;y'/><b>Cookie: z</b>\nCookie: w\nnext",
         "<a h='Cookie: [hidden]'/><b>Cookie: [hidden]</b>\nCookie: [hidden]\nnext"},
        // Names inside other names or words, and names without a colon, stay.
        {"<x h=\"X-Cookie: keep&#10;MyAuthorization: keep&#10;Cookies: keep&#10;Cookie keep\"/>",
         "<x h=\"X-Cookie: keep&#10;MyAuthorization: keep&#10;Cookies: keep&#10;Cookie keep\"/>"},
        {"Cookie: at the start", "Cookie: [hidden]"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactDocument(c.in), c.out) << c.in;
}

// Every document the log shows goes through the same redaction: the
// addresses and references of a task or an answer, with their header values.
TEST(Redaction, DocumentsLoseAddressesAndReferencesWithTheirHeaderValues) {
    const std::vector<Case> cases = {
        {"<send url=\"https://u:pw@h.example/s?task=REF&amp;x=1\" headers=\"Authorization: Bearer T&#10;X: 1\"/>",
         "<send url=\"https://[hidden]@h.example/s?task=[hidden]&amp;x=1\" headers=\"Authorization: [hidden]&#10;X: "
         "1\"/>"},
        {"<sendresult headers=\"HTTP/1.1 302 Found&#13;&#10;Location: http://a:b@h.example/n?acc=sid%3d1&#13;&#10;"
         "Set-Cookie: SID=s\">b2s=</sendresult>",
         "<sendresult headers=\"HTTP/1.1 302 Found&#13;&#10;Location: "
         "http://[hidden]@h.example/n?acc=[hidden]&#13;&#10;"
         "Set-Cookie: [hidden]\">b2s=</sendresult>"},
        {"<soap:Envelope><soap:Body><task><send url=\"http://h.example/\" headers=\"Cookie: c\"/></task></soap:Body>"
         "</soap:Envelope>",
         "<soap:Envelope><soap:Body><task><send url=\"http://h.example/\" headers=\"Cookie: "
         "[hidden]\"/></task></soap:Body>"
         "</soap:Envelope>"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactDocument(c.in), c.out) << c.in;
}

// A limit keeps the start of the redacted text as it would be in full, and
// never lets a value cut at the limit through: a header value, an element,
// an address's user information.
TEST(Redaction, ALimitKeepsTheStartOfTheRedactedDocument) {
    const std::string document = "<send headers=\"Cookie: " + std::string(100, 'c') + "&#10;X: 1\" url=\"https://" +
                                 std::string(100, 'u') + ":pw@h.example/\"><crid>" + std::string(100, 'r') + "</crid>" +
                                 std::string(1000, 'A') + "</send>";
    const std::string full = RedactDocument(document);
    for (std::size_t limit : {0ul, 10ul, 20ul, 40ul, 60ul, 80ul, 100ul, 500ul, full.size(), full.size() + 1}) {
        std::string limited = RedactDocument(document, limit);
        EXPECT_EQ(limited.size(), std::min(limit, full.size())) << limit;
        EXPECT_EQ(limited, full.substr(0, limited.size())) << limit;
        for (const char* secret : {"ccc", "uuu", "rrr"}) EXPECT_EQ(limited.find(secret), std::string::npos) << limit;
    }
    // An address longer than the redaction looks beyond the limit is hidden as a whole.
    const std::string longAddress = "<a href=\"https://" + std::string(20000, 'u') + ":pw@h.example/\"/>";
    EXPECT_EQ(RedactDocument(longAddress, 100), "<a href=\"https://[hidden]");
}

}  // namespace
}  // namespace qse
