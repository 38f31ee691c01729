// The login type a send announces, read by the standard status callback:
// kept once, in the program; the network module gets the callback through
// the host services.
#include <mutex>

#include "common/NetStatus.h"
#include "common/Redaction.h"

namespace qse {

namespace {

std::mutex gLoginTypeLock;
std::string gLoginType = "unknown";

}  // namespace

NetCallback StandardNetCallback() {
    return [](int code, std::string& text) {
        if (code == NetStatus::GetIsdsAuth) {
            std::lock_guard lock(gLoginTypeLock);
            text = gLoginType.substr(0, 99);
            return;
        }
        // The offered URL may carry access cookies.
        ReportStatus(code, code == NetStatus::AddCookie ? RedactUrl(text) : text);
    };
}

void SetCurrentLoginType(const std::string& type) {
    std::lock_guard lock(gLoginTypeLock);
    gLoginType = type;
}

}  // namespace qse
