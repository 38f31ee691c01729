// The real executable fed real frames, as a browser extension does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "common/BuildInfo.h"
#include "common/TextUtil.h"
#include "host/NativeMessaging.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

std::string AppVersion() {
    std::string v = QSE_PRODUCT_VERSION;
    return v.substr(0, v.rfind('.'));
}

struct ChannelCase {
    const char* name;
    std::string input;
    std::vector<std::pair<std::string, std::string>> replies;  // response, result
    std::string tabId;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelTest, AnswersAsTheBrowserExpects) {
    TestEnv env;
    const ChannelCase& c = GetParam();
    ProcessResult r = RunProcess({HostExe(), "chrome-extension://abc/"}, c.input);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    bool ok = false;
    auto frames = ParseReplies(r.out, &ok);
    EXPECT_TRUE(ok) << "stdout is not a sequence of frames";
    ASSERT_EQ(frames.size(), c.replies.size()) << r.out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].response, c.replies[i].first);
        EXPECT_EQ(frames[i].result, c.replies[i].second);
        EXPECT_EQ(frames[i].tabid, c.tabId);
        EXPECT_EQ(frames[i].taskid, "");
        EXPECT_EQ(frames[i].json.substr(0, 47), "{\"sender\":\"chrome_native_extension\", \"taskid\":\"");
    }
}

