// The XML library's side of the XML layer: bounded parsing, the DOM
// operations and the writing of documents, as the table of the XML module
// (xml/XmlModuleApi.h). Built into the module qse-xml.so, which alone links
// the library.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "common/ModuleInterface.h"
#include "xml/XmlDocument.h"
#include "xml/XmlModuleApi.h"
#include "xml/XmlPtr.h"

namespace qse {

namespace {

// Parser errors go nowhere: a text that does not parse is an ordinary answer.
void SilentError(void*, const char*, ...) {}
void SilentStructuredError(void*, const xmlError*) {}

void QuietParser() {
    static const bool once = [] {
        xmlInitParser();
        return true;
    }();
    (void)once;
    xmlSetGenericErrorFunc(nullptr, SilentError);
    xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(SilentStructuredError));
}

// Entities and external resources are never loaded.
xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

std::string ToString(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

bool IsEntityOrDoctypeFree(xmlDocPtr doc) {
    return doc && !doc->intSubset && !doc->extSubset;
}

// --- Bounded parsing ---
//
// Documents come from browsers, links and servers. Parsing one must end in
// an orderly refusal, never in a crash, a stall or memory beyond measure:
// - No DOCTYPE, so no entity is ever declared and none is ever expanded. The
//   parser is stopped when it meets the DOCTYPE, before it reads a
//   declaration (its internal-subset callback).
// - The parser stops at its first fatal error. It would otherwise read on
//   after the error with its callbacks switched off, and so past the bounds
//   below. The text it reads is the caller's NUL-terminated text, not a
//   buffer of its own, so stopping it inside an error report frees nothing
//   that the reporting code still points into.
// - Nesting, attributes per element and namespace declarations in scope are
//   bounded at the start of each element (its start-element callback).
// - The parser checks a start tag for repeated attribute names before that
//   callback, at a cost that grows with the square of their number, so too
//   many attributes are refused beforehand by AttributeCountsWithinBound.

// Every '<' may start a tag for the parser, so each one is followed to the
// first '>' outside quotes or to the next '<' (a tag never spans one, so
// these stretches do not overlap and the pass is linear), and each '='
// outside quotes counts as an attribute: a tag read there has at most that
// many. This needs no idea of where markup is, so it cannot be misled about
// it; the price is that a comment, CDATA section or processing instruction
// with more than the bound of '=' after one '<' is refused as well.
bool AttributeCountsWithinBound(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    std::size_t start = text.find('<');
    while (start != npos) {
        int equals = 0;
        std::size_t pos = start + 1;
        std::size_t next = npos;
        while (true) {
            pos = text.find_first_of("<>=\"'", pos);
            if (pos == npos) return true;
            char c = text[pos];
            if (c == '<') {
                next = pos;
                break;
            }
            if (c == '>') {
                next = text.find('<', pos + 1);
                break;
            }
            if (c == '=') {
                if (++equals > kMaxXmlAttributes) return false;
                ++pos;
                continue;
            }
            std::size_t close = text.find_first_of(c == '"' ? "\"<" : "'<", pos + 1);
            if (close == npos) return true;
            if (text[close] == '<') {
                next = close;
                break;
            }
            pos = close + 1;
        }
        start = next;
    }
    return true;
}

// The state of one parse, reached from the callbacks through the context.
struct ParseBounds {
    bool refused = false;
    std::size_t depth = 0;
    int namespacesInScope = 0;
    std::array<int, kMaxXmlNesting> declaredAt{};  // namespace declarations per open element
};

ParseBounds& BoundsOf(void* context) {
    return *static_cast<ParseBounds*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void Refuse(void* context) {
    BoundsOf(context).refused = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    Refuse(context);
}

void StopAtFatalError(void* context, xmlErrorPtr error) {
    if (context && error && error->level == XML_ERR_FATAL) xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void BoundedStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                         int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                         const xmlChar** attributes) {
    ParseBounds& bounds = BoundsOf(context);
    if (bounds.depth >= bounds.declaredAt.size() || namespaceCount + attributeCount > kMaxXmlAttributes ||
        bounds.namespacesInScope + namespaceCount > kMaxXmlNamespacesInScope) {
        Refuse(context);
        return;
    }
    bounds.declaredAt[bounds.depth++] = namespaceCount;
    bounds.namespacesInScope += namespaceCount;
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                          attributes);
}

void BoundedEndElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    ParseBounds& bounds = BoundsOf(context);
    if (bounds.depth > 0) bounds.namespacesInScope -= bounds.declaredAt[--bounds.depth];
    xmlSAX2EndElementNs(context, localName, prefix, uri);
}

// The document of a well-formed text within the bounds, or null. text must
// stay alive and unchanged until this returns.
XmlDocPtr ParseBounded(const char* text, int options) {
    XmlParserCtxtPtr context(xmlNewParserCtxt());
    if (!context) return nullptr;
    xmlCtxtUseOptions(context.get(), options);
    ParseBounds bounds;
    context->_private = &bounds;
    xmlSAXHandlerPtr sax = context->sax;
    sax->internalSubset = RefuseDoctype;
    sax->startElementNs = BoundedStartElement;
    sax->endElementNs = BoundedEndElement;
    sax->serror = StopAtFatalError;
    // The context frees the input, but not the text it reads.
    XmlParserInputPtr input(xmlNewStringInputStream(context.get(), reinterpret_cast<const xmlChar*>(text)));
    if (!input || inputPush(context.get(), input.get()) < 0) return nullptr;
    input.release();
    // Never fetch or expand anything the document refers to.
    xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(NoExternalEntities);
    xmlParseDocument(context.get());
    xmlSetExternalEntityLoader(previous);
    XmlDocPtr doc(context->myDoc);
    context->myDoc = nullptr;
    if (!doc || !context->wellFormed || bounds.refused || !IsEntityOrDoctypeFree(doc.get()) ||
        !xmlDocGetRootElement(doc.get()))
        return nullptr;
    return doc;
}

// "//name" over elements in no namespace, in document order. A loop over the
// tree's own links, not recursion: a document's depth is no stack's business.
void Collect(xmlDocPtr doc, const std::string& name, bool firstOnly, std::vector<xmlNodePtr>& out) {
    const xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc);
    xmlNodePtr n = doc->children;
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            if (!n->ns && name == reinterpret_cast<const char*>(n->name)) {
                out.push_back(n);
                if (firstOnly) return;
            }
            if (n->children) {
                n = n->children;
                continue;
            }
        }
        // On to the next sibling, of this node or of the nearest ancestor that has one.
        while (!n->next) {
            n = n->parent;
            if (!n || n == top) return;
        }
        n = n->next;
    }
}

