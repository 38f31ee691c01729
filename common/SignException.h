#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qse {

// The error type of the task machinery: a kind code (0 success, negative
// errors), a message for the user, the platform's error code at the moment
// of construction and that code's system text.
class CSignException : public std::exception {
public:
    CSignException(int kind, const std::string& message = {}, bool withSystemText = false);
    // Takes the given error code instead of the current one (used where a
    // library reports its own code, not errno).
    CSignException(int kind, const std::string& message, std::uint32_t systemError, const std::string& detail);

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
