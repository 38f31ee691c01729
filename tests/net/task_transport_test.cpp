// Task downloads and SOAP posts of the real executable against a local server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Base64Coder.h"
#include "common/BuildInfo.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

// Runs the built executable as a child process against a local HTTP server and judges it by what
// it leaves behind: the recorded requests, the reply frames, stderr and the log. The fixture holds
// the server, the signer and the base settings; a test puts a signed package into the docroot,
// prepares the answers to posts, then starts the executable by a link or over native messaging.
// The order matters: settings, served files and replies must be in place before the process
// starts, and the server before a test asks for its URL or port.
constexpr const char* kPassphrase = "0123456789abcdef0123456789ABCDEF";

// The host comes from the build configuration, so the expected envelopes and SOAPAction change
// with the build instead of being fixed here.
std::string ServiceNs() {
    return std::string("http://") + QSE_SERVICE_HOST + "/appservices";
}

// One request as the server recorded it.
struct Recorded {
    // The head holds the request line and the header lines, with the CRLF of the last one but
    // without the blank line; header() depends on that form.
    std::string line, head, body;
    std::string header(const std::string& name) const {
        // The leading CRLF makes the name match at the start of a line only, so "Cookie" is not
        // found inside "X-Cookie". The request line is part of the head, so the first header has a
        // CRLF before it too. The match is case-sensitive, and an absent header gives the same
        // empty text as one with an empty value.
        std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        // Skips the CRLF, the name and the colon with its space: for "Cookie" that is 2 + 6 + 2 =
        // 10 characters.
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

class TaskTransportTest : public ::testing::Test {
protected:
    // Leaves server_ null; each test calls startServer or restartServer itself, so that it can
    // choose settings first or begin anew for each of its cases.
    void SetUp() override {
        env_.clearProxiesAndDisplay();
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        for (const char* dir : {"docroot", "replies", "record"}) MakeDirs(env_.path(dir));
        // The executable gets the same passphrase that encrypt() uses, otherwise it could not read
        // the task reference in a link. Tests that need more settings append to settings_ and
        // write the whole text again, which keeps the trust in the signer.
        settings_ = signer_->trustSettings() + "AccessParameterPassphrase=sz:" + kPassphrase + "\n";
        env_.writeUserSettings(settings_);
        env_.enableLog();
    }

    // A fresh server with no replies and nothing recorded yet.
    void restartServer() {
        // The old server goes before its directories do, so it cannot write into the new record.
        // The docroot is kept, so a test must serve its package again if the content differs from
        // case to case. With the record emptied, requests[0] is the first request of the current
        // case.
        server_.reset();
        for (const char* dir : {"replies", "record"}) {
            RemoveTree(env_.path(dir));
            MakeDirs(env_.path(dir));
        }
        startServer();
    }

    void startServer() {
        server_ = std::make_unique<LocalServer>(std::vector<std::string>{
            "--docroot", env_.path("docroot"), "--replies", env_.path("replies"), "--record", env_.path("record")});
        // A failed ASSERT returns from the function it stands in, which is why this helper, like
        // the one that calls it, has to return void.
        ASSERT_TRUE(server_->running());
    }

    // The content type lies beside the content in a second file, "task.p7.type" for "task.p7". The
    // name is requested as /files/task.p7, so the two have to be written together.
    void serve(const std::string& name, const std::string& content, const std::string& type) {
        WriteFile(env_.path("docroot/" + name), content);
        WriteFile(env_.path("docroot/" + name + ".type"), type);
    }
    // The tests name the answers "1", "2" and so on in the order of the posts, or "default" for
    // one answer that serves every post.
    void reply(const std::string& k, const std::string& content) { WriteFile(env_.path("replies/" + k), content); }

    std::vector<Recorded> recorded() const {
        std::vector<Recorded> out;
        for (const std::string& raw : RecordedRequests(env_.path("record"))) {
            // Expects the blank line that ends the headers in every recorded text. Cutting at end
            // + 2 keeps the CRLF of the last header line, and the body begins after all four
            // characters, so it may contain blank lines itself.
            std::size_t end = raw.find("\r\n\r\n");
            Recorded r;
            r.line = raw.substr(0, raw.find("\r\n"));
            r.head = raw.substr(0, end + 2);
            r.body = raw.substr(end + 4);
            out.push_back(r);
        }
        return out;
    }

    // The task reference as the form server makes it.
    std::string encrypt(const std::string& plain) { return EncryptAccessParameter(env_.root(), kPassphrase, plain); }

    // Starts the executable as the browser does for a quiravel:// link.
    ProcessResult launch(const std::string& version, const std::string& exe = HostExe(),
                         const std::vector<std::string>& extraEnv = {}) {
        // The link carries the whole request: where to fetch the task, the encrypted reference and
        // the access cookie. An empty version asks for no particular release. The exit code must
        // be 0 in every use, also where the run ends with an error document, since the outcome is
        // told to the server and not to the caller.
        std::string request = "<task type=\"getplugininfo\"><package-url><fas>" + server_->url("/files/task.p7") +
                              "</fas><crid>" + encrypt("ref-1") + "</crid><acc>sid=A1</acc></package-url><version>" +
                              version + "</version></task>";
        std::string text = Base64Encode(request);
        std::string escaped;
        // Base64 uses three characters with a meaning of their own in a URL, and a bare slash
        // would be taken for a path separator. "a+b/" becomes "a%2Bb%2F".
        for (char c : text) escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
        ProcessResult r = RunProcess({exe, "quiravel://" + escaped + "/"}, {}, extraEnv);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    }

    // Asks the executable over native messaging for the task at a URL; a host
    // that does not answer within the wait is stopped.
    ProcessResult requestTask(const std::string& url, const std::string& extraSettings = {}) {
        // Settings are written anew at every call, so those of an earlier call do not carry over
        // into this one.
        env_.writeUserSettings(settings_ + extraSettings);
        std::string text;
        // The URL becomes element text of an XML request, where a bare ampersand would make the
        // document malformed; "/lie?claim=1&send=2" has to arrive with both of its parameters.
        for (char c : url) text += c == '&' ? std::string("&amp;") : std::string(1, c);
        ProcessResult r =
            RunProcessMeasured({HostExe(), "chrome-extension://id/"},
                               RequestFrame("<request><task>" + text + "</task></request>", "4"), {}, 60000);
        EXPECT_FALSE(r.timedOut) << url;
        return r;
    }

    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    std::unique_ptr<LocalServer> server_;
    std::string settings_;
};

// Tests compare whole bodies with this text, so attribute order, the repeated namespace
// declarations and the two nested root elements all count. The service is the element name inside
// the body: "PluginInfo" for getplugininfo, "service" for listcerts.
std::string Envelope(const std::string& service, const std::string& docId, const std::string& result) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><" +
           service + " xmlns=\"" + ServiceNs() + "\"><root><root xmlns=\"" + ServiceNs() + "\" doc-id=\"" + docId +
           "\"><events>" + result + "</events></root></root></" + service + "></soap:Body></soap:Envelope>";
}

// A follow-up task as the server answers it: bare XML in an envelope, with no signature around it.
std::string TaskReply(const std::string& task) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><task>" + task +
           "</task></soap:Body></soap:Envelope>";
}

