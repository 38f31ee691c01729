#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/Base64Coder.h"
#include "signing/SignRequest.h"

namespace qse {

class CertStore;
class XmlDocument;

// The per-task signing context: the algorithm and the data a task gives, the
// store they are signed from, and the Base64 texts of the result.
class SignContext {
public:
    // Opens the personal store (raises its failures).
    SignContext();
    virtual ~SignContext();
    SignContext(const SignContext&) = delete;
    SignContext& operator=(const SignContext&) = delete;

    // Reads "alg", "hshalg" and the Base64 text of the task's "data" element;
    // false when they are incomplete (no element, an unknown name, no data).
    // What was read before the gap stays set.
    bool setParameters(int taskKind, XmlDocument* taskDocument);

    // Signs (sign kind) and reads back the certificate (sign and choosecert
    // kinds) by identifier: 0 ok, 2 when there is no signature or no
    // certificate. Engine failures raise CSignException.
    int run(const std::string& certificateId);

    const std::string& signatureText() const { return signatureText_; }
    const std::string& certificateText() const { return certificateText_; }
    const std::string& certificateId() const { return certificateId_; }
    int status() const { return status_; }
    int taskKind() const { return taskKind_; }
    const SignRequest& parameters() const { return request_; }
    std::size_t dataSize() const { return data_.size(); }
    // The store; kind -6 once it is closed.
    CertStore& store();
    // Closes the store (and the token modules it holds) once the task no
    // longer needs it; the texts stay for the result document.
    void closeStore();

protected:
    std::string signatureText_;
    std::string certificateText_;
    std::string certificateId_;

private:
    int taskKind_ = 0;
    XmlDocument* taskDocument_ = nullptr;
    SignRequest request_;
    std::string data_;
    int status_ = 0;
    std::unique_ptr<CertStore> store_;
    Base64Coder coder_;
};

}  // namespace qse
