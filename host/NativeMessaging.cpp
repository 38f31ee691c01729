#include "host/NativeMessaging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qse {

namespace {

constexpr std::string_view kReplyStart = "{\"sender\":\"chrome_native_extension\", \"taskid\":\"";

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

void WriteFully(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser has gone away
        done += static_cast<std::size_t>(n);
    }
}

// A cut that does not split a UTF-8 character, at most max bytes from start.
std::size_t PieceLength(std::string_view payload, std::size_t start, std::size_t max) {
    std::size_t length = std::min(max, payload.size() - start);
    if (start + length == payload.size()) return length;
    std::size_t cut = length;
    // Back off over continuation bytes (at most three) to a character start.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(payload[start + cut]) & 0xC0) == 0x80; ++i)
        --cut;
    return cut > 0 ? cut : length;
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

MessageKind ClassifyMessage(std::string_view message, std::string& value) {
    std::string_view raw = JsonStringRange(message, "\"request\":\"");
    value.clear();
    if (raw.empty()) return MessageKind::WrongFormat;
    value.reserve(raw.size());
    // Copied in runs between escaped quotation marks (requests can be megabytes).
    std::size_t from = 0;
    for (std::size_t at = raw.find("\\\"", from); at != std::string_view::npos; at = raw.find("\\\"", from)) {
        value.append(raw.substr(from, at - from));
        value += '"';
        from = at + 2;
    }
    value.append(raw.substr(from));
    if (value == "app-version") return MessageKind::AppVersion;
    if (value == "logfile") return MessageKind::LogFile;
    if (value.starts_with("<request") || value.starts_with("<task")) return MessageKind::Task;
    if (value == "stop") return MessageKind::Stop;
    return MessageKind::Unrecognised;
}

std::string JsonEscape(std::string_view payload) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(payload.size() + payload.size() / 16 + 16);
    for (char ch : payload) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case 0x08: case 0x0C: case 0x0A: case 0x0D: case 0x09: break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

std::string BuildReplyFrame(std::string_view taskId, std::string_view response, std::string_view escapedResult,
                            std::string_view tabId) {
    std::string json;
    json.reserve(kReplyStart.size() + taskId.size() + response.size() + escapedResult.size() + tabId.size() + 48);
    json += kReplyStart;
    json += taskId;
    json += "\", \"response\":\"";
    json += response;
    json += "\", \"result\":\"";
    json += escapedResult;
    json += "\", \"tabid\":\"";
    json += tabId;
    json += "\"}";
    std::uint32_t length = static_cast<std::uint32_t>(json.size());
    std::string frame;
    frame.reserve(json.size() + 4);
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((length >> (8 * i)) & 0xFF);
    frame += json;
    return frame;
}

void WriteReply(std::string_view taskId, std::string_view response, std::string_view payload,
                std::string_view tabId) {
    if (payload.size() <= kMaxReplyPayload) {
        WriteFully(STDOUT_FILENO, BuildReplyFrame(taskId, response, JsonEscape(payload), tabId));
        return;
    }
    std::size_t start = 0;
    while (start < payload.size()) {
        std::size_t length = PieceLength(payload, start, kMaxReplyPayload);
        bool last = start + length == payload.size();
        WriteFully(STDOUT_FILENO, BuildReplyFrame(taskId, last ? response : std::string_view("packet"),
                                                  JsonEscape(payload.substr(start, length)), tabId));
        start += length;
    }
}

ReadResult ReadMessage(int fd, std::string& message, std::uint32_t& announced) {
    unsigned char header[4];
    announced = 0;
    message.clear();
    if (ReadFully(fd, reinterpret_cast<char*>(header), 4) != 4) return ReadResult::EndOfInput;
    announced = static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
                (static_cast<std::uint32_t>(header[2]) << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    if (announced > kMaxIncomingMessage) return ReadResult::TooLong;
    message.resize(announced);
    std::size_t got = ReadFully(fd, message.data(), announced);
    if (got != announced) {
        message.resize(got);
        return ReadResult::Truncated;
    }
    return ReadResult::Ok;
}

}  // namespace qse
