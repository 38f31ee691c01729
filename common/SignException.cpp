/*
 * Builds the exception that carries a kind code, a user message, a platform error code and that
 * code's text. Both constructors set the code and detail first and finish in setMessage, which
 * takes the caller's text or looks up the kind's default in the string table. Message and detail
 * stay absent when there is nothing to put in them.
 */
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

// Kinds without an entry, such as -2, give 0, which setMessage takes as having no default text.
int DefaultMessageId(int kind) {
    switch (kind) {
        case 0: return 112;
        case -1: return 151;
        case -3: return 150;
        case -4: return 149;
        case -5: return 148;
        case -6: return 147;
        case -9: return 146;
        case -10: return 145;
        case -11: return 144;
        case -12: return 143;
        case -14: return 122;
        case -16: return 141;
        case -17: return 140;
        case -18: return 139;
        case -20: return 138;
        case -21: return 154;
        case -22: return 155;
        case -23: return 165;
        case -24: return 166;
        case -25: return 167;
        case -26: return 192;
        case -27: return 198;
        case -28: return 216;
        case -29: return 217;
        case -30: return 218;
        case -31: return 219;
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
    // An unexplained platform error keeps its message absent, leaving the code to speak for it;
    // kind -1 with code 0 goes on to text 151.
    if (kind_ == -1 && systemError_ != 0) return;
    int id = DefaultMessageId(kind_);
    if (id == 0) return;
    message_ = StripTrailingLineEnds(LoadResStringOrMissing(id));
}

// The pointer belongs to this object and is valid while the exception lives.
const char* CSignException::what() const noexcept {
    return message_ ? message_->c_str() : "CSignException";
}

// Call it before anything else that may change errno.
CSignException CSignException::unknown() {
    return CSignException(-1, {}, true);
}

}  // namespace qse
