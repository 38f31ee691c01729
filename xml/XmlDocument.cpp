// The program's side of the XML layer: every operation goes to the XML
// module's table, and the module (with the XML library) is loaded when the
// first document is made.
#include "xml/XmlDocument.h"

#include <mutex>
#include <new>

#include "common/ModuleInterface.h"
#include "common/SignException.h"
#include "common/TextUtil.h"
#include "xml/XmlModuleApi.h"

namespace qse {

namespace {

// Forwards work on node and document handles through a function table that is chosen once per
// process. A document has to come from one of the create functions, since they are where a missing
// table is noticed; the calls made on it afterwards use the table unchecked. Node operations pass
// through require() first, so an absent node throws before the table is reached. Nodes handed out
// carry a bare pointer to their document and do not keep it alive.
const XmlModuleApi* gLinked = nullptr;

// Null when the module cannot be loaded (the log says why).
const XmlModuleApi* Library() {
    static std::once_flag once;
    static const XmlModuleApi* api = nullptr;
    // The outcome is kept even when it is null, so a load that returned null is not tried again.
    // Threads arriving meanwhile wait for the first one.
    std::call_once(once, [] {
        api = gLinked ? gLinked : reinterpret_cast<const XmlModuleApi*>(LoadModule(kXmlModuleFile, "XML"));
    });
    return api;
}

// For nodes and documents, which exist only once the library is there.
const XmlModuleApi& Loaded() {
    return *Library();
}

}  // namespace

// Takes effect only before the first use of Library(), which settles the choice for good. Only the
// address is kept, so api must outlive all use of the layer.
void UseXmlLibrary(const XmlModuleApi& api) {
    gLinked = &api;
}

// --- XmlNode ---

_xmlNode* XmlNode::require() const {
    if (!node_) throw XmlError(XmlError::InvalidPointer, "operation on an absent node");
    return node_;
}

std::string XmlNode::baseName() const {
    return Loaded().baseName(require());
}

XmlNode XmlNode::firstChildElement() const {
    return XmlNode(Loaded().firstChildElement(require()), owner_);
}

std::optional<std::string> XmlNode::attributeText(const std::string& name) const {
    return Loaded().attributeText(require(), name);
}

std::string XmlNode::nodeText() const {
    return Loaded().nodeText(require());
}

std::string_view XmlNode::textView(std::string& storage) const {
    // Tests data(), not empty(): a single text node of length zero is a valid answer, while null
    // data means there is no single text node.
    if (const std::string_view text = Loaded().singleText(require()); text.data()) return text;
    storage = nodeText();
    return storage;
}

std::span<char> XmlNode::takeLentText() {
    return Loaded().takeLentText(require());
}

// Texts from outside (a file name, a server's headers) may not be UTF-8;
// the document keeps U+FFFD in place of what is not, so that it stays
// well-formed for everyone who reads it again.
void XmlNode::setNodeText(const std::string& text) {
    if (IsValidUtf8(text))
        Loaded().setNodeText(require(), text);
    else
        Loaded().setNodeText(require(), RepairUtf8(text));
}

void XmlNode::setAttribute(const std::string& name, const std::string& value) {
    if (IsValidUtf8(value))
        Loaded().setAttribute(require(), name, value);
    else
        Loaded().setAttribute(require(), name, RepairUtf8(value));
}

XmlNode XmlNode::appendChild(XmlNode child) {
    _xmlNode* parent = require();
    // Continue with the returned handle, not with child: when the library merges adjacent text
    // nodes it frees the one passed in.
    return XmlNode(Loaded().appendChild(parent, child.require()), owner_);
}

std::string XmlNode::serialize() const {
    return Loaded().serializeNode(require());
}

// --- XmlDocument ---

void XmlDocument::StateFree::operator()(XmlDocState* state) const {
    Loaded().freeDocument(state);
}

XmlDocument::XmlDocument(std::unique_ptr<XmlDocState, StateFree> state) : state_(std::move(state)) {}

XmlDocument::~XmlDocument() = default;

std::unique_ptr<XmlDocument> XmlDocument::create(bool preserveWhiteSpace) {
    const XmlModuleApi* api = Library();
    if (!api) return nullptr;
    std::unique_ptr<XmlDocState, StateFree> state(api->newDocument(preserveWhiteSpace));
    if (!state) return nullptr;
    // If this allocation fails the constructor does not run, so state still owns the document and
    // frees it on return.
    return std::unique_ptr<XmlDocument>(new (std::nothrow) XmlDocument(std::move(state)));
}

std::unique_ptr<XmlDocument> XmlDocument::createTaskDocument() {
    // Without the module the log has the reason; what the system last
    // reported (from looking for the module) would only mislead.
    if (!Library()) throw CSignException(ErrorKind::XmlNotCreated);
    std::unique_ptr<XmlDocument> doc = create(true);
    if (!doc) throw CSignException(ErrorKind::XmlNotCreated, {}, true);
    return doc;
}

void XmlDocument::loadLibrary() {
    // The result is dropped: a failed load shows only when a document is made.
    Library();
}

std::unique_ptr<XmlDocument> XmlDocument::createPlainDocument() {
    return create(false);
}

bool XmlDocument::loadText(std::string_view text) {
    // The parser reads up to a NUL byte.
    const std::string copy(text);
    return loadTerminatedText(copy.c_str(), copy.size());
}

bool XmlDocument::loadTerminatedText(const char* text, std::size_t size) {
    return Loaded().loadTerminatedText(state_.get(), text, size);
}

bool XmlDocument::loadKeptText(char* text, std::size_t size, std::shared_ptr<void> keeper) {
    return Loaded().loadKeptText(state_.get(), text, size, std::move(keeper));
}

bool XmlDocument::loadKeptText(std::string text) {
    auto kept = std::make_shared<std::string>(std::move(text));
    // kept is copied, not moved, because arguments may be evaluated in any order and data() needs
    // the pointer intact.
    return loadKeptText(kept->data(), kept->size(), kept);
}

XmlNode XmlDocument::documentElement() {
    return XmlNode(Loaded().documentElement(state_.get()), this);
}

XmlNode XmlDocument::selectNode(const std::string& xpath) {
    auto found = Loaded().select(state_.get(), xpath, true);
    // No match gives an absent handle, which throws only once it is used.
    return XmlNode(found.empty() ? nullptr : found.front(), this);
}

std::vector<XmlNode> XmlDocument::selectNodes(const std::string& xpath) {
    std::vector<XmlNode> nodes;
    for (_xmlNode* n : Loaded().select(state_.get(), xpath, false)) nodes.emplace_back(n, this);
    return nodes;
}

XmlNode XmlDocument::createElement(const std::string& name) {
    return XmlNode(Loaded().createElement(state_.get(), name), this);
}

std::string XmlDocument::serialize() {
    return Loaded().serializeDocument(state_.get());
}

std::string removeEmptyNamespaceDeclarations(std::string text) {
    static constexpr std::string_view kDeclaration = " xmlns=\"\"";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(kDeclaration, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        // For <a xmlns=""/> the hit is at 2, so "<a" is copied, pos becomes 2 + 9 = 11, and the
        // tail "/>" completes <a/>. Joined pieces are not searched again.
        pos = hit + kDeclaration.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace qse
