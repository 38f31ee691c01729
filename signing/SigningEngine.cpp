/*
 * Joins the certificate store, the private keys and the certificate viewer into the steps of a
 * signing task. A caller first finds the record, then signs with it, and can read the certificate
 * back from the same record. A missing certificate raises when signing or viewing, while reading
 * it back by identifier logs the failure and gives nothing.
 */
#include "signing/SigningEngine.h"

#include "certs/CertRecordView.h"
#include "certs/CertStore.h"
#include "common/DiagnosticLog.h"
#include "common/SignException.h"
#include "signing/PrivateKey.h"

namespace qse {

CertRecord FindSigningCertificate(CertStore& store, const std::string& certificateId) {
    std::optional<CertRecord> record = store.findForSigning(certificateId);
    if (!record) throw CSignException(ErrorKind::CertificateNotFound);
    return std::move(*record);
}

std::string SignWithCertificate(const CertRecord& record, const SignRequest& request) {
    // The key object lives for this one signature, so each call opens the key anew.
    return OpenPrivateKey(record)->sign(request);
}

std::optional<std::string> CertificateDer(const CertRecord& record) {
    std::string der = record.der();
    if (der.empty()) return std::nullopt;
    return der;
}

std::optional<std::string> CertificateDer(CertStore& store, const std::string& certificateId) {
    try {
        std::optional<CertRecord> record = store.findByIdentifier(certificateId);
        // Caught just below, so that a missing certificate is logged like a failure of the store.
        if (!record) throw CSignException(ErrorKind::CertificateNotFound);
        return CertificateDer(*record);
    } catch (const CSignException& e) {
        Log(LogBox::None, &e, "Certificate %s: DER not available", certificateId.c_str());
    } catch (const std::exception&) {
        Log(LogBox::None, nullptr, "Certificate %s: DER not available", certificateId.c_str());
    }
    return std::nullopt;
}

void ViewCertificate(CertStore& store, const std::string& certificateId) {
    std::optional<CertRecord> record = store.findByIdentifier(certificateId);
    if (!record) throw CSignException(ErrorKind::CertificateNotFound);
    GetDialogs().viewCertificate(MakeCertView(*record));
}

}  // namespace qse