// Three requests are the full course: the download, the result of D1, whose answer is task D2, and
// the result of D2, whose answer closes the run.
TEST_F(TaskTransportTest, UrlLaunchPostsResultsUntilTheServerCloses) {
    startServer();
    serve("task.p7", signer_->sign("<getplugininfo doc-id=\"D1\" response-url=\"/post/first\"/>"),
          "application/octet-stream");
    reply("1", TaskReply("<getplugininfo doc-id=\"D2\" response-url=\"/post/second\"/>"));
    reply("2", TaskReply("<close/>"));
    launch("1.0.0");

    auto requests = recorded();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].line.rfind("GET /files/task.p7?task=", 0), 0u) << requests[0].line;
    EXPECT_EQ(requests[0].header("Cookie"), "sid=A1");  // the access cookie of the link

    const Recorded& first = requests[1];
    EXPECT_EQ(first.line, "POST /post/first HTTP/1.1");
    EXPECT_EQ(first.header("SOAPAction"), '"' + (ServiceNs() + "/PluginInfo\""));
    EXPECT_EQ(first.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(first.header("Cookie"), "");  // host-only cookie of the task path, not of /post
    // The result is cut out of the body and put back into the expected envelope. This checks
    // everything around it exactly, while the result itself, which depends on the machine, is
    // checked for its outcome only.
    std::size_t events = first.body.find("<events>") + 8, eventsEnd = first.body.rfind("</events>");
    ASSERT_NE(eventsEnd, std::string::npos) << first.body;
    std::string result = first.body.substr(events, eventsEnd - events);
    EXPECT_EQ(first.body, Envelope("PluginInfo", "D1", result));
    EXPECT_NE(result.find("result=\"ok\""), std::string::npos) << result;
    // An XML writer emits an empty default namespace when a child without a namespace is hung
    // below a parent that has one, so its absence shows that the inner elements belong to the
    // service namespace.
    EXPECT_EQ(first.body.find("xmlns=\"\""), std::string::npos);

    // The server's answer was the next task: it ran and was posted where it said.
    EXPECT_EQ(requests[2].line, "POST /post/second HTTP/1.1");
    EXPECT_NE(requests[2].body.find("doc-id=\"D2\""), std::string::npos);
}

