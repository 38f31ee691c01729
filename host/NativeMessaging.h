#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qse {

enum class MessageKind { WrongFormat, Unrecognised, AppVersion, LogFile, Task, Stop };

// Largest message the host accepts from the browser; a longer announced
// length is refused without reading or allocating.
inline constexpr std::uint32_t kMaxIncomingMessage = 64u * 1024 * 1024;
// Largest unescaped payload in one reply frame.
inline constexpr std::size_t kMaxReplyPayload = 1000000;

// The raw text of the JSON string that follows the first occurrence of key
// (the key includes the value's opening quote); escapes are left as they are.
// Empty when the key is missing or the string is not terminated.
std::string JsonStringValue(std::string_view text, std::string_view key);

// Decides what a message asks; value receives the request value with every
// backslash-quote turned into a quote.
MessageKind ClassifyMessage(std::string_view message, std::string& value);

// The escaping of a reply's RESULT: backslash and quote escaped, BS, FF, LF,
// CR and TAB removed, every other control character as a \u00XX escape.
std::string JsonEscape(std::string_view payload);

// One complete frame: length bytes and the JSON text.
std::string BuildReplyFrame(std::string_view taskId, std::string_view response, std::string_view escapedResult,
                            std::string_view tabId);

// Writes a reply to standard output, split into frames of at most
// kMaxReplyPayload unescaped bytes ("packet" frames before the last one).
void WriteReply(std::string_view taskId, std::string_view response, std::string_view payload,
                std::string_view tabId);

enum class ReadResult { Ok, EndOfInput, Truncated, TooLong };

// Reads one framed message from a descriptor; never reads past the announced
// length and never allocates more than kMaxIncomingMessage.
ReadResult ReadMessage(int fd, std::string& message, std::uint32_t& announced);

}  // namespace qse
