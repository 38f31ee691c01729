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

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QSE_XML_PLAIN_AVX2 1
#endif

#include "common/Base64Simd.h"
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
// - Nesting, attributes per element, namespace declarations in scope and
//   the number of elements are bounded at the start of each element (its
//   start-element callback), so that a text of many small elements stops
//   before its tree grows to many times the text.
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
    std::size_t elements = 0;
    int namespacesInScope = 0;
    std::array<int, kMaxXmlNesting> declaredAt{};  // namespace declarations per open element
    // Lent runs (see LentRuns below): where the parsed text holds each one's
    // stand-in, and the text node that the parser put it in as character data.
    const char* text = nullptr;
    std::size_t textSize = 0;
    std::vector<std::size_t> standIns;  // ascending offsets into text
    std::vector<xmlNodePtr> standInNodes;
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
        bounds.namespacesInScope + namespaceCount > kMaxXmlNamespacesInScope || ++bounds.elements > kMaxXmlElements) {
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

// Character data as the library stores it; a stand-in of a lent run is
// recognised by where it lies. The parser hands character data over where
// it lies in the text only when it reads it as plain character data: text
// it has changed (references, line ends, other encodings) comes from its
// own buffers, and attribute values, comments, CDATA sections and
// processing instructions never come here.
void MarkingCharacters(void* context, const xmlChar* chars, int length) {
    xmlSAX2Characters(context, chars, length);
    ParseBounds& bounds = BoundsOf(context);
    const auto at = reinterpret_cast<std::uintptr_t>(chars);
    const auto base = reinterpret_cast<std::uintptr_t>(bounds.text);
    if (length != 1 || at < base || at - base >= bounds.textSize) return;
    const std::size_t offset = at - base;
    auto hit = std::lower_bound(bounds.standIns.begin(), bounds.standIns.end(), offset);
    if (hit == bounds.standIns.end() || *hit != offset) return;
    xmlNodePtr parent = static_cast<xmlParserCtxtPtr>(context)->node;
    xmlNodePtr last = parent ? parent->last : nullptr;
    if (last && last->type == XML_TEXT_NODE)
        bounds.standInNodes[static_cast<std::size_t>(hit - bounds.standIns.begin())] = last;
}

// The document of a well-formed text within the bounds, or null. text must
// stay alive and unchanged until this returns. With standIns, bounds
// receives the text node of each stand-in found as character data.
XmlDocPtr ParseBounded(const char* text, int options, ParseBounds& bounds) {
    XmlParserCtxtPtr context(xmlNewParserCtxt());
    if (!context) return nullptr;
    xmlCtxtUseOptions(context.get(), options);
    context->_private = &bounds;
    xmlSAXHandlerPtr sax = context->sax;
    sax->internalSubset = RefuseDoctype;
    sax->startElementNs = BoundedStartElement;
    sax->endElementNs = BoundedEndElement;
    sax->serror = StopAtFatalError;
    if (!bounds.standIns.empty()) {
        bounds.text = text;
        bounds.textSize = std::strlen(text);
        bounds.standInNodes.assign(bounds.standIns.size(), nullptr);
        sax->characters = MarkingCharacters;
    }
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

// --- Lent runs ---
//
// A signed package or the data to sign is one long text of Base64
// characters. In a text the document keeps (loadKeptText), each such run of
// at least kLentRunMin characters is not read by the parser at all: the
// parser reads a copy of the text in which the run is one character, its
// stand-in, and the run is then lent to the text node that the stand-in
// became, in place in the kept text. It is lent only when the parser read
// the stand-in as the whole content of a text node of its own; in any other
// case the whole text is parsed as it is.
//
// A run is a stretch of plain characters between a '>' and a '<' that
// starts with an alphabet character. The parser reads a plain character in
// character data as itself, and the parser's state where the run starts
// depends only on the text before it, which the copy has unchanged. So when
// the stand-in is character data, so is the run, up to the '<' that ends
// both, and the document of the whole text is the same with the run as that
// text node's content. Carriage returns (which the parser changes) and '&',
// ']' and '<' are not plain, and the run does not start with white space
// (which may be left out, as blanks, when white space is not kept).
constexpr std::size_t kLentRunMin = 4096;
constexpr char kStandIn = 'A';

constexpr std::array<bool, 256> PlainTable() {
    std::array<bool, 256> plain{};
    for (int c = 'A'; c <= 'Z'; ++c) plain[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) plain[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) plain[static_cast<std::size_t>(c)] = true;
    for (char c : {'+', '/', '=', ' ', '\t', '\n'}) plain[static_cast<unsigned char>(c)] = true;
    return plain;
}
constexpr std::array<bool, 256> kPlain = PlainTable();

bool IsPlain(char c) {
    return kPlain[static_cast<unsigned char>(c)];
}

bool StartsRun(char c) {
    return IsPlain(c) && c != ' ' && c != '\t' && c != '\n';
}

#ifdef QSE_XML_PLAIN_AVX2

// A character is plain when the bit of its high nibble is set in the entry of
// its low nibble (high nibbles from 8 up, the non-ASCII bytes, have no bit);
// both tables are written twice, once for each half of a vector.
constexpr std::array<std::uint8_t, 32> PlainByLowNibble() {
    std::array<std::uint8_t, 32> rows{};
    for (unsigned c = 0; c < 128; ++c)
        if (kPlain[c]) rows[c & 15] = static_cast<std::uint8_t>(rows[c & 15] | (1u << (c >> 4)));
    for (std::size_t i = 0; i < 16; ++i) rows[i + 16] = rows[i];
    return rows;
}
constexpr std::array<std::uint8_t, 32> HighNibbleBits() {
    std::array<std::uint8_t, 32> bits{};
    for (std::size_t i = 0; i < 32; ++i) bits[i] = static_cast<std::uint8_t>(i % 16 < 8 ? 1u << (i % 16) : 0u);
    return bits;
}
alignas(32) constexpr std::array<std::uint8_t, 32> kPlainRows = PlainByLowNibble();
alignas(32) constexpr std::array<std::uint8_t, 32> kHighNibbleBits = HighNibbleBits();

// The plain characters at the start of the n at p, 32 at a time: the
// position of the first one that is not plain, or where the last whole
// block of 32 ends.
__attribute__((target("avx2"))) std::size_t PlainBlocksAvx2(const char* p, std::size_t n) {
    const __m256i rowTable = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlainRows.data()));
    const __m256i bitTable = _mm256_load_si256(reinterpret_cast<const __m256i*>(kHighNibbleBits.data()));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i row = _mm256_shuffle_epi8(rowTable, _mm256_and_si256(v, nibble));
        const __m256i bit = _mm256_shuffle_epi8(bitTable, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        const __m256i off = _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), _mm256_setzero_si256());
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(off));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return i;
}

