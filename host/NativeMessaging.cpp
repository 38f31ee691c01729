#include "host/NativeMessaging.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "common/DiagnosticLog.h"
#include "common/JsonText.h"
#include "common/TextUtil.h"
#include "platform/Process.h"

namespace qse {

namespace {

constexpr std::string_view kReplyStart = "{\"sender\":\"chrome_native_extension\", \"taskid\":\"";
// What follows the result: the tab id comes between this and the closing "}.
constexpr std::string_view kReplyTail = "\", \"tabid\":\"";
// Every character of a reply frame's JSON text but its four values.
constexpr std::size_t kReplyFrameOverhead = kReplyStart.size() + 15 + 13 + 12 + 2;
// Enough for the widest escape of one byte and a whole UTF-8 character.
constexpr std::size_t kMinReplyRoom = 64;

// The most bytes the escaping of a payload of this size can take.
constexpr std::size_t EscapedBound(std::size_t size) {
    return size > SIZE_MAX / 6 ? SIZE_MAX : size * 6;
}

// Reads up to size bytes; returns how many arrived before the end of input.
std::size_t ReadFully(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// False when the browser has gone away (the read end is closed) or the
// descriptor fails otherwise; SIGPIPE is ignored, so EPIPE arrives here.
bool WriteFully(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the parts in order, in as few calls as the system takes them; false
// as WriteFully.
bool WriteAllParts(int fd, iovec* parts, int count) {
    while (count > 0) {
        ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        auto done = static_cast<std::size_t>(n);
        for (; count > 0 && done >= parts->iov_len; ++parts, --count) done -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
}

// Appends one complete frame: the length bytes and the JSON text.
void AppendReplyFrame(std::string& frame, std::string_view escapedTaskId, std::string_view response,
                      std::string_view result, bool escapeResult, std::string_view tabId) {
    std::size_t at = frame.size();
    frame.append(4, '\0');
    frame += kReplyStart;
    frame += escapedTaskId;
    frame += "\", \"response\":\"";
    frame += response;
    frame += "\", \"result\":\"";
    if (escapeResult)
        AppendJsonEscaped(frame, result, JsonShortControls::Drop);
    else
        frame += result;
    frame += kReplyTail;
    frame += tabId;
    frame += "\"}";
    std::uint32_t length = static_cast<std::uint32_t>(frame.size() - at - 4);
    for (std::size_t i = 0; i < 4; ++i) frame[at + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

// The longest piece from start that has at most maxBytes bytes and at most
// maxEscaped bytes once escaped, cut before a character start so that no
// UTF-8 character is split (escaping each piece by itself never splits an
// escape sequence). plain tells whether the piece is made only of runs that
// stay as they are, so that its escaped text is the piece itself.
std::size_t PieceLength(std::string_view payload, std::size_t start, std::size_t maxBytes, std::size_t maxEscaped,
                        bool& plain) {
    std::size_t end = start, escaped = 0;
    plain = true;
    std::size_t limit = start + std::min(maxBytes, payload.size() - start);
    while (end < limit) {
        // A run of bytes that stay as they are counts one byte each.
        std::size_t run = std::min(JsonPlainRun(payload.data() + end, payload.data() + limit, JsonShortControls::Drop),
                                   maxEscaped - escaped);
        end += run;
        escaped += run;
        if (end == limit) break;
        std::size_t size = JsonEscapedSize(static_cast<unsigned char>(payload[end]), JsonShortControls::Drop);
        if (escaped + size > maxEscaped) break;
        escaped += size;
        ++end;
        plain = false;
    }
    if (end == payload.size()) return end - start;
    // A character, or the ill-formed bytes that one U+FFFD stands for, that
    // runs on past end begins at most three bytes before it: the cut goes
    // before it. Continuation bytes after a whole step each stand alone.
    std::size_t cut = end;
    auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(payload[at]) & 0xC0) == 0x80; };
    if (continuation(end)) {
        for (std::size_t back = 1; back <= 3 && back <= end - start; ++back) {
            if (continuation(end - back)) continue;
            if (NextUtf8(payload.substr(end - back)).length > back) cut = end - back;
            break;
        }
    }
    return cut > start ? cut - start : end - start;
}

}  // namespace

namespace {

// Where the raw value of JsonStringValue lies in the text.
std::string_view JsonStringRange(std::string_view text, std::string_view key) {
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    std::size_t start = at + key.size();
    // A quotation mark ends the value unless an odd run of backslashes
    // escapes it (the escaped character never ends the value).
    for (std::size_t i = text.find('"', start); i != std::string_view::npos; i = text.find('"', i + 1)) {
        std::size_t backslashes = 0;
        while (i - backslashes > start && text[i - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return text.substr(start, i - start);
    }
    return {};
}

}  // namespace

std::string JsonStringValue(std::string_view text, std::string_view key) {
    return std::string(JsonStringRange(text, key));
}

namespace {

MessageKind KindOfValue(std::string_view value) {
    if (value.empty()) return MessageKind::WrongFormat;
    if (value == "app-version") return MessageKind::AppVersion;
    if (value == "logfile") return MessageKind::LogFile;
    if (value.starts_with("<request") || value.starts_with("<task")) return MessageKind::Task;
    if (value == "stop") return MessageKind::Stop;
    return MessageKind::Unrecognised;
}

// Writes raw with every backslash-quote turned into a quote to out, which
// may be raw's own start (the text only ever moves towards it); returns the
// length written. Moved in runs between escaped quotation marks.
std::size_t UnescapeQuotes(std::string_view raw, char* out) {
    std::size_t written = 0, from = 0;
    auto put = [&](std::size_t at, std::size_t count) {
        if (count > 0) std::memmove(out + written, raw.data() + at, count);
        written += count;
    };
    for (std::size_t at = raw.find("\\\"", from); at != std::string_view::npos; at = raw.find("\\\"", from)) {
        put(from, at - from);
        out[written++] = '"';
        from = at + 2;
    }
    put(from, raw.size() - from);
    return written;
}

}  // namespace

MessageKind ClassifyMessage(std::string_view message, std::string& value) {
    std::string_view raw = JsonStringRange(message, "\"request\":\"");
    value.resize(raw.size());
    value.resize(UnescapeQuotes(raw, value.data()));
    return KindOfValue(value);
}

MessageKind ClassifyMessageInPlace(std::string& message, std::string* tabId, std::size_t* valueOffset) {
    // One pass over the text finds where the value ends, every quotation
    // mark inside it being escaped, and the last escaped one. The value then
    // takes its place at the end of where it lay: what follows the last
    // escaped mark (for a task request, nearly all of it) stays where it is,
    // and only what lies before moves, towards it, without the backslashes.
    constexpr std::string_view kKey = "\"request\":\"";
    constexpr std::string_view kTabKey = "\"tabid\":\"";
    const std::string_view text = message;
    const std::size_t at = text.find(kKey);
    // The tab id is found without a pass over the value: its key cannot lie
    // inside the value, whose every quotation mark is escaped, except with
    // its first mark as the value's last escaped one, six characters before
    // the value ends.
    auto tabAt = [&](std::size_t from, std::size_t to) {
        const std::size_t found = text.substr(0, to).find(kTabKey, from);
        if (found == std::string_view::npos) return false;
        if (tabId) *tabId = std::string(JsonStringRange(text.substr(found), kTabKey));
        return true;
    };
    if (tabId) tabId->clear();
    const bool tabFound = !tabId || tabAt(0, at == std::string_view::npos ? text.size() : at + 1);
    std::size_t start = 0, end = std::string_view::npos, lastEscaped = std::string_view::npos;
    if (at != std::string_view::npos) {
        start = at + kKey.size();
        for (std::size_t i = text.find('"', start); i != std::string_view::npos; i = text.find('"', i + 1)) {
            std::size_t backslashes = 0;
            while (i - backslashes > start && text[i - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) {
                end = i;
                break;
            }
            lastEscaped = i;
        }
    }
    if (valueOffset) *valueOffset = 0;
    if (end == std::string_view::npos) {
        message.clear();
        return KindOfValue(message);
    }
    if (!tabFound) tabAt(end - 6, text.size());
    // From the last escaped mark back to the value's start: each run after a
    // mark moves up to the text already in place, the mark goes before it,
    // and its backslash is left behind.
    std::size_t placed = end;  // the value lies in [placed, end) so far
    std::size_t from = end;    // what is not yet placed ends here
    for (std::size_t mark = lastEscaped; mark != std::string_view::npos;) {
        const std::size_t run = from - (mark + 1);
        if (run > 0 && placed != from) std::memmove(message.data() + placed - run, text.data() + mark + 1, run);
        placed -= run;
        message[--placed] = '"';
        from = mark - 1;  // the backslash before the mark
        mark = from > start ? text.substr(0, from).rfind('"') : std::string_view::npos;
        if (mark != std::string_view::npos && mark < start) mark = std::string_view::npos;
    }
    const std::size_t head = from - start;
    if (head > 0 && placed != from) std::memmove(message.data() + placed - head, text.data() + start, head);
    placed -= head;
    message.resize(end);
    if (valueOffset) {
        *valueOffset = placed;
    } else {
        message.erase(0, placed);
    }
    return KindOfValue(std::string_view(message).substr(valueOffset ? placed : 0));
}

std::string JsonEscape(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + payload.size() / 16 + 16);
    AppendJsonEscaped(out, payload, JsonShortControls::Drop);
    return out;
}

std::string BuildReplyFrame(std::string_view escapedTaskId, std::string_view response, std::string_view escapedResult,
                            std::string_view tabId) {
    std::string frame;
    frame.reserve(4 + kReplyFrameOverhead + escapedTaskId.size() + response.size() + escapedResult.size() +
                  tabId.size());
    AppendReplyFrame(frame, escapedTaskId, response, escapedResult, false, tabId);
    return frame;
}

bool WriteReply(std::string_view taskId, std::string_view response, std::string_view payload, std::string_view tabId) {
    // A task id comes from the request document and may hold any character.
    std::string escapedTaskId = JsonEscape(taskId);
    // The tab id goes back as the message gave it, well-formed or not.
    std::string repairedTabId;
    if (!IsValidUtf8(tabId)) tabId = repairedTabId = RepairUtf8(tabId);
    constexpr std::string_view kPacket = "packet";
    std::size_t fixed =
        kReplyFrameOverhead + escapedTaskId.size() + std::max(response.size(), kPacket.size()) + tabId.size();
    // The browser drops a message over its limit; ids that leave no room for
    // any result cannot be answered at all.
    if (fixed + kMinReplyRoom > kMaxReplyFrame) {
        Log(LogBox::None, nullptr, "Native messaging: reply not sent, the task id and tab id take %u bytes",
            static_cast<unsigned>(fixed));
        return false;
    }
    std::size_t room = kMaxReplyFrame - fixed;
    // One buffer for every frame: a large reply costs no more than one frame.
    std::string frame;
    frame.reserve(4 + fixed + std::min(room, EscapedBound(payload.size())));
    std::size_t start = 0;
    do {
        bool plain = false;
        std::size_t length = PieceLength(payload, start, kMaxReplyPayload, room, plain);
        bool last = start + length == payload.size();
        frame.clear();
        bool written;
        if (plain) {
            // A piece that escapes to itself (Base64 text, for one) is
            // written from where it lies, between the frame's head and tail,
            // and read only the once that measured it.
            AppendReplyFrame(frame, escapedTaskId, last ? response : kPacket, {}, false, tabId);
            const std::size_t tail = frame.size() - kReplyTail.size() - tabId.size() - 2;
            const std::uint32_t json = static_cast<std::uint32_t>(frame.size() - 4 + length);
            for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<char>((json >> (8 * i)) & 0xFF);
            iovec parts[] = {{frame.data(), tail},
                             {const_cast<char*>(payload.data() + start), length},
                             {frame.data() + tail, frame.size() - tail}};
            written = WriteAllParts(STDOUT_FILENO, parts, 3);
        } else {
            AppendReplyFrame(frame, escapedTaskId, last ? response : kPacket, payload.substr(start, length), true,
                             tabId);
            written = WriteFully(STDOUT_FILENO, frame);
        }
        if (!written) {
            Log(LogBox::None, nullptr, "Native messaging: the reply cannot be written (%s)", std::strerror(errno));
            return false;
        }
        start += length;
    } while (start < payload.size());
    return true;
}

namespace {

// Messages from this size on get their pages faulted in beside the reading.
constexpr std::size_t kPopulatedMessage = 8u << 20;
constexpr std::size_t kReadStep = 1u << 20;

}  // namespace

ReadResult ReadMessage(int fd, std::string& message, std::uint32_t& announced, const std::function<void()>& beside) {
    unsigned char header[4];
    announced = 0;
    message.clear();
    if (ReadFully(fd, reinterpret_cast<char*>(header), 4) != 4) return ReadResult::EndOfInput;
    announced = static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
                (static_cast<std::uint32_t>(header[2]) << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    if (announced > kMaxIncomingMessage) return ReadResult::TooLong;
    message.reserve(announced);
    platform::PreferLargePages(message.data(), announced);
    // A message of megabytes has its pages faulted in beside the reading, and
    // is read in steps, so that no step zeroes more than its own part.
    std::optional<platform::PagePopulator> ahead;
    std::jthread besideThread;
    if (announced >= kPopulatedMessage) {
        ahead.emplace(message.data(), announced);
        // A wider pipe takes more of the message per wake-up of its writer
        // and its reader.
        platform::WidenPipe(fd);
        if (beside) besideThread = platform::StartAhead(beside);
    }
    std::size_t got = 0;
    while (got < announced) {
        const std::size_t step = std::min<std::size_t>(announced - got, kReadStep);
        message.resize(got + step);
        const std::size_t read = ReadFully(fd, message.data() + got, step);
        got += read;
        if (read != step) {
            message.resize(got);
            return ReadResult::Truncated;
        }
    }
    return ReadResult::Ok;
}

}  // namespace qse
