/*
 * Turns status codes and points in time into lines of text for the diagnostic log. A report goes
 * from its code through the name table into one line, which is then logged. A timing is formatted
 * first and takes the same way under the debug code, unless the caller gives a callback, which
 * then gets the text in place of the log.
 */
#include "common/NetStatus.h"

#include <cstdio>

#include "common/DiagnosticLog.h"

namespace qse {
namespace {

// The names are log text, so their spelling is part of the output. A code without a case gives an
// empty name, never null, because the caller appends the result to a string: code 5 reads
// "IntConn:: (5)".
const char* StatusName(int code) {
    switch (code) {
        case NetStatus::File: return "MyNet_FILE";
        case NetStatus::FileOpenFailed: return "MyNet_FILE_OpenFailed";
        case NetStatus::FileOpened: return "MyNet_FILE_Opened";
        case NetStatus::ConnectFtp: return "MyNet_InternetConnectFTP";
        case NetStatus::FileOpenFtp: return "MyNet_FileOpenFTP";
        case NetStatus::SendFtp: return "MyNet_SendFTP";
        case NetStatus::Upload: return "MyNet_Upload";
        case NetStatus::CrackUrl: return "MyNet_CrackURL";
        case NetStatus::InternetOpen: return "MyNet_InternetOpen";
        case NetStatus::InternetOpenFailed: return "MyNet_InternetOpenFailed";
        case NetStatus::ConnectHttp: return "MyNet_InternetConnectHTTP";
        case NetStatus::ConnectHttps: return "MyNet_InternetConnectHTTPS";
        case NetStatus::PostData: return "MyNet_POSTDataHTTP_S";
        case NetStatus::Uploaded: return "MyNet_Uploaded";
        case NetStatus::PostOpenRequestHttp: return "MyNet_POSTOpenRequestHTTP";
        case NetStatus::PostOpenRequestHttps: return "MyNet_POSTOpenRequestHTTPS";
        case NetStatus::GetOpenRequestHttp: return "MyNet_GETOpenRequestHTTP";
        case NetStatus::GetOpenRequestHttps: return "MyNet_GETOpenRequestHTTPS";
        case NetStatus::ReadFile: return "MyNet_InternetReadFile";
        case NetStatus::Download: return "MyNet_Download";
        case NetStatus::AddHeader: return "MyNet_AddHeader";
        case NetStatus::ConnectingFailed: return "MyNet_ConnectigFailed";
        case NetStatus::SendingFailed: return "MyNet_SendingFailed";
        case NetStatus::SendOk: return "MyNet_Send_OK";
        case NetStatus::SendError: return "MyNet_Send_ERROR";
        case NetStatus::DownloadingFailed: return "MyNet_DownloadingFailed";
        case NetStatus::DownloadOk: return "MyNet_Download_OK";
        case NetStatus::DownloadError: return "MyNet_Download_ERROR";
        case NetStatus::Error: return "MyNet_Error";
        case NetStatus::HttpError: return "MyNet_HTTPError";
        case NetStatus::WininetError: return "MyNet_WININETError";
        case NetStatus::GetClientCert: return "MyNet_GetClientCert";
        case NetStatus::AddCookie: return "MyNet_AddCookie";
        case NetStatus::GetIsdsAuth: return "MyNet_GetISDSAuth";
        case NetStatus::HttpFileTime: return "MyNet_HttpFileTime";
        case NetStatus::DebugInfo: return "MyNet_DebugInfo";
        default: return "";
    }
}

}  // namespace

std::string StatusLine(int code, const std::string& text) {
    std::string line = std::string("IntConn::") + StatusName(code) + " (" + std::to_string(code) + ")";
    if (!text.empty()) line += " " + text;
    return line;
}

void ReportStatus(int code, const std::string& text) {
    // The line goes in as an argument, not as the format, so a percent sign in a URL such as "%20"
    // is logged as it stands.
    Log(LogBox::None, nullptr, "%s", StatusLine(code, text).c_str());
}

std::string TimingText(const std::string& label, const timespec& when) {
    // localtime_r fills a local struct, so threads that report at the same time share no buffer.
    tm local{};
    localtime_r(&when.tv_sec, &local);
    char buffer[128];
    // tm counts years from 1900 and months from 0, hence the additions. Nanoseconds are cut to
    // milliseconds, not rounded: 5999999 gives "005". The text holds at most 127 characters, so a
    // very long label pushes the time off the end.
    std::snprintf(buffer, sizeof buffer, "%s %i-%i-%i Time %i:%02i:%02i.%03i", label.c_str(), local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(when.tv_nsec / 1000000));
    return buffer;
}

void LogTiming(const std::string& label, const NetCallback* callback, const timespec* when) {
    timespec now{};
    if (when) {
        now = *when;
    } else {
        clock_gettime(CLOCK_REALTIME, &now);
    }
    // Kept in a variable because the callback takes its text by non-const reference; whatever it
    // writes there is dropped.
    std::string text = TimingText(label, now);
    // Both a null pointer and an empty function count as no callback; calling an empty one would
    // throw.
    if (callback && *callback) {
        (*callback)(NetStatus::DebugInfo, text);
    } else {
        ReportStatus(NetStatus::DebugInfo, text);
    }
}

}  // namespace qse
