#pragma once
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <memory>

namespace qse {

// libxml2 objects owned by std::unique_ptr with their free functions.
template <auto Free>
struct XmlDeleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
template <typename T, auto Free>
using XmlPtr = std::unique_ptr<T, XmlDeleter<Free>>;

// Text that the library allocated (xmlFree is a pointer the library sets,
// so it is called, not named as a template argument).
struct XmlTextFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlTextPtr = std::unique_ptr<xmlChar, XmlTextFree>;

using XmlDocPtr = XmlPtr<xmlDoc, xmlFreeDoc>;
using XmlParserCtxtPtr = XmlPtr<xmlParserCtxt, xmlFreeParserCtxt>;
using XmlParserInputPtr = XmlPtr<xmlParserInput, xmlFreeInputStream>;
using XmlBufferPtr = XmlPtr<xmlBuffer, xmlBufferFree>;
// Closing a save context flushes what it holds into its output.
using XmlSaveCtxtPtr = XmlPtr<xmlSaveCtxt, xmlSaveClose>;
using XmlXPathContextPtr = XmlPtr<xmlXPathContext, xmlXPathFreeContext>;
using XmlXPathObjectPtr = XmlPtr<xmlXPathObject, xmlXPathFreeObject>;

}  // namespace qse
