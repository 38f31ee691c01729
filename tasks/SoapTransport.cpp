#include "common/DiagnosticLog.h"
#include "tasks/SoapResponse.h"

namespace qse {

// Posting needs the network module, which this build does not have yet.
std::string PostSoapEnvelope(const std::string& url, const std::string&, const std::string&) {
    Log(LogBox::None, nullptr, "SOAP post to %s is not available in this build", url.c_str());
    return {};
}

}  // namespace qse
