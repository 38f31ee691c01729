// The scan accessory's entry: one page from a scanner, handed back as PDF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "common/ScanAccessory.h"
#include "common/Settings.h"
#include "scan/PdfPage.h"
#include "scan/SaneScanner.h"

namespace qse::scan {
namespace {

// The [Platform] value that names the device to scan from (its name as the
// scanner library lists it, "backend:device"); absent or empty: the first.
constexpr const char* kDeviceSetting = "ScanDevice";

int Scan(int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result) {
    if (!pdf || !size || !result || dpi <= 0) return 1;
    *pdf = nullptr;
    *size = 0;
    *result = QSE_SCAN_FAILED;
    try {
        ScannedPage page;
        ScanOutcome outcome = ScanOnePage(dpi, ReadPlatformSetting(kDeviceSetting).value_or(""), page);
        if (outcome == ScanOutcome::Cancelled) {
            *result = QSE_SCAN_CANCELLED;
        } else if (outcome == ScanOutcome::Ok) {
            MallocBytes bytes;
            if (WritePdfPage(page.raster, page.dpi, std::numeric_limits<uint32_t>::max(), bytes)) {
                *size = uint32_t(bytes.size);
                *pdf = bytes.data.release();
                *result = QSE_SCAN_OK;
            }
        }
    } catch (const std::exception&) {
        // Out of memory for too large a scan: a failed scan like any other.
    }
    return 0;
}

void FreePdf(unsigned char* pdf) {
    std::free(pdf);
}

// This accessory has no windows of its own: a language is only checked
// against the codes of the interface.
int SetLanguage(const char* code) {
    if (!code) return 1;
    for (const char* known : {"cz", "en", "sk"})
        if (std::strcmp(code, known) == 0) return 0;
    return 1;
}

constexpr qse_scan_accessory_table kTable{QSE_SCAN_ACCESSORY_VERSION, &Scan, &FreePdf, &SetLanguage};

}  // namespace
}  // namespace qse::scan

extern "C" __attribute__((visibility("default"))) const qse_scan_accessory_table* qse_scan_accessory(int version) {
    return version == QSE_SCAN_ACCESSORY_VERSION ? &qse::scan::kTable : nullptr;
}
