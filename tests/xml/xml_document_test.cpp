#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <span>
#include <string>

#include "common/SignException.h"
#include "tests/support/HostileXml.h"
#include "xml/XmlDocument.h"

namespace qse {
namespace {

TEST(XmlDocument, BadTextGivesFalseAndTheDocumentStaysUsable) {
    auto doc = XmlDocument::createTaskDocument();
    for (const char* bad : {"abc", "<a><b></a>", "<a", "", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
                            "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(doc->loadText(bad));
    }
    ASSERT_TRUE(doc->loadText("<task/>"));
    EXPECT_EQ(doc->documentElement().baseName(), "task");
}

TEST(XmlDocument, SelectFindsElementsInNoNamespaceOnly) {
    auto doc = XmlDocument::createTaskDocument();
    ASSERT_TRUE(
        doc->loadText("<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><a><task id=\"1\"/></a>"
                      "<b xmlns=\"urn:d\"><task id=\"2\"/></b></soap:Body></soap:Envelope>"));
    EXPECT_EQ(doc->documentElement().baseName(), "Envelope");
    auto all = doc->selectNodes("//task");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].attributeText("id"), "1");
    EXPECT_FALSE(doc->selectNode("//missing"));

    ASSERT_TRUE(doc->loadText("<r xmlns=\"urn:d\"><task/></r>"));
    EXPECT_FALSE(doc->selectNode("//task"));
}

TEST(XmlDocument, WhiteSpaceBeforeTheFirstChildHidesItInTaskDocuments) {
    auto doc = XmlDocument::createTaskDocument();
    ASSERT_TRUE(doc->loadText("<task>\n<sign/></task>"));
    EXPECT_FALSE(doc->documentElement().firstChildElement());
    ASSERT_TRUE(doc->loadText("<task><sign/></task>"));
    EXPECT_EQ(doc->documentElement().firstChildElement().baseName(), "sign");
    // An absent node refuses every operation with the library's own error.
    EXPECT_THROW(XmlNode().baseName(), XmlError);
    try {
        XmlNode().nodeText();
    } catch (const XmlError& e) {
        EXPECT_EQ(e.code(), XmlError::InvalidPointer);
    }
}

// A text in one node is read where it lies; one in several nodes (a comment
// or a CDATA section between them, a child element) is the concatenation.
TEST(XmlDocument, TextViewIsTheNodeText) {
    auto doc = XmlDocument::createTaskDocument();
    for (const char* text : {"<d>QUJD&amp;RA==</d>", "<d>QU<!-- c -->JD</d>", "<d>QU<![CDATA[JD]]>RA</d>",
                             "<d>Q<e>U</e>JD</d>", "<d/>", "<d><e/></d>"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(doc->loadText(text));
        XmlNode d = doc->documentElement();
        std::string storage;
        EXPECT_EQ(d.textView(storage), d.nodeText());
    }
    // A text of its own that is NUL-terminated is parsed where it lies.
    const std::string text = "<r><c>x</c></r>";
    ASSERT_TRUE(doc->loadTerminatedText(text.c_str(), text.size()));
    EXPECT_EQ(doc->selectNode("//c").nodeText(), "x");
}

// A refusal of the library itself, raised inside the XML module, reaches the
// caller as the same XmlError.
TEST(XmlDocument, TheLibrarysRefusalReachesTheCallerAsXmlError) {
    auto doc = XmlDocument::createTaskDocument();
    ASSERT_TRUE(doc->loadText("<a><b/></a>"));
    try {
        doc->selectNodes("//a[");
        ADD_FAILURE() << "no exception";
    } catch (const XmlError& e) {
        EXPECT_EQ(e.code(), XmlError::Failed);
        EXPECT_STREQ(e.what(), "XPath expression: //a[");
    }
    // The document stays usable.
    EXPECT_EQ(doc->selectNodes("/a/b").size(), 1u);
}

TEST(XmlDocument, AttributesAbsentEmptyAndReplacedInPlace) {
    auto doc = XmlDocument::createPlainDocument();
    ASSERT_TRUE(doc->loadText("<r></r>"));
    XmlNode r = doc->documentElement();
    EXPECT_FALSE(r.attributeText("a").has_value());
    r.setAttribute("result", "error");
    r.setAttribute("a", "");
    r.setAttribute("result", "ok");
    EXPECT_EQ(r.attributeText("a"), "");
    EXPECT_EQ(doc->serialize(), "<r result=\"ok\" a=\"\"/>");
}

TEST(XmlDocument, TextIsEscapedAndReadBack) {
    auto doc = XmlDocument::createPlainDocument();
    ASSERT_TRUE(doc->loadText("<r/>"));
    XmlNode child = doc->documentElement().appendChild(doc->createElement("c"));
    child.setNodeText("a<b>&\"c\" ž");
    child.setAttribute("v", "<&\">");
    EXPECT_EQ(child.nodeText(), "a<b>&\"c\" ž");
    EXPECT_EQ(doc->serialize(), "<r><c v=\"&lt;&amp;&quot;&gt;\">a&lt;b&gt;&amp;\"c\" ž</c></r>");
    child.setNodeText("new");
    EXPECT_EQ(doc->documentElement().nodeText(), "new");
}

// Attribute values leave as their UTF-8 bytes, as text does, whether the
// document was loaded with a declaration or without one; the declaration
// comes out only as it was loaded.
TEST(XmlDocument, NonAsciiAttributeValuesKeepTheirBytes) {
    struct Case {
        const char* loaded;
        const char* declaration;  // what the serialised text starts with
    };
    const Case cases[] = {
        {"<r/>", ""},
        {"<?xml version=\"1.0\"?><r/>", "<?xml version=\"1.0\"?>\n"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        for (auto make : {XmlDocument::createPlainDocument, XmlDocument::createTaskDocument}) {
            auto doc = make();
            ASSERT_TRUE(doc->loadText(c.loaded));
            XmlNode r = doc->documentElement();
            r.setAttribute("format", "čeština");
            XmlNode child = r.appendChild(doc->createElement("c"));
            child.setAttribute("doc-id", "Jiří");
            child.setNodeText("Žluťoučký kůň");
            const std::string body = "<r format=\"čeština\"><c doc-id=\"Jiří\">Žluťoučký kůň</c></r>";
            EXPECT_EQ(doc->serialize(), c.declaration + body);
            EXPECT_EQ(r.serialize(), body);
            EXPECT_EQ(child.serialize(), "<c doc-id=\"Jiří\">Žluťoučký kůň</c>");
            // A second save is the same: nothing of the first one stays behind.
            EXPECT_EQ(doc->serialize(), c.declaration + body);
        }
    }
    // Values loaded with the text keep their bytes too.
    auto doc = XmlDocument::createTaskDocument();
    ASSERT_TRUE(doc->loadText("<r a=\"Plzeň\" b=\"&#x10D;\"/>"));
    EXPECT_EQ(doc->serialize(), "<r a=\"Plzeň\" b=\"č\"/>");
}

TEST(XmlDocument, ElementsSurviveLoadingNewContent) {
    auto doc = XmlDocument::createPlainDocument();
    ASSERT_TRUE(doc->loadText("<first/>"));
    XmlNode kept = doc->createElement("kept");
    kept.setNodeText("x");
    ASSERT_TRUE(doc->loadText("<?xml version=\"1.0\" encoding=\"utf-8\"?><second/>"));
    doc->documentElement().appendChild(kept);
    EXPECT_EQ(doc->serialize(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<second><kept>x</kept></second>");
}

TEST(XmlDocument, RemovesEmptyDefaultNamespaceDeclarations) {
    EXPECT_EQ(removeEmptyNamespaceDeclarations("<a xmlns=\"n\"><b xmlns=\"\"/><c xmlns=\"\" x=\"1\"/></a>"),
              "<a xmlns=\"n\"><b/><c x=\"1\"/></a>");
    EXPECT_EQ(removeEmptyNamespaceDeclarations("<a xmlns=\"\"/>"), "<a/>");
}

}  // namespace
}  // namespace qse

namespace qse {
namespace {

// Data to sign or an attachment can be larger than the parser's default
// limit for one text node (10,000,000 bytes).
TEST(XmlDocument, LargeTextNodesLoad) {
    auto doc = XmlDocument::createTaskDocument();
    std::string payload(12u << 20, 'A');
    ASSERT_TRUE(doc->loadText("<sign><data alg=\"rsa-sha256\">" + payload + "</data></sign>"));
    EXPECT_EQ(doc->selectNode("//data").nodeText().size(), payload.size());
}

}  // namespace
}  // namespace qse

namespace qse {
namespace {

// Documents beyond the parser's bounds are refused, and nothing of them stays.
TEST(XmlDocument, HostileDocumentsAreRefused) {
    auto doc = XmlDocument::createTaskDocument();
    ASSERT_TRUE(doc->loadText("<kept/>"));
    for (const test::HostileXml& c : test::HostileXmlCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(doc->loadText(c.text));
        EXPECT_EQ(doc->documentElement().baseName(), "kept");
        EXPECT_FALSE(doc->selectNode("//a"));
    }
}

TEST(XmlDocument, BoundsAreExact) {
    auto doc = XmlDocument::createTaskDocument();
    EXPECT_TRUE(doc->loadText(test::Nested(kMaxXmlNesting)));
    EXPECT_FALSE(doc->loadText(test::Nested(kMaxXmlNesting + 1)));
    // The deepest element allowed is found by the name search.
    std::string deepest = test::Nested(kMaxXmlNesting - 1);
    deepest.insert(deepest.find("</a>"), "<leaf/>");
    ASSERT_TRUE(doc->loadText(deepest));
    EXPECT_TRUE(doc->selectNode("//leaf"));

    // Namespace declarations count as attributes.
    std::string attributes = test::WithAttributes(kMaxXmlAttributes - 2);
    attributes.insert(5, " xmlns=\"urn:d\" xmlns:p=\"urn:p\"");
    EXPECT_TRUE(doc->loadText(attributes));
    EXPECT_FALSE(doc->loadText(test::WithAttributes(kMaxXmlAttributes + 1)));
    attributes.insert(5, " p:x=\"\"");
    EXPECT_FALSE(doc->loadText(attributes));

    // The root counts among the elements.
    EXPECT_TRUE(doc->loadText(test::ManyElements(kMaxXmlElements)));
    EXPECT_FALSE(doc->loadText(test::ManyElements(kMaxXmlElements + 1)));
}

// Within the other bounds, namespace declarations in scope would make every
// prefixed name a long search: a few megabytes took the parser a minute.
TEST(XmlDocument, NamespaceDeclarationsInScopeAreBounded) {
    auto declarations = [](int from, int count) {
        std::string text;
        for (int i = from; i < from + count; ++i) text += " xmlns:p" + std::to_string(i) + "=\"urn:x\"";
        return text;
    };
    auto doc = XmlDocument::createTaskDocument();
    std::string half = declarations(0, kMaxXmlNamespacesInScope / 2);
    std::string rest = declarations(kMaxXmlNamespacesInScope / 2, kMaxXmlNamespacesInScope / 2);
    EXPECT_TRUE(doc->loadText("<task" + half + "><a" + rest + "/><b" + rest + "/></task>"));
    EXPECT_FALSE(doc->loadText("<task" + half + "><a" + rest + "><b xmlns:q=\"urn:q\"/></a></task>"));
}

// Markup-like text inside comments, CDATA sections and attribute values is data.
TEST(XmlDocument, DoctypeAndMarkupAsDataLoad) {
    auto doc = XmlDocument::createTaskDocument();
    std::string manyEquals;
    for (int i = 0; i < 2 * kMaxXmlAttributes; ++i) manyEquals += "x=1 ";
    ASSERT_TRUE(
        doc->loadText("<!-- <!DOCTYPE a> --><task note=\"&lt;!DOCTYPE a [&lt;!ENTITY e 'x'>]>\">"
                      "<data><![CDATA[<!DOCTYPE html><html lang=\"cs\">" +
                      manyEquals + "</html>]]></data></task>"));
    EXPECT_EQ(doc->documentElement().attributeText("note"), "<!DOCTYPE a [<!ENTITY e 'x'>]>");
    EXPECT_EQ(doc->selectNode("//data").nodeText(), "<!DOCTYPE html><html lang=\"cs\">" + manyEquals + "</html>");
}

// Documents made in memory can be deeper than any parsed one; walking them
// must not use the stack for each level.
TEST(XmlDocument, DeepTreesAreWalkedWithoutRecursion) {
    auto doc = XmlDocument::createPlainDocument();
    ASSERT_TRUE(doc->loadText("<task/>"));
    XmlNode node = doc->documentElement();
    for (int i = 0; i < 150000; ++i) node = node.appendChild(doc->createElement("a"));
    node.appendChild(doc->createElement("leaf")).setNodeText("end");
    EXPECT_FALSE(doc->selectNode("//missing"));
    EXPECT_EQ(doc->selectNode("//leaf").nodeText(), "end");
    EXPECT_EQ(doc->selectNodes("//a").size(), 150000u);
    EXPECT_EQ(doc->documentElement().nodeText(), "end");
}

}  // namespace
}  // namespace qse

namespace qse {
namespace {

// A kept text lends its long Base64 runs to their text nodes only where the
// run is the whole content of a text node of character data; wherever else a
// run lies, the document is the one the copying load gives.
TEST(XmlDocument, KeptTextsLoadAsTheirCopies) {
    const std::string run = [] {
        std::string s;
        for (int i = 0; s.size() < 9000; ++i) s += "QUJD+/09" + std::string(i % 7 == 0 ? "\n" : "") + "ZX= \t";
        return s;
    }();
    const std::string other(5000, 'z');
    struct Case {
        const char* name;
        std::string text;
        bool lent;  // the first element's text is read in place
    };
    const Case cases[] = {
        {"text of an element", "<a>" + run + "</a>", true},
        {"two runs", "<a><b>" + run + "</b><c x=\"1\">" + other + "</c></a>", true},
        {"after an element", "<a>t<b/>" + run + "</a>", false},
        {"after a comment", "<a><!--c-->" + run + "<!--d--></a>", false},
        {"after a declaration", "<?xml version=\"1.0\"?>\n<a>" + run + "</a>", true},
        {"after a '>' in text", "<a>x>" + run + "</a>", false},
        {"after a reference", "<a>&amp;>" + run + "</a>", false},
        {"after a CDATA section", "<a><![CDATA[c]]>" + run + "</a>", false},
        {"in a comment", "<a><!-- >" + run + "< --></a>", false},
        {"in a CDATA section", "<a><![CDATA[>" + run + "<]]></a>", false},
        {"in a processing instruction", "<a><?p >" + run + "<?></a>", false},
        {"in an attribute", "<a b=\">" + run + "<\"/>", false},
        {"in a quoted attribute", "<a b='x' c='>" + run + "'>t</a>", false},
        {"in a DOCTYPE", "<!DOCTYPE a [<!ENTITY e \">" + run + "<\">]><a/>", false},
        {"outside the root", "<a/>" + run + "<b/>", false},
        {"before a carriage return", "<a>" + run + "\r\n" + run + "</a>", false},
        {"before a non-ASCII letter", "<a>" + run + "\xC3\xA9</a>", false},
        {"before a NUL", "<a>" + run + std::string(1, '\0') + "</a>", false},
        {"with an unclosed element after it", "<a>" + run + "<b></a>", false},
        {"white space first", "<a> " + run + "</a>", false},
    };
    for (bool preserve : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (preserve ? " (white space kept)" : ""));
            auto copying = preserve ? XmlDocument::createTaskDocument() : XmlDocument::createPlainDocument();
            auto keeping = preserve ? XmlDocument::createTaskDocument() : XmlDocument::createPlainDocument();
            auto kept = std::make_shared<std::string>(c.text);
            const bool loaded = copying->loadText(c.text);
            ASSERT_EQ(keeping->loadKeptText(kept->data(), kept->size(), kept), loaded);
            if (!loaded) {
                EXPECT_EQ(*kept, c.text);  // unchanged on refusal
                continue;
            }
            EXPECT_EQ(keeping->serialize(), copying->serialize());
            XmlNode first = keeping->documentElement();
            while (first.firstChildElement()) first = first.firstChildElement();
            std::string storage;
            const std::string_view view = first.textView(storage);
            EXPECT_EQ(view, copying->selectNode("//" + first.baseName()).nodeText());
            const bool inPlace = view.data() >= kept->data() && view.data() < kept->data() + kept->size();
            EXPECT_EQ(inPlace, c.lent);
        }
    }
}

// Changing a document whose nodes read a kept text, or moving one of its
// nodes into another document, leaves every document whole and freeable.
TEST(XmlDocument, KeptTextsSurviveChanges) {
    const std::string run(6000, 'Q');
    auto load = [&](XmlDocument& doc) { ASSERT_TRUE(doc.loadKeptText("<a><b>" + run + "</b><c>" + run + "</c></a>")); };

    auto doc = XmlDocument::createTaskDocument();
    load(*doc);
    doc->selectNode("//b").setNodeText("x");
    EXPECT_EQ(doc->documentElement().nodeText(), "x" + run);

    load(*doc);
    XmlNode older = doc->selectNode("//c");
    load(*doc);  // the earlier content stays usable
    doc->selectNode("//b").appendChild(older);
    EXPECT_EQ(doc->selectNode("//b").nodeText(), run + run);

    auto target = XmlDocument::createPlainDocument();
    ASSERT_TRUE(target->loadText("<t/>"));
    {
        auto source = XmlDocument::createTaskDocument();
        load(*source);
        target->documentElement().appendChild(source->selectNode("//b"));
    }
    EXPECT_EQ(target->serialize(), "<t><b>" + run + "</b></t>");
}

// A lent text is handed over once, to be written over in place: its node
// reads empty from then on, and the document stays whole through changes. A
// text that was not lent is not handed over and stays as it was.
TEST(XmlDocument, LentTextsAreHandedOverOnce) {
    const std::string run(6000, 'Q');
    auto kept = std::make_shared<std::string>("<a><b>" + run + "</b><c>short</c><d>" + run + "</d></a>");
    auto doc = XmlDocument::createTaskDocument();
    ASSERT_TRUE(doc->loadKeptText(kept->data(), kept->size(), kept));
    XmlNode b = doc->selectNode("//b");
    const std::span<char> taken = b.takeLentText();
    ASSERT_EQ(std::string_view(taken.data(), taken.size()), run);
    EXPECT_TRUE(taken.data() > kept->data() && taken.data() + taken.size() < kept->data() + kept->size());
    std::fill(taken.begin(), taken.end(), '\xFF');
    EXPECT_EQ(b.nodeText(), "");
    EXPECT_EQ(b.takeLentText().data(), nullptr);
    EXPECT_EQ(doc->selectNode("//c").takeLentText().data(), nullptr);
    EXPECT_EQ(doc->serialize(), "<a><b></b><c>short</c><d>" + run + "</d></a>");
    // A change gives every lent node its own copy; the bytes handed over
    // stay where they were, the caller's.
    doc->selectNode("//c").setNodeText("x");
    EXPECT_EQ(doc->serialize(), "<a><b></b><c>x</c><d>" + run + "</d></a>");
    EXPECT_EQ(doc->selectNode("//d").takeLentText().data(), nullptr);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), '\xFF'), static_cast<std::ptrdiff_t>(run.size()));