std::string Raw(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

INSTANTIATE_TEST_SUITE_P(
    ControlRequests, ChannelTest,
    ::testing::Values(
        ChannelCase{"stop", Frame(R"({"request":"stop","tabid":"12"})"), {{"stop", "exiting..."}}, "12"},
        ChannelCase{
            "appversion", Frame(R"({"request":"app-version","tabid":"3"})"), {{"app-version", AppVersion()}}, "3"},
        ChannelCase{"unknown", Frame(R"({"request":"hello","tabid":"1"})"), {{"error", "unknown request"}}, "1"},
        ChannelCase{"norequest", Frame(R"({"tabid":"1"})"), {{"error", "wrong message format"}}, "1"},
        ChannelCase{"emptyrequest", Frame(R"({"request":"","tabid":"1"})"), {{"error", "wrong message format"}}, "1"},
        ChannelCase{"unterminated", Frame(R"({"tabid":"1","request":"stop)"), {{"error", "wrong message format"}}, "1"},
        ChannelCase{"spaceaftercolon",
                    Frame(R"({"request": "app-version","tabid":"4"})"),
                    {{"error", "wrong message format"}},
                    "4"},
        ChannelCase{"zerolength", Raw({0, 0, 0, 0}), {{"error", "wrong message format"}}, ""},
        ChannelCase{"garbage", Frame("\x01\x02garbage{"), {{"error", "wrong message format"}}, ""},
        ChannelCase{
            "escapedquotetab", Frame(R"({"request":"stop","tabid":"a\"b"})"), {{"stop", "exiting..."}}, "a\\\"b"},
        ChannelCase{"emptytab", Frame(R"({"request":"stop","tabid":""})"), {{"stop", "exiting..."}}, ""},
        ChannelCase{"lengthwithoutbody", Raw({10, 0, 0, 0}), {}, ""},
        ChannelCase{"truncatedbody", Raw({50, 0, 0, 0}) + R"({"request":"stop")", {}, ""},
        ChannelCase{"hugelength", Raw({0xFF, 0xFF, 0xFF, 0xFF}) + "{}", {}, ""},
        ChannelCase{"shortlength", Raw({1, 0}), {}, ""}, ChannelCase{"closedinput", std::string(), {}, ""}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(Channel, LogfileReportsThePathAndWhetherItExists) {
    TestEnv env;
    auto frames = ParseReplies(RunProcess({HostExe()}, Frame(R"({"request":"logfile"})")).out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].response, "logfile");
    EXPECT_EQ(frames[0].result, "Log File: " + env.logPath() + ", not exists");

    env.enableLog();
    frames = ParseReplies(RunProcess({HostExe()}, Frame(R"({"request":"logfile"})")).out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].result, "Log File: " + env.logPath() + ", exists");
    std::string log = env.readLog();
    EXPECT_NE(log.find("========== Quiravel Signing Extension (64b) " QSE_PRODUCT_VERSION " =========="),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Initialization (ms): "), std::string::npos);
}

// The XML library (and ICU with it) comes with the XML module, which only a
// request that carries a document loads.
// The control requests are the executable's own: they load neither the tasks
// module (with the cryptography library) nor the XML module (with libxml2 and
// ICU); a task request loads all of them.
TEST(Channel, OnlyTaskRequestsLoadTheTaskCodeCryptographyAndXml) {
    TestEnv env;
    env.enableLog();
    struct Case {
        const char* name;
        std::string frame;
        bool loads;
    };
    const Case cases[] = {
        {"app-version", Frame(R"({"request":"app-version","tabid":"1"})"), false},
        {"logfile", Frame(R"({"request":"logfile","tabid":"1"})"), false},
        {"stop", Frame(R"({"request":"stop","tabid":"1"})"), false},
        {"task", RequestFrame("<request>", "1"), true},  // not well-formed: an error reply
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"}, c.frame, {"LD_DEBUG=files"});
        EXPECT_EQ(ParseReplies(r.out).size(), 1u);
        for (const char* library : {"qse-tasks.so", "libcrypto", "qse-xml.so", "libxml2", "libicu"})
            EXPECT_EQ(r.err.find(library) != std::string::npos, c.loads) << library;
    }
}

// The executable alone, without any module beside it: the control requests
// are answered as always, a task request gets an error reply and the log
// says what is missing.
TEST(Channel, ControlRequestsNeedNoModule) {
    TestEnv env;
    env.enableLog();
    const std::string exe = PrivateHostCopy(env.root());
    ASSERT_FALSE(exe.empty());
    struct Case {
        const char* name;
        std::string frame;
        std::string response;
        std::string result;
    };
    const Case cases[] = {
        {"app-version", Frame(R"({"request":"app-version","tabid":"1"})"), "app-version", AppVersion()},
        {"stop", Frame(R"({"request":"stop","tabid":"1"})"), "stop", "exiting..."},
        {"task", RequestFrame("<request/>", "1"), "error", "the tasks module cannot be loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(env.logPath(), "");
        ProcessResult r = RunProcess({exe, "chrome-extension://id/"}, c.frame);
        EXPECT_EQ(r.exitCode, 0);
        auto frames = ParseReplies(r.out);
        ASSERT_EQ(frames.size(), 1u) << r.out;
        EXPECT_EQ(frames[0].response, c.response);
        EXPECT_EQ(frames[0].result, c.result);
        EXPECT_EQ(env.readLog().find("Tasks module not available: ") != std::string::npos, c.response == "error")
            << env.readLog();
    }
}

TEST(Channel, TruncatedInputIsLoggedAndGetsNoReply) {
    TestEnv env;
    env.enableLog();
    ProcessResult r = RunProcess({HostExe()}, std::string("\xff\xff\xff\x7f", 4));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(env.readLog().find("refused (limit 67108864)"), std::string::npos);
}

// A message of megabytes is read with work beside it (its pages faulted in
// ahead, the task code loaded ahead); one that ends early, or that is no
// task after all, still ends the run in order, with or without modules.
TEST(Channel, LargeMessagesThatEndEarlyOrAreNoTaskEndInOrder) {
    TestEnv env;
    env.enableLog();
    const std::string alone = PrivateHostCopy(env.root());
    ASSERT_FALSE(alone.empty());
    const std::string value(12u << 20, 'x');
    const std::string unrecognised = Frame(R"({"request":")" + value + R"(","tabid":"4"})");
    std::string cut = Frame(R"({"request":"<task>)" + value + "\"}");
    cut.resize(cut.size() / 2);
    for (const std::string& exe : {HostExe(), alone}) {
        SCOPED_TRACE(exe);
        ProcessResult r = RunProcess({exe, "chrome-extension://id/"}, unrecognised);
        EXPECT_EQ(r.exitCode, 0);
        auto frames = ParseReplies(r.out);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].result, "unknown request");
        EXPECT_EQ(frames[0].tabid, "4");

        WriteFile(env.logPath(), "");
        r = RunProcess({exe, "chrome-extension://id/"}, cut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(env.readLog().find("Native messaging: input ended after " + std::to_string(cut.size() - 4) + " of " +
                                     std::to_string(value.size() + 20) + " message bytes"),
                  std::string::npos)
            << env.readLog();
    }
}

TEST(Channel, TaskPrefixIsATaskRequest) {
    std::string value;
    EXPECT_EQ(ClassifyMessage(R"({"request":"<tasks>"})", value), MessageKind::Task);
    EXPECT_EQ(ClassifyMessage(R"({"request":"<request/>"})", value), MessageKind::Task);
    EXPECT_EQ(ClassifyMessage(R"({"request":"<req"})", value), MessageKind::Unrecognised);
    EXPECT_EQ(ClassifyMessage(R"({"request":"<task a=\"1\"/>"})", value), MessageKind::Task);
    EXPECT_EQ(value, "<task a=\"1\"/>");
}

// The message turned into its request value in its own buffer gives what the
// copying classification gives, and the tab id that a search of the whole
// message finds.
TEST(Channel, InPlaceClassificationAgreesWithTheCopyingOne) {
    std::vector<std::string> cases;
    for (const char* message :
         {R"({"request":"<task a=\"1\" b=\"2\"/>","tabid":"1"})", R"({"tabid":"x","request":"\"<task/>\""})",
          R"({"request":"a\\\"b\\"})", R"({"request":"app-version"})", R"({"request":"stop"})", R"({"request":""})",
          R"({"request":"<task)", R"({"request": "stop"})", R"(x"request":"\"\"\"")", "",
          // Where a tab id can lie: before or after the value, next to it,
          // inside a value that ends early or never, or nowhere.
          R"({"tabid":"7","request":"<task/>","tabid":"8"})", R"({"request":"<task/>\"tabid":"9"})",
          R"({"request":"tabid":"3"})", R"({"tabid":"request":"<task/>"})", R"({"tabid":"a\"request":"b"})",
          R"({"request":"\"tabid\":\"4\"","tabid":"5"})", R"({"request":"<task \"tabid\":\"6)", R"({"tabid":"1"})",
          R"({"request":"<task/>","tabid":"unended)"}) {
        cases.push_back(message);
    }
    // Backslash runs before a mark longer than the key, after a moved run.
    for (std::size_t run : {1u, 2u, 15u, 16u, 40u, 41u})
        for (const std::string& head : {std::string("x\\\""), std::string("\\\"\\\"")})
            cases.push_back("\"request\":\"" + head + std::string(run, '\\') + "\"<task/>\\\"\"");
    for (const std::string& message : cases) {
        SCOPED_TRACE(message);
        std::string copied, inPlace = message, tabId = "stale";
        MessageKind kind = ClassifyMessage(message, copied);
        EXPECT_EQ(ClassifyMessageInPlace(inPlace, &tabId), kind);
        EXPECT_EQ(inPlace, copied);
        EXPECT_EQ(tabId, JsonStringValue(message, "\"tabid\":\""));
        // The same value where it was left, at the end of where it lay.
        std::string kept = message;
        std::size_t offset = 99;
        EXPECT_EQ(ClassifyMessageInPlace(kept, nullptr, &offset), kind);
        EXPECT_EQ(kept.substr(offset), copied);
    }
}

