#pragma once
#include <string>

#include "tasks/XmlDocument.h"

namespace qse {

// The per-task signing context (filled in with the signing engine).
class SignContext {
public:
    virtual ~SignContext() = default;
    const std::string& signatureText() const { return signatureText_; }
    const std::string& certificateText() const { return certificateText_; }
    const std::string& certificateId() const { return certificateId_; }

protected:
    std::string signatureText_;
    std::string certificateText_;
    std::string certificateId_;
};

}  // namespace qse
