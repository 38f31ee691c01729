// The shipped scan accessory through its C interface, loaded as the program
// loads it, scanning from the scanner library's own test device in a private
// scanner configuration.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/ScanAccessory.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

constexpr double kMmPerInch = 25.4;
// The scan area of the test device in these tests (millimetres).
constexpr double kAreaWidthMm = 20.0;
constexpr double kAreaHeightMm = 12.0;

using Conf = std::map<std::string, std::string>;

// What follows a label in a tool's output; empty when it is absent.
std::string After(const std::string& text, const std::string& label) {
    std::size_t at = text.find(label);
    return at == std::string::npos ? std::string() : text.substr(at + label.size());
}

// The accessory as a long-running program has it: loaded once, with one
// scanner configuration folder. The scanner library reads the folder's name
// only once, and it and its backends keep allocations in their globals that
// unloading them would lose (for the leak checker, a leak of ours); so the
// test device's backend stays loaded too, as it would under the program.
class LoadedAccessory {
public:
    static LoadedAccessory& Get() {
        static LoadedAccessory loaded;
        return loaded;
    }
    ~LoadedAccessory() {
        if (!configDir_.empty()) RemoveTree(configDir_);
    }
    LoadedAccessory(const LoadedAccessory&) = delete;
    LoadedAccessory& operator=(const LoadedAccessory&) = delete;

    qse_scan_accessory_entry entry() const { return entry_; }
    const std::string& configDir() const { return configDir_; }
    const std::string& error() const { return error_; }

private:
    LoadedAccessory() {
        char folder[] = "/tmp/qse-scan-test-XXXXXX";
        if (mkdtemp(folder)) configDir_ = folder;
        if (!dlopen(QSE_SANE_BACKEND_DIR "/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE)) error_ = dlerror();
        void* module = dlopen(QSE_SCAN_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) error_ = dlerror();
        if (module) entry_ = reinterpret_cast<qse_scan_accessory_entry>(dlsym(module, QSE_SCAN_ACCESSORY_ENTRY));
    }

    std::string configDir_;
    std::string error_;
    qse_scan_accessory_entry entry_ = nullptr;
};

struct ScanReply {
    int call = -1;
    int32_t result = -1;
    bool pdfPointer = false;
    std::string pdf;
};

struct PdfFacts {
    int pages = 0;
    double widthPt = 0, heightPt = 0;  // the first page
    int imageWidth = 0, imageHeight = 0;
};

// The image that a PDF renderer draws of the page at a resolution.
struct Rendered {
    int width = 0, height = 0;
    std::string rgb;
};

class ScanAccessoryTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef QSE_TEST_UNDER_ASAN
        GTEST_SKIP()
            << "The scanner library stops its test device's reader thread by asynchronous cancellation, which under "
               "the sanitizer's instrumentation can leave the dynamic loader's lock held and hang the process";
#endif
        const LoadedAccessory& accessory = LoadedAccessory::Get();
        ASSERT_FALSE(accessory.configDir().empty());
        saneDir_ = accessory.configDir();
        env_.setEnv("SANE_CONFIG_DIR", saneDir_);
        entry_ = accessory.entry();
        ASSERT_NE(entry_, nullptr) << accessory.error();
        table_ = entry_(QSE_SCAN_ACCESSORY_VERSION);
        ASSERT_NE(table_, nullptr);
    }

    // The test device's configuration: a small area in a colour picture,
    // with the given values on top. Every value is written, since the
    // device keeps what it read last when a file leaves a value out.
    void configure(const Conf& extra, const std::string& backends = "test\n") {
        Conf conf = {{"number_of_devices", "2"},
                     {"mode", "Gray"},
                     {"depth", "8"},
                     {"hand-scanner", "false"},
                     {"three-pass", "false"},
                     {"three-pass-order", "RGB"},
                     {"resolution_min", "1.0"},
                     {"resolution_max", "1200.0"},
                     {"resolution_quant", "1.0"},
                     {"resolution", "50.0"},
                     {"test-picture", "\"Color pattern\""},
                     {"tl_x", "0.0"},
                     {"tl_y", "0.0"},
                     {"br_x", std::to_string(kAreaWidthMm)},
                     {"br_y", std::to_string(kAreaHeightMm)}};
        for (const auto& [name, value] : extra) conf[name] = value;
        std::string text;
        for (const auto& [name, value] : conf) text += name + " " + value + "\n";
        WriteFile(saneDir_ + "/dll.conf", backends);
        WriteFile(saneDir_ + "/test.conf", text);
    }

