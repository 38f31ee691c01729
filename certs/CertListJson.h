#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "certs/CertRecord.h"

namespace qse {

// JSON string content: quotation mark, reverse solidus and control
// characters escaped, everything else (non-ASCII letters too) as it is
// (common/JsonText.h, with the short forms of the line controls).
std::string JsonStringContent(std::string_view text);
// One certificate as the list's object, with the list's fixed spacing.
std::string CertRecordJson(const CertRecord& record);
// "[", the objects separated by ", ", "]".
std::string CertListJson(const std::vector<CertRecord>& records);

}  // namespace qse
