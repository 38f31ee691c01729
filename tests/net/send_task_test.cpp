// The send task against local servers that play the form services: what
// arrives at the server, byte for byte, the dialogs it asks, its result.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/Base64Coder.h"
#include "common/BuildInfo.h"
#include "common/Dialogs.h"
#include "common/NetStatus.h"
#include "common/ResText.h"
#include "common/TextUtil.h"
#include "tasks/TaskProcessor.h"
#include "tests/support/LocalServer.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

const std::string kAgent = "User-Agent: Quiravel Signing Extension/" QSE_PRODUCT_VERSION "\r\n";
// The placeholder credentials of a first send to a data-box host.
const std::string kPlaceholderLogin = "Basic " + Base64Encode("\xC2\xA0:\xC2\xA0");

// A send task document.
struct SendOrder {
    SendOrder(std::string u, std::string h = "", std::string b = "form data", std::string e = "")
        : url(std::move(u)), headers(std::move(h)), body(std::move(b)), extra(std::move(e)) {}
    std::string url, headers, body;
    std::string extra;  // further attributes
};

std::string SendDocument(const SendOrder& s) {
    return "<send url=\"" + XmlAttribute(s.url) + "\" headers=\"" + XmlAttribute(s.headers) + "\"" + s.extra + ">" +
           Base64Encode(s.body) + "</send>";
}

class SendTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.clearProxiesAndDisplay();
        env_.enableLog();
        for (const char* dir : {"script", "record"}) MakeDirs(env_.path(dir));
        server_ = std::make_unique<LocalServer>(
            std::vector<std::string>{"--script", env_.path("script"), "--record", env_.path("record")});
        ASSERT_TRUE(server_->running());
        dialogs(std::vector<std::string>{});
    }
    void TearDown() override { SetDialogs(std::make_unique<HeadlessDialogs>()); }

    void dialogs(std::vector<std::string> script) {
        auto owned = std::make_unique<ScriptedDialogs>(std::move(script));
        dialogs_ = owned.get();
        SetDialogs(std::move(owned));
    }

    // A new server with an empty record, whose first /seq/ answer is given.
    bool restartServer(const std::string& firstAnswer) {
        RemoveTree(env_.path("record"));
        MakeDirs(env_.path("record"));
        answer(1, firstAnswer);
        server_ = std::make_unique<LocalServer>(
            std::vector<std::string>{"--script", env_.path("script"), "--record", env_.path("record")});
        return server_->running();
    }

    // The k-th answer of the /seq/ addresses.
    void answer(int k, const std::string& text) { WriteFile(env_.path("script/" + std::to_string(k)), text); }

    std::string origin() const { return server_->origin(); }
    std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n"; }

    // What arrived, one text a request.
    std::vector<std::string> recorded() const { return RecordedRequests(env_.path("record")); }

    // A request as the program sends it, with the given header lines after its own.
    std::string request(const std::string& verb, const std::string& path, const std::string& headers,
                        const std::optional<std::string>& body) const {
        return verb + " " + path + " HTTP/1.1\r\n" + hostLine() + kAgent + "Accept: */*\r\n" + headers +
               (body ? "Content-Length: " + std::to_string(body->size()) + "\r\n\r\n" + *body : "\r\n");
    }
    std::string post(const std::string& path, const std::string& headers, const std::string& body) const {
        return request("POST", path, headers, body);
    }

    // A send of verified content, unless the test gives another provenance.
    std::optional<std::string> run(TaskProcessor& p, const SendOrder& order,
                                   const TaskProvenance& provenance = {.verified = true}) {
        return p.runTask(SendDocument(order), provenance).result;
    }

    std::string transcript() const {
        std::string text;
        for (const auto& line : dialogs_->transcript()) text += line + "\n";
        return text;
    }

    TestEnv env_;
    std::unique_ptr<LocalServer> server_;
    ScriptedDialogs* dialogs_ = nullptr;
};

std::string Line(const std::string& name, const std::string& value) {
    return name + ": " + value + "\r\n";
}

std::string BasicLine(const std::string& credentials) {
    return Line("Authorization", "Basic " + Base64Encode(credentials));
}