// A quotation mark after an even run of backslashes ends the value; after an odd run it is escaped.
TEST(Channel, BackslashRunsBeforeQuotationMarks) {
    const std::string key = "\"k\":\"";
    EXPECT_EQ(JsonStringValue(R"({"k":"a\\"})", key), "a\\\\");
    EXPECT_EQ(JsonStringValue(R"({"k":"a\\\"b"})", key), "a\\\\\\\"b");
    EXPECT_EQ(JsonStringValue(R"({"k":"x\\\\"})", key), "x\\\\\\\\");
    EXPECT_EQ(JsonStringValue(R"({"k":"\"})", key), "");
}

TEST(Channel, EscapeRemovesLineBreaksAndKeepsJsonValid) {
    EXPECT_EQ(JsonEscape("a\"b\\c\r\n\td\b\fe"), "a\\\"b\\\\cde");
    EXPECT_EQ(JsonEscape(std::string("x\x01y\x1fz", 5)), "x\\u0001y\\u001fz");
    EXPECT_EQ(JsonEscape("Příliš"), "Příliš");
}

// The escaping looks at several bytes at a time: a byte that needs it is
// caught wherever it falls in a longer text, and its neighbours in value
// (the blank, "!", "#", "[", "]", 0x7f) pass as they are. A byte from 0x80
// on is no UTF-8 by itself and becomes U+FFFD.
TEST(Channel, EscapeFindsEachByteAtEveryPosition) {
    struct Case {
        char byte;
        std::string escaped;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {'"', "\\\""},       {'\\', "\\\\"}, {'\n', ""},     {'\t', ""},     {'\0', "\\u0000"}, {'\x01', "\\u0001"},
        {'\x1f', "\\u001f"}, {' ', " "},     {'!', "!"},     {'#', "#"},     {'[', "["},        {']', "]"},
        {'\x7f', "\x7f"},    {'\x80', fffd}, {'\xe8', fffd}, {'\xff', fffd},
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text(24, 'A');
            text[at] = c.byte;
            EXPECT_EQ(JsonEscape(text), std::string(at, 'A') + c.escaped + std::string(23 - at, 'A'))
                << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte)) << " at " << at;
        }
    }
}