    // A scan through the first version's call (device: null), which scans
    // from the device of the ScanDevice setting, or from the named device.
    ScanReply scan(int32_t dpi, const char* device = nullptr) {
        ScanReply reply;
        unsigned char* pdf = nullptr;
        uint32_t size = 0;
        reply.call = device ? table_->scan_device(device, dpi, &pdf, &size, &reply.result)
                            : table_->scan(dpi, &pdf, &size, &reply.result);
        reply.pdfPointer = pdf != nullptr;
        if (pdf) reply.pdf.assign(reinterpret_cast<const char*>(pdf), size);
        table_->free_pdf(pdf);
        return reply;
    }

    std::string save(const std::string& pdf, const std::string& name) {
        std::string path = env_.path(name);
        WriteFile(path, pdf);
        return path;
    }

    PdfFacts inspect(const std::string& pdf) {
        std::string path = save(pdf, "scan.pdf");
        PdfFacts facts;
        ProcessResult info = RunProcess({"/usr/bin/pdfinfo", path});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        std::istringstream(After(info.out, "Pages:")) >> facts.pages;
        std::string by;
        std::istringstream(After(info.out, "Page size:")) >> facts.widthPt >> by >> facts.heightPt;
        ProcessResult images = RunProcess({"/usr/bin/pdfimages", "-list", path});
        EXPECT_EQ(images.exitCode, 0) << images.err;
        // Two lines of headings, then: page num type width height ...
        std::istringstream list(images.out);
        std::string line, type;
        int page = 0, num = 0;
        for (int i = 0; i < 3; ++i) std::getline(list, line);
        std::istringstream(line) >> page >> num >> type >> facts.imageWidth >> facts.imageHeight;
        EXPECT_EQ(type, "image") << images.out;
        return facts;
    }

