#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qse {

// Where the attached content of a signed-data message lies in the message,
// and the message without it.
struct SplitSignedData {
    std::size_t contentOffset = 0;  // of the content's bytes in the message
    std::size_t contentSize = 0;
    // The same message with the content left out (detached), its enclosing
    // lengths encoded anew; every other byte is the message's own.
    std::string detached;
};

// Splits a signed-data message in plain DER whose content is one primitive
// OCTET STRING of definite length, the whole input being the message.
// Nothing for any other shape (indefinite lengths, a constructed content,
// lengths not in their shortest form, trailing bytes, another content type,
// no content): such a message is left to the general decoder. Reads hostile
// bytes: every length is checked against what encloses it.
std::optional<SplitSignedData> SplitAttachedContent(std::string_view message);

}  // namespace qse
