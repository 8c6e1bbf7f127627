// Copies of nodes and documents, and the document factory.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "documents/dom/dom_implementation.h"
#include "documents_test_util.h"

using namespace HtmlParser;
using doctest_util::Picture;
using doctest_util::U;
using doctest_util::W;

namespace {

// Runs f and returns the int it throws, or 0 when it returns normally. An expected 4 or 9
// therefore also fails when nothing is thrown; an exception of another type passes through to the
// test framework.
template <typename F>
int CodeOf(F f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

using NodePtr = std::unique_ptr<TNode, void (*)(TNode*)>;
// For nodes that hang in no tree, such as fresh clones. A node that has been appended must not be
// wrapped, or it would be destroyed twice. Declare the pointer after its document, so that it is
// released first.
NodePtr Own(TNode* n) { return NodePtr(n, TNode::Destroy); }

// The caller owns the returned document, which outlives the local parser.
TDocument* Parse(const char* html) {
    THtmlParser parser;
    return parser.parseString(W(html));
}

TEST(DomCopy, CloneElementShallowAndDeep) {
    std::unique_ptr<TDocument> doc(Parse("<div id=a>x<p class=c>y<b>z</b></p></div>"));
    // The markup has no html or body tag, yet the div lies two levels below the document element:
    // the parser supplies the elements above it.
    TNode* div = doc->GetDocumentElement()->GetFirstChild()->GetFirstChild();
    ASSERT_EQ(Picture(div), "div[id=a]('x' p[class=c]('y' b('z')))");
    NodePtr shallow = Own(div->cloneNode(false));
    EXPECT_EQ(Picture(shallow.get()), "div");
    NodePtr deep = Own(div->cloneNode(true));
    EXPECT_EQ(Picture(deep.get()), "div('x' p('y' b('z')))");  // attributes are not copied
    // A clone keeps the source's owner document but starts without a parent, so the caller must
    // attach or destroy it.
    EXPECT_EQ(deep->GetOwnerDocument(), doc.get());
    EXPECT_EQ(deep->GetParentNode(), nullptr);
}

// An attribute's children are its value, so even a shallow clone takes all three. The value reads
// "a&b" because the reference is resolved when the value is joined, while the child itself stays a
// reference node (type 5).
TEST(DomCopy, CloneAttributeTakesItsValueAlways) {
    std::unique_ptr<TDocument> doc(new TDocument(nullptr));
    TAttr* a = doc->createAttribute(L"t");
    a->appendChild(doc->createTextNode(L"a"));
    a->appendChild(doc->createEntityReference(L"amp"));
    a->appendChild(doc->createTextNode(L"b"));
    NodePtr owned = Own(a);
    NodePtr copy = Own(a->cloneNode(false));
    ASSERT_EQ(copy->ChildNodes.size(), 3u);
    EXPECT_EQ(copy->GetNodeValue(), L"a&b");
    EXPECT_EQ(copy->ChildNodes[1]->GetNodeType(), 5);
}

TEST(DomCopy, ImportIntoAnotherDocument) {
    std::unique_ptr<TDocument> a(Parse("<!DOCTYPE html><ul><li>1<li>2</ul>"));
    std::unique_ptr<TDocument> b(new TDocument(nullptr));
    TNode* ul = a->GetDocumentElement()->GetFirstChild()->GetFirstChild();
    TNode* copy = b->importNode(ul, true);
    // The owner must change on the whole subtree, not only on its root, so an explicit stack
    // visits each node of the copy.
    std::vector<TNode*> pending{copy};
    while (!pending.empty()) {
        TNode* n = pending.back();
        pending.pop_back();
        EXPECT_EQ(n->GetOwnerDocument(), b.get());
        for (TNode* c : n->ChildNodes) pending.push_back(c);
    }
    // From here the tree of b owns the copy, which is why it was held as a raw pointer.
    b->appendChild(copy);
    EXPECT_EQ(Picture(b.get()), "ul(li('1' li('2')))");
    // 9 is the DOM's NOT_SUPPORTED_ERR: document types and documents cannot be imported.
    EXPECT_EQ(CodeOf([&] { b->importNode(a->GetDocType(), true); }), 9);
    EXPECT_EQ(CodeOf([&] { b->importNode(a.get(), true); }), 9);
    NodePtr shallow = Own(b->importNode(ul, false));
    EXPECT_EQ(Picture(shallow.get()), "ul");
}

TEST(DomCopy, CloneChildNodesFromAnotherDocumentFails) {
    std::unique_ptr<TDocument> a(new TDocument(nullptr));
    std::unique_ptr<TDocument> b(new TDocument(nullptr));
    TElement* src = a->createElement(L"s");
    a->appendChild(src);
    src->appendChild(a->createTextNode(L"t"));
    src->appendChild(a->createElement(L"e"));
    TElement* target = b->createElement(L"d");
    b->appendChild(target);
    // 4 is the DOM's WRONG_DOCUMENT_ERR. The target must still be empty afterwards, so a refused
    // copy leaves no partial children.
    EXPECT_EQ(CodeOf([&] { target->CloneChildNodesFrom(src); }), 4);
    EXPECT_FALSE(target->hasChildNodes());
    // Copying a node's children into a node inside it ends.
    TElement* inner = static_cast<TElement*>(src->GetLastChild());
    // The source's children are 't' and inner itself. 't' is copied first, making inner e('t');
    // then inner is cloned in that state and appended, giving e('t' e('t')). The copy must not go
    // on to the children it has just added.
    inner->CloneChildNodesFrom(src);
    EXPECT_EQ(Picture(src), "s('t' e('t' e('t')))");
}

TEST(DomImplementationTest, DocumentTypesAndDocuments) {
    EXPECT_TRUE(DomImplementation::hasFeature(L"core", L"2.0"));
    EXPECT_FALSE(DomImplementation::hasFeature(L"XML", L"1.0"));
    EXPECT_EQ(DomImplementation::createHtmlDocumentType(0), nullptr);
    EXPECT_EQ(DomImplementation::createHtmlDocumentType(7), nullptr);
    // Kinds 1 to 6 index DTDList directly; the values on either side, 0 and 7, give null above.
    for (int kind = 1; kind <= 6; ++kind) {
        NodePtr t = Own(DomImplementation::createHtmlDocumentType(kind));
        auto* type = static_cast<TDocumentType*>(t.get());
        EXPECT_EQ(type->GetName(), L"html");
        EXPECT_EQ(type->GetOwnerDocument(), nullptr);
        EXPECT_EQ(type->GetPublicId(), DTDList[kind].PublicId);
        EXPECT_EQ(type->GetSystemId().rfind(L"http://www.w3.org/TR/", 0), 0u);
    }
    TDocumentType* t2 = DomImplementation::createHtmlDocumentType(2);
    EXPECT_EQ(t2->GetPublicId(), L"-//W3C//DTD HTML 4.01 Transitional//EN");
    // The new document takes over t2, which had no owner until now, so t2 is not wrapped in Own.
    // Once owned, it is refused with 4 by both factory functions below.
    std::unique_ptr<TDocument> doc(DomImplementation::createDocument(L"", L"html", t2));
    EXPECT_EQ(t2->GetOwnerDocument(), doc.get());
    EXPECT_EQ(Picture(doc.get()), "html");
    EXPECT_EQ(CodeOf([&] { DomImplementation::createDocument(L"", L"x", t2); }), 4);
    EXPECT_EQ(CodeOf([&] { DomImplementation::createEmptyDocument(t2); }), 4);
    std::unique_ptr<TDocument> empty(DomImplementation::createEmptyDocument(nullptr));
    EXPECT_FALSE(empty->hasChildNodes());
}

TEST(DomCopy, CloneDocument) {
    std::unique_ptr<TDocument> page(Parse("<!DOCTYPE html PUBLIC \"p\" \"s\"><html><body><p>x</p></body></html>"));
    std::unique_ptr<TDocument> copy(static_cast<TDocument*>(page->cloneNode(true)));
    // Even a deep clone of a document holds just an empty document element: the body and its
    // paragraph are not copied. The document type is copied as a separate node belonging to the
    // new document.
    EXPECT_EQ(Picture(copy.get()), "html");
    ASSERT_NE(copy->GetDocType(), nullptr);
    EXPECT_NE(copy->GetDocType(), page->GetDocType());
    EXPECT_EQ(copy->GetDocType()->GetPublicId(), L"p");
    EXPECT_EQ(copy->GetDocType()->GetOwnerDocument(), copy.get());
    std::unique_ptr<TDocument> bare(Parse("<p>x"));
    std::unique_ptr<TDocument> bareCopy(static_cast<TDocument*>(bare->cloneNode(false)));
    EXPECT_EQ(bareCopy->GetDocType(), nullptr);
    std::unique_ptr<TDocument> text(Parse("only text"));
    std::unique_ptr<TDocument> textCopy(static_cast<TDocument*>(text->cloneNode(true)));
    EXPECT_FALSE(textCopy->hasChildNodes());  // no document element: an empty document
    // A document type copies within its document.
    NodePtr typeCopy = Own(page->GetDocType()->cloneNode(true));
    EXPECT_EQ(typeCopy->GetOwnerDocument(), page->GetDocType()->GetOwnerDocument());
}

}  // namespace
