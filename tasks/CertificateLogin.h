#pragma once
#include <string>

#include "common/NetLogin.h"
#include "common/Network.h"

namespace qse {

// The URL without its last path segment: one trailing "/" dropped, then the
// text cut at the last "/" unless that "/" is the second of the scheme's
// pair (a URL of only scheme and host stays whole).
std::string ParentUrl(const std::string& url);

// The client-certificate login that every send of the program runs with:
// when a server asks for a certificate, the one remembered for the URL's
// parent in the caller's choices is taken, or the user picks one in the
// signer dialog's login mode. The server logins of the send task build on it.
class CertificateLogin : public NetLogin {
public:
    // choices may be null (nothing is then looked up or remembered).
    explicit CertificateLogin(CertChoiceMap* choices) : choices_(choices) {}

    Answer clientCertificateNeeded(NetRound& round, ClientCertificate& certificate) override;
    void succeeded(NetRound& round) override;

protected:
    CertChoiceMap* choices() const { return choices_; }

private:
    CertChoiceMap* choices_;
};

}  // namespace qse
