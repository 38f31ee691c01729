#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qse::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed or not started
    int signal = 0;     // the signal that ended it, if one did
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

// The same with the reading end of its standard output closed before any
// input is written, as when the browser has gone away (out stays empty).
ProcessResult RunProcessWithoutReader(const std::vector<std::string>& argv, const std::string& input = {},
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

// A reply frame as a browser reads it: every value fully unescaped.
struct StrictFrame {
    std::size_t jsonSize = 0;  // bytes of JSON text
    std::string sender, taskid, response, result, tabid;
};

// Splits standard output into frames and parses each JSON text with a real
// JSON parser, from strict UTF-8 (python3). error receives why it stopped
// early (trailing bytes, invalid JSON or UTF-8, other keys), else is empty.
std::vector<StrictFrame> ParseRepliesStrictly(const std::string& out, std::string* error);

// Runs body in a forked child of the test process, for code that keeps
// process-wide state (the logger, the dialogs, a loaded token module); the
// child ends with 0, or 3 when body throws, and the test expects 0.
void RunInChild(const std::function<void()>& body);

// Flattens a JSON array of objects of strings into "index.Member.Sub" ->
// value with a real JSON parser, which also proves the text valid.
std::map<std::string, std::string> ParseJsonList(const std::string& json);

// The host executables of this build.
std::string HostExe();
std::string TestHostExe();
// A copy of the real executable in bin/ of a folder of the test's own, so
// that the modules it finds are the ones the test puts into lib/ beside it.
// Empty when it cannot be made.
std::string PrivateHostCopy(const std::string& root);

// A request frame as a browser extension sends it.
std::string RequestFrame(const std::string& request, const std::string& tabId = "7");

}  // namespace qse::test