// What the server receives carries the UTF-8 bytes of the values: the
// document id of the task and an attribute of the result.
TEST_F(TaskTransportTest, PostedAttributeValuesAreTheirUtf8Bytes) {
    MakeDirs(env_.path("store"));
    // An empty store and no PKCS#11 modules leave no certificate to list, so the result is the
    // same on every machine and the whole body can be compared.
    env_.writeUserSettings(settings_ + "CertStoreDir=sz:" + env_.path("store") + "\nPkcs11Modules=sz:\n");
    startServer();
    serve("task.p7",
          signer_->sign("<listcerts doc-id=\"Jiří\" response-url=\"/post/cz\"><certificate format=\"čeština\"/>"
                        "</listcerts>"),
          "application/octet-stream");
    reply("1", TaskReply("<close/>"));
    launch("1.0.0");
    auto requests = recorded();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].line, "POST /post/cz HTTP/1.1");
    EXPECT_EQ(requests[1].body,
              Envelope("service", "Jiří", "<appresponse result=\"ok\"><listcerts format=\"čeština\"/></appresponse>"));
}

// A page cannot chain tasks of its own from a server it controls: after a
// first task that no trusted signature vouches for, the run ends with its result.
TEST_F(TaskTransportTest, UnverifiedFirstTaskEndsTheRunWithItsResult) {
    // This signer has a directory of its own and its trust settings are never written, so its
    // signature is well formed but vouched for by nothing the executable trusts.
    TaskSigner stranger(env_.path("stranger"));
    struct Case {
        const char* name;
        std::string package;
    };
    for (const Case& c : {Case{"notsigned", "<getplugininfo response-url=\"/post/first\"/>"},
                          Case{"untrustedsigner", stranger.sign("<getplugininfo response-url=\"/post/first\"/>")}}) {
        SCOPED_TRACE(c.name);
        restartServer();
        serve("task.p7", c.package, "application/octet-stream");
        // The bait: if the follow-up were run, its result would appear as a third request to
        // /post/second.
        reply("1", TaskReply("<listcerts doc-id=\"D2\" response-url=\"/post/second\"/>"));
        launch("");
        auto requests = recorded();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].line, "POST / HTTP/1.1");  // the failure, to the server origin
        EXPECT_NE(requests[1].body.find("<appresponse result=\"error\"/>"), std::string::npos) << requests[1].body;
        EXPECT_NE(env_.readLog().find("Follow-up tasks not run: the first task was not verified"), std::string::npos);
    }
}

// The server's answers are not signed: whatever their response-url says,
// their results go to the server origin of the run only.
TEST_F(TaskTransportTest, FollowUpResultsGoOnlyToTheOriginOfTheRun) {
    startServer();
    serve("task.p7", signer_->sign("<getplugininfo doc-id=\"D1\" response-url=\"/post/first\"/>"),
          "application/octet-stream");
    std::string elsewhere = "@localhost:" + std::to_string(server_->port()) + "/post/second";
    reply("1", TaskReply("<getplugininfo doc-id=\"D2\" response-url=\"" + elsewhere + "\"/>"));
    launch("");
    auto requests = recorded();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].line, "POST /post/first HTTP/1.1");
    EXPECT_NE(env_.readLog().find("not the origin of the run (http://127.0.0.1:" + std::to_string(server_->port())),
              std::string::npos);
}

