#include "common/Network.h"
#include "tasks/CertificateLogin.h"
#include "tasks/SoapResponse.h"

namespace qse {

std::string PostSoapEnvelope(const std::string& url, const std::string& headers, const std::string& body,
                             const NetPolicy& policy) {
    NetSendRequest request;
    request.url = url;
    request.body = body;
    request.extraHeaders = headers;
    request.options = kOptionsPost;
    request.policy = policy;
    // A form server may ask for a client certificate; the post keeps no choices.
    CertificateLogin login(nullptr);
    request.login = &login;
    NetResponse response;
    response.wantHeaders = response.wantStatus = response.wantContentType = true;
    // The outcome is not judged here: a failed post gives no body, which reads as no task.
    NetSend(request, response);
    return std::move(response.body);
}

}  // namespace qse