// Characters beyond ASCII pass whole and ill-formed sequences become one
// U+FFFD each, wherever they fall against the blocks the escaping looks at,
// and at the very end of the text.
TEST(Channel, EscapeKeepsCharactersAndReplacesIllFormedSequences) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes, escaped;
    };
    const Case cases[] = {
        {"ř", "ř"},
        {"€", "€"},
        {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},  // U+1D11E, four bytes
        {"\xE8", fffd},
        {"\xC0\xAF", fffd + fffd},             // overlong "/"
        {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
        {"\xF0\x9D\x84", fffd},                // a character without its last byte
        {"\xE2\x82\"", fffd + "\\\""},         // cut short by a quotation mark
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at <= 24; ++at) {
            std::string text = std::string(at, 'A') + c.bytes + std::string(24 - at, 'A');
            EXPECT_EQ(JsonEscape(text), std::string(at, 'A') + c.escaped + std::string(24 - at, 'A')) << at;
            EXPECT_EQ(JsonEscape(std::string(at, 'A') + c.bytes), std::string(at, 'A') + c.escaped) << at;
        }
    }
}

// Texts of every mix, against the escaping done the plain way: repaired,
// then byte by byte.
TEST(Channel, EscapeAgreesWithTheRepairAndTheByteRules) {
    auto plain = [](const std::string& text) {
        std::string out;
        for (char ch : RepairUtf8(text)) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            } else if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += ch;
            }
        }
        return out;
    };
    const std::vector<std::string> pieces = {"A",    "Base64+/", " ",    "\"",   "\\",          "\n",   "\x01",
                                             "ř",    "€",        "𝄞",    "\x80", "\xE8",        "\xF0", "\xED\xA0",
                                             "\xC3", "\xE2\x82", "\x7f", "é ",   "plain text, "};
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t count = random() % 40;
        for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(JsonEscape(text), plain(text)) << HexText(text);
    }
}

// What the real WriteReply puts on standard output, read back through a pipe.
std::string CapturedReply(const std::string& taskId, const std::string& payload, const std::string& tabId) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    int saved = dup(1);
    dup2(pipeFds[1], 1);
    close(pipeFds[1]);
    std::string collected;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) collected.append(buffer, static_cast<std::size_t>(n));
    });
    WriteReply(taskId, "task", payload, tabId);
    dup2(saved, 1);
    close(saved);
    reader.join();
    close(pipeFds[0]);
    return collected;
}

