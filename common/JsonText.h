#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qse {

// What the escaping does with the control characters that JSON gives a short
// form (backspace, form feed, line feed, carriage return, tab): the reply
// frames drop them, the certificate list writes them as \b, \f, \n, \r, \t.
enum class JsonShortControls { Drop, Escape };

// Appends a text as the content of a JSON string: quotation mark and
// backslash escaped, the short controls as asked, every other control
// character as \u00XX, and each ill-formed UTF-8 sequence as one U+FFFD.
// Runs that need nothing are found sixteen bytes at a time and copied whole.
void AppendJsonEscaped(std::string& out, std::string_view text, JsonShortControls controls);
std::string JsonEscaped(std::string_view text, JsonShortControls controls);

// For cutting a text into pieces that escape to a bounded size: the bytes one
// byte becomes (3 for a byte beyond ASCII: the most a replacement takes), and
// how many bytes from p on stay as they are, up to end.
std::size_t JsonEscapedSize(unsigned char c, JsonShortControls controls);
std::size_t JsonPlainRun(const char* p, const char* end, JsonShortControls controls);

}  // namespace qse