// Only the "//name" form is used by the system; anything else goes to XPath.
std::vector<xmlNodePtr> Select(xmlDocPtr doc, const std::string& xpath, bool firstOnly) {
    std::vector<xmlNodePtr> out;
    if (!doc) throw XmlError(XmlError::InvalidPointer, "selectNode on an empty document");
    bool simple = xpath.size() > 2 && xpath.compare(0, 2, "//") == 0 &&
                  xpath.find_first_of("/[]@:()*|=. ", 2) == std::string::npos;
    if (simple) {
        Collect(doc, xpath.substr(2), firstOnly, out);
        return out;
    }
    XmlXPathContextPtr context(xmlXPathNewContext(doc));
    if (!context) throw XmlError(XmlError::Failed, "XPath context");
    XmlXPathObjectPtr result(xmlXPathEvalExpression(X(xpath), context.get()));
    if (!result) throw XmlError(XmlError::Failed, "XPath expression: " + xpath);
    if (result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            out.push_back(result->nodesetval->nodeTab[i]);
            if (firstOnly) break;
        }
    return out;
}

// The library writes attribute values as their UTF-8 bytes only when the
// document names an encoding; without one (a document made in memory, or
// loaded from a text without a declaration) it writes every non-ASCII
// character of an attribute as a character reference, while text content
// keeps its bytes. The encoding is named for the time of the save only: the
// declaration that comes out is still the one that was loaded.
class Utf8WhileSaving {
public:
    explicit Utf8WhileSaving(xmlDocPtr doc) : doc_(doc && !doc->encoding ? doc : nullptr) {
        if (doc_) doc_->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    }
    ~Utf8WhileSaving() {
        if (!doc_) return;
        xmlFree(const_cast<xmlChar*>(doc_->encoding));
        doc_->encoding = nullptr;
    }
    Utf8WhileSaving(const Utf8WhileSaving&) = delete;
    Utf8WhileSaving& operator=(const Utf8WhileSaving&) = delete;

private:
    xmlDocPtr doc_;
};

