// The scan accessory's entry: the scanners there are, and one page from the
// chosen one, handed back as PDF.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/ScanAccessory.h"
#include "common/Settings.h"
#include "scan/PdfPage.h"
#include "scan/SaneScanner.h"

namespace qse::scan {
namespace {

// The [Platform] value that names the device a caller of the first version
// scans from (its name as the scanner library lists it, "backend:device");
// absent or empty: the first. It also heads the list of devices.
constexpr const char* kDeviceSetting = "ScanDevice";

int ScanFrom(const std::string& device, int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result) {
    if (!pdf || !size || !result || dpi <= 0) return 1;
    *pdf = nullptr;
    *size = 0;
    *result = QSE_SCAN_FAILED;
    try {
        ScannedPage page;
        ScanOutcome outcome = ScanOnePage(dpi, device, page);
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

int Scan(int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result) {
    return ScanFrom(ReadPlatformSetting(kDeviceSetting).value_or(""), dpi, pdf, size, result);
}

int ScanDevice(const char* device, int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result) {
    // An empty name would leave the choice to this accessory, not to the user.
    if (!device || !*device) return 1;
    return ScanFrom(device, dpi, pdf, size, result);
}

// The list in one allocation: the entries, then their texts.
int ListDevicesC(qse_scan_device** devices, uint32_t* count) {
    if (!devices || !count) return 1;
    *devices = nullptr;
    *count = 0;
    try {
        std::optional<std::vector<DeviceEntry>> found = ListDevices();
        if (!found) return 2;
        if (found->empty()) return 0;
        // The device of the setting comes first, where the user's choice starts.
        const std::string preferred = ReadPlatformSetting(kDeviceSetting).value_or("");
        std::stable_partition(found->begin(), found->end(),
                              [&preferred](const DeviceEntry& d) { return d.name == preferred; });
        std::size_t bytes = found->size() * sizeof(qse_scan_device);
        for (const DeviceEntry& d : *found) bytes += d.name.size() + d.label.size() + 2;
        auto* block = static_cast<unsigned char*>(std::malloc(bytes));
        if (!block) return 3;
        auto* entries = reinterpret_cast<qse_scan_device*>(block);
        char* text = reinterpret_cast<char*>(block + found->size() * sizeof(qse_scan_device));
        auto put = [&text](const std::string& s) {
            std::memcpy(text, s.c_str(), s.size() + 1);
            const char* at = text;
            text += s.size() + 1;
            return at;
        };
        for (std::size_t i = 0; i < found->size(); ++i)
            entries[i] = qse_scan_device{put((*found)[i].name), put((*found)[i].label)};
        *devices = entries;
        *count = uint32_t(found->size());
        return 0;
    } catch (const std::exception&) {
        return 3;
    }
}

void FreeDevices(qse_scan_device* devices) {
    std::free(devices);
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

constexpr qse_scan_accessory_table kTable{
    QSE_SCAN_ACCESSORY_VERSION, &Scan, &FreePdf, &SetLanguage, &ListDevicesC, &FreeDevices, &ScanDevice};
// For a caller of the first version, which reads no further than set_language.
constexpr qse_scan_accessory_table kTableVersion1{
    QSE_SCAN_ACCESSORY_VERSION_1, &Scan, &FreePdf, &SetLanguage, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace qse::scan

extern "C" __attribute__((visibility("default"))) const qse_scan_accessory_table* qse_scan_accessory(int version) {
    switch (version) {
        case QSE_SCAN_ACCESSORY_VERSION: return &qse::scan::kTable;
        case QSE_SCAN_ACCESSORY_VERSION_1: return &qse::scan::kTableVersion1;
        default: return nullptr;
    }
}
