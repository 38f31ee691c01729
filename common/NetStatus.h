#pragma once
#include <ctime>
#include <string>

#include "common/Network.h"

namespace qse {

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
