#pragma once
#include <memory>
#include <string>

#include "common/NetLogin.h"
#include "common/Network.h"

namespace qse {

class CertStore;

// The URL without its last path segment: one trailing "/" dropped, then the
// text cut at the last "/" unless that "/" is the second of the scheme's
// pair (a URL of only scheme and host stays whole).
std::string ParentUrl(const std::string& url);

// The client-certificate login that every send of the program runs with:
// when a server asks for a certificate, the one remembered for the URL's
// parent in the caller's choices is taken, or the user picks one in the
// signer dialog's login mode. The server logins of the send task build on it.
//
// The transfer presents the certificate only to the server that asked for it
// in the request in progress; a redirect to another server asks again.
class CertificateLogin : public NetLogin {
public:
    // choices may be null (nothing is then looked up or remembered).
    explicit CertificateLogin(CertChoiceMap* choices);
    ~CertificateLogin() override;
    CertificateLogin(const CertificateLogin&) = delete;
    CertificateLogin& operator=(const CertificateLogin&) = delete;

    // Retry with the certificate and its key; Cancelled when the user
    // cancelled the choice; NotHandled when there is none to present (the
    // dialog could not be shown, the certificate or its key did not open).
    Answer clientCertificateNeeded(NetRound& round, ClientCertificate& certificate) override;
    // Remembers the certificate that this round's server accepted under the
    // parent of the round's URL.
    void succeeded(NetRound& round) override;

private:
    CertChoiceMap* choices_;
    // Opened on the first request for a certificate and kept while the
    // login lives, so that the token modules of its keys stay loaded.
    std::unique_ptr<CertStore> store_;
};

}  // namespace qse
