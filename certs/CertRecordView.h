#pragma once
#include "certs/CertRecord.h"
#include "common/Dialogs.h"

namespace qse {

// What the certificate viewer shows of a record: the names in full, the
// validity, the serial number, the fingerprints, the key usage and the
// qualified status.
CertView MakeCertView(const CertRecord& record);

}  // namespace qse