    Rendered render(const std::string& pdf, int dpi) {
        std::string path = save(pdf, "render.pdf");
        ProcessResult r =
            RunProcess({"/usr/bin/pdftoppm", "-r", std::to_string(dpi), "-singlefile", path, env_.path("render")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string ppm = ReadFile(env_.path("render.ppm"));
        std::istringstream header(ppm);
        std::string magic;
        int maximum = 0;
        Rendered out;
        header >> magic >> out.width >> out.height >> maximum;
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(maximum, 255);
        // One blank after the header, then the pixels.
        if (header) out.rgb = ppm.substr(std::size_t(header.tellg()) + 1);
        EXPECT_EQ(out.rgb.size(), std::size_t(out.width) * std::size_t(out.height) * 3);
        return out;
    }

    // The page is the scanned area: the image's pixels at the resolution the
    // device scanned at, which is within a pixel of the area.
    void expectPageOfArea(const std::string& pdf, double dpi) {
        PdfFacts facts = inspect(pdf);
        EXPECT_EQ(facts.pages, 1);
        EXPECT_NEAR(facts.imageWidth, kAreaWidthMm / kMmPerInch * dpi, 1.0);
        EXPECT_NEAR(facts.imageHeight, kAreaHeightMm / kMmPerInch * dpi, 1.0);
        EXPECT_NEAR(facts.widthPt, facts.imageWidth * 72.0 / dpi, 0.01);
        EXPECT_NEAR(facts.heightPt, facts.imageHeight * 72.0 / dpi, 0.01);
    }

    TestEnv env_;
    std::string saneDir_;
    qse_scan_accessory_entry entry_ = nullptr;
    const qse_scan_accessory_table* table_ = nullptr;
};

// The table of each version it speaks says that version, so that a caller
// of the first version still finds its own.
TEST_F(ScanAccessoryTest, TheEntryAnswersTheVersionsItSpeaks) {
    EXPECT_EQ(table_->version, QSE_SCAN_ACCESSORY_VERSION);
    EXPECT_NE(table_->scan, nullptr);
    EXPECT_NE(table_->free_pdf, nullptr);
    EXPECT_NE(table_->set_language, nullptr);
    EXPECT_NE(table_->list_devices, nullptr);
    EXPECT_NE(table_->free_devices, nullptr);
    EXPECT_NE(table_->scan_device, nullptr);
    const qse_scan_accessory_table* first = entry_(QSE_SCAN_ACCESSORY_VERSION_1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->version, QSE_SCAN_ACCESSORY_VERSION_1);
    EXPECT_EQ(first->scan, table_->scan);
    for (int other : {0, QSE_SCAN_ACCESSORY_VERSION + 1, -1}) EXPECT_EQ(entry_(other), nullptr) << other;
}

// The devices the scanner library finds, as the user chooses among them,
// and a scan from the one chosen; a name it does not know scans nothing.
TEST_F(ScanAccessoryTest, ListsTheDevicesAndScansTheChosenOne) {
    struct Listing {
        std::string backends, settings;
        std::vector<std::pair<std::string, std::string>> devices;
    };
    const std::pair<std::string, std::string> first{"test:0", "Noname frontend-tester (test:0)"},
        second{"test:1", "Noname frontend-tester (test:1)"};
    for (const Listing& l :
         {Listing{"test\n", "", {first, second}},
          // The device of the setting heads the list.
          Listing{"test\n", "[Platform]\nScanDevice=sz:test:1\n", {second, first}},
          Listing{"test\n", "[Platform]\nScanDevice=sz:nosuch:0\n", {first, second}}, Listing{"", "", {}}}) {
        SCOPED_TRACE(l.backends + l.settings);
        configure({}, l.backends);
        env_.writeUserSettings(l.settings);
        qse_scan_device* devices = nullptr;
        uint32_t count = 99;
        ASSERT_EQ(table_->list_devices(&devices, &count), 0);
        std::vector<std::pair<std::string, std::string>> seen;
        for (uint32_t i = 0; i < count; ++i) seen.emplace_back(devices[i].name, devices[i].label);
        EXPECT_EQ(seen, l.devices);
        EXPECT_EQ(devices == nullptr, count == 0);
        table_->free_devices(devices);
    }
    EXPECT_NE(table_->list_devices(nullptr, nullptr), 0);

    configure({});
    // The setting names the device of a first-version scan only.
    env_.writeUserSettings("[Platform]\nScanDevice=sz:nosuch:0\n");
    ScanReply reply = scan(100, "test:1");
    ASSERT_EQ(reply.call, 0);
    ASSERT_EQ(reply.result, QSE_SCAN_OK);
    expectPageOfArea(reply.pdf, 100);
    for (const char* unknown : {"nosuch:0", "test:7"}) {
        ScanReply none = scan(100, unknown);
        EXPECT_EQ(none.call, 0) << unknown;
        EXPECT_EQ(none.result, QSE_SCAN_FAILED) << unknown;
        EXPECT_FALSE(none.pdfPointer) << unknown;
    }
    // No name is no choice: the call fails rather than pick a device itself.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        unsigned char* pdf = nullptr;
        uint32_t size = 0;
        int32_t result = QSE_SCAN_OK;
        EXPECT_NE(table_->scan_device(empty, 100, &pdf, &size, &result), 0);
        EXPECT_EQ(pdf, nullptr);
    }
}

// A three-pass scan, in any order of its colours, gives the page of the
// same scan in one pass, at every depth.
TEST_F(ScanAccessoryTest, ThreePassScansGiveThePageOfOnePass) {
    for (const char* depth : {"8", "16", "1"}) {
        SCOPED_TRACE(std::string("depth ") + depth);
        configure({{"depth", depth}});
        ScanReply reference = scan(100);
        ASSERT_EQ(reference.call, 0);
        ASSERT_EQ(reference.result, QSE_SCAN_OK);
        expectPageOfArea(reference.pdf, 100);
        Rendered expected = render(reference.pdf, 100);
        ASSERT_GT(expected.width, 0);
        // Not a picture of one colour, which would hide a channel mix-up.
        ASSERT_NE(expected.rgb.find_first_not_of(expected.rgb[0]), std::string::npos);

        for (const char* order : {"RGB", "BGR", "GBR"}) {
            SCOPED_TRACE(order);
            configure({{"depth", depth}, {"three-pass", "true"}, {"three-pass-order", order}});
            ScanReply reply = scan(100);
            ASSERT_EQ(reply.call, 0);
            ASSERT_EQ(reply.result, QSE_SCAN_OK);
            Rendered seen = render(reply.pdf, 100);
            EXPECT_EQ(seen.width, expected.width);
            EXPECT_EQ(seen.height, expected.height);
            EXPECT_TRUE(seen.rgb == expected.rgb) << "the rendered page differs from the one-pass page";
        }
    }
}

// A hand scanner does not tell the length of its frame before it ends.
TEST_F(ScanAccessoryTest, AFrameOfUnknownLengthGivesItsWholePage) {
    configure({{"hand-scanner", "true"}});
    ScanReply reply = scan(100);
    ASSERT_EQ(reply.call, 0);
    ASSERT_EQ(reply.result, QSE_SCAN_OK);
    PdfFacts facts = inspect(reply.pdf);
    EXPECT_EQ(facts.pages, 1);
    EXPECT_GT(facts.imageHeight, 64);  // past the first piece of the growing buffer
    EXPECT_NEAR(facts.widthPt, facts.imageWidth * 72.0 / 100, 0.01);
    EXPECT_NEAR(facts.heightPt, facts.imageHeight * 72.0 / 100, 0.01);
}

TEST_F(ScanAccessoryTest, OneBitScansKeepBlackAndWhite) {
    for (const char* picture : {"\"Solid black\"", "\"Solid white\""}) {
        SCOPED_TRACE(picture);
        configure({{"depth", "1"}, {"test-picture", picture}});
        ScanReply reply = scan(75);
        ASSERT_EQ(reply.result, QSE_SCAN_OK);
        Rendered seen = render(reply.pdf, 75);
        ASSERT_FALSE(seen.rgb.empty());
        const char want = std::string(picture) == "\"Solid black\"" ? '\0' : '\xFF';
        EXPECT_EQ(seen.rgb.find_first_not_of(want), std::string::npos);
    }
}

TEST_F(ScanAccessoryTest, ThePageIsTheAreaAtTheResolutionTheDeviceScannedAt) {
    struct Case {
        int dpi;
        Conf conf;
        double scanned;
    };
    const Case cases[] = {
        {300, {}, 300},
        {150, {}, 150},
        // Beyond the device's range: its highest.
        {5000, {{"resolution_max", "600.0"}}, 600},
        // Between its steps: the nearest step.
        {170, {{"resolution_min", "75.0"}, {"resolution_quant", "75.0"}}, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        configure(c.conf);
        ScanReply reply = scan(c.dpi);
        ASSERT_EQ(reply.call, 0);
        ASSERT_EQ(reply.result, QSE_SCAN_OK);
        ASSERT_EQ(reply.pdf.rfind("%PDF-", 0), 0u);
        expectPageOfArea(reply.pdf, c.scanned);
    }
}

// The test device can also be made to fail its reads (its read-status-code
// option), but it then ends its reader thread asynchronously, at any point,
// and one ended inside the allocator leaves the process hanging; so the
// statuses of a device are mapped in their own test (scan_outcome_test.cpp).
TEST_F(ScanAccessoryTest, ResultsOfScansThatGiveNoPage) {
    struct Case {
        const char* name;
        std::string backends;
        std::string settings;
    };
    const Case cases[] = {
        {"no scanner at all", "", ""},
        {"the named scanner is not there", "test\n", "[Platform]\nScanDevice=sz:test:7\n"},
        {"the named backend is not there", "test\n", "[Platform]\nScanDevice=sz:nosuch:0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure({}, c.backends);
        env_.writeUserSettings(c.settings);
        ScanReply reply = scan(300);
        EXPECT_EQ(reply.call, 0);
        EXPECT_EQ(reply.result, QSE_SCAN_FAILED);
        EXPECT_FALSE(reply.pdfPointer);
    }
}

TEST_F(ScanAccessoryTest, TheSettingNamesTheScanner) {
    configure({});
    env_.writeUserSettings("[Platform]\nScanDevice=sz:test:1\n");
    ScanReply reply = scan(100);
    ASSERT_EQ(reply.result, QSE_SCAN_OK);
    expectPageOfArea(reply.pdf, 100);
}

TEST_F(ScanAccessoryTest, CallsWithoutPlaceForTheAnswerOrWithoutAResolutionFail) {
    configure({});
    unsigned char* pdf = nullptr;
    uint32_t size = 0;
    int32_t result = 0;
    EXPECT_NE(table_->scan(300, nullptr, &size, &result), 0);
    EXPECT_NE(table_->scan(300, &pdf, nullptr, &result), 0);
    EXPECT_NE(table_->scan(300, &pdf, &size, nullptr), 0);
    EXPECT_NE(table_->scan(0, &pdf, &size, &result), 0);
    EXPECT_NE(table_->scan(-300, &pdf, &size, &result), 0);
    EXPECT_EQ(pdf, nullptr);
    table_->free_pdf(nullptr);
}

TEST_F(ScanAccessoryTest, LanguagesItTakes) {
    for (const char* code : {"cz", "en", "sk"}) EXPECT_EQ(table_->set_language(code), 0) << code;
    for (const char* code : {"de", "", "english", "CZ"}) EXPECT_NE(table_->set_language(code), 0) << code;
    EXPECT_NE(table_->set_language(nullptr), 0);
}

}  // namespace
}  // namespace qse::test
