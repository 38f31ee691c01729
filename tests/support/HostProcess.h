#pragma once
#include <string>
#include <vector>

namespace qse::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed or not started
    bool timedOut = false;
    std::string out;
    std::string err;
    long peakRssKb = 0;  // the program's peak resident memory (RunProcessMeasured only)
};

// Starts a program with an argument vector (no shell), writes input to its
// standard input, closes it, and collects both outputs. The environment is
// the test's own plus the given NAME=VALUE entries.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         const std::vector<std::string>& extraEnv = {}, int timeoutMs = 60000);

// As RunProcess, and measures the program's peak resident memory.
ProcessResult RunProcessMeasured(const std::vector<std::string>& argv, const std::string& input = {},
                                 const std::vector<std::string>& extraEnv = {}, int timeoutMs = 60000);

// One native-messaging frame.
std::string Frame(const std::string& json);

struct ReplyFrame {
    std::string json;
    std::string taskid, response, result, tabid;  // result unescaped
};

// Splits standard output into reply frames; trailing bytes that do not form
// a frame make ok false.
std::vector<ReplyFrame> ParseReplies(const std::string& out, bool* ok = nullptr);
// The text of a JSON string value (escapes undone).
std::string JsonUnescape(const std::string& raw);

// The host executables of this build.
std::string HostExe();
std::string TestHostExe();

// A request frame as a browser extension sends it.
std::string RequestFrame(const std::string& request, const std::string& tabId = "7");

}  // namespace qse::test