std::string SendResult(const std::string& body) {
    return TextBetween(body, "\">", "</sendresult>");
}

// The SMS login: the user asks for the SMS with name and password, types
// the code from the SMS into the next challenge, and the form data go to
// where the login ends, with the login's cookie.
TEST_F(SendTaskTest, SmsLoginRunsThreePasses) {
    answer(1, "401\nWWW-Authenticate: totpsendsms\n\n");
    answer(2, "302 Found\nLocation: " + origin() +
                  "/seq/otp\nSet-Cookie: IPCZ-X-COOKIE=c00kie; Domain=127.0.0.1; Path=/\n\nmoved");
    answer(3,
           "401\nWWW-Authenticate: totp\nX-Response-message-code: authentication.info.totpSended\n"
           "X-Response-message-text: =?UTF-8?B?" +
               Base64Encode("Kód byl odeslán.") + "?= =?UTF-8?B?" + Base64Encode("Zadejte ho.") + "?=\n\n");
    answer(4, "302 Found\nLocation: " + origin() + "/seq/done\n\n");
    answer(5, "200 OK\nContent-Type: text/plain\n\naccepted");
    dialogs({"login ok user pass -", "login ok - - 123456"});
    TaskProcessor p;
    std::optional<std::string> result =
        run(p, {origin() + "/seq/form", "X-Form: 1", "form data", " loginType=\"sms\""});

    const std::string cookie = Line("Cookie", "IPCZ-X-COOKIE=c00kie");
    const std::vector<std::string> expected = {
        post("/seq/form", "X-Form: 1\r\n", ""),
        post("/seq/form", "X-Form: 1\r\n" + BasicLine("user:pass"), ""),
        post("/seq/otp", cookie + "X-Form: 1\r\n", ""),
        post("/seq/otp", cookie + "X-Form: 1\r\n" + BasicLine("user:pass123456"), ""),
        post("/seq/done", cookie + "X-Form: 1\r\n", "form data"),
    };
    EXPECT_EQ(recorded(), expected);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rfind("<sendresult result=\"ok\" retcode=\"200\" headers=\"HTTP/1.1 200 OK&#13;&#10;", 0), 0u)
        << *result;
    EXPECT_EQ(SendResult(*result), Base64Encode("accepted"));
    EXPECT_EQ(transcript(), "login: scheme=4 url=" + origin() + "/seq/form message=\n" +
                                "login: scheme=5 url=" + origin() + "/seq/otp message=Kód byl odeslán.Zadejte ho.\n");
    std::string log = env_.readLog();
    for (const char* line :
         {"ISDS auth is sms", "TOTPSendSMS authorization", "From TOTPSendSMS to TOTP", "Remembered auc...",
          "TOTP authorization", "Redirect to normal", "authentication.info.totpSended"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const std::string secret : {"pass", "dXNlcjpwYXNz", "c00kie", "123456"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The login type is the send's only.
    std::string type = "x";
    StandardNetCallback()(62, type);
    EXPECT_EQ(type, "unknown");
}

// A token login: the code with name and password, then the form data.
TEST_F(SendTaskTest, TokenLoginRunsTwoPasses) {
    answer(1, "401\nWWW-Authenticate: hotp realm=\"isds\"\n\n");
    answer(2, "302 Found\nLocation: " + origin() + "/seq/done\nSet-Cookie: IPCZ-X-COOKIE=t0ken; Domain=127.0.0.1\n\n");
    answer(3, "200 OK\n\nthanks");
    dialogs({"login ok user pass 987654"});
    TaskProcessor p;
    std::optional<std::string> result = run(p, {origin() + "/seq/form", "", "form data", " loginType=\"token\""});
    const std::string cookie = Line("Cookie", "IPCZ-X-COOKIE=t0ken");
    const std::vector<std::string> expected = {
        post("/seq/form", "", ""),
        post("/seq/form", BasicLine("user:pass987654"), ""),
        post("/seq/done", cookie, "form data"),
    };
    EXPECT_EQ(recorded(), expected);
    ASSERT_TRUE(result);
    EXPECT_EQ(SendResult(*result), Base64Encode("thanks"));
    EXPECT_EQ(transcript(), "login: scheme=3 url=" + origin() + "/seq/form message=\n");
}

// The remembered cookie goes to hosts of its domain only: not to another
// host whose address merely contains the domain's text.
TEST_F(SendTaskTest, LoginCookieOnlyForADomainOfItsServer) {
    const std::string localhost = "http://localhost:" + std::to_string(server_->port());
    // The server at 127.0.0.1 names another domain: neither the transfer's own
    // store nor the login's memory takes it, so it never reaches that domain.
    answer(1, "401\nWWW-Authenticate: hotp\n\n");
    answer(2, "302 Found\nLocation: " + origin() +
                  "/seq/done?next=localhost\nSet-Cookie: IPCZ-X-COOKIE=d0main; Domain=localhost\n\n");
    answer(3, "200 OK\n\n");
    answer(4, "200 OK\n\n");
    dialogs({"login ok user pass 1"});
    TaskProcessor p;
    run(p, {origin() + "/seq/form", "", "one", " loginType=\"token\""});
    run(p, {localhost + "/seq/other", "", "two", " loginType=\"basic\""});
    std::vector<std::string> seen = recorded();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], post("/seq/done?next=localhost", "", "one"));
    EXPECT_EQ(seen[3], "POST /seq/other HTTP/1.1\r\nHost: localhost:" + std::to_string(server_->port()) + "\r\n" +
                           kAgent + "Accept: */*\r\nContent-Length: 3\r\n\r\ntwo");
    std::string log = env_.readLog();
    EXPECT_NE(log.find("Login cookie not remembered: localhost is no domain of 127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.find("d0main"), std::string::npos);
}

// Name and password for a Basic challenge are remembered for the URL: the
// next send of the process carries them from its first request.
TEST_F(SendTaskTest, BasicLoginRememberedForTheNextSend) {
    // The address spells the password in escapes, so that the log can be searched for it.
    const std::string path = "/basic?user=anna&password=%73%33cret";
    dialogs({"login ok anna s3cret -"});
    TaskProcessor p;
    std::optional<std::string> first = run(p, {origin() + path, "", "first"});
    ASSERT_TRUE(first);
    EXPECT_EQ(SendResult(*first), Base64Encode("hello body"));
    std::vector<std::string> seen = recorded();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), post(path, "", "first"));
    EXPECT_EQ(seen.back(), post(path, BasicLine("anna:s3cret"), "first"));

    // A new task, no dialog: one request that carries the header at once.
    TaskProcessor q;
    std::optional<std::string> second = run(q, {origin() + path, "", "second"});
    ASSERT_TRUE(second);
    EXPECT_EQ(SendResult(*second), Base64Encode("hello body"));
    std::vector<std::string> now = recorded();
    ASSERT_EQ(now.size(), seen.size() + 1);
    EXPECT_EQ(now.back(), post(path, BasicLine("anna:s3cret"), "second"));
    EXPECT_EQ(std::count(dialogs_->transcript().begin(), dialogs_->transcript().end(),
                         "login: scheme=1 url=" + origin() + path + " message="),
              1);
    std::string log = env_.readLog();
    EXPECT_NE(log.find("Setting bah..."), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find(Base64Encode("anna:s3cret")), std::string::npos);
}

