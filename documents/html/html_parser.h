// The HTML tree builder: turns HTML text into a document tree. It listens to
// the events of its reader and grows the tree node by node, choosing the
// parent of block-level and table elements from the tag table, creating the
// "html" and "body" elements when block content needs them, closing the
// empty elements of HTML 4.01 at once and ignoring end tags that match no
// open element. It never rejects input: the caller always gets a document.
//
// The open elements (the chain from the current node up) are mirrored in a
// stack that knows, for each entry, the nearest ancestor of every parent
// rule and, for each tag name, where it is open, so placing a start tag and
// matching an end tag cost the same at any depth. The number of open
// elements is capped (SetMaxOpenElements): a start tag beyond it ends the
// parse as a hierarchy error (DOM exception 3) and the caller gets the
// document built so far. So is the number of nodes one parse creates
// (SetMaxNodes): the node beyond it ends the parse the same way.
//
// A parser and the document it builds belong to one thread; any number of
// threads may parse at once with their own parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/dom/dom_node.h"
#include "documents/html/html_reader.h"
#include "documents/html/html_tag_table.h"

namespace HtmlParser {

// Most elements open at once in one parse; default 4096, values below 1
// are taken as 1. Read when a parser is made.
void SetMaxOpenElements(int n);
int GetMaxOpenElements();
// Most nodes (elements, attributes, texts, references, comments, CDATA
// sections, document types) one parse creates; default 500,000, values
// below 1 are taken as 1. Read when a parser is made.
void SetMaxNodes(std::int64_t n);
std::int64_t GetMaxNodes();

class THtmlParser {
public:
    THtmlParser();
    virtual ~THtmlParser() = default;
    THtmlParser(const THtmlParser&) = delete;
    THtmlParser& operator=(const THtmlParser&) = delete;

    TDocument* Document = nullptr;
    THtmlReader Reader;
    TNode* CurrentNode = nullptr;
    const THtmlTag* CurrentTag = nullptr;
    // The cap on open elements for this parser.
    int MaxOpenElements;
    // The cap on nodes for this parser, and how many this parse has made.
    std::int64_t MaxNodes;
    std::int64_t NodeCount = 0;
    // Whether the last parse read its text to the end (false when a cap or
    // an exception ended it early).
    bool Complete = false;

    // A new document, owned by the caller, in whatever state the parse
    // reached; Complete tells whether it holds the whole text, and
    // GetDomException a DOM exception that ended it early.
    TDocument* parseString(std::wstring text);

    static const THtmlTag* GetTagByName(const std::wstring& name) { return HtmlParser::GetTagByName(name); }

    // The placement rules.
    TNode* FindParent();
    TNode* FindParentElement(TTagSet ids);
    TNode* FindDefParent();
    TElement* GetMainElement(const std::wstring& name);
    TNode* FindThisElement();

    void DoProcessAttributeEnd(THtmlReader* reader);
    void DoProcessAttributeStart(THtmlReader* reader);
    void DoProcessCDataSection(THtmlReader* reader);
    void DoProcessComment(THtmlReader* reader);
    void DoProcessDocType(THtmlReader* reader);
    void DoProcessElementEnd(THtmlReader* reader);
    void DoProcessElementStart(THtmlReader* reader);
    void DoProcessEndElement(THtmlReader* reader);
    void DoProcessEntityReference(THtmlReader* reader);
    void DoProcessTextNode(THtmlReader* reader);

private:
    enum { RuleBlock, RuleDefItem, RuleCell, RuleRow, RuleTableSection, RuleOption, RuleCount };

    struct OpenElement {
        TNode* node;
        std::wstring name;
        bool barrier;  // not of node type 1: a walk up stops here
        std::int64_t nearest[RuleCount];
    };

    // Counts one more node, or ends the parse when the cap is reached.
    void CountNode();
    // Takes the attributes that a later one of the same name replaced out
    // of the map of the element whose start tag was read last.
    void FinishTagAttributes();
    void ResetOpen();
    void Push(TNode* node);
    void Push(TNode* node, const std::wstring& name, std::int32_t id);
    void Truncate(std::size_t size);
    void Rebuild(TNode* node);
    std::int64_t FindRuleIndex() const;
    std::int64_t NearestIndex(int rule) const;
    void Append(TNode* node);
    void AppendElement(TNode* parent, TElement* element);
    TElement* DocumentElement() const;

    std::vector<OpenElement> open_;
    std::unordered_map<std::wstring, std::vector<std::size_t>> openByName_;
    std::vector<std::size_t> barriers_;
    TElement* firstHtml_ = nullptr;
    TElement* firstElement_ = nullptr;
    TElement* bodyOwner_ = nullptr;
    TElement* body_ = nullptr;
    // The attributes of the start tag being read, by name, so that adding
    // one costs the same however many there are. Replaced ones stay in the
    // map until the tag ends and then leave it in one pass.
    TNode* tagOwner_ = nullptr;
    std::unordered_map<std::wstring, TAttr*> tagAttrs_;
    std::vector<TAttr*> tagReplaced_;
};

}  // namespace HtmlParser
