/*
 * Carries one signing task from its parameters to the Base64 texts of its result. setParameters
 * stores the action, the mapped algorithms and the decoded data; run then signs or reads the
 * certificate through the signing engine and keeps the texts in members. Both of these actions
 * need the open store, so closeStore has to come after run.
 */
#include "signing/SignContext.h"

#include "certs/CertStore.h"
#include "common/DiagnosticLog.h"
#include "common/SignException.h"
#include "signing/SigningEngine.h"

namespace qse {

SignContext::SignContext() : store_(CertStore::Open()) {}

SignContext::~SignContext() = default;

CertStore& SignContext::store() {
    if (!store_) throw CSignException(ErrorKind::StoreNotOpened);
    return *store_;
}

void SignContext::closeStore() {
    store_.reset();
}

bool SignContext::setParameters(SignParameters parameters) {
    action_ = parameters.action;
    status_ = 0;
    // Starts again from the defaults, so a task without an "alg" value is signed with SHA1.
    request_ = SignRequest{};
    data_ = DecodedBytes{};

    if (!parameters.data) return false;
    SignParameters::Data& data = *parameters.data;
    if (const auto& alg = data.algorithm) {
        Log(LogBox::None, nullptr, "ALG: %s", alg->c_str());
        const SignAlgorithm* row = FindSignAlgorithm(*alg);
        if (!row) return false;
        request_.algorithmId = row->id;
        request_.algorithmName = row->name;
    }
    if (const auto& hshalg = data.hashAlgorithm) {
        Log(LogBox::None, nullptr, "HASH ALG: %s", hshalg->c_str());
        if (!hshalg->empty()) {
            const HashAlgorithm* row = FindHashAlgorithm(*hshalg);
            if (!row) return false;
            request_.hashAlgorithmId = row->id;
            request_.hashAlgorithmName = row->name;
        }
    }
    if (!data.hasText) return false;
    data_ = std::move(data.bytes);
    return true;
}

int SignContext::run(const std::string& certificateId) {
    status_ = 0;
    certificateId_ = certificateId;
    const bool sign = action_ == SignParameters::Action::Sign;
    // The record that signs is the one whose certificate is read back.
    std::optional<CertRecord> signer;
    if (sign) {
        // The view points into data_, so it is set just for the signing and cleared before data_
        // is released.
        request_.data = data_.view();
        signer = FindSigningCertificate(store(), certificateId);
        std::string signature = SignWithCertificate(*signer, request_);
        request_.data = {};
        data_ = DecodedBytes{};
        // An empty signature does not stop the run: the certificate is still read back, and the
        // status stays 2 even if that succeeds.
        if (signature.empty())
            status_ = 2;
        else
            signatureText_ = coder_.Encode(signature);
    }
    if (sign || action_ == SignParameters::Action::ReadCertificate) {
        // After signing, signer is set, so the lookup in the store serves the ReadCertificate
        // action alone.
        std::optional<std::string> der = signer ? CertificateDer(*signer) : CertificateDer(store(), certificateId);
        if (!der)
            status_ = 2;
        else
            certificateText_ = coder_.Encode(*der);
    }
    return status_;
}

}  // namespace qse
