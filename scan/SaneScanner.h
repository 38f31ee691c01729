#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan/FrameDecode.h"
#include "scan/ScanOutcome.h"

namespace qse::scan {

// One scanned page: its pixels and the resolution the device scanned at.
struct ScannedPage {
    std::vector<std::uint32_t> pixels;
    Raster raster;
    double dpi = 0;
};

// Scans one page in colour (where the device offers it) at the resolution
// the device allows nearest to dpi, from the named device or, with an empty
// name, from the first one found. Every scanner library resource is released
// before it returns.
ScanOutcome ScanOnePage(int dpi, const std::string& deviceName, ScannedPage& page);

// A device as the scanner library lists it.
struct DeviceEntry {
    std::string name;   // "backend:device", what ScanOnePage takes
    std::string label;  // maker, model and name, for the user
};

// The devices the scanner library finds, local and on the network, in its
// order; none are opened. Nothing when the library cannot be used at all.
std::optional<std::vector<DeviceEntry>> ListDevices();

}  // namespace qse::scan
