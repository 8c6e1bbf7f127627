// The HTML tree builder: repaired and unrepaired trees, attribute values,
// the xml switch, and hostile pages (deep nesting, unmatched end tags).
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/dom/dom_exception.h"
#include "documents_test_util.h"

using doctest_util::ParsePicture;
using doctest_util::Picture;
using doctest_util::U;
using doctest_util::W;
using namespace HtmlParser;

namespace {

struct TreeCase {
    const char* html;
    bool xmlMode;
    const char* tree;
};

class ParserTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParserTrees, BuildsTheTree) {
    const TreeCase& c = GetParam();
    EXPECT_EQ(ParsePicture(c.html, c.xmlMode), c.tree) << c.html;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParserTrees,
    ::testing::Values(
        TreeCase{"<p>a<p>b", false, "html(body(p('a') p('b')))"},
        TreeCase{"<div>x", false, "html(body(div('x')))"},
        TreeCase{"hello", false, "'hello'"},
        TreeCase{"<html><head><title>t</title></head><body><p>x</p></body></html>", false,
                 "html(head(title('t')) body(p('x')))"},
        TreeCase{"<br>text", false, "br 'text'"},
        TreeCase{"<xml><br>x</xml>y", false, "xml(br('x')) 'y'"},
        TreeCase{"<hr>x", false, "html(body(hr 'x'))"},
        TreeCase{"<table><tr><td>1<td>2</table>3", false, "html(body(table(tr(td('1' td('2')))) '3'))"},
        TreeCase{"<table><tr><td>1</td></tr><tr><td>2</td></tr></table>", false,
                 "html(body(table(tr(td('1')) tr(td('2')))))"},
        TreeCase{"<ul><li>a<li>b</ul>", false, "html(body(ul(li('a' li('b')))))"},
        TreeCase{"<dl><dt>a<dd>b</dl>", false, "html(body(dl(dt('a') dd('b'))))"},
        TreeCase{"<select><option>a<option>b</select>", false, "select(option('a') option('b'))"},
        TreeCase{"<b>x</i>y</b>z", false, "b('x' 'y') 'z'"},
        TreeCase{"<a href=x href=y>", false, "a[href=y]"},
        TreeCase{"<p title='&amp;b'>", false, "html(body(p[title=&b]))"},
        TreeCase{"<p title='a&amp;b'>", false, "html(body(p[title=a&b]))"},
        TreeCase{"<span><div>x</div></span>", false, "span(body(div('x')))"},
        TreeCase{"<div><p>a<div>b</div></div>", false, "html(body(div(p('a') div('b'))))"},
        TreeCase{"a&lt;<!--c--><![CDATA[d]]>", false, "'a' &lt <!c> [[d]]"},
        TreeCase{"<?xml version=\"1.0\"?><root><br>x</br></root>", true, "xml?[version=1.0] root(br('x'))"},
        TreeCase{"<p>a</p></p>b", false, "html(body(p('a') 'b'))"}));

TEST(HtmlParserTree, AttributeValueKeepsItsReferences) {
    THtmlParser parser;
    TDocument* doc = parser.parseString(L"<p title='&amp;b' id=&zz;x>");
    TNode* body = doc->GetDocumentElement()->GetFirstChild();
    auto* p = static_cast<TElement*>(body->GetFirstChild());
    ASSERT_EQ(U(p->GetNodeName()), "p");
    TAttr* title = p->getAttributeNode(L"title");
    ASSERT_EQ(title->ChildNodes.size(), 2u);
    EXPECT_EQ(title->ChildNodes[0]->GetNodeType(), 5);
    EXPECT_EQ(U(title->ChildNodes[0]->GetNodeName()), "amp");
    EXPECT_EQ(p->getAttribute(L"title"), L"&b");
    EXPECT_EQ(p->getAttribute(L"id"), L"&zz;x");  // a name the table does not know stays as written
    EXPECT_EQ(title->GetOwnerElement(), p);
    delete doc;
}