// How a send ends when the login cannot go on: the outcome, the report in
// the log, what the user sees.
TEST_F(SendTaskTest, EndsOfLoginsThatCannotGoOn) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::vector<std::string> script;
        std::string loginType;
        std::string path;
        std::string result;
        std::string report;
        std::string box;  // part of an error box's text; empty: none
    };
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    const Case cases[] = {
        {"401 without a challenge",
         {"401\n\n"},
         {},
         "basic",
         "/seq/a",
         "<sendresult result=\"cancel\"/>",
         "Server auth canceled",
         ""},
        {"401 with an unknown scheme",
         {"401\nWWW-Authenticate: Negotiate\n\n"},
         {},
         "",
         "/seq/a",
         "<sendresult result=\"cancel\"/>",
         "Server auth canceled",
         ""},
        {"login dialog cancelled",
         {"401\nWWW-Authenticate: Basic realm=\"x\"\n\n"},
         {"login cancel"},
         "basic",
         "/seq/a",
         "<sendresult result=\"cancel\"/>",
         "Server auth canceled",
         ""},
        {"SMS login meets a plain code challenge",
         {"401\nWWW-Authenticate: totp\n\n", "302 Found\nLocation: /seq/b\n\n"},
         {"login ok u p 1"},
         "sms",
         "/seq/a",
         "<sendresult result=\"error\"/>",
         "Error - unknown state after TOTPSendSMS authentization!",
         ""},
        {"404",
         {},
         {},
         "basic",
         "/missing",
         "<sendresult result=\"error\"/>",
         "Http error: 404",
         FormatResString(123, {host})},
        {"401 of a form that is not a data-box form",
         {"401\nWWW-Authenticate: Basic realm=\"x\"\n\n"},
         {},
         "other",
         "/seq/a",
         "<sendresult result=\"error\"/>",
         "Http error: 401",
         FormatResString(123, {host})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_ = std::make_unique<LocalServer>(
            std::vector<std::string>{"--script", env_.path("script"), "--record", env_.path("record")});
        ASSERT_TRUE(server_->running());
        for (std::size_t i = 0; i < c.answers.size(); ++i) answer(static_cast<int>(i + 1), c.answers[i]);
        dialogs(c.script);
        WriteFile(env_.logPath(), "");
        TaskProcessor p;
        std::string hostOfCase = "127.0.0.1:" + std::to_string(server_->port());
        std::optional<std::string> result =
            run(p, {origin() + c.path, "", "data", c.loginType.empty() ? "" : " loginType=\"" + c.loginType + "\""});
        EXPECT_EQ(result, c.result);
        EXPECT_NE(env_.readLog().find(c.report), std::string::npos) << env_.readLog();
        std::string boxes;
        for (const auto& line : dialogs_->transcript())
            if (line.rfind("messagebox: ", 0) == 0) boxes += line;
        if (c.box.empty()) {
            EXPECT_EQ(boxes, "");
        } else {
            EXPECT_NE(boxes.find(FormatResString(123, {hostOfCase})), std::string::npos) << boxes;
        }
        RemoveTree(env_.path("script"));
        MakeDirs(env_.path("script"));
    }
}

