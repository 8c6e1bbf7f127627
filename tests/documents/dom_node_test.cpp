// The node model: names and namespaces, attribute maps, character data
// bounds, tree operations and their exceptions, thread-local exceptions.
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "documents_test_util.h"

using namespace HtmlParser;
using doctest_util::Picture;
using doctest_util::CodeOf;
using doctest_util::U;

namespace {

// Builds small trees by hand through one document's create methods and checks what each edit
// leaves behind, often as the text that Picture gives for the whole tree. Each fixture test gets a
// fresh document, which the fixture deletes afterwards. Nodes still linked into the tree are left
// to that document, while a test destroys the ones it keeps or takes out of it. Failing calls run
// inside CodeOf, so that their exception code can be compared as a number.
struct Doc : ::testing::Test {
    TDocument* doc = new TDocument(nullptr);
    ~Doc() override { delete doc; }
    TElement* El(const wchar_t* name) { return doc->createElement(name); }
    TTextNode* Text(const wchar_t* s) { return doc->createTextNode(s); }
};

TEST_F(Doc, NamesPrefixesAndNamespaces) {
    // This node is never appended, so the smart pointer frees it through TNode::Destroy.
    std::unique_ptr<TNode, void (*)(TNode*)> ns(doc->createElementNS(L"urn:x", L"a:b"), TNode::Destroy);
    EXPECT_EQ(ns->GetPrefix(), L"a");
    EXPECT_EQ(ns->GetLocalName(), L"b");
    EXPECT_EQ(ns->GetNodeName(), L"a:b");
    // createElement does not split at the colon: the whole a:b is the local name, and prefix and
    // namespace stay empty.
    std::unique_ptr<TNode, void (*)(TNode*)> plain(El(L"a:b"), TNode::Destroy);
    EXPECT_EQ(plain->GetPrefix(), L"");
    EXPECT_EQ(plain->GetLocalName(), L"a:b");
    EXPECT_EQ(plain->GetNamespaceURI(), L"");
    std::unique_ptr<TNode, void (*)(TNode*)> again(doc->createAttributeNS(L"urn:x", L"c"), TNode::Destroy);
    EXPECT_EQ(doc->NamespaceURIs.size(), 2u);  // never searched: every node adds its entry
    EXPECT_EQ(again->GetNamespaceURI(), L"urn:x");
    EXPECT_EQ(ns->GetNamespaceURI(), L"urn:x");
    // The four nodes are made in the initializer list and belong to no parent, so the loop body
    // destroys each. The checks are EXPECT, not ASSERT, so a mismatch still reaches Destroy. An
    // entity reference answers with its own name, the other three with a fixed one.
    for (auto [node, name, type] : {std::tuple<TNode*, const wchar_t*, int>{Text(L"t"), L"#text", 3},
                                    {doc->createComment(L"c"), L"#comment", 8},
                                    {doc->createCDATASection(L"d"), L"#cdata-section", 4},
                                    {doc->createEntityReference(L"amp"), L"amp", 5}}) {
        EXPECT_EQ(node->GetNodeName(), name);
        EXPECT_EQ(node->GetNodeType(), type);
        TNode::Destroy(node);
    }
    EXPECT_EQ(doc->GetNodeName(), L"#document");
    EXPECT_TRUE(TNode::isSupported(L"core", L"9"));
    EXPECT_FALSE(TNode::isSupported(L"XML", L"1.0"));
}

TEST_F(Doc, AttributeMaps) {
    TElement* e = El(L"p");
    doc->appendChild(e);
    e->setAttribute(L"id", L"1");
    e->setAttribute(L"x", L"1");
    e->setAttribute(L"x", L"2");
    ASSERT_EQ(e->Attributes->size(), 2u);
    EXPECT_EQ(U((*e->Attributes)[1]->GetNodeName()), "x");  // a replacement goes to the end
    EXPECT_EQ(e->getAttribute(L"x"), L"2");
    // Names are matched by case, so ID does not find id.
    EXPECT_EQ(e->Attributes->getNamedItem(L"ID"), nullptr);
    // A missing attribute reads as an empty string; hasAttribute is what tells it from an empty
    // value.
    EXPECT_EQ(e->getAttribute(L"none"), L"");
    EXPECT_EQ(CodeOf([&] { e->removeAttribute(L"none"); }), 8);
    // Code 10 comes even though the owner is this same element. The map's setNamedItem, further
    // down, accepts the same attribute again.
    EXPECT_EQ(CodeOf([&] { e->setAttributeNode(e->getAttributeNode(L"x")); }), 10);
    // Removal hands the node back without an owner. It is set again below, so the test does not
    // destroy it.
    TAttr* x = e->removeAttributeNode(e->getAttributeNode(L"x"));
    EXPECT_EQ(x->GetOwnerElement(), nullptr);
    EXPECT_EQ(CodeOf([&] { e->removeAttributeNode(x); }), 8);
    e->setAttributeNode(x);
    EXPECT_EQ(x->GetOwnerElement(), e);
    EXPECT_EQ(x->GetParentNode(), nullptr);
    TDocument other(nullptr);
    TAttr* foreign = other.createAttribute(L"f");
    EXPECT_EQ(CodeOf([&] { e->Attributes->setNamedItem(foreign); }), 4);
    // The refused attribute was not taken over by the map, so it is freed here, while the document
    // that made it still exists.
    TNode::Destroy(foreign);
    // Putting an attribute that is already in the map back replaces nothing.
    EXPECT_EQ(e->Attributes->setNamedItem(x), nullptr);
    EXPECT_EQ(e->Attributes->size(), 2u);
    e->removeAttribute(L"id");
    EXPECT_FALSE(e->hasAttribute(L"id"));
}

TEST_F(Doc, AttributeValueFromChildren) {
    TAttr* a = doc->createAttribute(L"t");
    a->appendChild(Text(L"a"));
    a->appendChild(doc->createEntityReference(L"amp"));
    a->appendChild(Text(L"b"));
    // The value is put together from the children: text a, the entity amp as one character, text
    // b, which makes length 3.
    EXPECT_EQ(a->GetNodeValue(), L"a&b");
    EXPECT_EQ(a->GetLength(), 3);
    // A name the entity table does not know, the empty one too, stays as
    // written.
    a->insertBefore(doc->createEntityReference(L"nosuch"), a->ChildNodes[2]);
    // After the previous insertion the children are a, amp, nosuch, b, so index 3 is b and the
    // empty name lands just before it.
    a->insertBefore(doc->createEntityReference(L""), a->ChildNodes[3]);
    EXPECT_EQ(a->GetNodeValue(), L"a&&nosuch;&;b");
    // 1 for a, 1 for the resolved amp, 8 for &nosuch; and 2 for &; and 1 for b make 13.
    EXPECT_EQ(a->GetLength(), 13);
    a->SetNodeValue(L"new");  // the old value's nodes are freed (checked by the leak sanitizer)
    ASSERT_EQ(a->ChildNodes.size(), 1u);
    EXPECT_EQ(a->GetNodeValue(), L"new");
    EXPECT_TRUE(a->CanInsert(a->ChildNodes[0]));
    TNode::Destroy(a);
}

TEST_F(Doc, CharacterDataBounds) {
    TTextNode* t = Text(L"hello");
    // An offset equal to the length is allowed and gives nothing. One more, as in the offset 6
    // below, fails even with count 0.
    EXPECT_EQ(t->substringData(5, 5), L"");
    // A count that runs past the end is cut to what is left.
    EXPECT_EQ(t->substringData(2, 1000), L"llo");
    EXPECT_EQ(CodeOf([&] { t->substringData(6, 0); }), 1);
    EXPECT_EQ(CodeOf([&] { t->substringData(0, -1); }), 1);
    EXPECT_EQ(CodeOf([&] { t->replaceData(-1, 0, L"x"); }), 1);
    t->insertData(5, L"!");
    EXPECT_EQ(t->GetData(), L"hello!");
    // Three characters from index 1, ell, give way to two, so hello! becomes hEYo!.
    t->replaceData(1, 3, L"EY");
    EXPECT_EQ(t->GetData(), L"hEYo!");
    t->deleteData(0, t->GetLength());
    EXPECT_EQ(t->GetData(), L"");
    std::unique_ptr<TNode, void (*)(TNode*)> e(El(L"x"), TNode::Destroy);
    EXPECT_EQ(CodeOf([&] { e->SetNodeValue(L"v"); }), 7);
    EXPECT_EQ(CodeOf([&] { doc->ExportNode(doc, true); }), 9);
    TNode::Destroy(t);
}

TEST_F(Doc, SplitText) {
    TElement* p = El(L"p");
    doc->appendChild(p);
    p->appendChild(Text(L"a"));
    auto* mid = static_cast<TTextNode*>(p->appendChild(Text(L"hello")));
    p->appendChild(Text(L"z"));
    // The split node stands between two siblings, which shows that the new half goes right after
    // it and not to the end of the parent.
    TTextNode* rest = mid->splitText(2);
    EXPECT_EQ(Picture(doc), "p('a' 'he' 'llo' 'z')");
    EXPECT_EQ(rest->GetParentNode(), p);
    TTextNode* lone = Text(L"abc");
    // Without a parent the new half has none either, so both halves are destroyed below. Splitting
    // at the length gives an empty tail.
    TTextNode* tail = lone->splitText(3);
    EXPECT_EQ(tail->GetParentNode(), nullptr);
    EXPECT_EQ(tail->GetData(), L"");
    EXPECT_EQ(CodeOf([&] { lone->splitText(4); }), 1);
    TNode::Destroy(lone);
    TNode::Destroy(tail);
}

TEST_F(Doc, InsertRemoveReplace) {
    TElement* a = El(L"a");
    doc->appendChild(a);
    TElement* b = El(L"b");
    a->appendChild(b);
    TTextNode* t1 = Text(L"1");
    TTextNode* t2 = Text(L"2");
    a->appendChild(t1);
    a->appendChild(t2);
    // Inserting a child before itself changes nothing and returns it.
    EXPECT_EQ(a->insertBefore(t1, t1), t1);
    // Code 3 guards against cycles: a node can go neither into its own descendant nor into itself.
    EXPECT_EQ(CodeOf([&] { b->appendChild(a); }), 3);
    EXPECT_EQ(CodeOf([&] { a->appendChild(a); }), 3);
    TDocument other(nullptr);
    TElement* foreign = other.createElement(L"f");
    EXPECT_EQ(CodeOf([&] { a->appendChild(foreign); }), 4);
    TNode::Destroy(foreign);
    TTextNode* loose = Text(L"x");
    // The same node given twice raises nothing even though it is no child of a, whereas a
    // different node before that same reference gives 8.
    EXPECT_EQ(CodeOf([&] { a->insertBefore(loose, loose); }), 0);
    TTextNode* y = Text(L"y");
    EXPECT_EQ(CodeOf([&] { a->insertBefore(y, loose); }), 8);
    TNode::Destroy(y);
    EXPECT_EQ(Picture(doc), "a(b '1' '2')");
    a->insertBefore(t2, b);  // moving the last child first
    EXPECT_EQ(Picture(doc), "a('2' b '1')");
    EXPECT_EQ(b->GetPreviousSibling(), t2);
    EXPECT_EQ(b->GetNextSibling(), t1);
    EXPECT_EQ(t2->GetPreviousSibling(), nullptr);
    // The replaced child comes back detached and is destroyed below; loose now belongs to the
    // tree.
    EXPECT_EQ(a->replaceChild(loose, b), b);
    EXPECT_EQ(b->GetParentNode(), nullptr);
    EXPECT_EQ(CodeOf([&] { a->removeChild(b); }), 8);
    EXPECT_EQ(Picture(doc), "a('2' 'x' '1')");
    TNode::Destroy(b);
    // No type check on insertion; CanInsert answers for callers.
    TAttr* attr = doc->createAttribute(L"at");
    a->appendChild(attr);
    TDocumentType* type = doc->createDocType(L"html", L"", L"");
    EXPECT_FALSE(a->CanInsert(type));
    EXPECT_TRUE(doc->CanInsert(a));
    TNode::Destroy(type);
    // An attribute held by a map and then inserted as a child leaves the map.
    a->setAttribute(L"k", L"v");
    TNode* k = a->getAttributeNode(L"k");
    a->appendChild(k);
    EXPECT_FALSE(a->hasAttribute(L"k"));
    EXPECT_EQ(a->GetLastChild(), k);
}

TEST_F(Doc, NormalizeAndGetElementById) {
    TElement* root = El(L"html");
    doc->appendChild(root);
    root->appendChild(Text(L"a"));
    root->appendChild(Text(L"b"));
    root->appendChild(doc->createComment(L"c"));
    root->appendChild(Text(L"c"));
    root->appendChild(doc->createCDATASection(L"d"));
    TElement* inner = El(L"i");
    root->appendChild(inner);
    inner->appendChild(Text(L""));
    inner->appendChild(Text(L"x"));
    inner->appendChild(Text(L"y"));
    inner->setAttribute(L"id", L"k");
    TElement* deeper = El(L"j");
    inner->appendChild(deeper);
    deeper->setAttribute(L"id", L"k");
    // Neighbouring text nodes merge at both levels and the empty one leaves no trace. The comment
    // keeps ab and c apart, and the CDATA section is not joined to the text before it.
    root->normalize();
    EXPECT_EQ(Picture(doc), "html('ab' <!c> 'c' [[d]] i[id=k]('xy' j[id=k]))");
    EXPECT_EQ(doc->getElementById(L"k"), nullptr);
    // Both i and j carry the id k; the outer one, first in document order, is returned.
    EXPECT_EQ(root->getElementById(L"k"), inner);
    EXPECT_EQ(root->getElementById(L"none"), nullptr);
}

TEST_F(Doc, DocumentElementAndClear) {
    // The head element goes in first, so the check below shows that the document element is not
    // simply the first child.
    doc->appendChild(El(L"head"));
    TElement* html = El(L"html");
    doc->appendChild(html);
    EXPECT_EQ(doc->GetDocumentElement(), html);
    doc->SetDocType(doc->createDocType(L"html", L"p", L"s"));
    doc->SetDocType(doc->createDocType(L"x", L"", L""));  // the old one is freed
    EXPECT_EQ(doc->GetDocType()->GetName(), L"x");
    // Adds a namespace entry, so that Clear has one to remove.
    html->appendChild(doc->createElementNS(L"urn:a", L"q"));
    doc->Clear();
    EXPECT_EQ(doc->GetDocType(), nullptr);
    EXPECT_TRUE(doc->NamespaceURIs.empty());
    EXPECT_FALSE(doc->hasChildNodes());
    EXPECT_EQ(doc->GetDocumentElement(), nullptr);
}

TEST(DomException, IsPerThread) {
    const char* message = nullptr;
    TDocument doc(nullptr);
    TTextNode* t = doc.createTextNode(L"x");
    EXPECT_EQ(CodeOf([&] { t->substringData(9, 0); }), 1);
    // The code can still be read after the exception has been caught.
    EXPECT_EQ(GetDomException(message), 1);
    EXPECT_STREQ(message, "Index or size is negative, or greater than the allowed value");
    // Both start values differ from the expected 0 and null, so the call in the new thread must
    // have written them. The join comes before the reads.
    int other = -1;
    const char* otherMessage = "unset";
    std::thread([&] { other = GetDomException(otherMessage); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(otherMessage, nullptr);
    TNode::Destroy(t);
}

}  // namespace
