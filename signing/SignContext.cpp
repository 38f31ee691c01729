#include "signing/SignContext.h"

#include "certs/CertStore.h"
#include "common/DiagnosticLog.h"
#include "common/SignException.h"
#include "signing/SigningEngine.h"
#include "tasks/XmlDocument.h"

namespace qse {

namespace {

constexpr int kChooseCert = 4;
constexpr int kSign = 5;

}  // namespace

SignContext::SignContext() : store_(CertStore::Open()) {}

SignContext::~SignContext() = default;

CertStore& SignContext::store() {
    if (!store_) throw CSignException(-6);
    return *store_;
}

void SignContext::closeStore() {
    store_.reset();
}

bool SignContext::setParameters(int taskKind, XmlDocument* taskDocument) {
    taskKind_ = taskKind;
    taskDocument_ = taskDocument;
    status_ = 0;
    request_ = SignRequest{};
    data_.clear();
    if (!taskDocument_) return true;

    XmlNode data = taskDocument_->selectNode("//data");
    if (!data) return false;
    if (auto alg = data.attributeText("alg")) {
        Log(LogBox::None, nullptr, "ALG: %s", alg->c_str());
        const SignAlgorithm* row = FindSignAlgorithm(*alg);
        if (!row) return false;
        request_.algorithmId = row->id;
        request_.algorithmName = row->name;
    }
    if (auto hshalg = data.attributeText("hshalg")) {
        Log(LogBox::None, nullptr, "HASH ALG: %s", hshalg->c_str());
        if (!hshalg->empty()) {
            const HashAlgorithm* row = FindHashAlgorithm(*hshalg);
            if (!row) return false;
            request_.hashAlgorithmId = row->id;
            request_.hashAlgorithmName = row->name;
        }
    }
    std::string text = data.nodeText();
    if (text.empty()) return false;
    data_ = coder_.Decode(text);
    return true;
}

int SignContext::run(const std::string& certificateId) {
    status_ = 0;
    certificateId_ = certificateId;
    if (taskKind_ == kSign) {
        request_.data = data_;
        std::string signature = SignWithCertificate(store(), request_, certificateId);
        request_.data = {};
        data_.clear();
        data_.shrink_to_fit();
        if (signature.empty())
            status_ = 2;
        else
            signatureText_ = coder_.Encode(signature);
    }
    if (taskKind_ == kSign || taskKind_ == kChooseCert) {
        std::optional<std::string> der = CertificateDer(store(), certificateId);
        if (!der)
            status_ = 2;
        else
            certificateText_ = coder_.Encode(*der);
    }
    return status_;
}

}  // namespace qse