#endif

// How many of the n characters at p are plain.
std::size_t PlainSpan(const char* p, std::size_t n) {
    std::size_t i = 0;
#ifdef QSE_XML_PLAIN_AVX2
    if (base64simd::Available()) i = PlainBlocksAvx2(p, n);
#endif
    while (i < n && IsPlain(p[i])) ++i;
    return i;
}

struct LentRun {
    std::size_t start, size;  // in the kept text
};

std::vector<LentRun> FindLentRuns(std::string_view text) {
    std::vector<LentRun> runs;
    std::size_t close = text.find('>');
    while (close != std::string_view::npos) {
        const std::size_t start = close + 1;
        std::size_t end = start;
        if (start < text.size() && StartsRun(text[start]))
            end = start + PlainSpan(text.data() + start, text.size() - start);
        if (end - start >= kLentRunMin && end < text.size() && text[end] == '<') runs.push_back({start, end - start});
        close = text.find('>', end);
    }
    return runs;
}

// The text the parser reads instead: each run replaced by its stand-in,
// whose offsets go to standIns.
std::string WithStandIns(std::string_view text, const std::vector<LentRun>& runs, std::vector<std::size_t>& standIns) {
    std::size_t lent = 0;
    for (const LentRun& run : runs) lent += run.size - 1;
    std::string out;
    out.reserve(text.size() - lent);
    std::size_t at = 0;
    for (const LentRun& run : runs) {
        out.append(text.substr(at, run.start - at));
        standIns.push_back(out.size());
        out += kStandIn;
        at = run.start + run.size;
    }
    out.append(text.substr(at));
    return out;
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

// The size of a lent run's text node, known without reading it.
std::optional<std::size_t> LentSize(xmlNodePtr text);

// The text node that is the element's only child, or null.
xmlNodePtr OnlyTextChild(xmlNodePtr node) {
    xmlNodePtr child = node->type == XML_ELEMENT_NODE ? node->children : nullptr;
    return child && !child->next && child->type == XML_TEXT_NODE ? child : nullptr;
}

std::string_view SingleText(xmlNodePtr node) {
    xmlNodePtr child = OnlyTextChild(node);
    if (!child || !child->content) return {};
    const char* content = reinterpret_cast<const char*>(child->content);
    if (const auto size = LentSize(child)) return {content, *size};
    return content;
}

std::string NodeText(xmlNodePtr node) {
    // The usual case of one text child is copied once, not twice.
    if (const std::string_view text = SingleText(node); text.data()) return std::string(text);
    XmlTextPtr content(xmlNodeGetContent(node));
    return ToString(content.get());
}

// Gives every text node of the document that holds a lent run its own
// copy of it: before anything that may free, grow or move such a node.
void OwnLentTexts(xmlDocPtr doc);

void SetNodeText(xmlNodePtr node, const std::string& text) {
    OwnLentTexts(node->doc);
    // Escaping is the library's: the text is stored as a text node, not markup.
    XmlTextPtr escaped(xmlEncodeSpecialChars(node->doc, X(text)));
    xmlNodeSetContent(node, escaped.get());
}

void SetAttribute(xmlNodePtr node, const std::string& name, const std::string& value) {
    if (!xmlSetProp(node, X(name), X(value))) throw XmlError(XmlError::Failed, "setAttribute " + name);
}

xmlNodePtr AppendChild(xmlNodePtr parent, xmlNodePtr node) {
    // The library may merge text nodes, and the node may come from another document.
    OwnLentTexts(parent->doc);
    OwnLentTexts(node->doc);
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
    // A text node that holds a lent run, and the run's size in characters.
    struct LentText {
        xmlNodePtr node;
        std::size_t size;
    };

    explicit XmlDocState(bool preserve) : preserveWhiteSpace(preserve) {}
    ~XmlDocState() {
        // A lent run is the kept text's, not the library's to free.
        for (const LentText& l : lent) l.node->content = nullptr;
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
        if (!doc) {
            doc.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
            if (doc) doc->_private = this;
        }
        return doc.get();
    }

    void ownLentTexts() {
        while (!lent.empty()) {
            xmlNodePtr n = lent.back().node;
            xmlChar* copy = xmlStrdup(n->content);
            if (!copy) throw XmlError(XmlError::Failed, "text copy");
            n->content = copy;
            lent.pop_back();
        }
    }

    LentText* findLent(xmlNodePtr n) {
        auto hit = std::find_if(lent.begin(), lent.end(), [n](const LentText& l) { return l.node == n; });
        return hit == lent.end() ? nullptr : &*hit;
    }

    // The run of a lent text node, given to the caller; the node keeps an
    // empty text that is nobody's to free, and stays among the lent nodes
    // (size 0) so that nothing frees or copies the run as the node's.
    std::span<char> takeLent(xmlNodePtr n) {
        static xmlChar empty[1] = {0};
        LentText* l = findLent(n);
        if (!l || n->content == empty) return {};
        std::span<char> run(reinterpret_cast<char*>(n->content), l->size);
        n->content = empty;
        l->size = 0;
        return run;
    }

    std::optional<std::size_t> lentSize(xmlNodePtr n) {
        const LentText* l = findLent(n);
        return l ? std::optional<std::size_t>(l->size) : std::nullopt;
    }

    bool preserveWhiteSpace;
    std::string declaration;  // as the loaded text wrote it
    XmlDocPtr doc;
    // Earlier contents stay alive so that their elements remain usable.
    std::vector<XmlDocPtr> retired;
    // Elements made by createElement; those never put into a tree are freed here.
    std::vector<xmlNodePtr> created;
    // The texts kept for lent runs, and the text nodes that hold one, of
    // this document and of its earlier contents.
    std::vector<std::shared_ptr<void>> kept;
    std::vector<LentText> lent;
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

// The state of the document that a library document belongs to, or null.
XmlDocState* StateOf(xmlDocPtr doc) {
    return doc ? static_cast<XmlDocState*>(doc->_private) : nullptr;
}

void OwnLentTexts(xmlDocPtr doc) {
    if (XmlDocState* state = StateOf(doc)) state->ownLentTexts();
}

std::optional<std::size_t> LentSize(xmlNodePtr text) {
    XmlDocState* state = StateOf(text->doc);
    return state ? state->lentSize(text) : std::nullopt;
}

std::span<char> TakeLentText(xmlNodePtr node) {
    xmlNodePtr child = OnlyTextChild(node);
    XmlDocState* state = child ? StateOf(child->doc) : nullptr;
    return state ? state->takeLent(child) : std::span<char>();
}

// Parses the text; with a kept text (writable, text[size] == 0), long runs
// are lent to their nodes (see "Lent runs" above).
bool LoadText(XmlDocState* doc, char* kept, const char* data, std::size_t size, std::shared_ptr<void> keeper) {
    QuietParser();
    if (size > static_cast<std::size_t>(INT_MAX)) return false;
    const std::string_view text(data, size);
    // A NUL byte is never XML (and would end the parser's reading early).
    auto withinBounds = [](std::string_view t) {
        return t.find('\0') == std::string_view::npos && AttributeCountsWithinBound(t);
    };
    // Texts are UTF-8 whatever their declaration says; large payloads (a
    // signed package, data to sign) may exceed the library's default size
    // limit for one text node, which is lifted as no entity can be expanded.
    int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC |
                  XML_PARSE_HUGE;
    if (!doc->preserveWhiteSpace) options |= XML_PARSE_NOBLANKS;
    XmlDocPtr parsed;
    const std::vector<LentRun> runs = kept ? FindLentRuns(text) : std::vector<LentRun>{};
    if (!runs.empty()) {
        ParseBounds bounds;
        const std::string shortened = WithStandIns(text, runs, bounds.standIns);
        // A run holds no NUL, and no '=' of it is counted: it follows a '>'
        // and holds no quote and no '<', so it lies between tags or in a
        // quoted stretch for AttributeCountsWithinBound. Its stand-in
        // changes neither answer.
        if (!withinBounds(shortened)) return false;
        parsed = ParseBounded(shortened.c_str(), options, bounds);
        bool lendable = parsed != nullptr;
        for (xmlNodePtr n : bounds.standInNodes)
            lendable = lendable && n && n->content && n->content[0] == kStandIn && n->content[1] == 0;
        if (lendable) {
            doc->kept.push_back(std::move(keeper));
            for (std::size_t i = 0; i < runs.size(); ++i) {
                xmlNodePtr n = bounds.standInNodes[i];
                if (n->content != reinterpret_cast<xmlChar*>(&n->properties)) xmlFree(n->content);
                kept[runs[i].start + runs[i].size] = 0;  // the '<' after the run, read by now
                n->content = reinterpret_cast<xmlChar*>(kept + runs[i].start);
                doc->lent.push_back({n, runs[i].size});
            }
        } else {
            parsed.reset();
        }
    }
    if (!parsed) {
        if (runs.empty() && !withinBounds(text)) return false;
        ParseBounds bounds;
        parsed = ParseBounded(data, options, bounds);
    }
    if (!parsed) return false;
    parsed->_private = doc;
    if (doc->doc) doc->retired.push_back(std::move(doc->doc));
    doc->doc = std::move(parsed);
    // A declaration only comes back out when the text brought one. (A lent
    // run follows a '>', so the declaration is unchanged.)
    std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    doc->declaration.clear();
    if (text.substr(start, 5) == "<?xml") {
        std::size_t end = text.find("?>", start);
        if (end != std::string_view::npos) doc->declaration = std::string(text.substr(start, end + 2 - start));
    }
    return true;
}

bool LoadTerminatedText(XmlDocState* doc, const char* text, std::size_t size) {
    return LoadText(doc, nullptr, text, size, nullptr);
}

bool LoadKeptText(XmlDocState* doc, char* text, std::size_t size, std::shared_ptr<void> keeper) {
    return LoadText(doc, text, text, size, std::move(keeper));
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
    .loadKeptText = LoadKeptText,
    .documentElement = DocumentElement,
    .select = SelectIn,
    .createElement = CreateElement,
    .serializeDocument = SerializeDocument,
    .baseName = BaseName,
    .firstChildElement = FirstChildElement,
    .attributeText = AttributeText,
    .nodeText = NodeText,
    .singleText = SingleText,
    .takeLentText = TakeLentText,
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
