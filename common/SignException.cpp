#include "common/SignException.h"

#include <cerrno>
#include <cstring>

#include "common/ResText.h"

namespace qse {

namespace {

std::string StripTrailingLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

int DefaultMessageId(int kind) {
    switch (static_cast<ErrorKind>(kind)) {
        case ErrorKind::Ok: return StringId::Ok;
        case ErrorKind::Unknown: return StringId::UnknownError;
        case ErrorKind::MemoryAllocation: return StringId::MemoryAllocation;
        case ErrorKind::SignedBlobSize: return StringId::SignedBlobSize;
        case ErrorKind::CertificateNotFound: return StringId::CertificateNotFound;
        case ErrorKind::StoreNotOpened: return StringId::StoreNotOpened;
        case ErrorKind::NoPrivateKey: return StringId::NoPrivateKey;
        case ErrorKind::HashNotCreated: return StringId::HashNotCreated;
        case ErrorKind::HashFailed: return StringId::HashFailed;
        case ErrorKind::SignFailed: return StringId::SignFailed;
        case ErrorKind::XmlNotCreated: return StringId::XmlNotCreated;
        case ErrorKind::NoContext: return StringId::NoContext;
        case ErrorKind::ProviderNotSet: return StringId::ProviderNotSet;
        case ErrorKind::Unverified: return StringId::Unverified;
        case ErrorKind::AuthenticationFailed: return StringId::AuthenticationFailed;
        case ErrorKind::MissingBraceInParameter: return StringId::MissingBraceInParameter;
        case ErrorKind::MissingBraceInExpression: return StringId::MissingBraceInExpression;
        case ErrorKind::KeyNotGenerated: return StringId::KeyNotGenerated;
        case ErrorKind::CertRequestFailed: return StringId::CertRequestFailed;
        case ErrorKind::PfxFailed: return StringId::PfxFailed;
        case ErrorKind::InvalidUrlSchemeXml: return StringId::InvalidUrlSchemeXml;
        case ErrorKind::VisualSignature: return StringId::VisualSignature;
        case ErrorKind::NoTempDir: return StringId::NoTempDir;
        case ErrorKind::NoTempFileName: return StringId::NoTempFileName;
        case ErrorKind::TempFileNotOpened: return StringId::TempFileNotOpened;
        case ErrorKind::TempFileWrite: return StringId::TempFileWrite;
        default: return 0;
    }
}

std::string SystemErrorText(std::uint32_t code) {
    if (code == 0) return {};
    char buffer[256];
    // The GNU variant may return a static text instead of filling the buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

// errno is copied in the initializer list, before the calls in the body can change it.
CSignException::CSignException(int kind, const std::string& message, bool withSystemText)
    : kind_(kind), systemError_(static_cast<std::uint32_t>(errno)) {
    if (withSystemText && systemError_ != 0) {
        std::string detail = StripTrailingLineEnds(SystemErrorText(systemError_));
        if (!detail.empty()) detail_ = detail;
    }
    setMessage(message);
}

CSignException::CSignException(int kind, const std::string& message, std::uint32_t systemError,
                               const std::string& detail)
    : kind_(kind), systemError_(systemError) {
    std::string d = StripTrailingLineEnds(detail);
    if (!d.empty()) detail_ = d;
    setMessage(message);
}

void CSignException::setMessage(const std::string& message) {
    if (!message.empty()) {
        message_ = StripTrailingLineEnds(message);
        return;
    }
    if (kind_ == static_cast<int>(ErrorKind::Unknown) && systemError_ != 0) return;
    int id = DefaultMessageId(kind_);
    if (id == 0) return;
    message_ = StripTrailingLineEnds(LoadResStringOrMissing(id));
}

// The pointer belongs to this object and is valid while the exception lives.
const char* CSignException::what() const noexcept {
    return message_ ? message_->c_str() : "CSignException";
}

CSignException CSignException::unknown() {
    return CSignException(ErrorKind::Unknown, {}, true);
}

}  // namespace qse
