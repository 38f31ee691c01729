#include "common/TextUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qse {

namespace {

// Decodes one character at i; returns its length in bytes, or 0 when invalid.
std::size_t DecodeOne(std::string_view s, std::size_t i, std::uint32_t& cp) {
    // char may be signed; the masks and comparisons need values from 0 to 255.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t len;
    // The smallest code point that needs this many bytes, used below to refuse overlong forms: C0
    // 80 would decode to 0, which is under 0x80.
    std::uint32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is invalid, and the bytes past the end must not
    // be read.
    if (i + len > s.size()) return 0;
    // Six bits come from each continuation byte: E2 82 AC starts at 0x2, becomes 0x82 and ends as
    // 0x20AC.
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Surrogate values are not characters in UTF-8. cp has been overwritten even when 0 is
    // returned, so callers must test the length before using it.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::uint32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, 32 and then eight bytes at a time: task documents
        // are mostly Base64.
        if (i + 32 <= bytes.size()) {
            std::uint64_t block[4];
            // memcpy reads the bytes without requiring them to be aligned for a 64-bit load.
            std::memcpy(block, bytes.data() + i, 32);
            // ASCII bytes have the top bit clear, so one set bit in the combined words sends the
            // block to the slower steps. Skipping pure ASCII leaves i at the start of a character.
            if (((block[0] | block[1] | block[2] | block[3]) & 0x8080808080808080ull) == 0) {
                i += 32;
                continue;
            }
        }
        if (i + 8 <= bytes.size()) {
            std::uint64_t block;
            std::memcpy(&block, bytes.data() + i, 8);
            if ((block & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t n = DecodeOne(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::uint32_t cp;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = DecodeOne(utf8, i, cp);
        if (n == 0) {
            ++units, ++i;
            continue;
        }
        // Characters from U+10000 up take a surrogate pair in UTF-16.
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

// The cut falls between characters, so a pair is not split: "a" followed by U+1F600 with units 2
// gives just "a", since 1 + 2 exceeds 2. The result points into the argument.
std::string_view TruncateUtf16(std::string_view utf8, std::size_t units) {
    std::size_t used = 0;
    std::uint32_t cp;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t n = DecodeOne(utf8, i, cp);
        std::size_t w = (n != 0 && cp >= 0x10000) ? 2 : 1;
        if (n == 0) n = 1;
        if (used + w > units) break;
        used += w;
        i += n;
    }
    return utf8.substr(0, i);
}

// The output has neither a byte order mark nor a terminator.
std::string ToUtf16Le(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    auto put = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    std::uint32_t cp;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = DecodeOne(utf8, i, cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        // The 20 bits left after the subtraction are shared by the two units: U+1F600 leaves
        // 0xF600, which gives D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += n;
    }
    return out;
}

std::string RepairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        Utf8Step step = NextUtf8(text.substr(i));
        if (step.valid)
            out.append(text, i, step.length);
        else
            out += kReplacementCharacter;
        i += step.length;
    }
    return out;
}

// The bytes come back unchanged as UTF-8; the function adds the validity check.
std::optional<std::string> Utf8ToWide(std::string_view bytes) {
    if (!IsValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

// A single quote is left as it is, so attribute values must be written between double quotes.
std::string XmlEscape(std::string_view text, bool forAttribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (forAttribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
    return out;
}

// Folds ASCII letters alone, whatever the locale; other bytes must be identical.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string Trimmed(std::string_view text) {
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    return std::string(text.substr(a, text.find_last_not_of(" \t") - a + 1));
}

// Blank items are dropped: "a; ;b" split at ';' gives "a" and "b".
std::vector<std::string> ListItems(std::string_view text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        std::string item = Trimmed(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (!item.empty()) items.push_back(std::move(item));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return items;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty search text would match at pos again and again without moving on.
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += to;
        // The search resumes after the match in the source text, so inserted text is not searched:
        // "a" to "aa" turns "aba" into "aabaa".
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Measures first and then formats, each time on a copy, because vsnprintf uses up the va_list it
// is given. A formatting error gives an empty string.
std::string FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        va_copy(copy, args);
        std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        message.assign(buffer.data(), static_cast<std::size_t>(needed));
    }
    return message;
}

std::string HexText(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        // Without the cast a negative char would give a negative index into kDigits; 0xAF gives
        // "af".
        auto c = static_cast<unsigned char>(byte);
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

}  // namespace qse