// Only the exact text "GET" sends a GET (without the body); any other
// method text posts the body.
TEST_F(SendTaskTest, MethodByItsExactText) {
    struct Case {
        std::string attribute;
        bool get;
    };
    const Case cases[] = {{" method=\"GET\"", true},
                          {" method=\"get\"", false},
                          {" method=\"\"", false},
                          {"", false},
                          {" method=\"PUT\"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        ASSERT_TRUE(restartServer("200 OK\n\nfine"));
        TaskProcessor p;
        std::optional<std::string> result = run(p, {origin() + "/seq/m", "X-A: b", "the body", c.attribute});
        ASSERT_TRUE(result);
        EXPECT_EQ(SendResult(*result), Base64Encode("fine"));
        EXPECT_EQ(recorded(), std::vector<std::string>{c.get ? request("GET", "/seq/m", "X-A: b\r\n", std::nullopt)
                                                             : post("/seq/m", "X-A: b\r\n", "the body")});
    }
}

// The placeholder credentials answer a data-box host's Basic challenge on
// the first send of a processor only; a cancelled send leaves the next one
// the first. Hosts compare with their port, exactly.
TEST_F(SendTaskTest, PlaceholderCredentialsOnlyOnTheFirstSendToADataBoxHost) {
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    const std::string path = "/basic?user=%C2%A0&password=%C2%A0";
    env_.writeUserSettings("[Platform]\nDataBoxHosts=sz:example.invalid; " + host + "\n");
    auto authorizations = [&] {
        std::vector<std::string> values;
        for (const std::string& r : recorded()) values.push_back(TextBetween(r, "Authorization: ", "\r\n"));
        return values;
    };
    auto fresh = [&] {
        RemoveTree(env_.path("record"));
        MakeDirs(env_.path("record"));
    };

    TaskProcessor p;
    EXPECT_EQ(SendResult(run(p, {origin() + path, "", "one"}).value_or("")), Base64Encode("hello body"));
    EXPECT_EQ(authorizations(), (std::vector<std::string>{"", kPlaceholderLogin}));
    // The second send has none: the challenge goes to the login dialog (not answered here).
    fresh();
    EXPECT_EQ(run(p, {origin() + path, "", "two"}), "<sendresult result=\"cancel\"/>");
    EXPECT_EQ(authorizations(), std::vector<std::string>{""});
    // Cancelled: the next send is still not the first.
    fresh();
    run(p, {origin() + path, "", "three"});
    EXPECT_EQ(authorizations(), std::vector<std::string>{""});

    // A cancelled first send leaves the placeholder for the next one.
    fresh();
    answer(1, "401\n\n");
    TaskProcessor q;
    EXPECT_EQ(run(q, {origin() + "/seq/x", "", "four"}), "<sendresult result=\"cancel\"/>");
    EXPECT_EQ(SendResult(run(q, {origin() + path, "", "five"}).value_or("")), Base64Encode("hello body"));
    EXPECT_EQ(authorizations(), (std::vector<std::string>{"", "", kPlaceholderLogin}));

    // Another letter case or no port is another host.
    for (const std::string& listed :
         {std::string("127.0.0.1"), std::string("LOCALHOST:") + std::to_string(server_->port())}) {
        SCOPED_TRACE(listed);
        fresh();
        env_.writeUserSettings("[Platform]\nDataBoxHosts=sz:" + listed + "\n");
        TaskProcessor r;
        std::string url =
            listed[0] == 'L' ? "http://localhost:" + std::to_string(server_->port()) + path : origin() + path;
        EXPECT_EQ(run(r, {url, "", "six"}), "<sendresult result=\"cancel\"/>");
        EXPECT_EQ(authorizations(), std::vector<std::string>{""});
    }
}

// A task that does not say where or what to send fails with its box, sends
// nothing, and does not leave the outcome of the task before it.
TEST_F(SendTaskTest, IncompleteTaskFailsWithoutSending) {
    answer(1, "200 OK\n\nfirst");
    const std::string url = origin() + "/seq/i";
    const std::string cases[] = {
        "<send url=\"" + url + "\" headers=\"\"></send>",
        "<send headers=\"\">ZGF0YQ==</send>",
        "<send url=\"" + url + "\">ZGF0YQ==</send>",
        // A send element of another namespace is none.
        "<q:send xmlns:q=\"urn:q\" url=\"" + url + "\" headers=\"\">ZGF0YQ==</q:send>",
        "<Envelope><task><send/></task><send url=\"" + url + "\" headers=\"\"/></Envelope>",
    };
    TaskProcessor p;
    ASSERT_EQ(SendResult(run(p, {url, "", "data"}).value_or("")), Base64Encode("first"));
    ASSERT_EQ(recorded().size(), 1u);
    for (const std::string& task : cases) {
        SCOPED_TRACE(task);
        dialogs({});
        std::optional<std::string> result = p.runTask(task, {.verified = true}).result;
        EXPECT_EQ(result, "<sendresult result=\"error\"/>");
        ASSERT_EQ(dialogs_->transcript().size(), 1u);
        EXPECT_NE(dialogs_->transcript()[0].find(LoadResStringOrMissing(230)), std::string::npos);
    }
    EXPECT_EQ(recorded().size(), 1u);
}

// Content that no signature vouches for sends only to the server origin of
// its run; anything else fails before a connection, with a log line.
TEST_F(SendTaskTest, UnverifiedSendOnlyToTheRunsOrigin) {
    answer(1, "200 OK\n\nsame");
    struct Case {
        std::string runOrigin;
        std::string url;
        bool sent;
    };
    const std::string port = std::to_string(server_->port());
    const Case cases[] = {
        {"", origin() + "/seq/u", false},
        {"http://127.0.0.1:1", origin() + "/seq/u", false},
        {"https://127.0.0.1:" + port, origin() + "/seq/u", false},
        {"http://127.0.0.1:" + port, "http://localhost:" + port + "/seq/u", false},
        {"http://127.0.0.1:" + port, origin() + "/seq/u", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runOrigin + " " + c.url);
        WriteFile(env_.logPath(), "");
        TaskProcessor p;
        std::size_t before = recorded().size();
        std::optional<std::string> result = run(p, {c.url, "", "data"}, {.verified = false, .runOrigin = c.runOrigin});
        EXPECT_EQ(recorded().size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(SendResult(result.value_or("")), Base64Encode("same"));
        } else {
            EXPECT_EQ(result, "<sendresult result=\"error\"/>");
            EXPECT_NE(env_.readLog().find("Send of unverified content to "), std::string::npos);
        }
    }
}

// The task's header attribute and the answer's headers carry cookies and
// logins: the log shows their names only.
TEST_F(SendTaskTest, LogHidesHeaderSecrets) {
    answer(1, "200 OK\nSet-Cookie: SID=srv-secret; Path=/\n\nok");
    TaskProcessor p;
    std::optional<std::string> result = run(
        p,
        {origin() + "/seq/h", "Cookie: sid=form-secret\r\nAuthorization: Bearer tok-secret\r\nX-Plain: shown", "data"});
    ASSERT_TRUE(result);
    // The form gets the headers as they came.
    EXPECT_NE(result->find("Set-Cookie: SID=srv-secret; Path=/"), std::string::npos);
    std::vector<std::string> seen = recorded();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("Cookie: sid=form-secret\r\nAuthorization: Bearer tok-secret\r\nX-Plain: shown\r\n"),
              std::string::npos);
    std::string log = env_.readLog();
    for (const char* secret : {"form-secret", "tok-secret", "srv-secret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    for (const char* shown : {"Headers: Cookie: [hidden]\r\nAuthorization: [hidden]\r\nX-Plain: shown",
                              "headers=\"Cookie: [hidden]&#13;&#10;Authorization: [hidden]&#13;&#10;X-Plain: shown\"",
                              "Set-Cookie: [hidden]&#13;&#10;"})
        EXPECT_NE(log.find(shown), std::string::npos) << shown << "\n" << log;
}

