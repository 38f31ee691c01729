/*
 * Carries out one HTTP, HTTPS or FTP request, or the read of a local file, and reports each stage
 * on the way. Connect checks the address and either opens the file or sets up a libcurl handle;
 * OpenAndSend then sends a body, while ReadResponse hands over the result and runs a GET itself
 * when nothing was sent before. Both go through RunRequest, which repeats the request for
 * redirects, logins and certificate questions. During a transfer libcurl calls OnHeader and
 * OnBody, which fill the members that the loop and ReadResponse read afterwards. Headers,
 * credentials and certificates are stored with the origin they belong to, which decides whether a
 * round may use them.
 */
#include "net/IntConn.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/DiagnosticLog.h"
#include "common/FetchUrl.h"
#include "common/NetStatus.h"
#include "common/ProductInfo.h"
#include "common/Redaction.h"
#include "common/Settings.h"
#include "common/TextUtil.h"
#include "net/CurlShare.h"
#include "platform/Process.h"

namespace qse::net {
namespace {

// 12 MiB, and 10 KiB for small chunks. The chunk is both the smallest step by which the body
// buffer grows and the distance between two progress records.
constexpr std::size_t kChunk = 12582912;
constexpr std::size_t kSmallChunk = 10240;
constexpr long kReceiveBuffer = 256 * 1024;
// A claimed length above this is not trusted for the first allocation.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;

// The value of a hexadecimal digit in either case, or -1, which PathFromFileUrl uses to tell a
// real escape from a plain percent sign.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a/b%20c" and "file://localhost/a/b" give the local path; a file
// URL that names another host has no local meaning.
std::optional<std::string> PathFromFileUrl(const std::string& url) {
    std::string rest = url.substr(7);
    if (StartsWithIgnoreCase(rest, "localhost/")) rest = rest.substr(9);
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            // "%20" gives 2 * 16 + 0 = 32, a space. An incomplete or invalid escape is copied as
            // it stands. An encoded zero byte is refused because it would cut the path short in
            // system calls that take C strings.
            char c = static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            if (c == '\0') return std::nullopt;
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// Without a colon the whole line counts as the name, since substr accepts npos as the length.
// Blanks before the colon are dropped, so "Accept : x" and "Accept: x" compare as the same header.
std::string HeaderName(std::string_view line) {
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return std::string(name);
}

std::string TrimLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Connect opens a file under the same conditions. The two tests must stay in step, or the hop
// policy would judge a file as a network address or the other way round.
bool IsLocalUrl(const std::string& url) {
    return StartsWithIgnoreCase(url, "file://") || (!url.empty() && url[0] == '/' && url.size() < PATH_MAX);
}

// A network URL without a scheme is an HTTP URL.
std::string WithScheme(const std::string& url) {
    if (StartsWithIgnoreCase(url, "http://") || StartsWithIgnoreCase(url, "https://") ||
        StartsWithIgnoreCase(url, "ftp://"))
        return url;
    return "http://" + url;
}

timespec Now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

}  // namespace

IntConn::IntConn() = default;

// The order matters: closing the handle still calls OnCloseSocket, which reports through this
// object and the caller's callback. The callback must therefore outlive the connection.
IntConn::~IntConn() {
    // A body that was not handed on goes with the connection.
    if (observer_ && !body_.empty()) observer_->restart();
    if (handle_) {
        statusEvent(70, "handle closing");
        handle_.reset();  // closes the connections while the callbacks' object is still whole
    }
    // Login headers are secrets (the password wipes itself).
    for (auto& line : headerLines_) OPENSSL_cleanse(line.text.data(), line.text.size());
}

// Has to be called before Connect, which reads login_ to decide whether a client certificate may
// be asked for. RunRequest then uses the pointer without another check, so it must not be reset to
// null afterwards.
void IntConn::setLogin(NetLogin* login) {
    login_ = login;
}

// The callback gets a copy of its own, so nothing it does to the text reaches the caller. Without
// a callback the report goes to ReportStatus instead.
void IntConn::report(int code, const std::string& text) {
    if (callback_ && *callback_) {
        std::string copy = text;
        (*callback_)(code, copy);
    } else {
        ReportStatus(code, text);
    }
}

// Status 100 marks the end of a request and is the one event whose error number is logged; the
// other events ignore the argument.
void IntConn::statusEvent(int status, const char* name, long error) {
    if (status == 100) {
        Log(LogBox::None, nullptr, "INTERNET_STATUS_REQUEST_COMPLETE dwError: %d", static_cast<int>(error));
        Log(LogBox::None, nullptr, "InternetStatus %d dwError: %d", status, static_cast<int>(error));
    } else {
        Log(LogBox::None, nullptr, "InternetStatus %d pRes is NULL", status);
    }
    report(NetStatus::DebugInfo, std::string("StatusCallback: ") + name);
}

// Takes an absolute URL; a missing scheme makes the parse fail, which is why Connect passes the
// address through WithScheme first. The URL is stored as libcurl writes it back, so later origin
// comparisons work on the normalised form.
bool IntConn::setUrl(const std::string& url) {
    CurlUrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    CurlTextPtr scheme, host, full;
    bool ok = (scheme = CurlUrlPart(u.get(), CURLUPART_SCHEME)) && (host = CurlUrlPart(u.get(), CURLUPART_HOST)) &&
              (full = CurlUrlPart(u.get(), CURLUPART_URL));
    if (ok) {
        std::string s = scheme.get();
        scheme_ = s == "http" ? Scheme::Http : s == "https" ? Scheme::Https : s == "ftp" ? Scheme::Ftp : Scheme::None;
        // The host keeps the brackets of an IPv6 address and loses the port.
        host_ = host.get();
        url_ = full.get();
    }
    return ok && scheme_ != Scheme::None;
}

namespace {

// Scheme, host and port of a URL as libcurl reads it with the given flags; a
// scheme without a default port has port 0.
std::optional<UrlOrigin> ParsedOrigin(const std::string& url, unsigned int flags) {
    CurlUrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
    CurlTextPtr scheme = CurlUrlPart(u.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    UrlOrigin origin{scheme.get(), {}, 0};
    if (CurlTextPtr host = CurlUrlPart(u.get(), CURLUPART_HOST)) origin.host = host.get();
    if (CurlTextPtr port = CurlUrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
        origin.port = std::strtol(port.get(), nullptr, 10);
    for (std::string* text : {&origin.scheme, &origin.host})
        std::transform(text->begin(), text->end(), text->begin(),
                       [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return origin;
}

}  // namespace

// Reads an address the way Connect does: a local path becomes the origin "file", and
// "example.com:8080/x" is taken as HTTP on port 8080. A network address without a host has no
// origin.
std::optional<UrlOrigin> IntConn::OriginOf(const std::string& url) {
    if (IsLocalUrl(url)) return UrlOrigin{"file", {}, 0};
    std::optional<UrlOrigin> origin = ParsedOrigin(WithScheme(url), 0);
    if (origin && origin->host.empty()) return std::nullopt;
    return origin;
}

// For redirect targets, which are absolute already, so no scheme is added. Schemes that libcurl
// does not support are read too, so that the policy can judge them and a refusal can name them.
std::optional<UrlOrigin> IntConn::TargetOrigin(const std::string& url) {
    if (StartsWithIgnoreCase(url, "file:")) return UrlOrigin{"file", {}, 0};
    return ParsedOrigin(url, CURLU_NON_SUPPORT_SCHEME);
}

// The thousands digit of the options picks the method, and every value other than 1, 2 and 3 means
// POST: 2011 gives GET, 11 gives POST.
std::string IntConn::VerbOf(unsigned options) {
    switch ((options / 1000) % 10) {
        case 1: return "PUT";
        case 2: return "GET";
        case 3: return "HEAD";
        default: return "POST";
    }
}

// The log gets the target and the reason, while the caller's callback gets a fixed text without
// either.
void IntConn::refuseHop(const char* what, const std::optional<UrlOrigin>& to, const std::string& why) {
    Log(LogBox::None, nullptr, "%s to %s refused: %s", what, to ? to->text().c_str() : "(unreadable address)",
        why.c_str());
    report(NetStatus::Error, "Redirect refused (error code = 12156)");
}

// Prepares the object without sending anything over the network: false means refused, unreadable
// or not opened. On success either file_ or handle_ serves the later calls. The callback is kept
// as a pointer, not copied.
bool IntConn::Connect(const std::string& url, const std::string& user, std::string_view password, unsigned options,
                      const NetCallback* callback) {
    callback_ = callback;
    user_ = user;
    password_.assign(password);
    file_ = platform::RegularFile();
    // Read once here, so one limit holds for all rounds of this connection and also for a local
    // file.
    maxBody_ = MaxDownloadSize();
    host_.clear();
    // The decimal digits of the options are separate settings. In 2511 the last digit 1 selects
    // passive FTP, the tens digit 1 is the proxy type, the hundreds digit 5 (binary 101) sets
    // HTTP/1.0 and small chunks, and the thousands digit 2 selects GET.
    passiveFtp_ = options % 10 == 1;
    proxyType_ = static_cast<int>((options / 10) % 10);
    unsigned flags = (options / 100) % 10;
    http10_ = flags & 1;
    credentialHeaders_ = !(flags & 2);
    smallChunks_ = flags & 4;
    verb_ = VerbOf(options);

    postRequest_ = false;
    firstOrigin_.clear();
    authOrigin_.clear();
    // The first request is decided as every later hop is.
    HopFacts first;
    first.to = OriginOf(url);
    first.method = verb_;
    // Runs before a file is opened or a handle created, so a refused address has no effect beyond
    // the log line.
    if (HopDecision decision = DecideHop(first, policy_); !decision.follow) {
        Log(LogBox::None, nullptr, "Request to %s refused: %s",
            first.to ? first.to->text().c_str() : "(unreadable address)", decision.refusal.c_str());
        return false;
    }
    std::optional<std::string> path;
    if (StartsWithIgnoreCase(url, "file://")) {
        path = PathFromFileUrl(url);
        if (!path) {
            report(NetStatus::DebugInfo, "PathCreateFromUrl - file not found");
            report(NetStatus::FileOpenFailed);
            return false;
        }
    } else if (!url.empty() && url[0] == '/' && url.size() < PATH_MAX) {
        path = url;
    }
    if (path) {
        report(NetStatus::File);
        // Opened without blocking and kept only when it is a regular file: a
        // FIFO or a device named by a page must not stall the process.
        file_ = platform::RegularFile::open(*path);
        if (!file_) {
            Log(LogBox::None, nullptr, "Local file not opened: %s",
                errno == EINVAL ? "not a regular file" : std::strerror(errno));
            report(NetStatus::FileOpenFailed);
            return false;
        }
        report(NetStatus::FileOpened);
        return true;
    }

    if (!setUrl(WithScheme(url))) return false;
    // Kept apart from url_, which redirects overwrite. The caller's extra headers and the
    // credential headers are bound to this origin and stay behind when a redirect leads elsewhere.
    firstOrigin_ = roundOrigin();
    report(NetStatus::CrackUrl);
    if (login_ && login_->dataBoxForm()) report(NetStatus::DebugInfo, "Recognized ISDS form");
    if (login_ && login_->manualRedirects()) report(NetStatus::DebugInfo, "Handling redirect");
    report(NetStatus::InternetOpen, "iFlagProxyType = " + std::to_string(proxyType_));
    // Type 0 connects directly, and type 1 leaves the proxy choice to libcurl, which reads the
    // proxy environment variables.
    if (proxyType_ > 1) {
        report(NetStatus::InternetOpenFailed, "Unknown proxy type");
        return false;
    }
    CURLSH* share = ProcessShare();  // initialises the library first
    handle_.reset(curl_easy_init());
    if (!handle_) {
        report(NetStatus::InternetOpenFailed, "Session is NULL");
        return false;
    }
    statusEvent(60, "handle created");
    CURL* h = handle_.get();
    // The options from here on last for all rounds, since an easy handle keeps them between
    // transfers. What changes from round to round is set in prepareRound.
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    // Without this libcurl may use SIGALRM for timeouts while resolving names, which does not work
    // in a process with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl writes into this member during a transfer, so the handle must not outlive it. The
    // destructor resets the handle first.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText_);
    // Local files go through file_ and its regular-file check, so libcurl is not given the file
    // scheme.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are rounds of our loop
    // The headers of a proxy's CONNECT answer would otherwise reach OnHeader and be treated as an
    // answer of the server.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Needed for the modification time at the end of ReadResponse; without it libcurl reports -1.
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    // Large bodies arrive in few big reads, as the command-line tool does it.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    std::string agent = GetProductName() + "/" + GetProductVersion();
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    if (proxyType_ == 0) curl_easy_setopt(h, CURLOPT_PROXY, "");  // direct: ignore http_proxy and the like
    if (http10_) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // Receive 24 h (no byte for that long), connect 1 h.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 3600L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 86400L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    // The handle stores this object's address, here and in the other callback options, so a
    // connected object must stay at its place in memory.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
    certState_.mayAsk = login_ != nullptr;
    ConfigureTls(h, &certState_);

    switch (scheme_) {
        case Scheme::Http: report(NetStatus::ConnectHttp); break;
        case Scheme::Https: report(NetStatus::ConnectHttps); break;
        case Scheme::Ftp:
            report(NetStatus::ConnectFtp);
            // Selects active mode: the server connects back, and "-" lets libcurl pick the local
            // address. Without the option libcurl uses passive mode.
            if (!passiveFtp_) curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
            // FTP logs in when the session opens, so the credentials are set here. For HTTP they
            // are set when a request is started.
            if (!user_.empty()) setCredentials(user_, password_.view());
            break;
        case Scheme::None: return false;
    }
    return true;
}

// Keeps at most one line per header name and origin. The same name may occur again for another
// origin, and prepareRound picks the lines that fit.
void IntConn::setHeaderLine(const std::string& line, bool onlyIfNew, const std::string& origin) {
    std::string name = HeaderName(line);
    auto same = std::find_if(headerLines_.begin(), headerLines_.end(), [&](const HeaderLine& l) {
        return l.origin == origin && EqualsIgnoreCase(HeaderName(l.text), name);
    });
    if (same == headerLines_.end()) {
        headerLines_.push_back({line, origin});
    } else if (!onlyIfNew) {
        // The old line may hold a password, and assigning a shorter text would leave its tail in
        // the buffer.
        OPENSSL_cleanse(same->text.data(), same->text.size());
        same->text = line;
    }
}

// A line break is refused because it would add further header lines to the request. With
// onlyIfNew, an existing line stays and the result is false.
bool IntConn::addHeader(const std::string& line, bool onlyIfNew) {
    if (line.find(':') == std::string::npos || line.find_first_of("\r\n") != std::string::npos) return false;
    // A login step's header belongs to the server of the round that called for it.
    std::string origin = roundOrigin();
    std::string name = HeaderName(line);
    bool present = std::any_of(headerLines_.begin(), headerLines_.end(), [&](const HeaderLine& l) {
        return l.origin == origin && EqualsIgnoreCase(HeaderName(l.text), name);
    });
    if (present && onlyIfNew) return false;
    setHeaderLine(line, false, origin);
    return true;
}

// Binds the pair to the server of the current URL, so it has to be called after that URL is set.
// Later calls replace the earlier pair and its origin.
void IntConn::setCredentials(const std::string& user, std::string_view password) {
    authUser_ = user;
    authPassword_.assign(password);
    authOrigin_ = roundOrigin();
}

// Runs in every round because the handle remembers the user name and password of the last one.
// After a redirect to another origin they have to be removed explicitly.
void IntConn::applyCredentials() {
    CURL* h = handle_.get();
    if (!authOrigin_.empty() && CredentialGoesTo(authOrigin_, OriginOf(url_))) {
        curl_easy_setopt(h, CURLOPT_USERNAME, authUser_.c_str());
        // The library keeps a copy of its own; this one, with its terminating
        // zero, is wiped when it goes.
        Secret terminated = Secret::WithCapacity(authPassword_.size() + 1);
        terminated.append(authPassword_.view());
        terminated.append(std::string_view("", 1));
        curl_easy_setopt(h, CURLOPT_PASSWORD, terminated.data());
        // Answer the server's challenge, as a browser does; nothing is sent before it.
        if (scheme_ != Scheme::Ftp)
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    } else {
        // Credentials of another origin never go along.
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    }
}

bool IntConn::hasCookie(std::string_view name) const {
    return HasCookie(url_, std::string(name));
}

bool IntConn::setCookie(const std::string& name, const std::string& value) {
    return StoreCookie(url_, name, value);
}

// Searches the headers of the latest answer, since OnHeader starts afresh at each status line. The
// first line of that name wins, a header without a value gives an empty string, and a missing one
// gives nothing.
std::optional<std::string> IntConn::responseHeader(std::string_view name) const {
    std::size_t start = 0;
    while (start < rawHeaders_.size()) {
        std::size_t end = rawHeaders_.find('\n', start);
        std::string line = TrimLineEnd(rawHeaders_.substr(start, end == std::string::npos ? end : end - start + 1));
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsIgnoreCase(HeaderName(line), name)) {
            std::size_t v = line.find_first_not_of(" \t", colon + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// Sends the body with the verb chosen in Connect and receives the answer before it returns;
// ReadResponse then only hands it over. It fails at once for a local file, for FTP and without a
// handle.
SendOutcome IntConn::OpenAndSend(std::string_view body, const std::string& extraHeaders) {
    if (file_ || !handle_) return SendOutcome::Failed;
    if (scheme_ == Scheme::Ftp) {
        report(NetStatus::SendFtp);
        Log(LogBox::None, nullptr, "FTP uploads are not supported");
        return SendOutcome::Failed;
    }
    bool secure = scheme_ == Scheme::Https;
    report(secure ? NetStatus::PostOpenRequestHttps : NetStatus::PostOpenRequestHttp,
           !secure && http10_ ? "HTTP/1.0" : "");
    auto addCredentials = [&] {
        if (user_.empty()) return;
        setCredentials(user_, password_.view());
        if (credentialHeaders_) {
            setHeaderLine("MyName: " + user_, false, firstOrigin_);
            setHeaderLine(std::string("MyPassword: ").append(password_.view()), false, firstOrigin_);
        }
    };
    auto addExtraHeaders = [&] {
        if (extraHeaders.empty()) return;
        report(NetStatus::AddHeader);
        std::size_t start = 0;
        // Splits the text at line feeds and trims a trailing carriage return. Lines without a
        // colon are skipped, which also covers an empty last line.
        while (start <= extraHeaders.size()) {
            std::size_t end = extraHeaders.find('\n', start);
            std::string line = TrimLineEnd(extraHeaders.substr(start, end == std::string::npos ? end : end - start));
            if (line.find(':') != std::string::npos) setHeaderLine(line, false, firstOrigin_);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    };
    // Later lines replace earlier ones of the same name. Over HTTPS the caller's extra headers
    // therefore win over MyName and MyPassword, and over plain HTTP the credentials win.
    if (secure) {
        addCredentials();
        addExtraHeaders();
    } else {
        addExtraHeaders();
        addCredentials();
    }
    // Tells ReadResponse that a request has run, so that it does not send a GET of its own.
    requestOpen_ = true;
    // A redirect may change roundVerb_, while verb_ keeps the method the caller asked for.
    roundVerb_ = verb_;
    postRequest_ = !EqualsIgnoreCase(verb_, "GET") && !EqualsIgnoreCase(verb_, "HEAD");
    loopOutcome_ = RunRequest(body);
    return loopOutcome_;
}

// Clears everything the callbacks collected in the previous round. Without this, the body or the
// headers of a redirect or login answer would mix with those of the final one.
void IntConn::prepareRound(std::string_view body, bool isGet) {
    status_ = 0;
    statusText_.clear();
    rawHeaders_.clear();
    headersDone_ = false;
    // FTP has no status line to wait for, so its data is kept from the start. For HTTP, OnHeader
    // switches storing on after a 200.
    storeBody_ = scheme_ == Scheme::Ftp;
    answerBytes_ = 0;
    tooLarge_ = false;
    // The observer has to drop its view of the body before body_ is cleared.
    if (observer_) observer_->restart();
    body_.clear();
    reads_.clear();
    nextReport_ = smallChunks_ ? kSmallChunk : kChunk;
    bodyStarted_ = false;
    certState_.requested = false;
    errorText_[0] = '\0';

    CURL* h = handle_.get();
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    // A PUT or HEAD of an earlier round would otherwise stay in force, so both settings are
    // cleared before the method is chosen.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    bool hasBody = false;
    if (isGet) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (EqualsIgnoreCase(roundVerb_, "HEAD")) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        hasBody = true;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes; without it libcurl would measure the
        // data as a C string.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl does not copy these bytes. The view must stay valid until the transfer ends,
        // through all rounds of the loop.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        // A PUT is sent as a POST with another method name, so its body takes the same path.
        if (!EqualsIgnoreCase(roundVerb_, "POST")) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, roundVerb_.c_str());
    }

    // Headers and credentials go only to the origin they belong to.
    const std::string origin = roundOrigin();
    CurlSlistPtr list;
    bool hasContentType = false;
    for (const HeaderLine& line : headerLines_) {
        if (line.origin != origin) continue;
        AppendCurlList(list, line.text.c_str());
        hasContentType = hasContentType || EqualsIgnoreCase(HeaderName(line.text), "Content-Type");
    }
    // The body goes as it is: no form content type of our own, no 100-continue pause.
    if (hasBody && !hasContentType) AppendCurlList(list, "Content-Type:");
    // A name with nothing after the colon tells libcurl to leave out a header it would add by
    // itself.
    AppendCurlList(list, "Expect:");
    // libcurl keeps just the pointer to the list, so a member owns it until the next round
    // replaces it.
    headerList_ = std::move(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList_.get());
    applyCredentials();

    // A certificate chosen in this request goes only to the server that asked for it.
    certState_.present =
        certState_.chosen.certificate && !certState_.chosenFor.empty() && certState_.chosenFor == origin;

    // A certificate problem the user accepted holds for that host and port only.
    long verify = acceptedOrigin_.empty() || acceptedOrigin_ != origin ? 1L : 0L;
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify);
    // The host name check is switched on by 2, not 1. Both checks go off together for the accepted
    // origin and come back as soon as a round has another one.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
}

// Each pass sends the request once and then either returns or changes some state and continues.
// The order of the checks matters: size limit, success, client certificate, redirect, login,
// server certificate, and last the error report.
SendOutcome IntConn::RunRequest(std::string_view body) {
    int rounds = 0;
    for (;;) {
        // Counts every pass, whether it follows from a redirect, a login or a certificate
        // question, so a server cannot keep the loop running without end.
        if (++rounds > kMaxRounds) {
            report(NetStatus::Error, "Maximum of requests exceeded");
            return SendOutcome::Failed;
        }
        bool isGet = EqualsIgnoreCase(roundVerb_, "GET");
        report(NetStatus::PostData, roundVerb_);
        // Comes before prepareRound, so that headers and credentials added by the login step still
        // go into this round.
        if (login_) login_->beforeRound(*this);
        report(NetStatus::DebugInfo, "Sending request...");
        prepareRound(body, isGet);
        CURLcode rc = curl_easy_perform(handle_.get());
        // The transfer is over, so work on the body's buffer must end before the buffer is moved
        // or released below.
        prefault_.stop();
        long error = rc;
        statusEvent(100, "request complete", error);
        if (rc != CURLE_OK)
            report(NetStatus::DebugInfo, "HttpSendRequest failed, LastError = " + std::to_string(error));
        report(NetStatus::DebugInfo, "HttpSendRequest done");
        report(NetStatus::Uploaded);

        long status = 0;
        if (scheme_ == Scheme::Ftp) {
            // libcurl reports FTP reply codes such as 226 here, so success is mapped to 200 to
            // share the test below.
            status = rc == CURLE_OK ? 200 : 0;
        } else if (curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
            status = 0;
        }
        status_ = status;
        if (tooLarge_) {
            // Whatever the status said, a body over the limit is a failed transfer.
            if (observer_) observer_->restart();
            body_ = std::string();
            reads_.clear();
            report(NetStatus::Error, "Answer larger than MaxDownloadSize (" + std::to_string(maxBody_) + " bytes)");
            return SendOutcome::ServerError;
        }
        if (login_ && login_->manualRedirects() && status == 302 && rc == CURLE_OK && login_->redirectReceived(*this))
            status = 200;
        // Both are needed: a transfer that breaks off after a 200 status line has status 200 and a
        // nonzero error.
        if (status == 200 && error == 0) {
            if (login_) login_->succeeded(*this);
            return SendOutcome::Ok;
        }
        // Asks only while no certificate is being presented. Once a chosen one has gone along in
        // this round, the user is not asked again and the answer is judged like any other.
        if (certState_.requested && certState_.mayAsk && !certState_.present) {
            ClientCertificate chosen;
            NetLogin::Answer answer = login_->clientCertificateNeeded(*this, chosen);
            if (answer == NetLogin::Answer::Cancelled) return SendOutcome::Cancelled;
            if (answer == NetLogin::Answer::Retry && chosen.certificate && chosen.key) {
                certState_.chosen = std::move(chosen);
                // Binds the choice to the server that asked, and prepareRound presents it to that
                // origin alone.
                certState_.chosenFor = roundOrigin();
            } else {
                certState_.mayAsk = false;  // nothing to present: let the server decide without one
            }
            continue;
        }
        report(NetStatus::DebugInfo,
               error ? "HttpStatusCode = " + std::to_string(status) + ", LastError = " + std::to_string(error)
                     : "HttpStatusCode = " + std::to_string(status));
        if (error == 0 && IsRedirectStatus(status)) {
            // Shortened after redaction, so that no part of a secret is left.
            std::string location = RedactUrl(responseHeader("Location").value_or(""));
            report(NetStatus::DebugInfo,
                   "Redirect to " + (location.size() >= 50 ? location.substr(0, 50) + "..." : location));
            // Empty when the answer named no target. The redirect status then ends in the error
            // report.
            std::string next = redirectTarget();
            // With manual redirects a login sequence decides where the next pass goes.
            if (!next.empty() && !(login_ && login_->manualRedirects())) {
                HopFacts hop;
                hop.kind = HopKind::Redirect;
                // Has to be read before setUrl below replaces url_.
                hop.from = OriginOf(url_);
                hop.to = TargetOrigin(next);
                hop.method = roundVerb_;
                hop.status = status;
                hop.carriesBody = postRequest_;
                HopDecision decision = DecideHop(hop, policy_);
                // The policy is asked first, because setUrl already changes the current address. A
                // refused redirect leaves the old one in place.
                if (!decision.follow || !setUrl(next)) {
                    refuseHop("Redirect", hop.to, decision.follow ? "the address does not read" : decision.refusal);
                    return SendOutcome::ServerError;
                }
                statusEvent(110, "redirect");
                roundVerb_ = decision.method;
                continue;
            }
        }
        if (error == 0 && status == 401 && login_) {
            NetLogin::Answer answer = login_->unauthorized(*this);
            if (answer == NetLogin::Answer::Cancelled) return SendOutcome::Cancelled;
            // Other answers than Cancelled and Retry fall through, and the 401 is reported as an
            // error.
            if (answer == NetLogin::Answer::Retry) continue;
        }
        if (rc == CURLE_PEER_FAILED_VERIFICATION) {
            std::string problem = errorText_[0] ? errorText_ : curl_easy_strerror(rc);
            if (AskCertificateProblem(host_, problem)) {
                // Stores scheme, host and port, so the acceptance does not cover another port of
                // the same host. A later acceptance replaces this one.
                acceptedOrigin_ = roundOrigin();
                report(NetStatus::DebugInfo, "Ignoring certificate validation");
                continue;
            }
        }
        return errorReport(status, error);
    }
}

// A transfer error takes precedence over the status, because the status of a broken transfer says
// little about the cause. An HTTP failure uses the server's reason text when it sent one, for
// example "Http error: 404 Not Found".
SendOutcome IntConn::errorReport(long status, long error) {
    if (error != 0) {
        std::string text = TrimLineEnd(errorText_[0] ? errorText_ : curl_easy_strerror(static_cast<CURLcode>(error)));
        report(NetStatus::Error, text + " (error code = " + std::to_string(error) + ")");
        return SendOutcome::ServerError;
    }
    std::string text;
    if (status == 0) {
        text = "WinInet error " + std::to_string(error);
    } else if (statusText_.empty()) {
        text = "Http error " + std::to_string(status);
    } else {
        text = "Http error: " + std::to_string(status) + " " + statusText_;
    }
    report(NetStatus::HttpError, text);
    report(NetStatus::WininetError, "LastError = " + std::to_string(error));
    return SendOutcome::ServerError;
}

SendOutcome IntConn::readLocalFile(NetResponse& response) {
    std::string body;
    if (!file_.readAll(maxBody_, body)) {
        // errno is read right after the failed call, before a report or log call can change it.
        if (errno == EFBIG) {
            report(NetStatus::Error, "File larger than MaxDownloadSize (" + std::to_string(maxBody_) + " bytes)");
        } else {
            Log(LogBox::None, nullptr, "Local file not read: %s", std::strerror(errno));
        }
        return SendOutcome::Failed;
    }
    report(NetStatus::Download, std::to_string(body.size()));
    response.body = std::move(body);
    return SendOutcome::Ok;
}

SendOutcome IntConn::ReadResponse(NetResponse& response) {
    response.body.clear();
    response.headers.clear();
    response.statusCode.clear();
    response.contentType.clear();
    if (file_) return readLocalFile(response);
    if (!handle_) return SendOutcome::Failed;
    // Set before the GET below runs, so the observer sees the body arrive. After OpenAndSend the
    // transfer is already over.
    observer_ = response.observer;
    if (!requestOpen_) {
        if (scheme_ == Scheme::Ftp) {
            report(NetStatus::FileOpenFtp);
        } else {
            report(scheme_ == Scheme::Https ? NetStatus::GetOpenRequestHttps : NetStatus::GetOpenRequestHttp);
            if (!user_.empty()) setCredentials(user_, password_.view());
        }
        requestOpen_ = true;
        roundVerb_ = "GET";
        loopOutcome_ = RunRequest({});
    }
    // Headers, status and content type are filled in before the outcome is checked, so a caller
    // can inspect a failed answer too. A header block of 4096 bytes or more is left out rather
    // than cut.
    if (response.wantHeaders && rawHeaders_.size() < 4096) response.headers = rawHeaders_;
    if (response.wantStatus && status_ != 0) response.statusCode = std::to_string(status_);
    if (response.wantContentType) {
        char* type = nullptr;
        if (curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type &&
            std::strlen(type) < 1024)
            response.contentType = type;
    }
    if (loopOutcome_ != SendOutcome::Ok) return loopOutcome_;

    report(NetStatus::ReadFile);
    LogTiming("Read start:", callback_, bodyStarted_ ? &readStart_ : nullptr);
    if (callback_ && *callback_) {
        std::size_t reported = 0;
        // The progress reports are sent now from the recorded times, not during the transfer. With
        // small chunks a body of 25000 bytes gives two reports of 10240 and one of the remaining
        // 4520.
        for (const Read& read : reads_) {
            report(NetStatus::Download, std::to_string(read.bytes));
            LogTiming("", callback_, &read.when);
            reported += read.bytes;
        }
        if (body_.size() > reported) {
            report(NetStatus::Download, std::to_string(body_.size() - reported));
            LogTiming("", callback_);
        }
    }
    response.body = std::move(body_);
    // A moved-from string has no defined content. Emptying it keeps the destructor from telling
    // the observer to restart a body that was handed on.
    body_ = std::string();
    LogTiming("Read end:", callback_);
    // A time of -1 means that the server sent none, and nothing is reported.
    curl_off_t fileTime = -1;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime >= 0) {
        time_t t = static_cast<time_t>(fileTime);
        tm utc{};
        gmtime_r(&t, &utc);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S GMT", &utc);
        report(NetStatus::HttpFileTime, text);
    }
    return SendOutcome::Ok;
}

// With automatic following switched off, libcurl gives the absolute address it would have gone to,
// even when the Location header was relative. The text belongs to the handle and is copied on
// return.
std::string IntConn::redirectTarget() const {
    char* target = nullptr;
    if (!handle_ || curl_easy_getinfo(handle_.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) return {};
    return target;
}

// The origin of the current URL as text, or empty when it does not read. Code that compares stored
// origins treats an empty one as unset.
std::string IntConn::roundOrigin() const {
    std::optional<UrlOrigin> origin = OriginOf(url_);
    return origin ? origin->text() : std::string();
}

// Points into this object and is null in rounds that present no certificate. The pointer must not
// be kept past the next choice.
const ClientCertificate* IntConn::clientCertificate() const {
    return certState_.present ? &certState_.chosen : nullptr;
}

// Called once per header line. A return value other than the size makes libcurl abort the
// transfer. Exceptions are caught because they must not pass through the library's C code.
std::size_t IntConn::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* conn = static_cast<IntConn*>(self);
    std::size_t n = size * count;
    try {
        std::string_view line(data, n);
        if (conn->scheme_ != Scheme::Ftp && line.substr(0, 5) == "HTTP/") {
            // A new answer (after a 100 Continue or an authentication round): start over.
            if (conn->rawHeaders_.empty()) conn->statusEvent(40, "receiving response");
            conn->rawHeaders_.assign(line);
            conn->headersDone_ = false;
            conn->answerBytes_ = 0;
            conn->statusText_.clear();
            // "HTTP/1.1 404 Not Found" gives the code 404 and the text "Not Found". A status line
            // without a reason leaves the text empty, and errorReport then shows the number alone.
            std::size_t space = line.find(' ');
            long code = 0;
            if (space != std::string_view::npos) {
                std::size_t i = space + 1;
                while (i < line.size() && line[i] >= '0' && line[i] <= '9') code = code * 10 + (line[i++] - '0');
                if (i < line.size() && line[i] == ' ') conn->statusText_ = TrimLineEnd(std::string(line.substr(i + 1)));
            }
            conn->status_ = code;
            // Bodies are dropped until the end of the headers confirms a 200, so an error page is
            // not kept.
            conn->storeBody_ = false;
        } else {
            conn->rawHeaders_.append(line);
        }
        if (conn->scheme_ != Scheme::Ftp && (line == "\r\n" || line == "\n") && !conn->headersDone_) {
            conn->headersDone_ = true;
            conn->statusEvent(41, "response received");
            // Only the body of a successful answer is kept.
            conn->storeBody_ = conn->status_ == 200;
            // A claimed length over the limit fails before any of the body is read.
            curl_off_t length = -1;
            // An answer to HEAD states the length of a body that is not sent, so it is exempt from
            // the limit.
            if (conn->status_ >= 200 &&
                curl_easy_getinfo(conn->handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0 && static_cast<std::uint64_t>(length) > conn->maxBody_ &&
                !EqualsIgnoreCase(conn->roundVerb_, "HEAD")) {
                // The flag tells RunRequest why the transfer was aborted; the return code alone
                // would look like a write error.
                conn->tooLarge_ = true;
                return 0;
            }
        }
    } catch (...) {
        return 0;
    }
    return n;
}

std::size_t IntConn::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* conn = static_cast<IntConn*>(self);
    std::size_t n = size * count;
    // Every answer's body counts, kept or not: an endless one must end too.
    if (n > conn->maxBody_ - conn->answerBytes_) {
        // The test subtracts instead of adding, so it cannot overflow: answerBytes_ stays at or
        // below the limit. With a limit of 100 and 90 bytes counted, a block of 11 is refused and
        // one of 10 accepted.
        conn->tooLarge_ = true;
        return 0;
    }
    conn->answerBytes_ += n;
    if (!conn->storeBody_) return n;
    try {
        std::string& body = conn->body_;
        std::size_t chunk = conn->smallChunks_ ? kSmallChunk : kChunk;
        if (!conn->bodyStarted_) {
            conn->bodyStarted_ = true;
            conn->readStart_ = Now();
            curl_off_t length = -1;
            if (curl_easy_getinfo(conn->handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0 && length < kMaxReserve) {
                // Reserving the announced length avoids moving the buffer later. A wrong length
                // does no harm, because the growth step below takes over.
                body.reserve(static_cast<std::size_t>(length));
                platform::PreferLargePages(body.data(), body.capacity());
                conn->prefault_.start(body.data(), body.capacity());
            }
        }
        if (body.capacity() - body.size() < n) {
            conn->prefault_.stop();  // the buffer is about to move
            // The observer holds a pointer into the old buffer, so it has to hear of the move
            // before reserve releases it.
            if (conn->observer_) conn->observer_->moving();
            // Growing by at least a chunk keeps many small blocks from each causing a copy of the
            // whole body.
            body.reserve(body.size() + std::max(n, chunk));
        }
        body.append(data, n);
        if (conn->observer_) conn->observer_->arrived(body.data(), body.size());
        conn->prefault_.arrived(body.size());
        if (conn->callback_) {
            // One block can cross several chunk borders, and each gets its own record. The rest
            // after the last border is reported by ReadResponse.
            while (body.size() >= conn->nextReport_) {
                conn->reads_.push_back({chunk, Now()});
                conn->nextReport_ += chunk;
            }
        }
    } catch (...) {
        return 0;  // out of memory: the transfer fails instead of the process
    }
    return n;
}

int IntConn::OnSocket(void* self, curl_socket_t, curlsocktype) {
    static_cast<IntConn*>(self)->statusEvent(20, "connecting to server");
    return CURL_SOCKOPT_OK;
}

int IntConn::OnCloseSocket(void* self, curl_socket_t socket) {
    static_cast<IntConn*>(self)->statusEvent(51, "connection closed");
    // With this callback set, libcurl leaves closing to it; without the call the descriptor would
    // leak.
    return close(socket);
}

// Runs when the connection stands and the request is about to go out. Any result other than OK
// would cancel the transfer.
int IntConn::OnPrereq(void* self, char*, char*, int, int) {
    static_cast<IntConn*>(self)->statusEvent(30, "sending request");
    return CURL_PREREQFUNC_OK;
}

}  // namespace qse::net