    auto copying = XmlDocument::createTaskDocument();
    ASSERT_TRUE(copying->loadText("<b>" + run + "</b>"));
    EXPECT_EQ(copying->documentElement().takeLentText().data(), nullptr);
    EXPECT_EQ(copying->documentElement().nodeText(), run);
}

// Every byte that is not plain ends a run wherever it lies, also inside the
// blocks that the run's end is looked for in.
TEST(XmlDocument, EveryOtherByteEndsARun) {
    for (int b = 1; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        if (std::isalnum(b) || c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\n') continue;
        SCOPED_TRACE(b);
        std::string text = "<a>" + std::string(4096 + 64, 'Q') + "</a>";
        text[3 + 4096 + static_cast<std::size_t>(b % 48)] = c;
        auto copying = XmlDocument::createTaskDocument();
        auto keeping = XmlDocument::createTaskDocument();
        const bool loaded = copying->loadText(text);
        ASSERT_EQ(keeping->loadKeptText(text), loaded);
        if (loaded) {
            EXPECT_EQ(keeping->serialize(), copying->serialize());
        }
    }
}

TEST(XmlDocument, HostileKeptTextsAreRefused) {
    auto doc = XmlDocument::createTaskDocument();
    for (const test::HostileXml& c : test::HostileXmlCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(doc->loadKeptText(c.text));
    }
}

}  // namespace
}  // namespace qse