// A scan that the server's unsigned answer orders, or a downloaded task: the
// user is asked first, in a dialog that names who asks, and without a yes
// (cancelled, or no display to ask on) no scanner moves and the cancel is
// what the server gets.
TEST_F(TaskTransportTest, ScanOrderedByAServerAsksTheUserFirst) {
    env_.writeUserSettings(settings_ + "ScanAccessory=sz:" + QSE_TEST_SCAN_ACCESSORY + "\n");
    const std::string scanTask = "<attachment doc-id=\"D2\" attachbehav=\"scan\"/>";
    const std::string pdf = Base64Encode("%PDF-1.4 test scan\n");
    struct Case {
        const char* name;
        bool scripted;       // the test host with scripted dialogs; otherwise the program without a display
        std::string answer;  // the scan dialog's
        std::string calls, result;
    };
    // The scanners are listed in every case because the dialog has to offer them; a scan call
    // appears only after a choice. The script counts from zero: "scanner 1" takes the second of
    // "Test flatbed,Test feeder", hence "scan feeder 300". The case without a display relies on
    // SetUp having cleared it.
    const Case cases[] = {
        {"nodisplay", false, "", "list\nfree list\n", "<appresponse result=\"cancel\"/>"},
        {"unanswered", true, "", "list\nfree list\n", "<appresponse result=\"cancel\"/>"},
        {"cancelled", true, "scanner cancel", "list\nfree list\n", "<appresponse result=\"cancel\"/>"},
        {"chosen", true, "scanner 1", "list\nfree list\nscan feeder 300\nfree\n",
         "<appresponse result=\"ok\"><attachment name=\"scan.pdf\">" + pdf + "</attachment></appresponse>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartServer();
        serve("task.p7", signer_->sign("<getplugininfo doc-id=\"D1\" response-url=\"/post/first\"/>"),
              "application/octet-stream");
        reply("1", TaskReply(scanTask));
        reply("2", TaskReply("<close/>"));
        // Script, transcript and calls are shared by all cases, so each is overwritten before the
        // launch; otherwise the calls of one case would be counted in the next.
        WriteFile(env_.path("script"), c.answer + "\n");
        WriteFile(env_.path("transcript"), "");
        WriteFile(env_.path("calls"), "");
        launch("", c.scripted ? TestHostExe() : HostExe(),
               {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript"),
                "QSE_TEST_SCAN_CALLS=" + env_.path("calls")});
        EXPECT_EQ(ReadFile(env_.path("calls")), c.calls);
        if (c.scripted) {
            EXPECT_EQ(ReadFile(env_.path("transcript")),
                      "scanner: http://127.0.0.1:" + std::to_string(server_->port()) + "|Test flatbed,Test feeder\n");
        }
        auto requests = recorded();
        ASSERT_EQ(requests.size(), 3u);
        // The scan task names no response-url of its own, so its result goes to the address that
        // the task before it gave.
        EXPECT_EQ(requests[2].line, "POST /post/first HTTP/1.1");
        EXPECT_NE(requests[2].body.find("doc-id=\"D2\"><events>" + c.result + "</events>"), std::string::npos)
            << requests[2].body.substr(0, 2000);
    }

    // Over native messaging the page gets the result: the dialog names it,
    // and the server that its downloaded task came from.
    restartServer();
    // Here the scan task is itself signed by a trusted signer, and the user is asked all the same.
    serve("task.p7", signer_->sign(scanTask), "application/octet-stream");
    WriteFile(env_.path("script"), "scanner cancel\n");
    WriteFile(env_.path("transcript"), "");
    WriteFile(env_.path("calls"), "");
    ProcessResult r =
        RunProcess({TestHostExe(), "chrome-extension://id/"},
                   RequestFrame("<request><task>" + server_->url("/files/task.p7") + "</task></request>", "4"),
                   {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript"),
                    "QSE_TEST_SCAN_CALLS=" + env_.path("calls")});
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.out << r.err;
    EXPECT_EQ(frames[0].result, "<attachment result=\"cancel\"/>");
    EXPECT_EQ(ReadFile(env_.path("transcript")),
              "scanner: The web page open in your browser, with a task from http://127.0.0.1:" +
                  std::to_string(server_->port()) + "|Test flatbed,Test feeder\n");
    EXPECT_EQ(ReadFile(env_.path("calls")), "list\nfree list\n");
}

// TaskServers names the hosts that task URLs, server origins and posts may
// name; any other is refused before a connection is made.
TEST_F(TaskTransportTest, TaskServersRefuseOtherHostsBeforeConnecting) {
    // The request count tells how far a run came: 0 means refused before the download, 1 means
    // downloaded but the result was not posted, 2 means both took place.
    struct Case {
        const char* name;
        std::string servers;
        std::string responseUrl;  // PORT: the server's port
        std::size_t requests;
        std::string logged;
    };
    // The second case lists the address of the download but not localhost, which the at sign makes
    // the host of the post. The third has blanks around its entries and the matching host in
    // second place, so the list must be split and trimmed to let it through.
    for (const Case& c : {Case{"otherhost", "forms.example", "/post/first", 0, "server origin refused"},
                          Case{"postelsewhere", "127.0.0.1", "@localhost:PORT/post/first", 1, "SOAP post refused"},
                          Case{"listed", " FORMS.example ; 127.0.0.1", "/post/first", 2, ""}}) {
        SCOPED_TRACE(c.name);
        env_.writeUserSettings(settings_ + "TaskServers=sz:" + c.servers + "\n");
        restartServer();
        std::string responseUrl = c.responseUrl;
        // The port is known only once the new server runs, so the placeholder is filled in after
        // restartServer.
        if (std::size_t at = responseUrl.find("PORT"); at != std::string::npos)
            responseUrl.replace(at, 4, std::to_string(server_->port()));
        serve("task.p7", signer_->sign("<getplugininfo response-url=\"" + responseUrl + "\"/>"),
              "application/octet-stream");
        reply("1", TaskReply("<close/>"));
        launch("");
        EXPECT_EQ(recorded().size(), c.requests);
        if (!c.logged.empty()) {
            EXPECT_NE(env_.readLog().find(c.logged), std::string::npos) << env_.readLog();
        }
    }

    // The task URL of a native-messaging request.
    env_.writeUserSettings(settings_ + "TaskServers=sz:forms.example\n");
    restartServer();
    serve("task.p7", signer_->sign("<getplugininfo/>"), "application/octet-stream");
    ProcessResult r =
        RunProcess({HostExe(), "chrome-extension://id/"},
                   RequestFrame("<request><task>" + server_->url("/files/task.p7") + "</task></request>"));
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].result, "");
    // An empty record shows that the refusal came before any request, not after an answer.
    EXPECT_TRUE(recorded().empty());
    EXPECT_NE(env_.readLog().find("task download refused"), std::string::npos);
}

