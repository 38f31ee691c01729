#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qse {

// The kinds of CSignException, each with its default message (DefaultMessageId).
enum class ErrorKind : int {
    Ok = 0,
    Unknown = -1,
    MemoryAllocation = -3,
    SignedBlobSize = -4,
    CertificateNotFound = -5,
    StoreNotOpened = -6,
    NoPrivateKey = -9,
    HashNotCreated = -10,
    HashFailed = -11,
    SignFailed = -12,
    XmlNotCreated = -14,
    NoContext = -16,
    ProviderNotSet = -17,
    Unverified = -18,
    AuthenticationFailed = -20,
    MissingBraceInParameter = -21,
    MissingBraceInExpression = -22,
    KeyNotGenerated = -23,
    CertRequestFailed = -24,
    PfxFailed = -25,
    InvalidUrlSchemeXml = -26,
    VisualSignature = -27,
    NoTempDir = -28,
    NoTempFileName = -29,
    TempFileNotOpened = -30,
    TempFileWrite = -31,
};

// The error type of the task machinery: a kind code (0 success, negative
// errors), a message for the user, the platform's error code at the moment
// of construction and that code's system text.
class CSignException : public std::exception {
public:
    CSignException(int kind, const std::string& message = {}, bool withSystemText = false);
    // Takes the given error code instead of the current one (used where a
    // library reports its own code, not errno).
    CSignException(int kind, const std::string& message, std::uint32_t systemError, const std::string& detail);
    // The same for a kind of the table; the int forms take any kind code.
    CSignException(ErrorKind kind, const std::string& message = {}, bool withSystemText = false)
        : CSignException(static_cast<int>(kind), message, withSystemText) {}
    CSignException(ErrorKind kind, const std::string& message, std::uint32_t systemError, const std::string& detail)
        : CSignException(static_cast<int>(kind), message, systemError, detail) {}

    int kind() const noexcept { return kind_; }
    const std::optional<std::string>& message() const noexcept { return message_; }
    std::uint32_t systemError() const noexcept { return systemError_; }
    const std::optional<std::string>& detail() const noexcept { return detail_; }
    const char* what() const noexcept override;

    // Kind -1 from whatever the platform last reported, as the catch handlers
    // build it for exceptions that are not CSignException.
    static CSignException unknown();

private:
    void setMessage(const std::string& message);

    int kind_;
    std::optional<std::string> message_;
    std::uint32_t systemError_;
    std::optional<std::string> detail_;
};

// The string-table id of a kind's default message, or 0 when it has none.
int DefaultMessageId(int kind);

// The platform's text for an error code (strerror), empty for 0.
std::string SystemErrorText(std::uint32_t code);

}  // namespace qse
