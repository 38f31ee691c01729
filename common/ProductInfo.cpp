#include "common/ProductInfo.h"

#include <mutex>

#include "common/BuildInfo.h"
#include "common/DiagnosticLog.h"

namespace qse {

namespace {

struct ProductStrings {
    std::mutex mutex;
    std::string name, version;
    std::string sourceName = QSE_PRODUCT_NAME, sourceVersion = QSE_PRODUCT_VERSION;
};

ProductStrings& Strings() {
    static ProductStrings strings;
    return strings;
}

// Loads both strings when either is missing; both stay empty on failure.
void EnsureLoaded(std::string& name, std::string& version) {
    auto& s = Strings();
    bool failed = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.name.empty() || s.version.empty()) {
            if (s.sourceName.empty() || s.sourceVersion.empty()) {
                s.name.clear();
                s.version.clear();
                failed = true;
            } else {
                s.name = s.sourceName;
                s.version = s.sourceVersion;
            }
        }
        name = s.name;
        version = s.version;
    }
    if (failed) Log(LogBox::None, nullptr, "Can't obtain ProductName and ProductVersion from resources");
}

}  // namespace

std::string GetProductName() {
    std::string name, version;
    EnsureLoaded(name, version);
    return name;
}

std::string GetProductVersion() {
    std::string name, version;
    EnsureLoaded(name, version);
    return version;
}

void OverrideProductInfoForTesting(const std::string& name, const std::string& version) {
    auto& s = Strings();
    std::lock_guard lock(s.mutex);
    s.sourceName = name;
    s.sourceVersion = version;
    s.name.clear();
    s.version.clear();
}

}  // namespace qse
