/*
 * Turns a node's Base64 text into bytes, in the document's own buffer when the node lends it and
 * in a new one otherwise.
 */
#include <span>

#include "common/Base64Coder.h"
#include "tasks/Task.h"

namespace qse {

bool DecodeNodeText(XmlNode node, DecodedBytes& bytes) {
    bytes = DecodedBytes{};
    if (const std::span<char> run = node.takeLentText(); run.data()) {
        // Decoding in place works because four characters read give at most three bytes written.
        const std::size_t size = Base64Coder::DecodeInto(std::string_view(run.data(), run.size()), run.data());
        bytes.lent = std::string_view(run.data(), size);
        return true;
    }
    std::string storage;
    const std::string_view text = node.textView(storage);
    if (text.empty()) return false;
    bytes.owned = Base64Decode(text);
    return true;
}

}  // namespace qse
