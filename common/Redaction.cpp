#include "common/Redaction.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/TextUtil.h"

namespace qse {

namespace {

constexpr std::string_view kHidden = "[hidden]";

// Characters that end a URL's authority or a query value inside a log text
// (a URL may stand in XML, in quotes or amid other words).
constexpr std::string_view kValueEnd = "&#<>\"' \t\r\n";
constexpr std::string_view kAuthorityEnd = "/?#<>\"' \t\r\n\\";

std::string HideElementText(std::string text, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    std::size_t pos = 0;
    while ((pos = text.find(open, pos)) != std::string::npos) {
        std::size_t start = pos + open.size();
        std::size_t end = text.find(close, start);
        if (end == std::string::npos) end = text.size();
        text.replace(start, end - start, kHidden);
        pos = start + kHidden.size();
    }
    return text;
}

// "scheme://user:password@host": everything before the last "@" of the
// authority. In a text that was cut, an authority that runs to its end may
// have lost its "@": all of it is hidden.
void HideUserInfo(std::string& text, bool cut = false) {
    std::size_t pos = 0;
    while ((pos = text.find("://", pos)) != std::string::npos) {
        std::size_t start = pos + 3;
        std::size_t end = text.find_first_of(kAuthorityEnd, start);
        if (end == std::string::npos) {
            end = text.size();
            if (cut && end > start) {
                text.replace(start, end - start, kHidden);
                return;
            }
        }
        std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && end > start) {
            text.replace(start, at - start, kHidden);
            end = start + kHidden.size() + (end - at);
        }
        pos = end;
    }
}

// The value of a query parameter: "name=" after "?", "&" or ";" (the end of
// "&amp;" in XML text).
void HideParameter(std::string& text, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = text.find(name, pos)) != std::string::npos) {
        if (pos == 0 || (text[pos - 1] != '&' && text[pos - 1] != '?' && text[pos - 1] != ';')) {
            pos += name.size();
            continue;
        }
        std::size_t start = pos + name.size();
        std::size_t end = text.find_first_of(kValueEnd, start);
        if (end == std::string::npos) end = text.size();
        text.replace(start, end - start, kHidden);
        pos = start + kHidden.size();
    }
}

// The headers whose values are secrets: the session and the login. No name
// begins another, so a text matches at most one of them.
constexpr std::array<std::string_view, 4> kSecretHeaders = {"Set-Cookie", "Cookie", "Authorization",
                                                            "Proxy-Authorization"};

bool IsSecretHeader(std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    for (std::string_view secret : kSecretHeaders)
        if (EqualsIgnoreCase(name, secret)) return true;
    return false;
}

}  // namespace

std::string RedactUrl(const std::string& url) {
    std::string text = url;
    HideUserInfo(text);
    HideParameter(text, "acc=");
    HideParameter(text, "task=");
    return text;
}

std::string RedactHeaders(const std::string& headers) {
    std::string out;
    out.reserve(headers.size());
    bool hiding = false;  // a folded line continues the header before it
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t newline = headers.find('\n', start);
        std::size_t next = newline == std::string::npos ? headers.size() : newline + 1;
        std::string_view line(headers.data() + start, next - start);
        std::size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
        std::string_view ending = line.substr(body);
        std::string_view content = line.substr(0, body);
        bool folded = !content.empty() && (content[0] == ' ' || content[0] == '\t');
        std::size_t colon = content.find(':');
        if (folded && hiding) {
            out += ' ';
            out += kHidden;
        } else if (!folded && colon != std::string_view::npos && IsSecretHeader(content.substr(0, colon))) {
            hiding = true;
            out += content.substr(0, colon + 1);
            out += ' ';
            out += kHidden;
        } else {
            hiding = false;
            out += content;
        }
        out += ending;
        start = next;
    }
    return RedactUrl(out);
}

namespace {

// The length of a character reference to CR or LF at pos ("&#10;", "&#xD;",
// with leading zeros), or 0.
std::size_t LineBreakReference(std::string_view text, std::size_t pos) {
    if (text.compare(pos, 2, "&#") != 0) return 0;
    std::size_t i = pos + 2;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    unsigned long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] != ';'; ++i, ++digits) {
        int d = -1;
        char c = text[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0 || digits > 8) return 0;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    if (i >= text.size() || digits == 0 || (value != 10 && value != 13)) return 0;
    return i + 1 - pos;
}

bool IsNameBoundary(char c) {
    return c == '"' || c == '\'' || c == '>' || c == '\n' || c == '\r' || c == ';' || c == ' ' || c == '\t';
}

// The header values of RedactDocument, made until the text has limit bytes;
// cut tells whether some of the document was left.
std::string HideHeaderValues(std::string_view xml, std::size_t limit, bool& cut) {
    std::string out;
    out.reserve(std::min(xml.size(), limit));
    std::size_t pos = 0;
    while (pos < xml.size() && out.size() < limit) {
        std::size_t matched = 0;
        if (pos == 0 || IsNameBoundary(xml[pos - 1])) {
            for (std::string_view name : kSecretHeaders) {
                if (xml.size() - pos < name.size() ||
                    !EqualsIgnoreCase(std::string_view(xml).substr(pos, name.size()), name))
                    continue;
                std::size_t colon = pos + name.size();
                while (colon < xml.size() && (xml[colon] == ' ' || xml[colon] == '\t')) ++colon;
                if (colon < xml.size() && xml[colon] == ':') matched = colon + 1;
                break;
            }
        }
        if (!matched) {
            out += xml[pos++];
            continue;
        }
        out.append(xml, pos, matched - pos);
        out += ' ';
        out += kHidden;
        std::size_t end = matched;
        while (end < xml.size() && xml[end] != '"' && xml[end] != '\'' && xml[end] != '<' && xml[end] != '\r' &&
               xml[end] != '\n' && !LineBreakReference(xml, end))
            ++end;
        pos = end;
    }
    cut = pos < xml.size();
    return out;
}

// How far beyond a limit the redaction looks, so that an address or element
// that the limit cuts is seen whole and the limited text agrees with the
// start of the full one.
constexpr std::size_t kLimitSlack = 4096;

}  // namespace

std::string RedactDocument(std::string_view xml, std::size_t limit) {
    const std::size_t window = limit >= std::string::npos - kLimitSlack ? std::string::npos : limit + kLimitSlack;
    bool cut = false;
    std::string text = HideHeaderValues(xml, window, cut);
    text = HideElementText(HideElementText(std::move(text), "acc"), "crid");
    HideUserInfo(text, cut);
    HideParameter(text, "acc=");
    HideParameter(text, "task=");
    if (text.size() > limit) text.resize(limit);
    return text;
}

}  // namespace qse
