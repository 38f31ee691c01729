#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;

namespace qse {

// A document as the XML module keeps it (xml/XmlModuleApi.h).
struct XmlDocState;

// The XML library's own failure: a DOM operation on an absent node, or a
// call that the library refuses. Not a CSignException: the channel layer
// catches it. The XML module throws it too, and it reaches the callers as
// it is (one C++ runtime in the process).
class XmlError : public std::runtime_error {
public:
    enum Code { InvalidPointer = 1, Failed = 2 };
    XmlError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

class XmlDocument;

// Bounds on every document that is loaded: a text that nests elements deeper,
// puts more attributes on one element (namespace declarations included), has
// more namespace declarations in scope at once or holds more elements does
// not load.
inline constexpr int kMaxXmlNesting = 256;
inline constexpr int kMaxXmlAttributes = 256;
inline constexpr int kMaxXmlNamespacesInScope = 256;
inline constexpr std::size_t kMaxXmlElements = 100000;

// A handle to a node of a document; absent when it holds no node. Every
// operation on an absent handle throws XmlError(InvalidPointer).
class XmlNode {
public:
    XmlNode() = default;
    XmlNode(_xmlNode* node, XmlDocument* owner) : node_(node), owner_(owner) {}

    bool isNull() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }

    // The local name without prefix ("soap:Envelope" gives "Envelope").
    std::string baseName() const;
    // The first child when it is an element; absent for text, comments and the like.
    XmlNode firstChildElement() const;
    // The value of the attribute of exactly this name; absent when missing.
    std::optional<std::string> attributeText(const std::string& name) const;
    // The concatenated text of the node and all its descendants.
    std::string nodeText() const;
    // The same text without a copy when it is one text node (the usual
    // case); otherwise storage receives nodeText() and the view is of it.
    // The view lasts while the document and storage stay unchanged.
    std::string_view textView(std::string& storage) const;
    // When the node's text is one run that the document lent from its kept
    // text (see XmlDocument::loadKeptText), hands the run's characters over:
    // the caller may read and overwrite them in place until the document
    // goes, and the node's text is empty from then on. Otherwise an empty
    // span with null data, and the text is untouched.
    std::span<char> takeLentText();
    // Replaces all children by one text node. Here and in setAttribute, a
    // text that is not UTF-8 is kept with U+FFFD for each ill-formed sequence.
    void setNodeText(const std::string& text);
    // Adds an attribute or replaces the value of one of the same name in place.
    void setAttribute(const std::string& name, const std::string& value);
    // Appends a node as the last child; returns the appended node.
    XmlNode appendChild(XmlNode child);
    // The XML text of the node.
    std::string serialize() const;

private:
    _xmlNode* require() const;

    _xmlNode* node_ = nullptr;
    XmlDocument* owner_ = nullptr;
};

// A DOM document. The parser never reads from the network or the disk, never
// expands entities, refuses documents with a DOCTYPE before reading any of
// its declarations, and keeps to the bounds above.
//
// The XML library lives in a module (xml/XmlModuleApi.h), loaded when the
// first document is made; when it cannot be loaded no document is made, as
// when the library cannot make one.
class XmlDocument {
public:
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // For task documents, request documents and server replies: white space
    // is kept. Throws CSignException(ErrorKind::XmlNotCreated) when the document cannot be made.
    static std::unique_ptr<XmlDocument> createTaskDocument();
    // For result documents and SOAP envelopes; null on failure.
    static std::unique_ptr<XmlDocument> createPlainDocument();
    // Loads the XML library ahead of the first document, which otherwise
    // loads it; safe on any thread.
    static void loadLibrary();

    // Replaces the content with the parsed text; false (never an exception)
    // when the text is not well-formed or not within the bounds. Elements
    // made earlier stay usable.
    bool loadText(std::string_view text);
    // The same for a text followed by a NUL byte (text[size] == 0, as in a
    // std::string), read where it lies without a copy; it must stay
    // unchanged until this returns, and may be freed after.
    bool loadTerminatedText(const char* text, std::size_t size);
    // The same for a text that the document keeps until it goes (keeper
    // holds it; text[size] == 0). A long run of Base64 text in an element
    // is then not copied: its node reads it where it lies in the kept text,
    // and the document writes into that text for it, so the caller must not
    // read it again. On false the text is unchanged and not kept.
    bool loadKeptText(char* text, std::size_t size, std::shared_ptr<void> keeper);
    bool loadKeptText(std::string text);

    XmlNode documentElement();
    // The first element in document order that "//name" finds (elements in no
    // namespace only), or absent.
    XmlNode selectNode(const std::string& xpath);
    std::vector<XmlNode> selectNodes(const std::string& xpath);
    // A new element in no namespace, owned by the document, not yet in the tree.
    XmlNode createElement(const std::string& name);
    // The whole document; an XML declaration only when one was loaded with it.
    std::string serialize();

private:
    static std::unique_ptr<XmlDocument> create(bool preserveWhiteSpace);

    struct StateFree {
        void operator()(XmlDocState* state) const;
    };

    explicit XmlDocument(std::unique_ptr<XmlDocState, StateFree> state);

    // The library's document, its earlier contents and the elements made for it.
    std::unique_ptr<XmlDocState, StateFree> state_;
};

// Deletes every ` xmlns=""` (with the one blank before it), left to right.
std::string removeEmptyNamespaceDeclarations(std::string text);

}  // namespace qse
