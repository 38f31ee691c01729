// Texts derived from the product information, the same in the program and
// in its modules.
#include "common/ProductInfo.h"
#include "platform/Environment.h"

namespace qse {

std::string GetApplicationVersion() {
    std::string version = GetProductVersion();
    auto dot = version.rfind('.');
    return dot == std::string::npos ? std::string() : version.substr(0, dot);
}

std::string BuildBitsText() {
    return std::to_string(platform::BuildBits());
}

}  // namespace qse
