#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qse {

enum class MessageKind { WrongFormat, Unrecognised, AppVersion, LogFile, Task, Stop };

// Largest message the host accepts from the browser; a longer announced
// length is refused without reading or allocating.
inline constexpr std::uint32_t kMaxIncomingMessage = 64u * 1024 * 1024;
// Largest unescaped payload in one reply frame.
inline constexpr std::size_t kMaxReplyPayload = 1000000;
// Largest JSON text of one reply frame: the browsers' limit for a message
// from a host (they drop a longer one whole).
inline constexpr std::size_t kMaxReplyFrame = 1024 * 1024;

// The raw text of the JSON string that follows the first occurrence of key
// (the key includes the value's opening quote); escapes are left as they are.
// Empty when the key is missing or the string is not terminated.
std::string JsonStringValue(std::string_view text, std::string_view key);

// Decides what a message asks; value receives the request value with every
// backslash-quote turned into a quote.
MessageKind ClassifyMessage(std::string_view message, std::string& value);
// The same, turning the message itself into the request value (in its own
// buffer, without a copy: requests can be tens of megabytes). tabId, when
// given, receives what JsonStringValue(message, "\"tabid\":\"") gave for the
// message as it was. With valueOffset the value is what the message holds
// from there on (the text before it is spent), which saves moving most of it.
MessageKind ClassifyMessageInPlace(std::string& message, std::string* tabId = nullptr,
                                   std::size_t* valueOffset = nullptr);

// The escaping of a reply's RESULT: backslash and quote escaped, BS, FF, LF,
// CR and TAB removed, every other control character as a \u00XX escape,
// and every ill-formed UTF-8 sequence as U+FFFD.
std::string JsonEscape(std::string_view payload);

// One complete frame: length bytes and the JSON text. Task id and result
// come escaped (JsonEscape); response and tab id are inserted as they are.
std::string BuildReplyFrame(std::string_view escapedTaskId, std::string_view response, std::string_view escapedResult,
                            std::string_view tabId);

// Writes a reply to standard output ("packet" frames before the last one).
// The task id is escaped like the payload, and a tab id that is not UTF-8
// goes back with U+FFFD for what is not, so that every frame is JSON a
// browser reads whatever the texts held. Each frame carries at most
// kMaxReplyPayload unescaped payload bytes and at most kMaxReplyFrame bytes
// of JSON text, cut between UTF-8 characters; the receiver joins the
// results in order. False when nothing or not all could be written (the
// browser has gone away, or the ids alone overflow a frame).
bool WriteReply(std::string_view taskId, std::string_view response, std::string_view payload, std::string_view tabId);

enum class ReadResult { Ok, EndOfInput, Truncated, TooLong };

// Reads one framed message from a descriptor; never reads past the announced
// length and never allocates more than kMaxIncomingMessage. For a message of
// megabytes, which only a task request is, beside (when given) runs on a
// thread of its own while the message is read; it has ended when this returns.
ReadResult ReadMessage(int fd, std::string& message, std::uint32_t& announced,
                       const std::function<void()>& beside = {});

}  // namespace qse
