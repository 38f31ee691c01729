#pragma once
#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qse {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);
// The number of UTF-16 code units the text takes (invalid bytes count one each).
std::size_t Utf16Length(std::string_view utf8);
// The longest prefix of the text that fits in the given number of UTF-16
// units, never splitting a character.
std::string_view TruncateUtf16(std::string_view utf8, std::size_t units);
// The text as UTF-16 little-endian bytes (invalid bytes become U+FFFD).
std::string ToUtf16Le(std::string_view utf8);

// One step through UTF-8 text: the well-formed character at its start, or
// the ill-formed bytes there that one U+FFFD stands for (the longest start
// of a well-formed sequence, at least one byte, as browsers decode).
struct Utf8Step {
    std::size_t length = 0;
    bool valid = false;
};
// (Inline: the reply escaping steps through characters with it.)
inline Utf8Step NextUtf8(std::string_view text) {  // text not empty
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return {1, true};
    // The length of the sequence a lead byte begins and the range of its
    // second byte, which excludes overlong forms, surrogates and values
    // beyond U+10FFFF; the other continuation bytes are 0x80 to 0xBF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t k = 1;
    for (; k < length && k < text.size(); ++k) {
        const unsigned char c = at(k);
        if (c < low || c > high) break;
        low = 0x80, high = 0xBF;
    }
    return {k, k == length};
}
// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// The text with each ill-formed sequence replaced by U+FFFD; well-formed
// text comes back as it is.
std::string RepairUtf8(std::string_view text);

// Checks UTF-8 input; an empty input gives the empty text, invalid input nothing.
std::optional<std::string> Utf8ToWide(std::string_view bytes);
// Result values leave the process as their UTF-8 bytes: the identity here.
inline std::string WideToUtf8(std::string_view text) {
    return std::string(text);
}

// Text for XML: "&", "<", ">" escaped, and the quotation mark too when the
// text goes into an attribute value.
std::string XmlEscape(std::string_view text, bool forAttribute);

// ASCII case-insensitive comparison.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Whether the text begins with prefix (ASCII, any case).
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// The text without its leading and trailing spaces and tabs.
std::string Trimmed(std::string_view text);
// The items of a list separated by separator, each trimmed; empty items are left out.
std::vector<std::string> ListItems(std::string_view text, char separator);

// Every occurrence of from replaced by to, scanning left to right.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string HexText(std::string_view bytes);

// printf-style formatting of a va_list (left untouched for the caller to end).
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace qse