// An attribute's value as a browser reads it: every reference decoded
// wherever it stands, one the HTML 4.01 table does not name kept as
// written, the names HTML lets go without ';' read so only where no
// letter, digit or '=' follows, and never a NUL.
TEST(HtmlParserTree, AttributeValuesReadAsABrowserReadsThem) {
    const struct {
        const wchar_t* value;  // written between double quotes
        const wchar_t* read;
    } cases[] = {
        {L"p?a=1&amp;b=2", L"p?a=1&b=2"},
        {L"x&lt;y&gt;z", L"x<y>z"},
        {L"&unknown;", L"&unknown;"},
        {L"a&unknown;b&;c", L"a&unknown;b&;c"},
        {L"&", L"&"},
        {L"a & b &", L"a & b &"},
        {L"&amp", L"&"},
        {L"a &amp b", L"a & b"},
        {L"?a=1&copy=2", L"?a=1&copy=2"},
        {L"&copyx &copy2 &copy-", L"&copyx &copy2 \u00a9-"},
        {L"&notin; &notit; &not.", L"\u2209 &notit; \u00ac."},
        {L"&nbsp;&nbspx&nbsp", L"\u00a0&nbspx\u00a0"},
        {L"&euro &euro;", L"&euro \u20ac"},  // euro is not one of the names that go without ';'
        {L"&apos; &AMP;", L"&apos; &AMP;"},   // not HTML 4.01 names
        {L"&amp;amp; &#38;amp;", L"&amp; &amp;"},
        {L"x&#65;y&#x42&#X43;", L"xAyBC"},
        {L"&#; &#x; &#x&#a", L"&#; &#x; &#x&#a"},
        {L"&#0;&#xD800;&#x110000;&#4294967361;", L"\ufffd\ufffd\ufffd\ufffd"},
        {L"&#128;&#x9d;&#x1F600;", L"\u20ac\u009d\U0001f600"},
        {L"&eacute;t&eacute;", L"\u00e9t\u00e9"},
    };
    for (const auto& c : cases) {
        THtmlParser parser;
        std::unique_ptr<TDocument> doc(parser.parseString(std::wstring(L"<p title=\"") + c.value + L"\" id=x>"));
        auto* p = static_cast<TElement*>(doc->GetDocumentElement()->GetFirstChild()->GetFirstChild());
        EXPECT_EQ(p->getAttribute(L"title"), c.read) << U(c.value);
        EXPECT_EQ(p->getAttributeNode(L"title")->GetLength(), static_cast<std::int32_t>(std::wcslen(c.read)));
        EXPECT_EQ(p->getAttribute(L"id"), L"x") << U(c.value);
    }
    // Unquoted, a value ends at a blank or '>', a reference with it.
    THtmlParser parser;
    std::unique_ptr<TDocument> doc(parser.parseString(L"<p a=&amp b=x&lt;y c=&#65 d=?a=1&b=2&#67;&c=3>"));
    auto* p = static_cast<TElement*>(doc->GetDocumentElement()->GetFirstChild()->GetFirstChild());
    EXPECT_EQ(p->getAttribute(L"a"), L"&");
    EXPECT_EQ(p->getAttribute(L"b"), L"x<y");
    EXPECT_EQ(p->getAttribute(L"c"), L"A");
    // Texts side by side are one node, so that a query's '&'s cost no nodes.
    EXPECT_EQ(p->getAttribute(L"d"), L"?a=1&b=2C&c=3");
    EXPECT_EQ(p->getAttributeNode(L"d")->ChildNodes.size(), 1u);
}

TEST(HtmlParserTree, DocumentTypeIsReplaced) {
    THtmlParser parser;
    TDocument* doc =
        parser.parseString(L"<!DOCTYPE a><!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://s\"><p>");
    ASSERT_NE(doc->GetDocType(), nullptr);
    EXPECT_EQ(doc->GetDocType()->GetName(), L"html");
    EXPECT_EQ(doc->GetDocType()->GetPublicId(), L"-//W3C//DTD HTML 4.01//EN");
    EXPECT_EQ(doc->GetDocType()->GetSystemId(), L"http://s");
    delete doc;
}

