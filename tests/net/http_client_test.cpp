// The HTTP client against real servers on 127.0.0.1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <thread>

#include "common/FetchUrl.h"
#include "common/NetLogin.h"
#include "common/Network.h"
#include "tests/support/LocalServer.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

// The fixture beneath the tests here: SetUp gives a test a log and dialogs that answer nothing,
// and what a test changes afterwards, such as settings, proxy variables or scripted dialogs, it
// changes for itself through env and SetDialogs.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.clearProxiesAndDisplay();
        env.enableLog();
        SetDialogs(std::make_unique<HeadlessDialogs>());
    }
    // The dialogs are process-wide and outlive the test body. Putting the headless ones back drops
    // scripted dialogs that may still refer to objects on the finished test's stack, as
    // WaitCountingDialogs does with its counters.
    void TearDown() override { SetDialogs(std::make_unique<HeadlessDialogs>()); }

    // Takes effect for downloads that start after the call, so it has to run before the first
    // request that should succeed over TLS.
    void trustTestRoot(const TestPki& pki) {
        env.writeUserSettings("[Platform]\nSystemTrustStore=sz:\nTrustedRootsDir=sz:" + pki.rootsDir + "\n");
    }

    TestEnv env;
};

// Escapes spaces and nothing else, which is enough for the one awkward path used here: "a
// file.txt" becomes "a%20file.txt". A path with a percent sign or a hash would come out as a
// different URL.
std::string ReplaceSpaces(const std::string& path) {
    std::string out;
    for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// Names that begin with a dot are left out, and with them "." and "..". A folder that cannot be
// opened counts as 0, so a caller that expects 0 has to create the folder first.
int CountFiles(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Every report of a send, as "code text".
struct Reports {
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this object, so a Reports must stay where it is
    // until the last send that uses the callback has ended.
    NetCallback callback() {
        return [this](int code, std::string& text) { lines.push_back(std::to_string(code) + " " + text); };
    }
    // Compares whole lines, so code and text must both match. A report with code 27 and an empty
    // text is stored as "27 ", with the space at the end.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

struct DownloadCase {
    const char* name;
    std::string path;
    // What NetDownload returns: 0 for a delivered answer and 2 for a failed one.
    int result;
    // The status of the last answer received, which can be a success even when the download
    // failed. An empty one would skip the header checks.
    std::string status;
    std::string body;
    std::string contentType;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the bytes of the struct.
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadTest : public NetTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, GivesStatusBodyAndType) {
    LocalServer server;
    ASSERT_TRUE(server.running());
    const DownloadCase& c = GetParam();
    NetResponse r;
    r.wantHeaders = r.wantStatus = r.wantContentType = true;
    EXPECT_EQ(NetDownload(server.url(c.path), r), c.result);
    EXPECT_EQ(r.statusCode, c.status);
    EXPECT_EQ(r.body, c.body);
    // The body may hold zero bytes, so the terminator is looked for at size() and not where strlen
    // would stop.
    EXPECT_EQ(r.body.c_str()[r.body.size()], '\0');
    EXPECT_EQ(r.contentType, c.contentType);
    if (!c.status.empty()) {
        // rfind with position 0 can match at the very start only, which makes it a prefix test. In
        // the redirect case it also shows that the headers belong to the final 200 and not to the
        // 302 before it.
        EXPECT_EQ(r.headers.rfind("HTTP/1.1 " + c.status, 0), 0u) << r.headers;
        // The blank line that ends the header block is part of what the caller gets.
        EXPECT_EQ(r.headers.substr(r.headers.size() - 4), "\r\n\r\n");
    }
}

// A 2xx status alone does not make a success: 204 gives 2, and so does a 200 whose connection
// drops during the body, whose partial bytes are thrown away. A complete 200 without content is a
// success with an empty body. The names become part of the test names, where GoogleTest accepts no
// spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Http, DownloadTest,
                         ::testing::Values(DownloadCase{"ok", "/ok", 0, "200", "hello body", "text/plain"},
                                           DownloadCase{"nocontent", "/nocontent", 2, "204", "", ""},
                                           DownloadCase{"missing", "/missing", 2, "404", "", "text/plain"},
                                           DownloadCase{"redirect", "/redirect", 0, "200", "hello body", "text/plain"},
                                           DownloadCase{"zerobytes", "/zero", 0, "200", "", ""},
                                           DownloadCase{"droppedbody", "/drop", 2, "200", "", "text/plain"},
                                           DownloadCase{"redirectloop", "/loop/0", 2, "302", "", "text/plain"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The text before the first colon is an address here and must not be taken for a scheme.
TEST_F(NetTest, UrlWithoutSchemeGoesOverHttp) {
    LocalServer server;
    NetResponse r;
    EXPECT_EQ(NetDownload("127.0.0.1:" + std::to_string(server.port()) + "/ok", r), 0);
    EXPECT_EQ(r.body, "hello body");
}

TEST_F(NetTest, BracketedIpv6AddressWithPort) {
    LocalServer server({"--ipv6"});
    if (!server.running()) GTEST_SKIP() << "no IPv6 loopback here";
    NetResponse r;
    EXPECT_EQ(NetDownload(server.url("/ok"), r), 0);
    EXPECT_EQ(r.body, "hello body");
    EXPECT_EQ(NetDownload("[::1]:" + std::to_string(server.port()) + "/ok", r), 0);  // no scheme
    EXPECT_EQ(r.body, "hello body");
}

// Oversized headers cost the caller the header text alone: the download still succeeds, and status
// and body arrive as usual.
TEST_F(NetTest, HeadersTooLongForTheirBufferComeBackEmpty) {
    LocalServer server;
    NetResponse r;
    r.wantHeaders = r.wantStatus = true;
    EXPECT_EQ(NetDownload(server.url("/bigheader"), r), 0);
    EXPECT_EQ(r.headers, "");
    EXPECT_EQ(r.statusCode, "200");
    EXPECT_EQ(r.body, "hello body");
}

// The tens digit of the third argument makes the choice: 2200 goes direct, 2210 asks the
// environment and 2230 is refused.
TEST_F(NetTest, ProxyDigitChoosesBetweenEnvironmentProxyAndDirect) {
    std::string proxyRecord = env.path("proxy");
    MakeDirs(proxyRecord);
    LocalServer proxy({"--record", proxyRecord});
    LocalServer server;
    // Set before the direct download, so that the empty record after it proves the variable was
    // ignored and not merely absent.
    env.setEnv("http_proxy", proxy.origin());
    NetResponse r;
    EXPECT_EQ(NetDownload(server.url("/ok"), r, 2200), 0);  // direct
    EXPECT_EQ(r.body, "hello body");
    EXPECT_EQ(CountFiles(proxyRecord), 0);
    EXPECT_EQ(NetDownload(server.url("/ok"), r, 2210), 0);  // through the proxy (which serves it itself)
    ASSERT_EQ(CountFiles(proxyRecord), 1);
    // A client names the full URL in the request line when it talks to a proxy, and the path alone
    // when it talks to the server itself.
    EXPECT_EQ(ReadFile(proxyRecord + "/001").rfind("GET " + server.url("/ok") + " HTTP/1.1\r\n", 0), 0u);
    env.setEnv("no_proxy", "127.0.0.1");
    EXPECT_EQ(NetDownload(server.url("/ok"), r, 2210), 0);
    EXPECT_EQ(NetDownload(server.url("/ok"), r, 2230), 2);  // no such proxy type
    // Still the one request from before: neither the download exempted by no_proxy nor the one
    // with the unknown digit reached the proxy.
    EXPECT_EQ(CountFiles(proxyRecord), 1);
}

TEST_F(NetTest, HttpErrorIsReportedWithStatusText) {
    LocalServer server;
    Reports reports;
    NetSendRequest request;
    request.url = server.url("/missing");
    request.options = kOptionsGet;
    request.callback = reports.callback();
    NetResponse r;
    EXPECT_EQ(NetSend(request, r), SendOutcome::ServerError);
    EXPECT_TRUE(reports.has("51 Http error: 404 Not Found"));
    // The exchange itself worked, so the error number is 0 although the send counts as failed.
    EXPECT_TRUE(reports.has("52 LastError = 0"));
    EXPECT_TRUE(reports.has("27 "));
}

// The twenty include the first request, so nineteen redirects are followed and the twentieth
// answer ends the send. The outcome is Failed, unlike the ServerError of a plain 404.
TEST_F(NetTest, RedirectLoopStopsAfterTwentyRequests) {
    std::string record = env.path("record");
    MakeDirs(record);
    LocalServer server({"--record", record});
    Reports reports;
    NetSendRequest request;
    request.url = server.url("/loop/0");
    request.options = kOptionsGet;
    request.callback = reports.callback();
    NetResponse r;
    EXPECT_EQ(NetSend(request, r), SendOutcome::Failed);
    EXPECT_TRUE(reports.has("50 Maximum of requests exceeded"));
    EXPECT_EQ(CountFiles(record), 20);
}

TEST_F(NetTest, LongRedirectTargetsAreShortenedInTheReport) {
    LocalServer server;
    for (std::size_t length : {49u, 50u, 60u}) {
        // "/ok?" takes four characters, so the whole target is exactly length characters long.
        std::string location = "/ok?" + std::string(length - 4, 'a');
        Reports reports;
        NetSendRequest request;
        request.url = server.url("/redirect?to=" + location);
        request.options = kOptionsGet;
        request.callback = reports.callback();
        NetResponse r;
        EXPECT_EQ(NetSend(request, r), SendOutcome::Ok);
        // The cut begins at 50, not above it: a target of 49 is shown as it is, one of 50 in full
        // but with the dots added, and one of 60 loses its last ten characters.
        std::string shown = length >= 50 ? location.substr(0, 50) + "..." : location;
        EXPECT_TRUE(reports.has("100 Redirect to " + shown)) << length;
    }
}

TEST_F(NetTest, PostSendsBodyAndHeadersAsGiven) {
    std::string record = env.path("record");
    MakeDirs(record);
    LocalServer server({"--record", record});
    NetSendRequest request;
    request.url = server.url("/post/x");
    request.body = "<a>body</a>";
    // The lines are joined by a line break with none after the last one. The checks below look for
    // a break on both sides, so each header must end up on a line of its own.
    request.extraHeaders = "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"urn:x\"";
    request.callback = [](int, std::string&) {};
    NetResponse r;
    EXPECT_EQ(NetSend(request, r), SendOutcome::Ok);
    std::string seen = ReadFile(record + "/001");
    EXPECT_EQ(seen.rfind("POST /post/x HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(seen.find("\r\nSOAPAction: \"urn:x\"\r\n"), std::string::npos);
    // With an Expect header a client may hold back the body until the server sends an interim
    // answer.
    EXPECT_EQ(seen.find("Expect:"), std::string::npos);
    // Fifteen bytes are the four of the blank line and the eleven of the body, so nothing follows
    // the body either.
    EXPECT_EQ(seen.substr(seen.size() - 15), "\r\n\r\n<a>body</a>");

    // A GET goes without the body; without a Content-Type of the caller none is made up.
    request.options = kOptionsGet;
    // The request still holds the body of the POST, so the check on the last four bytes shows that
    // it was left out and not that there was none.
    request.url = server.url("/ok");
    request.extraHeaders.clear();
    EXPECT_EQ(NetSend(request, r), SendOutcome::Ok);
    std::string get = ReadFile(record + "/002");
    EXPECT_EQ(get.rfind("GET /ok HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(get.find("Content-Type"), std::string::npos);
    EXPECT_EQ(get.substr(get.size() - 4), "\r\n\r\n");
}

// The user name and password of a send answer the server's challenge and,
// where the options allow, go along as the login headers, byte for byte.
TEST_F(NetTest, CredentialsOfASendReachTheServer) {
    std::string record = env.path("record");
    MakeDirs(record);
    LocalServer server({"--record", record});
    // Picked for the characters that are easily spoiled: a space, an at sign, a letter of two
    // bytes in UTF-8, and a colon, which also separates user and password in Basic authentication.
    // There the first colon counts, so the password may contain one.
    const std::string password = "p@ss wörd:1";
    NetSendRequest request;
    // Tells the server which login to expect, percent-encoded because it sits in a query: %40 is
    // the at sign, %C3%B6 the two bytes of the umlaut and %3A the colon.
    request.url = server.url("/basic?user=jnovak&password=p%40ss%20w%C3%B6rd%3A1");
    request.user = "jnovak";
    request.password.assign(password);
    request.options = 2010;  // GET with the login headers
    request.callback = [](int, std::string&) {};
    NetResponse r;
    EXPECT_EQ(NetSend(request, r), SendOutcome::Ok);
    EXPECT_EQ(r.body, "hello body");
    // The record of the first request, so the login headers went out before the server had
    // challenged anything.
    std::string seen = ReadFile(record + "/001");
    EXPECT_NE(seen.find("\r\nMyName: jnovak\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\nMyPassword: " + password + "\r\n"), std::string::npos) << seen;

    // A wrong password is refused.
    request.password.assign("p@ss");
    EXPECT_EQ(NetSend(request, r), SendOutcome::ServerError);
}

TEST_F(NetTest, FileUrlsAndPathsAreReadFromDisk) {
    std::string path = env.path("a file.txt");
    // The length is given because the constructor would otherwise stop at the zero byte: four
    // letters, the zero and four more make 9.
    WriteFile(path, std::string("file\0data", 9));
    // An empty host, localhost and a bare path lead to the same file. The bare path keeps its
    // space, since it is not a URL and is not decoded.
    for (const std::string& url : {"file://" + ReplaceSpaces(path), "file://localhost" + ReplaceSpaces(path), path}) {
        NetResponse r;
        EXPECT_EQ(NetDownload(url, r), 0) << url;
        EXPECT_EQ(r.body, std::string("file\0data", 9));
    }
    NetResponse r;
    EXPECT_EQ(NetDownload("file://" + env.path("missing.txt"), r), 2);
    EXPECT_EQ(NetDownload("file://" + env.root(), r), 2);  // a folder is no file
    NetSendRequest request;
    request.url = "file://" + ReplaceSpaces(path);
    request.callback = [](int, std::string&) {};
    // The very URL that NetDownload has just read is refused by NetSend.
    EXPECT_EQ(NetSend(request, r), SendOutcome::Failed);
}

// The limit itself is still allowed: 1024 bytes pass and 1025 fail.
TEST_F(NetTest, LocalFilesAreReadOnlyWhenRegularAndWithinTheLimit) {
    env.writeUserSettings("[Platform]\nMaxDownloadSize=dword:1024\n");
    std::string atLimit = env.path("at.bin"), over = env.path("over.bin");
    WriteFile(atLimit, std::string(1024, 'a'));
    WriteFile(over, std::string(1025, 'b'));
    NetResponse r;
    EXPECT_EQ(NetDownload(atLimit, r), 0);
    EXPECT_EQ(r.body.size(), 1024u);
    EXPECT_EQ(NetDownload("file://" + over, r), 2);
    // The response is used again, so this also shows that the 1024 bytes of the download before do
    // not remain after a failure.
    EXPECT_TRUE(r.body.empty());
    EXPECT_NE(env.readLog().find("File larger than MaxDownloadSize (1024 bytes)"), std::string::npos);
    // A device is no regular file: nothing is read from it.
    EXPECT_EQ(NetDownload("/dev/zero", r), 2);
    // Reading this device would give an empty body at once and look like a success, so the 2 can
    // come only from the check of the file type. For /dev/zero the size limit could have given it
    // too.
    EXPECT_EQ(NetDownload("file:///dev/null", r), 2);
}

struct LimitCase {
    const char* name;
    std::string path;
    int result;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadLimitTest : public NetTest, public ::testing::WithParamInterface<LimitCase> {};

// 1048576 bytes. The number is repeated in the paths of the cases and in the expected log line, so
// they have to change together.
constexpr std::size_t kSmallLimit = 1 << 20;

// A body over MaxDownloadSize fails the download, whether its length is
// claimed up front (refused at once), comes in chunks or never ends.
TEST_P(DownloadLimitTest, BodiesAboveMaxDownloadSizeFail) {
    env.writeUserSettings("[Platform]\nMaxDownloadSize=dword:" + std::to_string(kSmallLimit) + "\n");
    LocalServer server;
    ASSERT_TRUE(server.running());
    const LimitCase& c = GetParam();
    NetResponse r;
    r.wantStatus = true;
    EXPECT_EQ(NetDownload(server.url(c.path), r), c.result);
    // Refused bodies keep their status: the server did answer 200, and the failure shows in the
    // result alone.
    EXPECT_EQ(r.statusCode, "200");
    // A body comes back whole or not at all, never cut off at the limit.
    EXPECT_EQ(r.body.size(), c.result == 0 ? kSmallLimit : 0u);
    bool refused = env.readLog().find("Answer larger than MaxDownloadSize (1048576 bytes)") != std::string::npos;
    // Checked in both directions, so a failure for another reason and a warning about a permitted
    // body are both caught.
    EXPECT_EQ(refused, c.result != 0);
}

// With and without a claimed length the edge lies between 1048576, which passes, and 1048577,
// which fails.
INSTANTIATE_TEST_SUITE_P(Http, DownloadLimitTest,
                         ::testing::Values(LimitCase{"lengthatlimit", "/big?size=1048576", 0},
                                           LimitCase{"lengthoverlimit", "/big?size=1048577", 2},
                                           LimitCase{"chunkedatlimit", "/big?size=1048576&chunked=1", 0},
                                           LimitCase{"chunkedoverlimit", "/big?size=1048577&chunked=1", 2},
                                           LimitCase{"endless", "/endless", 2},
                                           // Claims 1 GiB and keeps the connection: refused on the claim alone.
                                           LimitCase{"lyinglength", "/lie?claim=1073741823&send=65536&hold=60000", 2}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(NetTest, ServerAnswerAboveMaxDownloadSizeFailsTheSend) {
    env.writeUserSettings("[Platform]\nMaxDownloadSize=dword:4096\n");
    std::string replies = env.path("replies");
    MakeDirs(replies);
    // The server answers posts with the numbered files in turn, so the first send gets 4096 bytes,
    // exactly the limit, and the second gets one byte more.
    WriteFile(replies + "/1", std::string(4096, 'x'));
    WriteFile(replies + "/2", std::string(4097, 'x'));
    LocalServer server({"--replies", replies});
    Reports reports;
    NetSendRequest request;
    request.url = server.url("/post/x");
    request.body = "<a/>";
    request.callback = reports.callback();
    NetResponse r;
    EXPECT_EQ(NetSend(request, r), SendOutcome::Ok);
    EXPECT_EQ(r.body.size(), 4096u);
    // A response of its own, so that the empty body is not confused with the answer of the first
    // send.
    NetResponse refused;
    EXPECT_EQ(NetSend(request, refused), SendOutcome::ServerError);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_TRUE(reports.has("50 Answer larger than MaxDownloadSize (4096 bytes)"));
    EXPECT_TRUE(reports.has("27 "));
}

TEST_F(NetTest, HttpsIsVerifiedAgainstTheConfiguredRoots) {
    TestPki pki(env.path("pki"));
    ASSERT_TRUE(pki.ok);
    LocalServer server({"--cert", pki.goodCert, "--key", pki.goodKey});
    NetResponse r;
    // No roots: refused.
    env.writeUserSettings("[Platform]\nSystemTrustStore=sz:\n");
    EXPECT_EQ(NetDownload(server.url("/ok"), r), 2);
    trustTestRoot(pki);
    EXPECT_EQ(NetDownload(server.url("/ok"), r), 0);
    EXPECT_EQ(r.body, "hello body");
    // The system's roots count for TLS (unlike for task packages).
    MakeDirs(env.path("noroots"));
    env.writeUserSettings("[Platform]\nSystemTrustStore=sz:" + pki.caCert +
                          "\nTrustedRootsDir=sz:" + env.path("noroots") + "\n");
    // Cleared so that the body checked below must come from this download and not from the one
    // before.
    r = NetResponse{};
    EXPECT_EQ(NetDownload(server.url("/ok"), r), 0);
    EXPECT_EQ(r.body, "hello body");
}

// A server chain of its own: leaf and intermediate sent by the server, the
// root kept apart, so that the intermediate is looked up (and missed) first.
struct IntermediateChain {
    std::string root, chain, key;
    bool ok = false;
    // The steps are joined by &&, so the first openssl call that fails skips the rest and leaves
    // ok false. A test must check ok before it starts a server, because the chain file is written
    // only on success.
    explicit IntermediateChain(const std::string& dir) {
        MakeDirs(dir);
        root = dir + "/root.pem";
        std::string rootKey = dir + "/root.key", inter = dir + "/inter.pem", interKey = dir + "/inter.key";
        std::string leaf = dir + "/leaf.pem", csr = dir + "/csr.pem";
        key = dir + "/leaf.key";
        chain = dir + "/chain.pem";
        const std::string ec = "ec_paramgen_curve:P-256";
        // Without the CA flag and the right to sign certificates the intermediate would be
        // rejected as an issuer, and the chain would fail whatever roots are configured.
        WriteFile(dir + "/ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n");
        WriteFile(dir + "/leaf.ext", "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
        // Both signing requests go to the same csr file, so the intermediate has to be signed
        // before the leaf's request overwrites it.
        ok = RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", rootKey, "-out", root,
                         "-subj", "/CN=Chain Root", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign"}) &&
             RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", interKey, "-out", csr, "-subj",
                         "/CN=Chain Intermediate"}) &&
             RunOpenssl({"x509", "-req", "-in", csr, "-CA", root, "-CAkey", rootKey, "-CAcreateserial", "-out", inter,
                         "-days", "2", "-extfile", dir + "/ca.ext"}) &&
             RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", key, "-out", csr, "-subj",
                         "/CN=127.0.0.1"}) &&
             RunOpenssl({"x509", "-req", "-in", csr, "-CA", inter, "-CAkey", interKey, "-CAcreateserial", "-out", leaf,
                         "-days", "2", "-extfile", dir + "/leaf.ext"});
        // The server's own certificate must come first in the file and its issuer after it.
        if (ok) WriteFile(chain, ReadFile(leaf) + ReadFile(inter));
    }
};

// The system's roots for TLS come from a hashed folder (looked up by subject
// hash), else from the bundle file of the folder, or from a bundle file named
// directly. Verification ends at a root found there, and fails without it.
TEST_F(NetTest, SystemRootsComeFromAHashedFolderOrABundle) {
    TestPki pki(env.path("pki"));
    ASSERT_TRUE(pki.ok);
    IntermediateChain chained(env.path("chain"));
    ASSERT_TRUE(chained.ok);
    TestPki other(env.path("other"));  // a root that signs neither server
    ASSERT_TRUE(other.ok);
    LocalServer direct({"--cert", pki.goodCert, "--key", pki.goodKey});
    LocalServer viaIntermediate({"--cert", chained.chain, "--key", chained.key});
    MakeDirs(env.path("noroots"));

    // Builds one system store folder and returns its path. Hashing comes last, since it links the
    // files already present; openssl rehash passes over a file with several certificates, so the
    // bundle gets no link.
    auto folder = [&](const std::string& name, const std::vector<std::string>& roots, bool hashed,
                      const std::string& bundle) {
        std::string dir = env.path(name);
        MakeDirs(dir);
        for (std::size_t i = 0; i < roots.size(); ++i)
            WriteFile(dir + "/root" + std::to_string(i) + ".pem", ReadFile(roots[i]));
        if (!bundle.empty()) WriteFile(dir + "/ca-certificates.crt", bundle);
        if (hashed) {
            EXPECT_TRUE(RunOpenssl({"rehash", dir}));
        }
        return dir;
    };
    // The root that signs neither server stands first, so reading just the first certificate of
    // the bundle would not be enough.
    const std::string bothRoots = ReadFile(other.caCert) + ReadFile(pki.caCert) + ReadFile(chained.root);
    struct Case {
        const char* name;
        std::string systemTrustStore;
        bool trusted;
    };
    // The entries are evaluated from top to bottom, and the one for the bundle file relies on the
    // folder created by an earlier entry.
    const Case cases[] = {
        {"hashed folder", folder("hashed", {other.caCert, pki.caCert, chained.root}, true, ""), true},
        // A hashed folder is looked up by hash only: its bundle file is not read.
        {"hashed folder without the roots", folder("hashedother", {other.caCert}, true, bothRoots), false},
        {"folder with only a bundle file", folder("bundleonly", {}, false, bothRoots), true},
        {"folder of unhashed roots without a bundle", folder("plain", {pki.caCert, chained.root}, false, ""), false},
        {"bundle file", env.path("bundleonly") + "/ca-certificates.crt", true},
        {"bundle file without the roots", other.caCert, false},
        {"missing", env.path("nothing-here"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty TrustedRootsDir leaves the system store as the one possible source of trust.
        env.writeUserSettings("[Platform]\nSystemTrustStore=sz:" + c.systemTrustStore +
                              "\nTrustedRootsDir=sz:" + env.path("noroots") + "\n");
        for (LocalServer* server : {&direct, &viaIntermediate}) {
            NetResponse r;
            EXPECT_EQ(NetDownload(server->url("/ok"), r), c.trusted ? 0 : 2);
            EXPECT_EQ(r.body, c.trusted ? "hello body" : "");
        }
    }
}

// Records on which thread the certificate question was asked.
class ThreadRecordingDialogs : public ScriptedDialogs {
public:
    using ScriptedDialogs::ScriptedDialogs;
    bool acceptCertificateProblem(const std::string& host, const std::string& problem) override {
        askedOn = std::this_thread::get_id();
        return ScriptedDialogs::acceptCertificateProblem(host, problem);
    }
    // Until a question comes this equals no running thread, so a comparison with the test's thread
    // also fails if nothing was asked.
    std::thread::id askedOn;
};

TEST_F(NetTest, WrongServerNameIsAcceptedOnlyOnTheUsersYesForThatRequest) {
    TestPki pki(env.path("pki"));
    ASSERT_TRUE(pki.ok);
    trustTestRoot(pki);
    LocalServer server({"--cert", pki.wrongNameCert, "--key", pki.wrongNameKey});
    NetResponse r;
    EXPECT_EQ(NetDownload(server.url("/ok"), r), 2);  // headless: nobody says yes

    auto owned = std::make_unique<ThreadRecordingDialogs>(std::vector<std::string>{"certproblem yes"});
    // Taken before the move, as SetDialogs becomes the owner. The pointer holds until the dialogs
    // are replaced, here in TearDown.
    ThreadRecordingDialogs* dialogs = owned.get();
    SetDialogs(std::move(owned));
    // The result is the length of the body: "hello body" has 10 bytes.
    EXPECT_EQ(FetchUrl(server.url("/ok"), r, 113, false), 10u);
    EXPECT_EQ(r.body, "hello body");
    // No wait window for a download without one: only the question.
    ASSERT_EQ(dialogs->transcript().size(), 1u);
    EXPECT_EQ(dialogs->transcript()[0].rfind("certproblem: 127.0.0.1|", 0), 0u) << dialogs->transcript()[0];
    EXPECT_EQ(dialogs->askedOn, std::this_thread::get_id());  // the dialogs' thread, not the worker

    // The yes held for that request only: the next one asks again (and gets no answer).
    EXPECT_EQ(NetDownload(server.url("/ok"), r), 2);
    EXPECT_EQ(dialogs->transcript().size(), 2u);

    // And for that host and port only: another port of the same host that the
    // request is redirected to is checked again.
    LocalServer elsewhere({"--cert", pki.wrongNameCert, "--key", pki.wrongNameKey});
    dialogs->add("certproblem yes");
    EXPECT_EQ(FetchUrl(server.url("/redirect?to=" + elsewhere.url("/ok")), r, 113, false), 0u);
    // Two more questions: the first server's, answered by the added yes, and the redirect
    // target's, which finds the script empty. That second refusal is why FetchUrl gave 0.
    EXPECT_EQ(dialogs->transcript().size(), 4u);
}

// A login step that answers the certificate request as told.
class CertificateLogin : public NetLogin {
public:
    explicit CertificateLogin(Answer answer, ClientCertificate certificate = {})
        : answer_(answer), certificate_(std::move(certificate)) {}
    // Hands over the certificate whatever the answer is; with the default one there is nothing in
    // it.
    Answer clientCertificateNeeded(NetRound&, ClientCertificate& chosen) override {
        ++asked;
        chosen = certificate_;
        return answer_;
    }
    int asked = 0;

private:
    Answer answer_;
    ClientCertificate certificate_;
};

// The two PEM files are closed on return, while the parsed certificate and key live on in the
// result, which frees them with the OpenSSL functions given here.
ClientCertificate LoadClientCertificate(const TestPki& pki) {
    ClientCertificate c;
    std::unique_ptr<BIO, decltype(&BIO_free)> cert(BIO_new_file(pki.clientCert.c_str(), "r"), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new_file(pki.clientKey.c_str(), "r"), BIO_free);
    c.certificate.reset(PEM_read_bio_X509(cert.get(), nullptr, nullptr, nullptr), X509_free);
    c.key.reset(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    return c;
}

TEST_F(NetTest, ClientCertificateRequestGoesToTheLoginStep) {
    TestPki pki(env.path("pki"));
    ASSERT_TRUE(pki.ok);
    trustTestRoot(pki);
    LocalServer server({"--cert", pki.goodCert, "--key", pki.goodKey, "--ask-client-cert"});
    NetSendRequest request;
    request.url = server.url("/ok");
    request.options = kOptionsGet;
    request.callback = [](int, std::string&) {};
    NetResponse r;

    // The request stores a bare pointer, so the login step must outlive the send.
    CertificateLogin cancel(NetLogin::Answer::Cancelled);
    request.login = &cancel;
    EXPECT_EQ(NetSend(request, r), SendOutcome::Cancelled);
    EXPECT_EQ(cancel.asked, 1);

    // Nothing to present: the request goes on without a certificate and the server decides.
    CertificateLogin none(NetLogin::Answer::NotHandled);
    request.login = &none;
    EXPECT_EQ(NetSend(request, r), SendOutcome::Ok);
    EXPECT_EQ(none.asked, 1);
    EXPECT_EQ(r.body, "hello body");
}

// Here the server demands a certificate signed by the test root, where the test before merely
// asked for one. Going on without one therefore ends in ServerError, and Retry with a loaded
// certificate succeeds.
TEST_F(NetTest, ChosenClientCertificateIsPresented) {
    TestPki pki(env.path("pki"));
    ASSERT_TRUE(pki.ok);
    trustTestRoot(pki);
    LocalServer server({"--cert", pki.goodCert, "--key", pki.goodKey, "--require-client-cert", pki.caCert});
    NetSendRequest request;
    request.url = server.url("/ok");
    request.options = kOptionsGet;
    request.callback = [](int, std::string&) {};
    NetResponse r;

    CertificateLogin none(NetLogin::Answer::NotHandled);
    request.login = &none;
    EXPECT_EQ(NetSend(request, r), SendOutcome::ServerError);  // the server insists

    CertificateLogin chosen(NetLogin::Answer::Retry, LoadClientCertificate(pki));
    request.login = &chosen;
    EXPECT_EQ(NetSend(request, r), SendOutcome::Ok);
    // Asked once: the repeated attempt uses the chosen certificate without a second question.
    EXPECT_EQ(chosen.asked, 1);
    EXPECT_EQ(r.body, "hello body");
}

TEST_F(NetTest, AccessCookiesFromTheTaskUrlReachTheServer) {
    LocalServer server;
    NetResponse r;
    // Decoded, the acc value reads "sid=S3cr3t; tok=T0k", with the plus sign standing for the
    // space. The server echoes the cookies it receives, and those 19 characters are the expected
    // result.
    std::string url = server.url("/cookies?x=1&acc=sid%3dS3cr3t%3b+tok%3DT0k&y=2");
    EXPECT_EQ(FetchUrl(url, r, 113, false), 19u);
    // The order in which the two cookies are sent is left open.
    EXPECT_TRUE(r.body == "sid=S3cr3t; tok=T0k" || r.body == "tok=T0k; sid=S3cr3t") << r.body;
    std::string log = env.readLog();
    EXPECT_NE(log.find("set cookie: sid"), std::string::npos) << log;
    EXPECT_NE(log.find("set cookie: tok"), std::string::npos);
    EXPECT_EQ(log.find("S3cr3t"), std::string::npos);  // cookie values are secrets
    EXPECT_EQ(log.find("T0k"), std::string::npos);
}

TEST_F(NetTest, AccessValueEndsAtTheNextParameter) {
    LocalServer server;
    NetResponse r;
    // %3d is the equals sign inside the value, while the bare ampersand ends it, so b=2 must not
    // turn up in the cookie.
    FetchUrl(server.url("/cookies?&acc=a%3d1&b=2"), r, 113, false);
    EXPECT_EQ(r.body, "a=1");
    FetchUrl(server.url("/cookies?x=1"), r, 113, false);  // the cookie stays for the session
    EXPECT_EQ(r.body, "a=1");
}

// Counts what the wait window was asked to do.
class WaitCountingDialogs : public ScriptedDialogs {
public:
    // Kept outside the dialogs, which SetDialogs owns, and atomic so that the test can read them
    // whichever thread drives the window.
    struct Counts {
        std::atomic<int> shown{0}, progress{0};
    };
    explicit WaitCountingDialogs(Counts& counts) : counts_(counts) {}
    // A new window per call, all adding to the same counters, so a second window in one download
    // would show up as shown 2.
    std::unique_ptr<WaitIndicator> createWait(const std::string&) override {
        struct Wait : WaitIndicator {
            explicit Wait(Counts& counts) : c(counts) {}
            void show() override { ++c.shown; }
            void setProgress(int) override { ++c.progress; }
            Counts& c;
        };
        return std::make_unique<Wait>(counts_);
    }

private:
    Counts& counts_;
};

TEST_F(NetTest, WaitWindowShowsForASlowDownloadWhenAsked) {
    LocalServer server;
    for (bool show : {true, false}) {
        // Declared before the dialogs that refer to it and new in each round, so the counts of the
        // first round do not carry over.
        WaitCountingDialogs::Counts counts;
        SetDialogs(std::make_unique<WaitCountingDialogs>(counts));
        NetResponse r;
        EXPECT_EQ(FetchUrl(server.url("/slow?ms=1500"), r, 113, show), 10u);
        EXPECT_EQ(counts.shown.load(), show ? 1 : 0);
        // With a window the progress must move more than once during the 1500 ms; without one it
        // must not.
        EXPECT_EQ(counts.progress.load() > 1, show);
    }
}

}  // namespace
}  // namespace qse::test
