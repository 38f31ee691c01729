#pragma once
#include <string>
#include <vector>

#include "certs/CertRecord.h"

namespace qse {

class CertStore;

// The certificates of a store that may be offered for signing, in store
// order: valid now, with private key information, with non-repudiation
// (unless show-all) and admitted by the filter expression.
class CertList {
public:
    CertList(const CertStore& store, std::string filter, bool showAll);

    const std::string& filter() const { return filter_; }
    const std::vector<CertRecord>& records() const { return records_; }

    // The list as JSON text.
    std::string json() const;
    // The list in a format: "JSON" (exactly) gives the JSON text, any other
    // format the empty text.
    std::string text(const std::string& format) const;

private:
    std::string filter_;
    std::vector<CertRecord> records_;
};

}  // namespace qse
