// A scan accessory for the attachment tests: it answers as its environment
// says and writes each call it gets, one a line, to a file.
//   QSE_TEST_SCAN_CALLS    the file that receives "language CODE", "list",
//                          "free list", "scan DEVICE DPI" (of the first
//                          version "scan DPI") and "free" lines
//   QSE_TEST_SCAN_DEVICES  its devices, "NAME=LABEL;..." (default two,
//                          "flatbed" and "feeder"; empty: none)
//   QSE_TEST_SCAN_RESULT   the scan's result code (default 0)
//   QSE_TEST_SCAN_PDF      a file whose bytes the scan returns (default a
//                          short text)
//   QSE_TEST_SCAN_FAIL     "scan", "language" or "list": that call fails
//   QSE_TEST_SCAN_VERSION  "1": an accessory of the first version only; any
//                          other number: the version its table claims when
//                          asked for the current one; "refuse": no table
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ScanAccessory.h"

namespace {

void Record(const std::string& line) {
    const char* path = std::getenv("QSE_TEST_SCAN_CALLS");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool Fails(const char* call) {
    const char* fail = std::getenv("QSE_TEST_SCAN_FAIL");
    return fail && std::strcmp(fail, call) == 0;
}

std::string PdfBytes() {
    const char* path = std::getenv("QSE_TEST_SCAN_PDF");
    if (!path) return "%PDF-1.4 test scan\n";
    std::string bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

int Answer(unsigned char** pdf, uint32_t* size, int32_t* result) {
    if (Fails("scan")) return 7;
    const char* code = std::getenv("QSE_TEST_SCAN_RESULT");
    *result = code ? std::atoi(code) : QSE_SCAN_OK;
    if (*result != QSE_SCAN_OK) return 0;
    std::string bytes = PdfBytes();
    *pdf = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    if (!*pdf) return 8;
    std::memcpy(*pdf, bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return 0;
}

int Scan(int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result) {
    Record("scan " + std::to_string(dpi));
    return Answer(pdf, size, result);
}

int ScanDevice(const char* device, int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result) {
    Record("scan " + std::string(device ? device : "(null)") + " " + std::to_string(dpi));
    return Answer(pdf, size, result);
}

// The last list handed out: its entries and their texts.
std::vector<std::string> gTexts;
std::vector<qse_scan_device> gEntries;

int ListDevices(qse_scan_device** devices, uint32_t* count) {
    Record("list");
    *devices = nullptr;
    *count = 0;
    if (Fails("list")) return 6;
    const char* listed = std::getenv("QSE_TEST_SCAN_DEVICES");
    std::string text = listed ? listed : "flatbed=Test flatbed;feeder=Test feeder";
    if (text.empty()) return 0;
    gTexts.clear();
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        std::size_t eq = item.find('=');
        gTexts.push_back(item.substr(0, eq));
        gTexts.push_back(eq == std::string::npos ? "" : item.substr(eq + 1));
        at = end + 1;
    }
    gEntries.clear();
    for (std::size_t i = 0; i < gTexts.size(); i += 2) gEntries.push_back({gTexts[i].c_str(), gTexts[i + 1].c_str()});
    *devices = gEntries.data();
    *count = static_cast<uint32_t>(gEntries.size());
    return 0;
}

void FreeDevices(qse_scan_device* devices) {
    Record(devices == gEntries.data() ? "free list" : "free list (not the list handed out)");
}

void FreePdf(unsigned char* pdf) {
    Record("free");
    std::free(pdf);
}

int SetLanguage(const char* code) {
    Record(std::string("language ") + code);
    return Fails("language") ? 9 : 0;
}

qse_scan_accessory_table table{
    QSE_SCAN_ACCESSORY_VERSION, Scan, FreePdf, SetLanguage, ListDevices, FreeDevices, ScanDevice};

}  // namespace

extern "C" __attribute__((visibility("default"))) const qse_scan_accessory_table* qse_scan_accessory(int version) {
    const char* claimed = std::getenv("QSE_TEST_SCAN_VERSION");
    if (claimed && std::strcmp(claimed, "refuse") == 0) return nullptr;
    if (claimed && std::strcmp(claimed, "1") == 0) {
        if (version != QSE_SCAN_ACCESSORY_VERSION_1) return nullptr;
        table.version = QSE_SCAN_ACCESSORY_VERSION_1;
        table.list_devices = nullptr;
        table.free_devices = nullptr;
        table.scan_device = nullptr;
        return &table;
    }
    if (version != QSE_SCAN_ACCESSORY_VERSION) return nullptr;
    table.version = claimed ? std::atoi(claimed) : QSE_SCAN_ACCESSORY_VERSION;
    return &table;
}