// A payload of exactly the frame limit goes in one frame, one byte more in two.
TEST(Channel, LongPayloadsAreSplitIntoPackets) {
    for (std::size_t size : {kMaxReplyPayload, kMaxReplyPayload + 1}) {
        std::string payload(size, 'x');
        payload[0] = '"';
        auto frames = ParseReplies(CapturedReply("id1", payload, "9"));
        ASSERT_EQ(frames.size(), size == kMaxReplyPayload ? 1u : 2u);
        std::string joined;
        for (auto& f : frames) {
            joined += f.result;
            EXPECT_EQ(f.taskid, "id1");
            EXPECT_EQ(f.tabid, "9");
        }
        EXPECT_EQ(joined, payload);
        EXPECT_EQ(frames.back().response, "task");
        if (frames.size() == 2) {
            EXPECT_EQ(frames[0].response, "packet");
            EXPECT_EQ(frames[1].result, "x");
        }
    }
}

// A cut never falls inside a UTF-8 character, so every frame is valid JSON text.
TEST(Channel, SplitKeepsCharactersWhole) {
    std::string payload(kMaxReplyPayload - 1, 'a');
    payload += "ř";  // two bytes across the limit
    payload += "b";
    auto frames = ParseReplies(CapturedReply("", payload, ""));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].result.size(), kMaxReplyPayload - 1);
    EXPECT_EQ(frames[1].result, "řb");
}

std::string Repeat(const std::string& piece, std::size_t size) {
    std::string out;
    while (out.size() < size) out += piece;
    return out;
}

// Escaping can make a piece of the payload limit several times longer: the
// frames are cut by their escaped size too, never inside a character or an
// escape, and a browser's JSON parser reads each and joins them to the whole.
TEST(Channel, EscapedFramesStayWithinTheBrowsersLimit) {
    struct Case {
        const char* name;
        std::string taskId, payload, tabId;
    };
    const std::vector<Case> cases = {
        {"quotes", "id", std::string(3000000, '"'), "1"},
        // Ill-formed sequences of every length across the cuts, and in the ids.
        {"illformed", "id", Repeat("\xE8x\xF0\x9F\x98\x80\x80\x80\x80\x80\xE2\x82\"\xC3", 3000000), "1"},
        {"illformedids", "\xE8t", Repeat("\xF0\x9F\x98", 3000000), "\xFF\x37"},  // "\x37" is "7"
        {"backslashes", "id", std::string(3000000, '\\'), "1"},
        {"mixed", "id", Repeat("\"\\ř€x𝄞", 3000000), "1"},
        {"controls", "id", std::string(1200000, '\x01'), "1"},
        {"longids", Repeat("\"t", 300000), Repeat("\"€", 3000000), std::string(300000, '7')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto frames = ParseRepliesStrictly(CapturedReply(c.taskId, c.payload, c.tabId), &error);
        EXPECT_EQ(error, "");
        ASSERT_GE(frames.size(), 2u);
        std::string joined;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_LE(frames[i].jsonSize, kMaxReplyFrame) << i;
            EXPECT_LE(frames[i].result.size(), kMaxReplyPayload) << i;
            EXPECT_EQ(frames[i].response, i + 1 < frames.size() ? "packet" : "task") << i;
            EXPECT_EQ(frames[i].taskid, RepairUtf8(c.taskId));
            EXPECT_EQ(frames[i].tabid, RepairUtf8(c.tabId));
            joined += frames[i].result;
        }
        // Well-formed payloads arrive as they are.
        const std::string expected = RepairUtf8(c.payload);
        EXPECT_TRUE(joined == expected) << "joined " << joined.size() << " of " << expected.size() << " bytes";
    }
}

