#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/NetLogin.h"
#include "common/Network.h"
#include "net/CurlPtr.h"
#include "net/MemoryPrefault.h"
#include "net/TlsTrust.h"
#include "platform/RegularFile.h"

namespace qse::net {

// One HTTP(S), FTP or local-file transfer: a libcurl easy handle driven on
// the calling thread through a loop of rounds (redirects, certificate
// questions, logins), at most 20 of them.
class IntConn : private NetRound {
public:
    IntConn();
    virtual ~IntConn();
    IntConn(const IntConn&) = delete;
    IntConn& operator=(const IntConn&) = delete;

    void setLogin(NetLogin* login);
    // Where this request and its hops may go (default: anywhere).
    void setPolicy(const NetPolicy& policy) { policy_ = policy; }
    bool Connect(const std::string& url, const std::string& user, std::string_view password, unsigned options,
                 const NetCallback* callback);
    SendOutcome OpenAndSend(std::string_view body, const std::string& extraHeaders);
    SendOutcome ReadResponse(NetResponse& response);
    void setOutcome(SendOutcome outcome) { outcome_ = outcome; }

    static constexpr int kMaxRounds = 20;

    // The origin of a URL as Connect reads it.
    static std::optional<UrlOrigin> OriginOf(const std::string& url);
    // The origin of an absolute URL in the scheme it names, whatever that is
    // (for the target of a hop); none when it does not read.
    static std::optional<UrlOrigin> TargetOrigin(const std::string& url);

    // The verb that connection options name (common/Network.h).
    static std::string VerbOf(unsigned options);

    // The report of a hop the policy refused, with its log line.
    void refuseHop(const char* what, const std::optional<UrlOrigin>& to, const std::string& why);

private:
    enum class Scheme { None, Http, Https, Ftp };
    struct Read {
        std::size_t bytes;
        timespec when;
    };

    SendOutcome RunRequest(std::string_view body);
    bool setUrl(const std::string& url);
    void prepareRound(std::string_view body, bool isGet);
    SendOutcome errorReport(long status, long error);
    SendOutcome readLocalFile(NetResponse& response);
    void report(int code, const std::string& text = {});
    void statusEvent(int status, const char* name, long error = -1);
    void setHeaderLine(const std::string& line, bool onlyIfNew, const std::string& origin);
    // Puts the credentials (and their headers) on this round when it goes to
    // the origin they belong to, and takes them off otherwise.
    void applyCredentials();

    // Handle callbacks.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static int OnSocket(void* self, curl_socket_t, curlsocktype);
    static int OnCloseSocket(void* self, curl_socket_t socket);
    static int OnPrereq(void* self, char*, char*, int, int);

    // NetRound
    const std::string& url() const override { return url_; }
    long status() const override { return status_; }
    std::optional<std::string> responseHeader(std::string_view name) const override;
    bool addHeader(const std::string& line, bool onlyIfNew) override;
    void setCredentials(const std::string& user, std::string_view password) override;
    bool hasCookie(std::string_view name) const override;
    bool setCookie(const std::string& name, const std::string& value) override;
    const ClientCertificate* clientCertificate() const override;
    std::string redirectTarget() const override;

    // "scheme://host:port" of the current round's URL; empty when it does not parse.
    std::string roundOrigin() const;

    const NetCallback* callback_ = nullptr;
    NetLogin* login_ = nullptr;
    NetPolicy policy_;
    SendOutcome outcome_ = SendOutcome::Ok;

    // Options.
    bool http10_ = false;
    bool credentialHeaders_ = true;
    bool smallChunks_ = false;
    bool passiveFtp_ = false;
    int proxyType_ = 0;
    std::string verb_ = "POST";
    std::string user_;
    Secret password_;
    // The origin of the URL that the caller named: its own headers and
    // credentials belong to it.
    std::string firstOrigin_;
    // The credentials that answer a challenge, and the origin they belong to.
    std::string authUser_;
    Secret authPassword_;
    std::string authOrigin_;

    // The URL of the current round.
    std::string url_;
    std::string host_;
    Scheme scheme_ = Scheme::None;

    // Local-file mode.
    platform::RegularFile file_;
    // The largest body of any answer, or of the local file.
    std::uint64_t maxBody_ = 0;

    CurlEasyPtr handle_;
    bool requestOpen_ = false;
    bool postRequest_ = false;  // the request carries a body: its redirects stay on its origin
    SendOutcome loopOutcome_ = SendOutcome::Failed;
    std::string roundVerb_;
    // Request header lines, each with the origin it belongs to: it goes only there.
    struct HeaderLine {
        std::string text;
        std::string origin;
    };
    std::vector<HeaderLine> headerLines_;
    CurlSlistPtr headerList_;
    ClientCertState certState_;
    std::string acceptedOrigin_;  // certificate problem overridden by the user, this request only
    char errorText_[CURL_ERROR_SIZE] = {};

    // The answer of the current round.
    long status_ = 0;
    std::string statusText_;
    std::string rawHeaders_;
    bool headersDone_ = false;
    bool storeBody_ = false;
    std::uint64_t answerBytes_ = 0;  // body bytes of the current answer, kept or not
    bool tooLarge_ = false;
    std::string body_;
    NetBodyObserver* observer_ = nullptr;  // the response's, for its rounds
    MemoryPrefault prefault_;
    std::vector<Read> reads_;
    std::size_t nextReport_ = 0;
    timespec readStart_{};
    bool bodyStarted_ = false;
};

}  // namespace qse::net
