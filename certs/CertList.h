#pragma once
#include <string>

namespace qse {

// The certificates of the store that a filter admits (filled in with the store).
class CertList {
public:
    virtual ~CertList() = default;
    // The list as JSON text.
    virtual std::string json() const { return "[]"; }
};

}  // namespace qse