std::wstring RepeatWide(const wchar_t* unit, std::size_t times) {
    std::wstring s;
    s.reserve(times * std::wcslen(unit));
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

std::size_t Depth(const TNode* n) {
    std::size_t d = 0;
    while (n->hasChildNodes()) {
        n = n->GetLastChild();
        ++d;
    }
    return d;
}

// Unknown tags stay open: past the cap the parse ends as on a hierarchy
// error, and the caller gets the partial document.
TEST(HtmlParserHostile, NestingEndsAtTheCap) {
    THtmlParser parser;
    parser.MaxOpenElements = 1000;
    TDocument* doc = parser.parseString(RepeatWide(L"<x>", 100000) + L"tail");
    const char* message = nullptr;
    EXPECT_EQ(GetDomException(message), 3);
    EXPECT_STREQ(message, "Node is inserted somewhere it doesn\"t belong ");
    EXPECT_EQ(Depth(doc), 1000u);
    delete doc;

    THtmlParser repaired;  // repaired tags count the body and html they hang under
    repaired.MaxOpenElements = 10;
    doc = repaired.parseString(RepeatWide(L"<div>", 100));
    EXPECT_EQ(Depth(doc), 10u);
    delete doc;
}

TEST(HtmlParserHostile, DeepTreesAreWalkedWithoutRecursion) {
    const int saved = GetMaxOpenElements();
    SetMaxOpenElements(300000);
    THtmlParser parser;
    SetMaxOpenElements(saved);
    EXPECT_EQ(parser.MaxOpenElements, 300000);
    TDocument* doc = parser.parseString(RepeatWide(L"<x>a", 200000) + L"<y id=k>");
    ASSERT_EQ(Depth(doc), 200001u);
    TElement* root = doc->GetDocumentElement();
    root->normalize();
    TNode* found = root->getElementById(L"k");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(U(found->GetNodeName()), "y");
    TNode* clone = root->cloneNode(true);
    EXPECT_EQ(Depth(clone), 200000u);
    TDocument* other = new TDocument(nullptr);
    other->appendChild(other->importNode(root, true));
    EXPECT_EQ(Depth(other), 200001u);
    TNode::Destroy(clone);
    delete other;
    delete doc;
}

// Every node kind counts towards the cap on created nodes; at the cap the
// parse ends as on the nesting cap, with the nodes made so far.
std::size_t CountNodes(TDocument* doc) {
    std::size_t count = doc->GetDocType() != nullptr ? 1 : 0;
    std::vector<TNode*> todo(doc->ChildNodes.begin(), doc->ChildNodes.end());
    while (!todo.empty()) {
        TNode* n = todo.back();
        todo.pop_back();
        ++count;
        todo.insert(todo.end(), n->ChildNodes.begin(), n->ChildNodes.end());
        if (n->Attributes != nullptr) todo.insert(todo.end(), n->Attributes->begin(), n->Attributes->end());
    }
    return count;
}

TEST(HtmlParserHostile, NodeCountEndsAtTheCap) {
    const std::wstring page =
        L"<!DOCTYPE html><p a=1 b='x&amp;y'>t&amp;<!--c--><![CDATA[d]]></p>" + RepeatWide(L"<b>x</b>", 50);
    const char* message = nullptr;
    THtmlParser whole;
    ClearDomException();
    TDocument* doc = whole.parseString(page);
    const std::size_t total = CountNodes(doc);
    EXPECT_EQ(static_cast<std::size_t>(whole.NodeCount), total);
    EXPECT_GT(total, 110u);
    EXPECT_EQ(GetDomException(message), 0);
    delete doc;
    for (std::size_t cap : {std::size_t{1}, std::size_t{7}, total - 1, total}) {
        THtmlParser parser;
        parser.MaxNodes = static_cast<std::int64_t>(cap);
        ClearDomException();
        doc = parser.parseString(page);
        EXPECT_EQ(CountNodes(doc), cap);
        EXPECT_EQ(GetDomException(message), cap < total ? 3 : 0) << cap;
        delete doc;
    }
}

// Each unmatched end tag and each start tag under many open elements costs
// the same as at the top: these pages parse in one pass.
TEST(HtmlParserHostile, UnmatchedEndTagsUnderDeepNesting) {
    THtmlParser parser;
    TDocument* doc =
        parser.parseString(RepeatWide(L"<x>", 4000) + RepeatWide(L"</zz>", 300000) + L"end" +
                           RepeatWide(L"<p>", 100000));
    TNode* first = doc->GetFirstChild();
    TNode* innermost = first;
    for (int i = 0; i < 3999; ++i) innermost = innermost->GetFirstChild();
    EXPECT_EQ(U(innermost->GetNodeName()), "x");
    ASSERT_NE(innermost->GetLastChild(), nullptr);
    EXPECT_EQ(U(innermost->GetLastChild()->NodeValue), "end");
    // The p's close one another and hang under one body below the first x.
    TNode* body = first->GetLastChild();
    EXPECT_EQ(U(body->GetNodeName()), "body");
    EXPECT_EQ(body->ChildNodes.size(), 100000u);
    delete doc;
}

}  // namespace
