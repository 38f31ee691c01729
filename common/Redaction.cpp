#include "common/Redaction.h"

namespace qse {

namespace {

constexpr const char* kHidden = "[hidden]";

std::string HideElementText(std::string text, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    std::size_t pos = 0;
    while ((pos = text.find(open, pos)) != std::string::npos) {
        std::size_t start = pos + open.size();
        std::size_t end = text.find(close, start);
        if (end == std::string::npos) end = text.size();
        text.replace(start, end - start, kHidden);
        pos = start + std::char_traits<char>::length(kHidden);
    }
    return text;
}

}  // namespace

std::string RedactUrl(const std::string& url) {
    std::string text = url;
    std::size_t pos = 0;
    while ((pos = text.find("acc=", pos)) != std::string::npos) {
        if (pos > 0 && text[pos - 1] != '&' && text[pos - 1] != '?') {
            pos += 4;
            continue;
        }
        std::size_t start = pos + 4;
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        text.replace(start, end - start, kHidden);
        pos = start;
    }
    return text;
}

std::string RedactRequest(const std::string& requestXml) {
    return HideElementText(HideElementText(requestXml, "acc"), "crid");
}

}  // namespace qse
