#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/Base64Coder.h"
#include "signing/SignRequest.h"

namespace qse {

class CertStore;

// What a task asks of the signing context, as the task gives it.
struct SignParameters {
    // What a run with a certificate does: sign the data and read the
    // certificate back, only read the certificate back, or nothing.
    enum class Action { None, ReadCertificate, Sign };
    Action action = Action::None;
    // The task's data element: the algorithm names ("alg", "hshalg") and the
    // data, decoded from its Base64 text as it is read (the text can be tens
    // of megabytes, and is decoded in place when it can be: the bytes then
    // lie in the task document, which outlives the signing). Absent when the
    // task has none.
    struct Data {
        std::optional<std::string> algorithm;
        std::optional<std::string> hashAlgorithm;
        bool hasText = false;  // the text is not empty
        DecodedBytes bytes;
    };
    std::optional<Data> data;
};

// The per-task signing context: the algorithm and the data a task gives, the
// store they are signed from, and the Base64 texts of the result.
class SignContext {
public:
    // Opens the personal store (raises its failures).
    SignContext();
    virtual ~SignContext();
    SignContext(const SignContext&) = delete;
    SignContext& operator=(const SignContext&) = delete;

    // Maps the algorithm names and decodes the data; false when they are
    // incomplete (no data element, an unknown name, no data). What was read
    // before the gap stays set.
    bool setParameters(SignParameters parameters);

    // Signs (sign kind) and reads back the certificate (sign and choosecert
    // kinds) by identifier: 0 ok, 2 when there is no signature or no
    // certificate. Engine failures raise CSignException.
    int run(const std::string& certificateId);

    const std::string& signatureText() const { return signatureText_; }
    const std::string& certificateText() const { return certificateText_; }
    const std::string& certificateId() const { return certificateId_; }
    int status() const { return status_; }
    SignParameters::Action action() const { return action_; }
    const SignRequest& parameters() const { return request_; }
    std::size_t dataSize() const { return data_.view().size(); }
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
    SignParameters::Action action_ = SignParameters::Action::None;
    SignRequest request_;
    DecodedBytes data_;
    int status_ = 0;
    std::unique_ptr<CertStore> store_;
    Base64Coder coder_;
};

}  // namespace qse
