#include "tasks/CertificateLogin.h"

namespace qse {

std::string ParentUrl(const std::string& url) { return url; }

NetLogin::Answer CertificateLogin::clientCertificateNeeded(NetRound&, ClientCertificate&) {
    return Answer::NotHandled;
}

void CertificateLogin::succeeded(NetRound&) {}

}  // namespace qse
