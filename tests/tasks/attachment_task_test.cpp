// The attachment task through the real executable: files picked in the
// scripted open-file dialog, and scans through the test scan accessory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>

#include "common/Base64Coder.h"
#include "common/ProductInfo.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

const std::string kWarning =
    "messagebox: warning|" + GetProductName() + " (" + BuildBitsText() + "b) " + GetProductVersion() +
    "|Accessory for scan not installed or unable to start. Instead, you can select a file from disk. ";
const std::string kFileDialog = "openfile: " + GetProductName() + " (32b) " + GetProductVersion() + ": Attachment";
// The scan dialog of a package that the request carried, with the test
// accessory's two devices.
const std::string kScanDialog = "scanner: The web page open in your browser|Test flatbed,Test feeder";

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

struct Outcome {
    std::string out;  // standard output as it came
    std::string xml;  // the result text, its frames joined
    std::size_t frames = 0;
    std::string transcript;  // the dialogs shown
    std::string calls;       // what the scan accessory was asked
    long peakRssKb = 0;
};

class AttachmentTaskTest : public ::testing::Test {
protected:
    void SetUp() override { useAccessory(QSE_TEST_SCAN_ACCESSORY); }

    // The ScanAccessory setting (none when empty).
    void useAccessory(const std::string& path) {
        env_.writeUserSettings(signer_.trustSettings() + (path.empty() ? "" : "ScanAccessory=sz:" + path + "\n"));
    }

    // Runs an attachment task with the dialogs answered by the script and
    // the accessory by the environment entries; lang goes into the request.
    Outcome run(const std::string& task, const std::vector<std::string>& script,
                const std::vector<std::string>& accessoryEnv = {}, const std::string& lang = {}) {
        std::string scriptText;
        for (const auto& line : script) scriptText += line + "\n";
        WriteFile(env_.path("script"), scriptText);
        WriteFile(env_.path("transcript"), "");
        WriteFile(env_.path("calls"), "");
        std::vector<std::string> extraEnv = {"QSE_DIALOG_SCRIPT=" + env_.path("script"),
                                             "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript"),
                                             "QSE_TEST_SCAN_CALLS=" + env_.path("calls")};
        extraEnv.insert(extraEnv.end(), accessoryEnv.begin(), accessoryEnv.end());
        std::string extra = lang.empty() ? "" : "<lang>" + lang + "</lang>";
        ProcessResult r = RunProcessMeasured({TestHostExe(), "chrome-extension://id/"},
                                             RequestFrame(InlinePackageRequest(signer_.sign(task), extra)), extraEnv);
        EXPECT_EQ(r.exitCode, 0) << r.err << (r.timedOut ? " (timed out)" : "");
        Outcome o;
        o.out = r.out;
        bool whole = false;
        auto frames = ParseReplies(r.out, &whole);
        EXPECT_TRUE(whole);
        for (const ReplyFrame& f : frames) o.xml += f.result;
        if (!frames.empty()) {
            EXPECT_EQ(frames.back().response, "task");
        }
        o.frames = frames.size();
        o.transcript = ReadFile(env_.path("transcript"));
        o.calls = ReadFile(env_.path("calls"));
        o.peakRssKb = r.peakRssKb;
        return o;
    }

    TestEnv env_;
    TaskSigner signer_{env_.path("signer")};
};

std::string OkDocument(const std::string& name, const std::string& bytes) {
    return "<attachment result=\"ok\" name=\"" + name + "\">" + Base64Encode(bytes) + "</attachment>";
}

