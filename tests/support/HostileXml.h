#pragma once
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace qse::test {

// Documents that must be refused quickly and in little memory wherever one
// arrives: as a request, as a task, as a server's answer. Each has a "task"
// root where it has a root at all, so that every channel reads it as such.
struct HostileXml {
    const char* name;
    std::string text;
};

inline void PrintTo(const HostileXml& c, std::ostream* os) {
    *os << c.name;
}

inline std::string Nested(int depth) {
    std::string text = "<task type=\"getplugininfo\">";
    for (int i = 1; i < depth; ++i) text += "<a>";
    for (int i = 1; i < depth; ++i) text += "</a>";
    return text + "</task>";
}

inline std::string WithAttributes(int count) {
    std::string text = "<task";
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
    return text + "/>";
}

// count elements in all: the root and count - 1 empty children of it. Four
// bytes of text make an element that the library keeps in well over a
// hundred.
inline std::string ManyElements(std::size_t count) {
    std::string text = "<task type=\"getplugininfo\">";
    text.reserve(text.size() + 4 * count + 7);
    for (std::size_t i = 1; i < count; ++i) text += "<a/>";
    return text + "</task>";
}

// Ten entities, each ten times the one before: 10^10 bytes in an attribute
// value if expanded, from about 400 bytes of text.
inline std::string EntityChain() {
    std::string text = "<!DOCTYPE task [<!ENTITY e0 \"xxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i) {
        text += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) text += "&e" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    return text + "]><task type=\"getplugininfo\" doc-id=\"&e9;\"/>";
}

// After its first error the parser would otherwise read on with its callbacks
// switched off, beyond every bound: the open elements alone cost it a dozen
// times their text.
inline std::string NestedAfterAnError() {
    std::string text = "<task>&undefined;";
    for (int i = 0; i < 3000000; ++i) text += "<a>";
    return text;
}

inline std::vector<HostileXml> HostileXmlCases() {
    return {{"entitychain", EntityChain()},
            {"doctype", "<!DOCTYPE task><task type=\"getplugininfo\"/>"},
            {"nested300", Nested(300)},
            {"attributes300", WithAttributes(300)},
            {"attributes100000", WithAttributes(100000)},
            {"nested150000", Nested(150000)},
            {"elements4000000", ManyElements(4000000)},
            {"nestedaftererror", NestedAfterAnError()}};
}

}  // namespace qse::test