// What is posted to the form server is never carried on to another origin.
TEST_F(TaskTransportTest, RedirectOfThePostStaysOnItsOrigin) {
    struct Case {
        const char* code;
        bool otherOrigin;
    };
    // Status 307 and 308 both tell a client to repeat the request with its method and body, so
    // following one elsewhere would hand the result to that origin. The same-origin case shows
    // that redirects are otherwise followed.
    for (const Case& c : {Case{"307", true}, Case{"308", true}, Case{"307", false}}) {
        SCOPED_TRACE(std::string(c.code) + (c.otherOrigin ? " elsewhere" : " same origin"));
        restartServer();
        std::string target = c.otherOrigin ? "http://localhost:" + std::to_string(server_->port()) + "/post/moved"
                                           : std::string("/post/moved");
        // The redirect address sits in an XML attribute, so its ampersand is written as an entity;
        // the server sees a plain one between "code" and "to".
        serve("task.p7",
              signer_->sign("<getplugininfo response-url=\"/redirect?code=" + std::string(c.code) +
                            "&amp;to=" + target + "\"/>"),
              "application/octet-stream");
        launch("");
        auto requests = recorded();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[1].line.rfind("POST /redirect?code=", 0), 0u) << requests[1].line;
        if (c.otherOrigin) {
            EXPECT_EQ(requests.size(), 2u);
            EXPECT_NE(env_.readLog().find("Redirect to http://localhost:" + std::to_string(server_->port()) +
                                          " refused: what was posted goes to no other origin"),
                      std::string::npos);
        } else {
            ASSERT_EQ(requests.size(), 3u);
            EXPECT_EQ(requests[2].line, "POST /post/moved HTTP/1.1");
            EXPECT_EQ(requests[2].body, requests[1].body);
        }
    }
}