// A server's header that is not UTF-8 (a file name in a single-byte code
// page) is kept in the result with U+FFFD for each such byte, so that the
// result stays a document that can be read again.
TEST_F(SendTaskTest, AnswerHeaderThatIsNotUtf8IsKeptWithReplacementCharacters) {
    answer(1, "200 OK\nContent-Disposition: attachment; filename=\xE8\x65rn\xFD.pdf\n\nok");  // "\x65" is "e"
    TaskProcessor p;
    std::optional<std::string> result = run(p, {origin() + "/seq/n"});
    ASSERT_TRUE(result);
    EXPECT_TRUE(IsValidUtf8(*result)) << *result;
    EXPECT_NE(result->find("Content-Disposition: attachment; filename=\xEF\xBF\xBD\x65rn\xEF\xBF\xBD.pdf&#13;&#10;"),
              std::string::npos)
        << *result;
    EXPECT_NE(result->find(">" + Base64Encode("ok") + "</sendresult>"), std::string::npos) << *result;
}

// A body large enough that its text is read where the verified content
// lies, and decoded there, arrives byte for byte; the same body from a
// copied document too.
TEST_F(SendTaskTest, LargeBodyArrivesByteForByteFromKeptAndCopiedDocuments) {
    std::string body(300001, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "copied");
        ASSERT_TRUE(restartServer("200 OK\n\nstored"));
        TaskProcessor p;
        const std::string document = SendDocument({origin() + "/seq/l", "X-A: b", body});
        std::optional<std::string> result;
        if (kept) {
            auto text = std::make_shared<std::string>(document);
            SignedContent content;
            content.bytes = text->data();
            content.size = text->size();
            content.keeper = text;
            result = p.runTask(std::move(content), {.verified = true}).result;
        } else {
            result = p.runTask(document, {.verified = true}).result;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(SendResult(*result), Base64Encode("stored"));
        EXPECT_EQ(recorded(), std::vector<std::string>{post("/seq/l", "X-A: b\r\n", body)});
    }
}

}  // namespace
}  // namespace qse::test