// Files of the sizes around the reading chunk, one that takes several reply
// frames, and names beyond ASCII, which leave as their UTF-8 bytes.
TEST_F(AttachmentTaskTest, FileIsAttachedWithItsNameAndWholeContent) {
    struct Case {
        std::string name;
        std::size_t size;
        std::string task;
    };
    const Case cases[] = {
        {"empty.txt", 0, "<attachment/>"},
        {"one-chunk.bin", 16191, "<attachment><attachment/></attachment>"},
        {"two-chunks.bin", 16192, "<attachment attachbehav=\"\"/>"},
        {"Příloha – žluťoučký kůň.pdf", 5000, "<attachment/>"},
        {"frames.bin", 2500000, "<attachment/>"},
        // The Base64 text ends where the second frame's payload does: 44
        // bytes before it and 1999956 of it make two frames' worth, and only
        // the end tag goes in a third.
        {"at-limit.bin", 1499967, "<attachment/>"},
        // The result text is put in place of a mark after the name.
        {"qse-streamed-text.txt", 10, "<attachment/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = RandomBytes(c.size);
        WriteFile(env_.path(c.name), bytes);
        Outcome o = run(c.task, {"openfile " + env_.path(c.name)});
        EXPECT_EQ(o.xml, OkDocument(c.name, bytes));
        // An empty value of attachbehav asks for no scan.
        EXPECT_EQ(o.transcript, kFileDialog + "\n");
        EXPECT_EQ(o.calls, "");
        if (c.size > 1000000) {
            EXPECT_GT(o.frames, 1u);
        }
    }
}

// A file name in an old single-byte code page ("černý sníh" in Latin-2) is
// no UTF-8: the file is attached whole under its name with U+FFFD for each
// such byte, in frames that a browser's strict JSON parser reads.
const std::string kLatin2Name = std::string(1, '\xE8') + "ern\xFD sn\xEDh.txt";
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kRepairedName = kReplacement + "ern" + kReplacement + " sn" + kReplacement + "h.txt";

TEST_F(AttachmentTaskTest, NameThatIsNotUtf8KeepsTheFramesValid) {
    const std::string bytes = RandomBytes(1500000);  // more than one frame
    WriteFile(env_.path(kLatin2Name), bytes);
    Outcome o = run("<attachment/>", {"openfile " + env_.path(kLatin2Name)});
    std::string error;
    std::vector<StrictFrame> frames = ParseRepliesStrictly(o.out, &error);
    EXPECT_EQ(error, "");
    ASSERT_GE(frames.size(), 2u);
    std::string joined;
    for (const StrictFrame& f : frames) joined += f.result;
    EXPECT_TRUE(joined == OkDocument(kRepairedName, bytes)) << joined.substr(0, 200);
    EXPECT_EQ(frames.back().response, "task");
}

// The same file in the URL launch: the result document posted as SOAP stays
// well-formed and carries the name and the whole content.
TEST_F(AttachmentTaskTest, NameThatIsNotUtf8IsPostedInAWellFormedEnvelope) {
    const std::string passphrase = "0123456789abcdef0123456789ABCDEF";
    env_.writeUserSettings(signer_.trustSettings() + "AccessParameterPassphrase=sz:" + passphrase + "\n");
    for (const char* dir : {"docroot", "replies", "record"}) MakeDirs(env_.path(dir));
    LocalServer server(
        {"--docroot", env_.path("docroot"), "--replies", env_.path("replies"), "--record", env_.path("record")});
    ASSERT_TRUE(server.running());
    WriteFile(env_.path("docroot/task.p7"), signer_.sign("<attachment doc-id=\"D1\" response-url=\"/post/first\"/>"));
    WriteFile(env_.path("docroot/task.p7.type"), "application/octet-stream");
    WriteFile(env_.path("replies/1"), "<close/>");
    const std::string bytes = RandomBytes(5000);
    WriteFile(env_.path(kLatin2Name), bytes);
    WriteFile(env_.path("script"), "openfile " + env_.path(kLatin2Name) + "\n");

    const std::string request = "<task type=\"attachment\"><package-url><fas>" + server.url("/files/task.p7") +
                                "</fas><crid>" + EncryptAccessParameter(env_.root(), passphrase, "ref-1") +
                                "</crid></package-url></task>";
    std::string escaped;
    for (char c : Base64Encode(request))
        escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    ProcessResult r =
        RunProcess({TestHostExe(), "quiravel://" + escaped + "/"}, {}, {"QSE_DIALOG_SCRIPT=" + env_.path("script")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> seen = RecordedRequests(env_.path("record"));
    ASSERT_EQ(seen.size(), 2u);
    const std::string body = seen[1].substr(seen[1].find("\r\n\r\n") + 4);
    EXPECT_EQ(seen[1].rfind("POST /post/first ", 0), 0u) << seen[1];
    EXPECT_NE(body.find("<events><appresponse result=\"ok\"><attachment name=\"" + kRepairedName + "\">" +
                        Base64Encode(bytes) + "</attachment></appresponse></events>"),
              std::string::npos)
        << body;
}

// Cancel, and files that cannot be opened or read when the result is
// written: the task fails with the system's reason in the error box, and no
// content.
TEST_F(AttachmentTaskTest, CancelAndUnreadableFiles) {
    WriteFile(env_.path("gone.txt"), "soon gone");
    ASSERT_EQ(unlink(env_.path("gone.txt").c_str()), 0);  // chosen, then removed before it is read
    MakeDirs(env_.path("folder"));
    ASSERT_EQ(mkfifo(env_.path("fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
    WriteFile(env_.path("locked.txt"), "locked");
    ASSERT_EQ(chmod(env_.path("locked.txt").c_str(), 0), 0);
    struct Case {
        std::string answer, result, reason;
    };
    std::vector<Case> cases = {
        {"cancel", "cancel", ""},
        {env_.path("gone.txt"), "error", "No such file or directory (2)"},
        {env_.path("folder"), "error", "Invalid argument (22)"},
        {env_.path("fifo"), "error", "Invalid argument (22)"},
        // Opens as a regular file, and its first read fails: no part of it counts as the file.
        {"/proc/self/mem", "error", "Input/output error (5)"},
    };
    // Root reads a file of mode 0000 all the same.
    if (geteuid() != 0) cases.push_back({env_.path("locked.txt"), "error", "Permission denied (13)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Outcome o = run("<attachment/>", {"openfile " + c.answer});
        EXPECT_EQ(o.xml, "<attachment result=\"" + c.result + "\"/>");
        std::string expected = kFileDialog + "\n";
        if (!c.reason.empty())
            expected += "messagebox: error|" + GetProductName() + " (" + BuildBitsText() + "b) " + GetProductVersion() +
                        ": Error|" + c.reason + "\n";
        EXPECT_EQ(o.transcript, expected);
    }
}

// An attachment is bounded by MaxDownloadSize as a download is: a larger
// file fails before any of it is read (a sparse file of gigabytes at once),
// with the reason in the log and the error of a failed read; and so does a
// file whose content runs past the bound though its size said less.
TEST_F(AttachmentTaskTest, FilesOverMaxDownloadSizeFail) {
    const std::uint64_t kSparse = 3ull << 30;
    WriteFile(env_.path("at-limit.bin"), RandomBytes(4096));
    WriteFile(env_.path("over-limit.bin"), RandomBytes(4097));
    WriteFile(env_.path("sparse.bin"), "");
    ASSERT_EQ(truncate(env_.path("sparse.bin").c_str(), static_cast<off_t>(kSparse)), 0);
    env_.enableLog();
    struct Case {
        const char* label;
        std::string limit;  // the setting's value; empty: the default
        std::string file;
        std::string logLine;  // empty: attached whole
    };
    const Case cases[] = {
        {"at the limit", "4096", env_.path("at-limit.bin"), ""},
        {"one byte over", "4096", env_.path("over-limit.bin"),
         "Attachment refused: the file has 4097 bytes, more than MaxDownloadSize (4096 bytes)"},
        {"sparse, small limit", "4096", env_.path("sparse.bin"),
         "Attachment refused: the file has 3221225472 bytes, more than MaxDownloadSize (4096 bytes)"},
        {"sparse, default limit", "", env_.path("sparse.bin"),
         "Attachment refused: the file has 3221225472 bytes, more than MaxDownloadSize (268435456 bytes)"},
        // Its size says 0; what it gives when read is several kilobytes.
        {"content past its size", "1024", "/proc/self/maps",
         "Attachment refused: the file grew past MaxDownloadSize (1024 bytes) while it was read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        env_.writeUserSettings(signer_.trustSettings() +
                               (c.limit.empty() ? "" : "MaxDownloadSize=dword:" + c.limit + "\n"));
        Outcome o = run("<attachment/>", {"openfile " + c.file});
        std::string expected = kFileDialog + "\n";
        if (c.logLine.empty()) {
            EXPECT_EQ(o.xml, OkDocument("at-limit.bin", ReadFile(c.file)));
        } else {
            EXPECT_EQ(o.xml, "<attachment result=\"error\"/>");
            expected += "messagebox: error|" + GetProductName() + " (" + BuildBitsText() + "b) " + GetProductVersion() +
                        ": Error|File too large (27)\n";
            EXPECT_NE(env_.readLog().find(c.logLine), std::string::npos) << c.logLine;
        }
        EXPECT_EQ(o.transcript, expected);
    }
}

#ifdef QSE_SCAN_SANE_MODULE
// The shipped accessory behind the task: the scanner library's own test
// device, configured in a private folder, gives a one-page PDF named
// "scan.pdf" without a file dialog.
TEST_F(AttachmentTaskTest, ScannerLibraryAccessoryGivesAOnePagePdf) {
#ifdef QSE_TEST_UNDER_ASAN
    GTEST_SKIP()
        << "The scanner library stops its test device's reader thread by asynchronous cancellation, which under the "
           "sanitizer's instrumentation can leave the dynamic loader's lock held and hang the process";
#endif
    useAccessory(QSE_SCAN_SANE_MODULE);
    const std::string sane = env_.path("sane");
    MakeDirs(sane);
    WriteFile(sane + "/dll.conf", "test\n");
    WriteFile(sane + "/test.conf",
              "number_of_devices 1\nmode Color\ndepth 8\ntest-picture \"Color pattern\"\n"
              "tl_x 0.0\ntl_y 0.0\nbr_x 20.0\nbr_y 12.0\n");
    // The scanner library loses a few bytes to its own leaks when its
    // backends are unloaded; they are not this program's to find.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> accessoryEnv = {
        "SANE_CONFIG_DIR=" + sane, "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
    const std::string dialog = "scanner: The web page open in your browser|Noname frontend-tester (test:0)";

    // Cancelled, and without an answer (no display): nothing is scanned, no file is asked for.
    for (const std::vector<std::string>& script : {std::vector<std::string>{"scanner cancel"}, {}}) {
        Outcome o = run("<attachment attachbehav=\"scan\" dpi=\"100\"/>", script, accessoryEnv);
        EXPECT_EQ(o.transcript, dialog + "\n");
        EXPECT_EQ(o.xml, "<attachment result=\"cancel\"/>");
    }

    Outcome o = run("<attachment attachbehav=\"scan\" dpi=\"100\"/>", {"scanner 0"}, accessoryEnv);
    EXPECT_EQ(o.transcript, dialog + "\n");
    ASSERT_EQ(o.xml.rfind("<attachment result=\"ok\" name=\"scan.pdf\">", 0), 0u) << o.xml.substr(0, 200);
    WriteFile(env_.path("out.pdf"), Base64Decode(TextBetween(o.xml, "\">", "</attachment>")));
    ProcessResult info = RunProcess({"/usr/bin/pdfinfo", env_.path("out.pdf")}, {});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("\nPages:           1\n"), std::string::npos) << info.out;
}
#endif

// The user is asked before every scan and chooses the device; then what the
// accessory answers, at which resolution it is asked, and in which language.
// The PDF buffer and the device list go back to the accessory.
TEST_F(AttachmentTaskTest, ScanResults) {
    const std::string pdf = RandomBytes(40000);
    WriteFile(env_.path("scan.pdf"), pdf);
    WriteFile(env_.path("picked.txt"), "picked");
    const std::string scanned = "<attachment result=\"ok\" name=\"scan.pdf\">" + Base64Encode(pdf) + "</attachment>";
    const std::string listed = "list\nfree list\n";
    struct Case {
        const char* label;
        std::string task;
        std::string answer;  // the scan dialog's ("" for none)
        std::vector<std::string> accessoryEnv;
        std::string lang;
        std::string xml, calls, transcript;
    };
    const Case cases[] = {
        {"scanned",
         "<attachment attachbehav=\"scan\" dpi=\"600\"/>",
         "scanner 0",
         {},
         "en",
         scanned,
         "language en\n" + listed + "scan flatbed 600\nfree\n",
         kScanDialog + "\n"},
        {"the other device",
         "<attachment attachbehav=\"1\" dpi=\"150dpi\"/>",
         "scanner 1",
         {},
         "cs",
         scanned,
         "language cz\n" + listed + "scan feeder 150\nfree\n",
         "scanner: Webová stránka otevřená ve vašem prohlížeči|Test flatbed,Test feeder\n"},
        {"no digits",
         "<attachment attachbehav=\"1\" dpi=\"abc\"/>",
         "scanner 0",
         {},
         "sk",
         scanned,
         "language sk\n" + listed + "scan flatbed 300\nfree\n",
         "scanner: Webová stránka otvorená vo vašom prehliadači|Test flatbed,Test feeder\n"},
        {"no dpi, default language",
         "<attachment attachbehav=\"1\"><data/></attachment>",
         "scanner 0",
         {},
         "",
         scanned,
         listed + "scan flatbed 300\nfree\n",
         kScanDialog + "\n"},
        {"other language",
         "<attachment attachbehav=\"1\"/>",
         "scanner 0",
         {},
         "de",
         scanned,
         listed + "scan flatbed 300\nfree\n",
         kScanDialog + "\n"},
        // The user says no, or nobody can be asked: no scanner moves, and no file is read.
        {"dialog cancelled",
         "<attachment attachbehav=\"1\"/>",
         "scanner cancel",
         {},
         "",
         "<attachment result=\"cancel\"/>",
         listed,
         kScanDialog + "\n"},
        {"dialog not shown",
         "<attachment attachbehav=\"1\"/>",
         "",
         {},
         "",
         "<attachment result=\"cancel\"/>",
         listed,
         kScanDialog + "\n"},
        // A device without a name cannot be chosen; one without a label shows its name.
        {"names and labels",
         "<attachment attachbehav=\"1\"/>",
         "scanner 1",
         {"QSE_TEST_SCAN_DEVICES==Nameless;usb:1=;net:2=Office"},
         "",
         scanned,
         listed + "scan net:2 300\nfree\n",
         "scanner: The web page open in your browser|usb:1,Office\n"},
        // Nothing to choose from: as a failed scan, the user picks a file.
        {"no device",
         "<attachment attachbehav=\"1\"/>",
         "scanner 0",
         {"QSE_TEST_SCAN_DEVICES="},
         "",
         OkDocument("picked.txt", "picked"),
         "list\n",
         kFileDialog + "\n"},
        // An accessory of the first version lists no devices: the one choice is its own.
        {"first-version accessory",
         "<attachment attachbehav=\"1\" dpi=\"200\"/>",
         "scanner 0",
         {"QSE_TEST_SCAN_VERSION=1"},
         "en",
         scanned,
         "language en\nscan 200\nfree\n",
         "scanner: The web page open in your browser|The scanner the scan accessory chooses\n"},
        {"first-version accessory cancelled",
         "<attachment attachbehav=\"1\"/>",
         "scanner cancel",
         {"QSE_TEST_SCAN_VERSION=1"},
         "",
         "<attachment result=\"cancel\"/>",
         "",
         "scanner: The web page open in your browser|The scanner the scan accessory chooses\n"},
        {"cancelled at the scanner",
         "<attachment attachbehav=\"1\"/>",
         "scanner 0",
         {"QSE_TEST_SCAN_RESULT=1"},
         "",
         "<attachment result=\"cancel\"/>",
         listed + "scan flatbed 300\n",
         kScanDialog + "\n"},
        {"scan failed",
         "<attachment attachbehav=\"1\"/>",
         "scanner 0",
         {"QSE_TEST_SCAN_RESULT=2"},
         "",
         OkDocument("picked.txt", "picked"),
         listed + "scan flatbed 300\n",
         kScanDialog + "\n" + kFileDialog + "\n"},
        // Another code is the task's status, which the result has no word for.
        {"other code",
         "<attachment attachbehav=\"1\"/>",
         "scanner 0",
         {"QSE_TEST_SCAN_RESULT=5"},
         "",
         "<attachment/>",
         listed + "scan flatbed 300\n",
         kScanDialog + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> accessoryEnv = c.accessoryEnv;
        accessoryEnv.push_back("QSE_TEST_SCAN_PDF=" + env_.path("scan.pdf"));
        std::vector<std::string> script = {"openfile " + env_.path("picked.txt")};
        if (!c.answer.empty()) script.push_back(c.answer);
        Outcome o = run(c.task, script, accessoryEnv, c.lang);
        EXPECT_EQ(o.xml, c.xml);
        EXPECT_EQ(o.calls, c.calls);
        EXPECT_EQ(o.transcript, c.transcript);
    }
}

// A call into the accessory that fails ends the task as failed, with no
// file dialog.
TEST_F(AttachmentTaskTest, FailingAccessoryCallFailsTheTask) {
    struct Case {
        std::string call, named;
    };
    for (const Case& c : {Case{"scan", "scan"}, Case{"language", "language"}, Case{"list", "device list"}}) {
        SCOPED_TRACE(c.call);
        Outcome o = run("<attachment attachbehav=\"1\"/>", {"openfile /dev/null", "scanner 0"},
                        {"QSE_TEST_SCAN_FAIL=" + c.call}, "en");
        EXPECT_EQ(o.xml, "<attachment result=\"error\"/>");
        std::size_t box = o.transcript.find("messagebox: error|");
        ASSERT_NE(box, std::string::npos) << o.transcript;
        EXPECT_NE(o.transcript.find("scan accessory's " + c.named + " call failed", box), std::string::npos)
            << o.transcript;
        EXPECT_EQ(o.transcript.find("openfile"), std::string::npos) << o.transcript;
        // The dialog comes before the scan only.
        EXPECT_EQ(o.transcript.find("scanner: ") == 0, c.call == "scan") << o.transcript;
    }
}

// Without a usable accessory the user is told so and picks a file instead.
TEST_F(AttachmentTaskTest, AccessoryNotAvailableWarnsAndOffersTheFileDialog) {
    WriteFile(env_.path("picked.txt"), "picked");
    WriteFile(env_.path("not-a-module.so"), "not a shared object");
    struct Case {
        const char* label;
        std::string setting;
        std::vector<std::string> accessoryEnv;
    };
    const Case cases[] = {
        {"no setting", "", {}},
        {"missing module", env_.path("missing.so"), {}},
        {"not a module", env_.path("not-a-module.so"), {}},
        {"another version", QSE_TEST_SCAN_ACCESSORY, {"QSE_TEST_SCAN_VERSION=3"}},
        {"refuses the version", QSE_TEST_SCAN_ACCESSORY, {"QSE_TEST_SCAN_VERSION=refuse"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        useAccessory(c.setting);
        Outcome o = run("<attachment attachbehav=\"1\"/>", {"openfile " + env_.path("picked.txt")}, c.accessoryEnv);
        EXPECT_EQ(o.xml, OkDocument("picked.txt", "picked"));
        EXPECT_EQ(o.transcript, kWarning + "\n" + kFileDialog + "\n");
        EXPECT_EQ(o.calls, "");
    }
}

// A large file costs one copy of its Base64 text on its way to the reply,
// not several: measured against the run with an empty file.
TEST_F(AttachmentTaskTest, LargeFileCostsOneCopyOfItsText) {
    const std::size_t size = 32u << 20;
    WriteFile(env_.path("empty.bin"), "");
    WriteFile(env_.path("large.bin"), RandomBytes(size));
    Outcome small = run("<attachment/>", {"openfile " + env_.path("empty.bin")});
    Outcome large = run("<attachment/>", {"openfile " + env_.path("large.bin")});
    ASSERT_EQ(large.xml.size(), OkDocument("large.bin", "").size() + Base64Coder::EncodedLength(size));
    long grown = large.peakRssKb - small.peakRssKb;
    EXPECT_LT(grown, static_cast<long>(2 * size / 1024))
        << "peak " << large.peakRssKb << " KiB against " << small.peakRssKb << " KiB";
}

}  // namespace
}  // namespace qse::test