std::string SerializeNode(xmlDocPtr doc, xmlNodePtr node) {
    Utf8WhileSaving utf8(node && node->doc ? node->doc : doc);
    XmlBufferPtr buffer(xmlBufferCreate());
    if (!buffer) throw XmlError(XmlError::Failed, "serialize");
    {
        XmlSaveCtxtPtr save(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML));
        if (!save) throw XmlError(XmlError::Failed, "serialize");
        if (node)
            xmlSaveTree(save.get(), node);
        else
            xmlSaveDoc(save.get(), doc);
    }  // closing the save context flushes it into the buffer
    int length = xmlBufferLength(buffer.get());
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(length > 0 ? length : 0));
}

// --- Nodes ---

std::string BaseName(xmlNodePtr node) {
    return ToString(node->name);
}

xmlNodePtr FirstChildElement(xmlNodePtr node) {
    xmlNodePtr first = node->children;
    return first && first->type == XML_ELEMENT_NODE ? first : nullptr;
}

std::optional<std::string> AttributeText(xmlNodePtr node, const std::string& name) {
    if (node->type != XML_ELEMENT_NODE) return std::nullopt;
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        std::string full =
            a->ns && a->ns->prefix ? ToString(a->ns->prefix) + ":" + ToString(a->name) : ToString(a->name);
        if (full == name) {
            XmlTextPtr value(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
            return ToString(value.get());
        }
    }
    return std::nullopt;
}

const char* SingleText(xmlNodePtr node) {
    xmlNodePtr child = node->type == XML_ELEMENT_NODE ? node->children : nullptr;
    return child && !child->next && child->type == XML_TEXT_NODE ? reinterpret_cast<const char*>(child->content)
                                                                 : nullptr;
}

std::string NodeText(xmlNodePtr node) {
    // The usual case of one text child is copied once, not twice.
    if (const char* text = SingleText(node)) return text;
    XmlTextPtr content(xmlNodeGetContent(node));
    return ToString(content.get());
}

void SetNodeText(xmlNodePtr node, const std::string& text) {
    // Escaping is the library's: the text is stored as a text node, not markup.
    XmlTextPtr escaped(xmlEncodeSpecialChars(node->doc, X(text)));
    xmlNodeSetContent(node, escaped.get());
}

void SetAttribute(xmlNodePtr node, const std::string& name, const std::string& value) {
    if (!xmlSetProp(node, X(name), X(value))) throw XmlError(XmlError::Failed, "setAttribute " + name);
}

xmlNodePtr AppendChild(xmlNodePtr parent, xmlNodePtr node) {
    if (node->parent || node->prev || node->next) xmlUnlinkNode(node);
    xmlNodePtr added = xmlAddChild(parent, node);
    if (!added) throw XmlError(XmlError::Failed, "appendChild");
    return added;
}

std::string SerializeOneNode(xmlNodePtr node) {
    return SerializeNode(node->doc, node);
}

}  // namespace

// --- Documents ---

struct XmlDocState {
    explicit XmlDocState(bool preserve) : preserveWhiteSpace(preserve) {}
    ~XmlDocState() {
        // Find the loose subtrees first: freeing one may free other created
        // nodes. The documents go after them.
        std::vector<xmlNodePtr> loose;
        for (xmlNodePtr n : created)
            if (!n->parent) loose.push_back(n);
        for (xmlNodePtr n : loose) xmlFreeNode(n);
    }
    XmlDocState(const XmlDocState&) = delete;
    XmlDocState& operator=(const XmlDocState&) = delete;

