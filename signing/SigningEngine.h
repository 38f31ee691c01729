#pragma once
#include <optional>
#include <string>

#include "certs/CertRecord.h"
#include "signing/SignRequest.h"

namespace qse {

class CertStore;

// The record whose key signs for the identifier: the first copy of the
// certificate that has a private key (CertStore::findForSigning). A
// certificate that is not in the store raises kind -5 before any key is
// touched.
CertRecord FindSigningCertificate(CertStore& store, const std::string& certificateId);

// Signs with the key of the record, on the key's own path (software key file
// or PKCS#11 token). The signature comes most significant byte first.
// Failures raise CSignException.
std::string SignWithCertificate(const CertRecord& record, const SignRequest& request);

// The certificate's DER encoding: of a record found already, or of the
// identifier's certificate in the store; nothing when it is not there.
std::optional<std::string> CertificateDer(const CertRecord& record);
std::optional<std::string> CertificateDer(CertStore& store, const std::string& certificateId);

// Shows the certificate viewer; a missing certificate raises kind -5.
void ViewCertificate(CertStore& store, const std::string& certificateId);

}  // namespace qse
