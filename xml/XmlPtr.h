#pragma once
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <memory>

#include "common/OwnerPtr.h"

namespace qse {

// libxml2 objects owned by std::unique_ptr with their free functions.
template <typename T, auto Free>
using XmlPtr = OwnerPtr<T, Free>;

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