    xmlDocPtr current() {
        if (!doc) doc.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
        return doc.get();
    }

    bool preserveWhiteSpace;
    std::string declaration;  // as the loaded text wrote it
    XmlDocPtr doc;
    // Earlier contents stay alive so that their elements remain usable.
    std::vector<XmlDocPtr> retired;
    // Elements made by createElement; those never put into a tree are freed here.
    std::vector<xmlNodePtr> created;
};

namespace {

XmlDocState* NewDocument(bool preserveWhiteSpace) {
    QuietParser();
    std::unique_ptr<XmlDocState> doc(new (std::nothrow) XmlDocState(preserveWhiteSpace));
    if (!doc || !doc->current()) return nullptr;
    return doc.release();
}

void FreeDocument(XmlDocState* doc) {
    delete doc;
}

bool LoadTerminatedText(XmlDocState* doc, const char* data, std::size_t size) {
    QuietParser();
    if (size > static_cast<std::size_t>(INT_MAX)) return false;
    const std::string_view text(data, size);
    // A NUL byte is never XML (and would end the parser's reading early).
    if (text.find('\0') != std::string_view::npos || !AttributeCountsWithinBound(text)) return false;
    // Texts are UTF-8 whatever their declaration says; large payloads (a
    // signed package, data to sign) may exceed the library's default size
    // limit for one text node, which is lifted as no entity can be expanded.
    int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC |
                  XML_PARSE_HUGE;
    if (!doc->preserveWhiteSpace) options |= XML_PARSE_NOBLANKS;
    XmlDocPtr parsed = ParseBounded(data, options);
    if (!parsed) return false;
    if (doc->doc) doc->retired.push_back(std::move(doc->doc));
    doc->doc = std::move(parsed);
    // A declaration only comes back out when the text brought one.
    std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    doc->declaration.clear();
    if (text.substr(start, 5) == "<?xml") {
        std::size_t end = text.find("?>", start);
        if (end != std::string_view::npos) doc->declaration = std::string(text.substr(start, end + 2 - start));
    }
    return true;
}

xmlNodePtr DocumentElement(XmlDocState* doc) {
    return xmlDocGetRootElement(doc->current());
}

std::vector<xmlNodePtr> SelectIn(XmlDocState* doc, const std::string& xpath, bool firstOnly) {
    return Select(doc->current(), xpath, firstOnly);
}

xmlNodePtr CreateElement(XmlDocState* doc, const std::string& name) {
    xmlNodePtr node = xmlNewDocNode(doc->current(), nullptr, X(name), nullptr);
    if (!node) throw XmlError(XmlError::Failed, "createElement " + name);
    doc->created.push_back(node);
    return node;
}

std::string SerializeDocument(XmlDocState* state) {
    xmlDocPtr doc = state->current();
    std::string text;
    if (!state->declaration.empty()) text = state->declaration + "\n";
    // Every top-level node (comments and processing instructions included).
    for (xmlNodePtr n = doc->children; n; n = n->next) {
        text += SerializeNode(doc, n);
        if (n->next) text += "\n";
    }
    return text;
}

const XmlModuleApi kApi{
    .header = {kModuleInterfaceVersion},
    .newDocument = NewDocument,
    .freeDocument = FreeDocument,
    .loadTerminatedText = LoadTerminatedText,
    .documentElement = DocumentElement,
    .select = SelectIn,
    .createElement = CreateElement,
    .serializeDocument = SerializeDocument,
    .baseName = BaseName,
    .firstChildElement = FirstChildElement,
    .attributeText = AttributeText,
    .nodeText = NodeText,
    .singleText = SingleText,
    .setNodeText = SetNodeText,
    .setAttribute = SetAttribute,
    .appendChild = AppendChild,
    .serializeNode = SerializeOneNode,
};

}  // namespace

const XmlModuleApi& XmlLibraryApi() {
    return kApi;
}

}  // namespace qse