TEST_F(TaskTransportTest, FollowUpTasksAreBounded) {
    startServer();
    serve("task.p7", signer_->sign("<getplugininfo doc-id=\"D1\" response-url=\"/post/x\"/>"),
          "application/octet-stream");
    // Every post is answered with another task, so nothing but the limit ends this run. The signed
    // first task does not count towards it, which makes 102 requests in all.
    reply("default", TaskReply("<getplugininfo doc-id=\"again\" response-url=\"/post/x\"/>"));
    launch("");
    auto requests = recorded();
    EXPECT_EQ(requests.size(), 1u + 1u + 100u);  // download, first post, 100 follow-up posts
    EXPECT_NE(env_.readLog().find("Follow-up tasks stopped after 100 tasks"), std::string::npos);
}

TEST_F(TaskTransportTest, VersionTooOldPostsTheErrorDocument) {
    startServer();
    serve("task.p7", signer_->sign("<getplugininfo doc-id=\"D1\" response-url=\"/post/x\"/>"),
          "application/octet-stream");
    // The version is judged although the task is still fetched: the two requests are the download
    // and the post of the error document.
    launch("99.0.0");
    auto requests = recorded();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("errorinfo=\"upgrade from " QSE_PRODUCT_VERSION " to 99.0.0 required\""),
              std::string::npos)
        << requests[1].body;
}

TEST_F(TaskTransportTest, OnlyRequestsWithNetworkLoadTheNetworkModule) {
    startServer();
    serve("task.p7", signer_->sign("<getplugininfo/>"), "application/octet-stream");
    auto loads = [&](const std::string& frame) {
        // LD_DEBUG=files makes the dynamic loader report every library it opens on stderr, so
        // r.err shows which modules were loaded, also those opened at run time.
        ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"}, frame, {"LD_DEBUG=files"});
        EXPECT_EQ(ParseReplies(r.out).size(), 1u);
        return r.err;
    };
    std::string control = loads(Frame(R"({"request":"app-version","tabid":"1"})"));
    EXPECT_EQ(control.find("libcurl"), std::string::npos);
    EXPECT_EQ(control.find("qse-net.so"), std::string::npos);
    // The counterpart with a download proves that the names searched for do turn up when the
    // module is loaded; without it the two checks above could pass for a misspelt name.
    std::string download =
        loads(RequestFrame("<request><task>" + server_->url("/files/task.p7") + "</task></request>", "1"));
    EXPECT_NE(download.find("qse-net.so"), std::string::npos);
    EXPECT_NE(download.find("libcurl"), std::string::npos);
}

