// A scan accessory for the attachment tests: it answers as its environment
// says and writes each call it gets, one a line, to a file.
//   QSE_TEST_SCAN_CALLS    the file that receives "language CODE", "scan DPI"
//                          and "free" lines
//   QSE_TEST_SCAN_RESULT   the scan's result code (default 0)
//   QSE_TEST_SCAN_PDF      a file whose bytes the scan returns (default a
//                          short text)
//   QSE_TEST_SCAN_FAIL     "scan" or "language": that call fails
//   QSE_TEST_SCAN_VERSION  the version its table claims (default the one it
//                          is built for); "refuse" answers with no table
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int Scan(int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result) {
    Record("scan " + std::to_string(dpi));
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

void FreePdf(unsigned char* pdf) {
    Record("free");
    std::free(pdf);
}

int SetLanguage(const char* code) {
    Record(std::string("language ") + code);
    return Fails("language") ? 9 : 0;
}

qse_scan_accessory_table table{QSE_SCAN_ACCESSORY_VERSION, Scan, FreePdf, SetLanguage};

}  // namespace

extern "C" __attribute__((visibility("default"))) const qse_scan_accessory_table* qse_scan_accessory(int version) {
    const char* claimed = std::getenv("QSE_TEST_SCAN_VERSION");
    if (claimed && std::strcmp(claimed, "refuse") == 0) return nullptr;
    if (version != QSE_SCAN_ACCESSORY_VERSION) return nullptr;
    table.version = claimed ? std::atoi(claimed) : QSE_SCAN_ACCESSORY_VERSION;
    return &table;
}
