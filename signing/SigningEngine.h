#pragma once
#include <optional>
#include <string>

#include "common/Dialogs.h"
#include "signing/SignRequest.h"

namespace qse {

class CertStore;
class CertRecord;

// Signs with the key of the certificate the identifier names, on the key's
// own path (software key file or PKCS#11 token). The signature comes most
// significant byte first. A certificate that is not in the store raises
// kind -5 before any key is touched; other failures raise CSignException.
std::string SignWithCertificate(CertStore& store, const SignRequest& request, const std::string& certificateId);

// The certificate's DER encoding, or nothing when it is not in the store.
std::optional<std::string> CertificateDer(CertStore& store, const std::string& certificateId);

// Shows the certificate viewer; a missing certificate raises kind -5.
void ViewCertificate(CertStore& store, const std::string& certificateId);

// What the viewer shows of a certificate.
CertView MakeCertView(const CertRecord& record);

}  // namespace qse