// Pieces that need no escaping are written from the payload itself, the
// others escaped into the frame: around the cuts, where the two kinds meet
// and where characters, escapes and ill-formed bytes sit at the limit, every
// frame is the one the single-buffer builder makes of its parsed result.
TEST(Channel, FramesAreTheBuildersWhereverTheCutFalls) {
    constexpr std::size_t kLimit = kMaxReplyPayload;
    const std::string base64 = Repeat("QUJD+/09", 3 * kLimit);
    auto at = [&](std::size_t size, std::size_t where, const std::string& piece) {
        std::string payload = base64.substr(0, size);
        payload.replace(where, piece.size(), piece);
        return payload;
    };
    // What the receiver reads: the payload repaired, the short controls gone.
    auto arrives = [](const std::string& payload) {
        std::string text = RepairUtf8(payload);
        std::erase_if(text, [](char ch) { return std::string_view("\b\f\n\r\t").find(ch) != std::string_view::npos; });
        return text;
    };
    struct Case {
        const char* name;
        std::string taskId, payload, tabId;
    };
    const std::vector<Case> cases = {
        {"onefull", "id", base64.substr(0, kLimit), "1"},
        {"onemore", "id", base64.substr(0, kLimit + 1), "1"},
        {"twofull", "id", base64.substr(0, 2 * kLimit), "1"},
        {"quotelast", "id", at(2 * kLimit, kLimit - 1, "\""), "1"},
        {"quotefirst", "id", at(2 * kLimit, kLimit, "\""), "1"},
        {"twobytesacross", "id", at(2 * kLimit, kLimit - 1, "ř"), "1"},
        {"threebytesacross", "id", at(2 * kLimit, kLimit - 2, "€"), "1"},
        {"fourbytesacross", "id", at(2 * kLimit, kLimit - 1, "𝄞"), "1"},
        {"fourbytesatend", "id", at(2 * kLimit, kLimit - 4, "𝄞"), "1"},
        {"cutsequence", "id", at(2 * kLimit, kLimit - 2, "\xE2\x82"), "1"},
        {"lonecontinuation", "id", at(2 * kLimit, kLimit, "\x80"), "1"},
        {"truncatedacross", "id", at(2 * kLimit, kLimit - 1, "\xF0\x9F\x98"), "1"},
        {"droppedatlimit", "id", at(2 * kLimit, kLimit - 1, "\n\t"), "1"},
        {"controlacross", "id", at(2 * kLimit, kLimit - 1, "\x01\x02"), "1"},
        {"escapedthenplain", "id", std::string(kLimit, '"') + base64.substr(0, kLimit + 5), "1"},
        {"plainthenescaped", "id", base64.substr(0, kLimit + 5) + std::string(kLimit, '\\'), "1"},
        {"idstoescape", "\"t\xE8", base64.substr(0, kLimit + 7), "\xFF\x37"},
        {"empty", "id", "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = CapturedReply(c.taskId, c.payload, c.tabId);
        std::string error;
        auto frames = ParseRepliesStrictly(out, &error);
        EXPECT_EQ(error, "");
        ASSERT_FALSE(frames.empty());
        std::string joined, rebuilt;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_LE(frames[i].jsonSize, kMaxReplyFrame) << i;
            EXPECT_EQ(frames[i].response, i + 1 < frames.size() ? "packet" : "task") << i;
            joined += frames[i].result;
            rebuilt += BuildReplyFrame(JsonEscape(c.taskId), frames[i].response, JsonEscape(frames[i].result),
                                       RepairUtf8(c.tabId));
        }
        EXPECT_TRUE(joined == arrives(c.payload)) << "joined " << joined.size() << " bytes";
        EXPECT_TRUE(rebuilt == out) << "rebuilt " << rebuilt.size() << " of " << out.size() << " bytes";
    }
}

// Ids that leave no room for a result cannot be answered: nothing is written
// rather than a frame the browser would drop.
TEST(Channel, IdsThatFillAFrameGetNoReply) {
    EXPECT_EQ(CapturedReply(std::string(kMaxReplyFrame, 'i'), "result", "1"), "");
    EXPECT_EQ(CapturedReply("id", "result", std::string(kMaxReplyFrame - 100, '7')), "");
}

}  // namespace
}  // namespace qse::test
