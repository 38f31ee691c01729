#pragma once
#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qse {

struct ClientCertificate;

// The request of the current round of a send, as a login step sees it.
class NetRound {
public:
    virtual ~NetRound() = default;
    virtual const std::string& url() const = 0;
    // The answer's status (0 before an answer came).
    virtual long status() const = 0;
    // The first value of a response header, when the answer has it.
    virtual std::optional<std::string> responseHeader(std::string_view name) const = 0;
    // Adds a request header line ("Name: value") for this and later rounds;
    // with onlyIfNew it is not added when the request has that header already.
    virtual bool addHeader(const std::string& line, bool onlyIfNew) = 0;
    // User name and password that answer the server's Basic or Digest challenge.
    virtual void setCredentials(const std::string& user, std::string_view password) = 0;
    virtual bool hasCookie(std::string_view name) const = 0;
    virtual bool setCookie(const std::string& name, const std::string& value) = 0;
    // The client certificate that this round's server was given in this
    // request (chosen when that server asked for one), or null.
    virtual const ClientCertificate* clientCertificate() const { return nullptr; }
    // The absolute URL that a redirect answer's Location names, resolved
    // against this round's URL; empty without one.
    virtual std::string redirectTarget() const { return {}; }
};

// A client certificate with its private key, for the TLS handshake.
struct ClientCertificate {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
    std::string id;  // the certificate identifier
};

// The login steps of a send. Each step has a fixed place in the request loop;
// the defaults leave a challenge to end the request as an error.
class NetLogin {
public:
    virtual ~NetLogin() = default;

    enum class Answer { Retry, Cancelled, NotHandled };
    // How a send goes on after a pass with manual redirects ended Ok.
    enum class PassEnd { Finished, Failed, NextPass };

    // Whether the send is a form of the data-box services (reported when
    // each pass connects).
    virtual bool dataBoxForm() const { return false; }

    // Before each round is sent.
    virtual void beforeRound(NetRound&) {}
    // Whether 3xx answers are handed to redirectReceived instead of followed.
    virtual bool manualRedirects() const { return false; }
    // A 302 with manual redirects: true takes it as success (the Location kept).
    virtual bool redirectReceived(NetRound&) { return false; }
    // The request succeeded.
    virtual void succeeded(NetRound&) {}
    // The server asked for a client certificate: Retry with certificate set.
    virtual Answer clientCertificateNeeded(NetRound&, ClientCertificate& /*certificate*/) { return Answer::NotHandled; }
    // A 401 answer.
    virtual Answer unauthorized(NetRound&) { return Answer::NotHandled; }
    // After a pass with manual redirects that ended Ok: NextPass sets url to
    // the address of the next pass, which runs on a fresh connection.
    virtual PassEnd passEnded(std::string& /*url*/) { return PassEnd::Finished; }
};

}  // namespace qse