// Both modules in one run of the real executable: the network module fetches
// a slow task while the dialogs module shows the wait window (offscreen).
TEST_F(TaskTransportTest, BothModulesServeTheRealExecutable) {
    startServer();
    serve("task.p7", signer_->sign("<getplugininfo/>"), "application/octet-stream");
    // DISPLAY undoes what SetUp cleared, so the executable believes it has a screen, while Qt's
    // offscreen platform needs none. The server's delay gives the wait window time to appear.
    ProcessResult r =
        RunProcess({HostExe(), "chrome-extension://id/"},
                   RequestFrame("<request><task>" + server_->url("/files/task.p7?ms=1500") + "</task></request>"),
                   {"LD_DEBUG=files", "DISPLAY=:4242", "QT_QPA_PLATFORM=offscreen"});
    auto replies = ParseReplies(r.out);
    ASSERT_EQ(replies.size(), 1u) << r.err;
    EXPECT_NE(replies[0].result.find("<plugininfo result=\"ok\">"), std::string::npos) << replies[0].result;
    EXPECT_NE(r.err.find("qse-net.so"), std::string::npos);
    EXPECT_NE(r.err.find("qse-ui.so"), std::string::npos);
    EXPECT_NE(r.err.find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(env_.readLog().find("module not available"), std::string::npos) << env_.readLog();
}

// A downloaded package is verified as an inline one is: plain DER in place,
// indefinite lengths decoded whole, a changed or detached one refused.
TEST_F(TaskTransportTest, DownloadedPackagesOfEveryForm) {
    startServer();
    const std::string task = "<getplugininfo><data>" + std::string(70000, 'x') + "</data></getplugininfo>";
    std::string tampered = signer_->sign(task);
    // Turns the first "getplugininfo" into "getXlugininfo", with the length unchanged, so the
    // structure still parses and only the digest can tell.
    tampered[tampered.find("getplugininfo") + 3] = 'X';
    std::string overlongContent = signer_->sign(task);
    // The byte before the content is the lowest one of its DER length. The content has 21 + 70000
    // + 23 = 70044 bytes, 0x1119C, so 9C becomes 9D without a carry and the content claims one
    // byte more than it has.
    ++overlongContent[overlongContent.find("<getplugininfo>") - 1];
    // Changed after the signature was made: the content's last byte, the message's.
    std::string contentLastByte = signer_->sign(task);
    // The closing tag has 16 characters, so offset 15 is its last one, the final byte of the
    // signed content. A digest that stops one byte short would miss this.
    contentLastByte[contentLastByte.find("</getplugininfo>") + 15] = ']';
    std::string lastByte = signer_->sign(task);
    // Flipping one bit changes the byte whatever its value was; the content stays as signed.
    lastByte.back() = static_cast<char>(lastByte.back() ^ 1);
    // Large enough to arrive in many pieces, digested beside the transfer.
    const std::string large = "<getplugininfo><data>" + std::string(6u << 20, 'x') + "</data></getplugininfo>";
    struct Case {
        const char* name;
        std::string package;
        bool runs;
    };
    // The truncated package keeps 5 of somewhat more than 6 MiB, so it breaks off inside the
    // content. The detached one has a signature but no content to run. All refused forms must end
    // with the same result and the same error code.
    for (const Case& c :
         {Case{"der", signer_->sign(task), true},
          Case{"indefinite", signer_->sign(task, {"-nodetach", "-stream", "-outform", "DER"}), true},
          Case{"large", signer_->sign(large), true},
          Case{"largetruncated", signer_->sign(large).substr(0, 5u << 20), false}, Case{"tampered", tampered, false},
          Case{"overlongcontent", overlongContent, false}, Case{"contentlastbyte", contentLastByte, false},
          Case{"lastbyte", lastByte, false}, Case{"detached", signer_->sign(task, {"-outform", "DER"}), false}}) {
        SCOPED_TRACE(c.name);
        serve("task.p7", c.package, "application/octet-stream");
        ProcessResult r = requestTask(server_->url("/files/task.p7"));
        auto frames = ParseReplies(r.out);
        ASSERT_EQ(frames.size(), 1u) << r.err;
        if (c.runs) {
            EXPECT_EQ(frames[0].result.rfind("<plugininfo result=\"ok\">", 0), 0u) << frames[0].result;
            EXPECT_EQ(r.err.find("(-18)"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(frames[0].result, "<response result=\"error\"/>");
            EXPECT_NE(r.err.find("Could not verify request signature (-18)"), std::string::npos) << r.err;
        }
    }
}

TEST_F(TaskTransportTest, TaskPathNamingAFifoFailsWithoutWaitingForAWriter) {
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. A host that waited would show up as the time-out that requestTask checks.
    std::string fifo = env_.path("task.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& url : {fifo, "file://" + fifo}) {
        ProcessResult r = requestTask(url);
        auto frames = ParseReplies(r.out);
        ASSERT_EQ(frames.size(), 1u) << url << r.err;
        EXPECT_EQ(frames[0].result, "");
        EXPECT_NE(r.err.find("Server communication error"), std::string::npos) << r.err;
    }
}

struct OversizeCase {
    const char* name;
    std::string settings;  // [Platform] lines
    std::string path;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a case; without it a
// parameter is shown as its raw bytes.
void PrintTo(const OversizeCase& c, std::ostream* os) {
    *os << c.name;
}

class OversizeTest : public TaskTransportTest, public ::testing::WithParamInterface<OversizeCase> {};

// The host's peak memory is compared with that of an honest small download:
// a body refused by the limit, or one that only claims a great length, must
// not cost memory for bytes that never came. The margin leaves room for the
// sanitizers' shadow of a large reservation; the faults cost a GiB and more.
TEST_P(OversizeTest, FailsAsAFailedDownloadWithBoundedMemory) {
    const OversizeCase& c = GetParam();
    startServer();
    serve("task.p7", signer_->sign("<getplugininfo/>"), "application/octet-stream");
    // The small download runs under the same settings as the oversized one, so the difference of
    // the peaks is due to the body alone.
    ProcessResult honest = requestTask(server_->url("/files/task.p7"), c.settings);
    auto frames = ParseReplies(honest.out);
    ASSERT_EQ(frames.size(), 1u) << honest.err;
    ASSERT_EQ(frames[0].result.rfind("<plugininfo result=\"ok\"", 0), 0u) << frames[0].result;

    ProcessResult r = requestTask(server_->url(c.path), c.settings);
    frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.err;
    EXPECT_EQ(frames[0].result, "");
    // Status 200 in the box shows that the headers had arrived and that the failure came with the
    // body.
    EXPECT_NE(r.err.find("Server communication error\nHTTP status: 200\n"), std::string::npos) << r.err;
    // The margin is 512 MiB, half of the claimed 1073741823 bytes, so touching memory for the
    // whole claim would exceed it.
    EXPECT_LT(r.peakRssKb - honest.peakRssKb, 512 * 1024)
        << "peak " << r.peakRssKb << " KiB against " << honest.peakRssKb << " KiB";
}

// The endless body meets a limit of 1048576 bytes, 1 MiB. The other two claim one byte less than 1
// GiB and send 65536 bytes. The case name becomes part of the test name, so it must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, OversizeTest,
                         ::testing::Values(OversizeCase{"endless", "MaxDownloadSize=dword:1048576\n", "/endless"},
                                           // Over the default limit: refused on the claim.
                                           OversizeCase{"lyinglength", "",
                                                        "/lie?claim=1073741823&send=65536&hold=3000"},
                                           // Under a high limit: the claim is believed for the buffer, not for memory.
                                           OversizeCase{"lyinglengthunderlimit", "MaxDownloadSize=dword:4294967295\n",
                                                        "/lie?claim=1073741823&send=65536&hold=3000"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

struct DownloadCase {
    const char* name;
    std::string type;             // served content type; empty: the server answers 204
    std::string secureProtocols;  // settings line, empty: absent
    std::string result;           // expected result text (prefix)
    std::string box;              // expected start of the error box text
};

void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeDownloadTest : public TaskTransportTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(NativeDownloadTest, TaskUrlOfARequest) {
    const DownloadCase& c = GetParam();
    // The section heading is written out because the base settings end in another section, and the
    // line has to be read under this one.
    if (!c.secureProtocols.empty())
        env_.writeUserSettings(settings_ + "[Internet Settings]\n" + c.secureProtocols + "\n");
    startServer();
    // A prefix test, so that "application/octet-stream; charset=binary" gets a signed package as
    // well; every other type gets a small HTML page.
    serve("task.p7", c.type.rfind("application/octet-stream", 0) == 0 ? signer_->sign("<getplugininfo/>") : "<html/>",
          c.type);
    std::string url = c.type.empty() ? server_->url("/nocontent") : server_->url("/files/task.p7");
    ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"},
                                 RequestFrame("<request><task>" + url + "</task></request>", "4"));
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.out << r.err;
    EXPECT_EQ(frames[0].response, "task");
    EXPECT_EQ(frames[0].result.substr(0, c.result.size()), c.result);
    // The comparison above is by prefix, and an empty prefix matches anything, so an expected
    // empty result needs a check of its own.
    if (c.result.empty()) {
        EXPECT_EQ(frames[0].result, "");
    }
    if (c.box.empty()) {
        EXPECT_EQ(r.err.find("HTTP status"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(c.box), std::string::npos) << r.err;
    }
}

// A 204 answer gives an empty result without a box, while an HTML page gives an empty result with
// one. The last two cases get the same page and differ in the SecureProtocols line alone, which
// changes the box from the status report to the advice on TLS.
INSTANTIATE_TEST_SUITE_P(
    Statuses, NativeDownloadTest,
    ::testing::Values(DownloadCase{"signedtask", "application/octet-stream", "", "<plugininfo result=\"ok\">", ""},
                      DownloadCase{"octetwithparameter", "application/octet-stream; charset=binary", "",
                                   "<plugininfo result=\"ok\">", ""},
                      DownloadCase{"nocontent", "", "", "", ""},
                      DownloadCase{"html_tls12", "text/html", "", "",
                                   "Server communication error\nHTTP status: 200\nHeader: HTTP/1.1 200 OK"},
                      DownloadCase{"html_notls12", "text/html", "SecureProtocols=dword:0x00A0", "", "Use TLS 1.2"}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace qse::test
