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
        case ErrorKind::Ok: return 112;
        case ErrorKind::Unknown: return 151;
        case ErrorKind::MemoryAllocation: return 150;
        case ErrorKind::SignedBlobSize: return 149;
        case ErrorKind::CertificateNotFound: return 148;
        case ErrorKind::StoreNotOpened: return 147;
        case ErrorKind::NoPrivateKey: return 146;
        case ErrorKind::HashNotCreated: return 145;
        case ErrorKind::HashFailed: return 144;
        case ErrorKind::SignFailed: return 143;
        case ErrorKind::XmlNotCreated: return 122;
        case ErrorKind::NoContext: return 141;
        case ErrorKind::ProviderNotSet: return 140;
        case ErrorKind::Unverified: return 139;
        case ErrorKind::AuthenticationFailed: return 138;
        case ErrorKind::MissingBraceInParameter: return 154;
        case ErrorKind::MissingBraceInExpression: return 155;
        case ErrorKind::KeyNotGenerated: return 165;
        case ErrorKind::CertRequestFailed: return 166;
        case ErrorKind::PfxFailed: return 167;
        case ErrorKind::InvalidUrlSchemeXml: return 192;
        case ErrorKind::VisualSignature: return 198;
        case ErrorKind::NoTempDir: return 216;
        case ErrorKind::NoTempFileName: return 217;
        case ErrorKind::TempFileNotOpened: return 218;
        case ErrorKind::TempFileWrite: return 219;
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

const char* CSignException::what() const noexcept {
    return message_ ? message_->c_str() : "CSignException";
}

CSignException CSignException::unknown() {
    return CSignException(ErrorKind::Unknown, {}, true);
}

}  // namespace qse
