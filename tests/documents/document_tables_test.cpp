// XML and HTML documents to tables under the sanitizers: the table shape
// of one small document of each kind, and hostile documents (deep nesting,
// many nodes) that must answer false or a bounded table. Every state gives
// back all of its value memory. (The Python tests compare whole tables with
// xml.dom.minidom and html.parser.)
#include <string>

#include <gtest/gtest.h>

#include "documents/dom/dom_node.h"
#include "documents/html/html_tables.h"
#include "library/document_tables.h"
#include "library/xml_tables.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"
#include "textio/value_text.h"

namespace {

class DocumentTables : public ::testing::Test {
protected:
    void SetUp() override { VRQ_SInit(&L); }
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &cell);
        VRQ_GCCollect(&L, 0);
        VRQ_SFreeAll(&L);
        EXPECT_EQ(L.memBytes, 0);
    }

    TObject* At(TObject* t, const char* key) { return VRQ_HashGetItemSZString(&L, t, key); }
    TObject* At(TObject* t, int key) { return VRQ_HashGetItemInt(&L, t, key); }
    std::string Text(TObject* t, const char* key) {
        const char* s = VRQ_AsString(At(t, key));
        return s == nullptr ? "<none>" : s;
    }

    VRQ_State L{};
    TObject cell;
};

std::string Repeat(const std::string& unit, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

TEST_F(DocumentTables, XmlShape) {
    ASSERT_TRUE(VRQ_XMLToObjEx(&L, "<a x=\"1\">hi<b/><![CDATA[c]]><!-- d --></a>", &cell, true));
    EXPECT_EQ(Text(&cell, "n"), "#document");
    EXPECT_EQ(VRQ_AsInt(At(&cell, "t")), 9);
    TObject* a = At(At(&cell, "c"), 0);
    EXPECT_EQ(Text(a, "n"), "a");
    EXPECT_EQ(Text(At(At(a, "a"), "x"), "v"), "1");
    TObject* kids = At(a, "c");
    uint32_t ints = 0, strs = 0;
    ASSERT_TRUE(VRQ_HashGetItemSize(&L, kids, &ints, &strs));
    EXPECT_EQ(ints, 3u);  // the comment is not kept
    EXPECT_EQ(Text(At(kids, 0), "v"), "hi");
    EXPECT_EQ(Text(At(kids, 1), "n"), "b");
    EXPECT_EQ(Text(At(kids, 2), "n"), "#cdata-section");
    EXPECT_EQ(VRQ_AsInt(At(At(kids, 2), "t")), 4);
}

TEST_F(DocumentTables, HtmlShape) {
    ASSERT_TRUE(VRQ_HTMLToObjEx(&L, "<p id=k>one<br>two &amp; three<!--c-->x&nbsp;y</p>", &cell, false, false));
    EXPECT_EQ(VRQ_HTMLParseError(), 0);
    TObject* p = At(At(At(At(&cell, "c"), 0), "c"), 0);
    p = At(At(p, "c"), 0);
    EXPECT_EQ(Text(p, "n"), "p");
    EXPECT_EQ(Text(At(At(p, "a"), 0), "v"), "k");
    TObject* kids = At(p, "c");
    EXPECT_EQ(Text(At(kids, 0), "v"), "one\r\ntwo & three");
    EXPECT_EQ(VRQ_AsInt(At(At(kids, 1), "t")), 8);
    EXPECT_EQ(Text(At(kids, 2), "v"), "x y");
}

// A conversion of a text frees the tree as it goes; a caller's own tree is
// converted as often as asked and stays whole.
TEST_F(DocumentTables, ACallersTreeStaysWhole) {
    const char* page = "<p id=k>one<br>two<b title=t>x</b>&amp;</p><!--c--><div>y</div>";
    const auto text = [this](TObject* v) {
        char* s = VRQ_ObjToStr(&L, v, false);
        std::string out = s == nullptr ? "" : s;
        VRQ_Free(s);
        return out;
    };
    ASSERT_TRUE(VRQ_HTMLToObjEx(&L, page, &cell, true, false));
    const std::string expected = text(&cell);
    HtmlParser::TDocument* doc = VRQHtmlToDOM(page, false);
    ASSERT_NE(doc, nullptr);
    for (int i = 0; i < 2; ++i) {
        TObject again;
        ASSERT_TRUE(VRQ_HTMLNodeToObj(&L, doc, &again, true));
        EXPECT_EQ(text(&again), expected);
        VRQ_FreeObjectContent(&L, &again);
    }
    delete doc;
}

// Deep documents answer false and leave the cell as it was; the HTML
// parser stops at its open-element cap first.
TEST_F(DocumentTables, DeepDocumentsAnswerFalse) {
    VRQ_SetInt(&L, &cell, 7);
    const std::string deep = Repeat("<a>", 100000) + "x" + Repeat("</a>", 100000);
    EXPECT_FALSE(VRQ_XMLToObjEx(&L, deep.c_str(), &cell, false));
    EXPECT_EQ(VRQ_XMLParseError(), 3);
    EXPECT_FALSE(VRQ_HTMLToObjEx(&L, deep.c_str(), &cell, false, false));
    EXPECT_EQ(VRQ_HTMLParseError(), 3);
    EXPECT_FALSE(VRQ_HTMLToObjEx(&L, Repeat("<div>", 100000).c_str(), &cell, false, true));
    EXPECT_EQ(VRQ_AsInt(&cell), 7);
}

// Past the node cap an XML document answers false, and so does an HTML
// page unless the caller takes what the parser built up to the cap.
TEST_F(DocumentTables, NodeCap) {
    const uint64_t saved = VRQ_SetMaxDocumentNodes(50);
    const std::string many = "<r>" + Repeat("<i a='1'>t</i>", 100) + "</r>";
    EXPECT_FALSE(VRQ_XMLToObjEx(&L, many.c_str(), &cell, false));
    EXPECT_FALSE(VRQ_HTMLToObjEx(&L, many.c_str(), &cell, false, false));
    EXPECT_EQ(VRQ_HTMLParseError(), 3);
    EXPECT_EQ(cell.tag, VT_NIL);
    ASSERT_TRUE(VRQ_HTMLToObjPartial(&L, many.c_str(), &cell, false, false));
    EXPECT_EQ(VRQ_HTMLParseError(), 3);
    EXPECT_EQ(cell.tag, VT_TABLE);
    VRQ_SetMaxDocumentNodes(saved);
    EXPECT_TRUE(VRQ_XMLToObjEx(&L, many.c_str(), &cell, false));
    EXPECT_TRUE(VRQ_HTMLToObjEx(&L, many.c_str(), &cell, false, false));
    EXPECT_EQ(VRQ_HTMLParseError(), 0);
}

}  // namespace
