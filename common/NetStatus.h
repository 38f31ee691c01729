#pragma once
#include <ctime>
#include <string>

#include "common/Network.h"

namespace qse {

// The codes of the HTTP client's status reports (what a NetCallback gets).
// AddCookie and GetIsdsAuth ask the callback for data; the rest only report.
namespace NetStatus {
enum Code : int {
    File = 1,
    FileOpenFailed = 2,
    FileOpened = 3,
    ConnectFtp = 4,
    FileOpenFtp = 6,
    SendFtp = 7,
    Upload = 8,
    CrackUrl = 9,
    InternetOpen = 10,
    InternetOpenFailed = 11,
    ConnectHttp = 12,
    ConnectHttps = 13,
    PostData = 14,
    Uploaded = 15,
    PostOpenRequestHttp = 16,
    PostOpenRequestHttps = 17,
    GetOpenRequestHttp = 18,
    GetOpenRequestHttps = 19,
    ReadFile = 20,
    Download = 21,
    AddHeader = 22,
    ConnectingFailed = 23,
    SendingFailed = 24,
    SendOk = 26,
    SendError = 27,
    DownloadingFailed = 28,
    DownloadOk = 29,
    DownloadError = 30,
    Error = 50,
    HttpError = 51,
    WininetError = 52,
    GetClientCert = 60,
    AddCookie = 61,
    GetIsdsAuth = 62,
    HttpFileTime = 65,
    DebugInfo = 100,
};
}  // namespace NetStatus

// One status report of the HTTP client as a diagnostic-log line:
// "IntConn::<name> (<code>)" and, when there is a text, a blank and the text.
void ReportStatus(int code, const std::string& text);
std::string StatusLine(int code, const std::string& text);

// Reports a point in time under code 100:
// "<label> <y>-<m>-<d> Time <h>:<mm>:<ss>.<ms>" in local time.
std::string TimingText(const std::string& label, const timespec& when);
void LogTiming(const std::string& label, const NetCallback* callback, const timespec* when = nullptr);

// The callback of the send path: answers the login-type request (62) with the
// current login type and logs everything else.
NetCallback StandardNetCallback();
// The login type the send task announces ("unknown" outside it).
void SetCurrentLoginType(const std::string& type);

}  // namespace qse
