// The tree builder's event handlers and placement rules.
#include "documents/html/html_parser.h"

#include <atomic>
#include <unordered_set>

#include "documents/dom/dom_implementation.h"

namespace HtmlParser {

namespace {

// Process-wide defaults, copied by the THtmlParser constructor, so a change affects parsers
// constructed afterwards.
std::atomic<int> g_maxOpenElements{4096};
std::atomic<std::int64_t> g_maxNodes{500'000};

// The position in this array is the rule number: Push fills nearest[r] from RuleSets[r], and
// FindRuleIndex reads it through constants such as RuleBlock. The order must match those
// constants, or tags would be placed by another rule's parents.
constexpr TTagSet RuleSets[] = {TTagSet::BlockParent,        TTagSet::DefItemParent, TTagSet::CellParent,
                                TTagSet::RowParent,          TTagSet::TableSectionParent, TTagSet::OptionParent};

// Each reader event needs a plain function, so the macro makes one that casts the stored target
// back to the parser and calls the matching DoProcess method.
#define PYVRQ_HTML_EVENT(Name)                                                  \
    void Process##Name(void* target, THtmlReader* reader) {                     \
        static_cast<THtmlParser*>(target)->DoProcess##Name(reader);             \
    }
PYVRQ_HTML_EVENT(AttributeEnd)
PYVRQ_HTML_EVENT(AttributeStart)
PYVRQ_HTML_EVENT(CDataSection)
PYVRQ_HTML_EVENT(Comment)
PYVRQ_HTML_EVENT(DocType)
PYVRQ_HTML_EVENT(ElementEnd)
PYVRQ_HTML_EVENT(ElementStart)
PYVRQ_HTML_EVENT(EndElement)
PYVRQ_HTML_EVENT(EntityReference)
PYVRQ_HTML_EVENT(TextNode)
#undef PYVRQ_HTML_EVENT

}  // namespace

// Values below 1 become 1. Relaxed ordering is enough because no other data is published along
// with the number.
void SetMaxOpenElements(int n) { g_maxOpenElements.store(n < 1 ? 1 : n, std::memory_order_relaxed); }
int GetMaxOpenElements() { return g_maxOpenElements.load(std::memory_order_relaxed); }

void SetMaxNodes(std::int64_t n) { g_maxNodes.store(n < 1 ? 1 : n, std::memory_order_relaxed); }
std::int64_t GetMaxNodes() { return g_maxNodes.load(std::memory_order_relaxed); }

THtmlParser::THtmlParser() : MaxOpenElements(GetMaxOpenElements()), MaxNodes(GetMaxNodes()) {
    // Each handler stores this parser's address, so the object must stay where it is while Reader
    // can still call it.
    Reader.OnAttributeEnd = {this, ProcessAttributeEnd};
    Reader.OnAttributeStart = {this, ProcessAttributeStart};
    Reader.OnCDataSection = {this, ProcessCDataSection};
    Reader.OnComment = {this, ProcessComment};
    Reader.OnDocType = {this, ProcessDocType};
    Reader.OnElementEnd = {this, ProcessElementEnd};
    Reader.OnElementStart = {this, ProcessElementStart};
    Reader.OnEndElement = {this, ProcessEndElement};
    Reader.OnEntityReference = {this, ProcessEntityReference};
    Reader.OnTextNode = {this, ProcessTextNode};
}

TDocument* THtmlParser::parseString(std::wstring text) {
    Reader.SetHtmlStr(std::move(text));
    // Parsing starts outside XML, so the HTML placement rules apply from the first tag.
    Reader.InXml = false;
    Document = new TDocument(nullptr);
    CurrentNode = Document;
    CurrentTag = nullptr;
    NodeCount = 0;
    tagOwner_ = nullptr;
    tagAttrs_.clear();
    tagReplaced_.clear();
    ResetOpen();
    Complete = false;
    try {
        // The loop has no body because read() fires the events and the handlers build the tree. An
        // exception from a handler, such as a limit being reached, leaves Complete false and keeps
        // the nodes made so far.
        while (Reader.read()) {
        }
        Complete = true;
    } catch (...) {
        // The document built so far is the answer; GetDomException tells a
        // DOM exception that ended the parse.
    }
    try {
        // Input can end, or a handler can throw, in the middle of a tag, with replaced attributes
        // still in the element's list. This removes them before the document is handed out.
        FinishTagAttributes();
    } catch (...) {
        // Out of memory: the replaced attributes stay in their map, owned.
        Complete = false;
    }
    TDocument* doc = Document;
    // The stack and the cached elements are bare pointers into the document, so they are dropped
    // before the caller gets it.
    ResetOpen();
    return doc;
}

void THtmlParser::CountNode() {
    // Callers count before they create, so this throw leaves no unowned node behind. With MaxNodes
    // at 3, the fourth call throws.
    if (NodeCount >= MaxNodes) throwDomException(HIERARCHY_REQUEST_ERR);
    ++NodeCount;
}

// ---- The open-element stack ----------------------------------------------------------

void THtmlParser::ResetOpen() {
    // The stack, the name index and the barrier list describe the same open nodes by position, so
    // they must be emptied together.
    open_.clear();
    openByName_.clear();
    barriers_.clear();
    firstHtml_ = firstElement_ = nullptr;
    bodyOwner_ = body_ = nullptr;
}

void THtmlParser::Push(TNode* node) {
    const std::wstring name = node->GetNodeName();
    Push(node, name, HtmlParser::GetTagByName(name)->Id);
}

void THtmlParser::Push(TNode* node, const std::wstring& name, std::int32_t id) {
    const std::size_t at = open_.size();
    // Anything but an element (DOM type 1) becomes a barrier that neither placement nor end tags
    // may look past.
    OpenElement e{node, name, node->GetNodeType() != 1, {}};
    // Each entry records, for each rule, the position of the closest suitable parent at or below
    // it, so a later lookup needs no walk. If entry 2 fits a rule and entries 3 and 4 do not, both
    // copy 2. A barrier stores -1, and entries above it inherit that until one fits.
    for (int r = 0; r < RuleCount; ++r) {
        if (e.barrier)
            e.nearest[r] = -1;
        else if (InTagSet(RuleSets[r], id))
            e.nearest[r] = static_cast<std::int64_t>(at);
        else
            e.nearest[r] = at > 0 ? open_[at - 1].nearest[r] : -1;
    }
    if (e.barrier)
        barriers_.push_back(at);
    else
        openByName_[e.name].push_back(at);
    // Comes last because the loop reads the former top through at - 1 and the move empties the
    // name used as index key.
    open_.push_back(std::move(e));
}

// Positions are added in rising order, so the last number in a name's list, or in barriers_, is
// always that of the entry being removed. Both indexes therefore shrink by simple pops.
void THtmlParser::Truncate(std::size_t size) {
    while (open_.size() > size) {
        OpenElement& e = open_.back();
        if (e.barrier) {
            barriers_.pop_back();
        } else {
            auto it = openByName_.find(e.name);
            it->second.pop_back();
            // Names no longer open are forgotten once there are many (pages
            // of made-up tag names); common ones keep their entry.
            if (it->second.empty() && openByName_.size() > 256) openByName_.erase(it);
        }
        // The reference e points at this entry, so it is removed only after its name has been
        // used.
        open_.pop_back();
    }
}

void THtmlParser::Rebuild(TNode* node) {
    Truncate(0);
    std::vector<TNode*> chain;
    // Parents are collected upwards and pushed in reverse. For a body inside html the chain is
    // body, html, and the stack becomes html at 0 and body at 1. The document itself is never an
    // entry.
    for (TNode* n = node; n != nullptr && n != Document; n = n->ParentNode) chain.push_back(n);
    for (std::size_t i = chain.size(); i-- > 0;) Push(chain[i]);
}

std::int64_t THtmlParser::NearestIndex(int rule) const {
    // The stored answers hold only for the top of the stack. While CurrentNode is something else,
    // such as an attribute or the document, there is no answer.
    if (open_.empty() || CurrentNode != open_.back().node) return -1;
    return open_.back().nearest[rule];
}

// ---- Placement rules ---------------------------------------------------------------------

std::int64_t THtmlParser::FindRuleIndex() const {
    // Without a current tag the id is 0. The result is -1 both when no rule covers the tag and
    // when no suitable parent is open, and callers then fall back to the body.
    const std::int32_t id = CurrentTag != nullptr ? CurrentTag->Id : 0;
    if (id == TagP || InTagSet(TTagSet::Block, id)) return NearestIndex(RuleBlock);
    switch (id) {
        case TagDd:
        case TagDt:
            return NearestIndex(RuleDefItem);
        case TagTd:
        case TagTh:
            return NearestIndex(RuleCell);
        case TagTr:
            return NearestIndex(RuleRow);
        case TagTbody:
        case TagTfoot:
        case TagColgroup:
        case TagThead:
            return NearestIndex(RuleTableSection);
        case TagOption:
            return NearestIndex(RuleOption);
        default:
            return -1;
    }
}

TNode* THtmlParser::FindParent() {
    std::int64_t at = FindRuleIndex();
    // The fallback can create html and body, so merely asking for a parent may add nodes and may
    // throw at the node limit.
    return at >= 0 ? open_[static_cast<std::size_t>(at)].node : FindDefParent();
}

TNode* THtmlParser::FindParentElement(TTagSet ids) {
    for (int r = 0; r < RuleCount; ++r)
        if (RuleSets[r] == ids) {
            std::int64_t at = NearestIndex(r);
            return at >= 0 ? open_[static_cast<std::size_t>(at)].node : nullptr;
        }
    // A set without a rule has no recorded positions, so it gives null, as does a rule with no
    // open parent; there is no fallback to the body here.
    return nullptr;
}

TNode* THtmlParser::FindDefParent() { return GetMainElement(L"body"); }

// An html element wins over an earlier element of another name, so the answer can change during a
// parse when html arrives late.
TElement* THtmlParser::DocumentElement() const { return firstHtml_ != nullptr ? firstHtml_ : firstElement_; }

TElement* THtmlParser::GetMainElement(const std::wstring& name) {
    TElement* root = DocumentElement();
    if (root == nullptr) {
        CountNode();
        root = Document->createElement(L"html");
        AppendElement(Document, root);
    }
    const bool body = name == L"body";
    // The cached body counts only for the root it was found under. If the root was some other
    // element and html appears later, the owner differs and the search runs again.
    if (body && bodyOwner_ == root && body_ != nullptr) return body_;
    TElement* found = nullptr;
    // Only direct children of the root are examined, and the first match is used; a deeper element
    // of that name does not count.
    for (TNode* c : root->ChildNodes)
        if (c->GetNodeType() == 1 && c->NameIs(name)) {
            found = static_cast<TElement*>(c);
            break;
        }
    if (found == nullptr) {
        CountNode();
        found = Document->createElement(name);
        AppendElement(root, found);
    }
    if (body) {
        bodyOwner_ = root;
        body_ = found;
    }
    return found;
}

TNode* THtmlParser::FindThisElement() {
    auto it = openByName_.find(Reader.GetNodeName());
    // The name may still have an entry with an empty list, because Truncate keeps such entries
    // while there are few names.
    if (it == openByName_.end() || it->second.empty() || open_.empty() || CurrentNode != open_.back().node)
        return nullptr;
    // The last position is the innermost one: with div, b, div open, an end tag for div matches
    // position 2.
    const std::size_t at = it->second.back();
    // A barrier above the match hides it, for example a barrier at 3 and a match at 1.
    if (!barriers_.empty() && barriers_.back() > at) return nullptr;
    return open_[at].node;
}

// ---- Appending -------------------------------------------------------------------------

void THtmlParser::Append(TNode* node) {
    try {
        CurrentNode->appendChild(node);
    } catch (...) {
        // Until appendChild succeeds nothing else owns the node, so it is freed here before the
        // exception goes on.
        TNode::Destroy(node);
        throw;
    }
}

void THtmlParser::AppendElement(TNode* parent, TElement* element) {
    try {
        parent->appendChild(element);
    } catch (...) {
        TNode::Destroy(element);
        throw;
    }
    // Recorded only after the append has worked, so these pointers never refer to an element
    // destroyed above.
    if (parent == Document && element->GetNodeType() == 1) {
        if (firstElement_ == nullptr) firstElement_ = element;
        if (firstHtml_ == nullptr && element->GetNodeName() == L"html") firstHtml_ = element;
    }
}

// ---- Event handlers ------------------------------------------------------------------------

void THtmlParser::DoProcessElementStart(THtmlReader* reader) {
    // Duplicates of a previous tag are settled while tagOwner_ still names its element.
    FinishTagAttributes();
    const std::wstring name = reader->GetNodeName();
    CurrentTag = HtmlParser::GetTagByName(name);
    if (!reader->InXml && InTagSet(TTagSet::Repaired, CurrentTag->Id)) {
        std::int64_t at = FindRuleIndex();
        if (at >= 0) {
            // The parent found stays as the top entry, hence the + 1: position 2 keeps entries 0
            // to 2 and closes all above them.
            Truncate(static_cast<std::size_t>(at) + 1);
            CurrentNode = open_.back().node;
        } else {
            TNode* parent = FindDefParent();
            if (parent == nullptr) throwDomException(HIERARCHY_REQUEST_ERR);
            // The body may not be on the stack, or may be buried in it, so the stack is made anew
            // from its ancestors to agree with CurrentNode.
            Rebuild(parent);
            CurrentNode = parent;
        }
    }
    // Checked after the repair, which may have closed many elements, and before creation, so there
    // is nothing to free.
    if (open_.size() >= static_cast<std::size_t>(MaxOpenElements)) throwDomException(HIERARCHY_REQUEST_ERR);
    CountNode();
    TElement* element = Document->createElement(name);
    if (reader->XmlMode && reader->NodeType == 7) element->IsProcessingInstruction = true;
    AppendElement(CurrentNode, element);
    // The element already belongs to the tree here, so a failure while pushing does not leak it.
    Push(element, name, CurrentTag->Id);
    CurrentNode = element;
}

void THtmlParser::DoProcessAttributeStart(THtmlReader* reader) {
    if (CurrentNode->Attributes == nullptr) throwDomException(HIERARCHY_REQUEST_ERR);
    CountNode();
    // The name map serves one element at a time; an attribute for another element settles the
    // previous one first.
    if (tagOwner_ != CurrentNode) {
        FinishTagAttributes();
        tagOwner_ = CurrentNode;
    }
    TAttr* attr = Document->createAttribute(reader->GetNodeName());
    try {
        auto [it, fresh] = tagAttrs_.try_emplace(attr->GetNodeName(), attr);
        // The last value wins. For a tag with x=1 and then x=2, the first attribute moves to
        // tagReplaced_ and the map holds the second. Both stay in the element's list until
        // FinishTagAttributes.
        if (!fresh) {
            tagReplaced_.push_back(it->second);
            it->second = attr;
        }
        CurrentNode->Attributes->Add(attr);
    } catch (...) {
        TNode::Destroy(attr);
        throw;
    }
    attr->ParentNode = CurrentNode;
    // Making the attribute current sends the text and entity events of its value beneath it.
    CurrentNode = attr;
}

void THtmlParser::FinishTagAttributes() {
    if (!tagReplaced_.empty()) {
        // Replaced attributes are removed in one pass over the list, so a tag with many duplicates
        // does not cost a search for each. The set is built before anything changes, so running
        // out of memory here leaves list and tagReplaced_ as they were.
        std::unordered_set<TNode*> gone(tagReplaced_.begin(), tagReplaced_.end());
        std::vector<TNode*>& items = tagOwner_->Attributes->Raw();
        std::erase_if(items, [&](TNode* n) { return gone.count(n) != 0; });
        for (TAttr* old : tagReplaced_) {
            old->ParentNode = nullptr;
            TNode::Destroy(old);
        }
        tagReplaced_.clear();
    }
    tagAttrs_.clear();
    tagOwner_ = nullptr;
}

void THtmlParser::DoProcessAttributeEnd(THtmlReader*) {
    // Does nothing unless an attribute (type 2) is current, so a stray event cannot move up the
    // tree.
    if (CurrentNode->GetNodeType() == 2 && CurrentNode->ParentNode != nullptr) CurrentNode = CurrentNode->ParentNode;
}

// The reader's text is taken over: it is cleared at its next step anyway.
// The texts of an attribute's value that follow each other (around a '&'
// that begins no reference, or a numeric reference) make one node.
void THtmlParser::DoProcessTextNode(THtmlReader* reader) {
    if (CurrentNode->GetNodeType() == 2 && CurrentNode->hasChildNodes()) {
        if (auto* text = dynamic_cast<TTextNode*>(CurrentNode->ChildNodes[CurrentNode->ChildNodes.size() - 1])) {
            // Joined text adds no node and is not counted. An entity reference as last child fails
            // the cast, so text after it starts a new node.
            text->appendData(reader->NodeValue);
            return;
        }
    }
    CountNode();
    Append(Document->createTextNode(std::move(reader->NodeValue)));
}

void THtmlParser::DoProcessEntityReference(THtmlReader* reader) {
    CountNode();
    Append(Document->createEntityReference(reader->GetNodeName()));
}

void THtmlParser::DoProcessComment(THtmlReader* reader) {
    CountNode();
    Append(Document->createComment(std::move(reader->NodeValue)));
}

void THtmlParser::DoProcessCDataSection(THtmlReader* reader) {
    CountNode();
    Append(Document->createCDATASection(reader->NodeValue));
}

void THtmlParser::DoProcessDocType(THtmlReader* reader) {
    CountNode();
    // Set on the document itself, wherever the parse currently stands.
    Document->SetDocType(
        DomImplementation::createDocumentType(reader->GetNodeName(), reader->PublicId, reader->SystemId));
}

void THtmlParser::DoProcessElementEnd(THtmlReader* reader) {
    FinishTagAttributes();
    const bool empty = CurrentTag != nullptr && InTagSet(TTagSet::Empty, CurrentTag->Id);
    // This event closes the start tag, not the element. Ordinary elements stay open for their
    // content; only a self-closed one, or outside XML one from the Empty set, is left at once.
    if (reader->IsEmptyElement || (!reader->InXml && empty)) {
        TNode* parent = CurrentNode->GetParentNode();
        // Popped only if it is the top, so that stack and CurrentNode step back together.
        if (!open_.empty() && open_.back().node == CurrentNode) Truncate(open_.size() - 1);
        if (parent != nullptr) CurrentNode = parent;
    }
    CurrentTag = nullptr;
}

void THtmlParser::DoProcessEndElement(THtmlReader*) {
    TNode* match = FindThisElement();
    // An end tag that matches no open element is ignored.
    if (match == nullptr) return;
    for (std::size_t i = open_.size(); i-- > 0;)
        if (open_[i].node == match) {
            // Closes the match and everything opened inside it. With html, body, p, b open, an end
            // tag for p gives Truncate(2), and body becomes current.
            Truncate(i);
            break;
        }
    CurrentNode = match->ParentNode != nullptr ? match->ParentNode : Document;
}

}  // namespace HtmlParser
