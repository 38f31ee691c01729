#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ModuleTable.h"

struct _xmlNode;

namespace qse {

// The XML module's table: the library side of XmlDocument and XmlNode
// (xml/XmlDocument.h). The XML library is loaded with the module, on the
// first document, so that a request that reads no XML never loads it. The
// functions throw XmlError as the methods they serve are documented to.
//
// A new operation is a member here, its function and row in
// xml/XmlLibrary.cpp, and the method in xml/XmlDocument.cpp that calls it;
// like any change of a module's table it raises kModuleInterfaceVersion.
//
// A document inside the module; the program holds it only as a handle.
struct XmlDocState;

struct XmlModuleApi {
    ModuleTable header;
    // Documents. newDocument answers null when the library cannot make one.
    XmlDocState* (*newDocument)(bool preserveWhiteSpace);
    void (*freeDocument)(XmlDocState* doc);
    // text[size] is a NUL byte; the text is read where it lies.
    bool (*loadTerminatedText)(XmlDocState* doc, const char* text, std::size_t size);
    // The same for a text the document keeps (XmlDocument::loadKeptText).
    bool (*loadKeptText)(XmlDocState* doc, char* text, std::size_t size, std::shared_ptr<void> keeper);
    _xmlNode* (*documentElement)(XmlDocState* doc);
    std::vector<_xmlNode*> (*select)(XmlDocState* doc, const std::string& xpath, bool firstOnly);
    _xmlNode* (*createElement)(XmlDocState* doc, const std::string& name);
    std::string (*serializeDocument)(XmlDocState* doc);
    // Nodes: never called with null, the program checks for that first.
    std::string (*baseName)(_xmlNode* node);
    _xmlNode* (*firstChildElement)(_xmlNode* node);
    std::optional<std::string> (*attributeText)(_xmlNode* node, const std::string& name);
    std::string (*nodeText)(_xmlNode* node);
    // The text of an element whose one child is a text node; a view with a
    // null data() otherwise.
    std::string_view (*singleText)(_xmlNode* node);
    // The characters of an element's one text child when that child is a
    // lent run, handed over (XmlNode::takeLentText); null data otherwise.
    std::span<char> (*takeLentText)(_xmlNode* node);
    void (*setNodeText)(_xmlNode* node, const std::string& text);
    void (*setAttribute)(_xmlNode* node, const std::string& name, const std::string& value);
    _xmlNode* (*appendChild)(_xmlNode* parent, _xmlNode* child);
    std::string (*serializeNode)(_xmlNode* node);
};
inline constexpr const char* kXmlModuleFile = "qse-xml.so";

// The table of the XML library code itself (xml/XmlLibrary.cpp), for the
// module's entry and for programs that link that code in.
const XmlModuleApi& XmlLibraryApi();
// Makes XmlDocument use the given table instead of loading the module: for
// programs that link the library code in (the fuzzers). Called before the
// first document is made.
void UseXmlLibrary(const XmlModuleApi& api);

}  // namespace qse
