// Node lists, attribute maps and the tree operations every node shares.
#include "documents/dom/dom_node.h"

#include <algorithm>
#include <cwctype>

namespace HtmlParser {

namespace {

// Destroys the nodes on the stack and everything below them, one node at a
// time: each node's children, attributes and document type are moved onto
// the stack before the node itself goes, so no destructor recurses.
void DestroyAll(std::vector<TNode*>& stack) {
    while (!stack.empty()) {
        TNode* node = stack.back();
        stack.pop_back();
        if (node == nullptr) continue;
        // Must run before the delete: the destructor then finds an empty list and has nothing left
        // to walk. A node on the stack must already be out of its parent's list, because nothing
        // here unlinks it.
        node->ChildNodes.MoveAllTo(stack);
        if (node->Attributes != nullptr) node->Attributes->MoveAllTo(stack);
        if (node->GetNodeType() == 9) {
            auto* doc = static_cast<TDocument*>(node);
            if (doc->DocType != nullptr) stack.push_back(doc->DocType);
            // The stack holds the document type from here on, so the document must stop pointing
            // at it before its own destructor runs.
            doc->DocType = nullptr;
        }
        delete node;
    }
}

// The loop ends where the shorter text ends, and the last test demands that both end there: "Core"
// equals "CORE", while "Core2" stops at index 4 with a size of 5 and fails.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return i == a.size() && b[i] == 0;
}

}  // namespace

// ---- TNodeList ----------------------------------------------------------------

TNodeList::~TNodeList() { Clear(true); }

std::ptrdiff_t TNodeList::IndexOf(const TNode* node) const {
    auto it = std::find(Items.begin(), Items.end(), node);
    return it == Items.end() ? -1 : it - Items.begin();
}

void TNodeList::Remove(TNode* node) {
    std::ptrdiff_t at = IndexOf(node);
    if (at >= 0) RemoveAt(static_cast<std::size_t>(at));
}

// Without destroy the pointers are only forgotten, so another holder must already have the nodes.
// With it the nodes leave the list before the first one dies, so the list never shows a dead node.
void TNodeList::Clear(bool destroy) {
    if (destroy) {
        std::vector<TNode*> stack;
        MoveAllTo(stack);
        DestroyAll(stack);
    }
    Items.clear();
}

void TNodeList::MoveAllTo(std::vector<TNode*>& out) {
    out.insert(out.end(), Items.begin(), Items.end());
    Items.clear();
}

// ---- TNamedNodeMap --------------------------------------------------------------

TNode* TNamedNodeMap::getNamedItem(const std::wstring& name) const {
    for (TNode* n : Items)
        if (n->NameIs(name)) return n;
    return nullptr;
}

// A node without a namespace reports an empty URI, so an empty namespaceURI finds such attributes.
// Prefixes play no part.
TNode* TNamedNodeMap::getNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName) const {
    for (TNode* n : Items)
        if (n->LocalName == localName && n->GetNamespaceURI() == namespaceURI) return n;
    return nullptr;
}

// replaced is the index of the item that gives way, or -1 for none. Both checks throw before
// anything moves, so a refused node leaves the map as it was. ParentNode is not set here:
// TElement::PutAttribute points the new attribute at the element and clears the old one.
TNode* TNamedNodeMap::SetItem(TNode* node, std::ptrdiff_t replaced) {
    if (node->OwnerDocument != Owner->OwnerDocument) throwDomException(WRONG_DOCUMENT_ERR);
    if (node->GetNodeType() == 2 && node->ParentNode != nullptr && node->ParentNode != Owner)
        throwDomException(INUSE_ATTRIBUTE_ERR);
    // A node already in this map moves to the end and replaces nothing: it
    // must not come back to the caller as a removed item while still held.
    std::ptrdiff_t self = IndexOf(node);
    if (self >= 0) {
        RemoveAt(static_cast<std::size_t>(self));
        Items.push_back(node);
        return nullptr;
    }
    // A node held as a child of the owner leaves that list: one holder only.
    if (node->ParentNode == Owner) Owner->ChildNodes.Remove(node);
    TNode* old = nullptr;
    if (replaced >= 0) {
        old = Items[static_cast<std::size_t>(replaced)];
        RemoveAt(static_cast<std::size_t>(replaced));
    }
    // The newcomer goes to the end, not into the freed slot: a new "id" set on [id, class] gives
    // [class, id].
    Items.push_back(node);
    return old;
}

TNode* TNamedNodeMap::setNamedItem(TNode* node) {
    const std::wstring name = node->GetNodeName();
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->NameIs(name)) {
            at = static_cast<std::ptrdiff_t>(i);
            break;
        }
    return SetItem(node, at);
}

// Matches on local name and URI, so x:href replaces y:href when both carry the same URI.
TNode* TNamedNodeMap::setNamedItemNS(TNode* node) {
    const std::wstring uri = node->GetNamespaceURI();
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->LocalName == node->LocalName && Items[i]->GetNamespaceURI() == uri) {
            at = static_cast<std::ptrdiff_t>(i);
            break;
        }
    return SetItem(node, at);
}

// Shared end of both removals. A search without a match passes -1, which must raise before the
// index is cast to an unsigned type.
TNode* TNamedNodeMap::RemoveItem(std::ptrdiff_t at) {
    if (at < 0) throwDomException(NOT_FOUND_ERR);
    TNode* n = Items[static_cast<std::size_t>(at)];
    RemoveAt(static_cast<std::size_t>(at));
    // The caller holds it now; it no longer points at the element.
    if (n->ParentNode == Owner) n->ParentNode = nullptr;
    return n;
}

TNode* TNamedNodeMap::removeNamedItem(const std::wstring& name) {
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < Items.size() && at < 0; ++i)
        if (Items[i]->NameIs(name)) at = static_cast<std::ptrdiff_t>(i);
    return RemoveItem(at);
}

TNode* TNamedNodeMap::removeNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName) {
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < Items.size() && at < 0; ++i)
        if (Items[i]->LocalName == localName && Items[i]->GetNamespaceURI() == namespaceURI)
            at = static_cast<std::ptrdiff_t>(i);
    return RemoveItem(at);
}

// ---- TNode ------------------------------------------------------------------------

TNode::TNode(TDocument* ownerDocument, const std::wstring& namespaceURI, const std::wstring& qualifiedName,
             bool splitPrefix)
    : OwnerDocument(ownerDocument), ChildNodes(this) {
    SetNamespaceURI(namespaceURI);
    // Only the first colon splits: "a:b:c" gives the prefix "a" and the local name "b:c". With
    // splitPrefix false the colon stays in LocalName.
    std::size_t colon = splitPrefix ? qualifiedName.find(L':') : std::wstring::npos;
    if (colon != std::wstring::npos) {
        Prefix = qualifiedName.substr(0, colon);
        LocalName = qualifiedName.substr(colon + 1);
    } else {
        LocalName = qualifiedName;
    }
}

TNode::~TNode() {
    if (Attributes != nullptr) {
        delete Attributes;  // the map destroys its attributes without recursion
        Attributes = nullptr;
    }
    // ChildNodes destroys the children the same way.
}

// The node must already be out of its list or map, or its holder would destroy it a second time.
// Null is accepted, since DestroyAll skips it.
void TNode::Destroy(TNode* node) {
    std::vector<TNode*> stack{node};
    DestroyAll(stack);
}

std::wstring TNode::GetNodeName() const { return Prefix.empty() ? LocalName : Prefix + L":" + LocalName; }

bool TNode::NameIs(const std::wstring& name) const {
    // Attributes and elements use the default name; other kinds build theirs.
    if (GetNodeType() != 1 && GetNodeType() != 2 && GetNodeType() != 7) return GetNodeName() == name;
    if (Prefix.empty()) return LocalName == name;
    // The length test comes first and keeps the index below in range: "xml:lang" needs 8
    // characters, 3 for the prefix, 1 for the colon and 4 for the local name.
    return name.size() == Prefix.size() + 1 + LocalName.size() && name.compare(0, Prefix.size(), Prefix) == 0 &&
           name[Prefix.size()] == L':' && name.compare(Prefix.size() + 1, std::wstring::npos, LocalName) == 0;
}

std::wstring TNode::GetNodeValue() const { return NodeValue; }

// Documents and document types do not override this, so exporting one raises the exception.
TNode* TNode::ExportNode(TDocument*, bool) { throwDomException(NOT_SUPPORTED_ERR); }

void TNode::SetNodeValue(const std::wstring&) { throwDomException(NO_MODIFICATION_ALLOWED_ERR); }

TNode* TNode::GetPreviousSibling() const {
    if (ParentNode == nullptr) return nullptr;
    std::ptrdiff_t at = ParentNode->ChildNodes.IndexOf(this);
    // 0 is the first child, and -1 means the node is not among the children, as with an attribute,
    // whose ParentNode is its element. Both give null.
    return at <= 0 ? nullptr : ParentNode->ChildNodes[static_cast<std::size_t>(at - 1)];
}

TNode* TNode::GetNextSibling() const {
    if (ParentNode == nullptr) return nullptr;
    std::ptrdiff_t at = ParentNode->ChildNodes.IndexOf(this);
    // item() returns null past the end, which covers the last child.
    return at < 0 ? nullptr : ParentNode->ChildNodes.item(static_cast<std::size_t>(at + 1));
}

std::wstring TNode::GetNamespaceURI() const {
    if (NamespaceIndex < 0 || OwnerDocument == nullptr) return std::wstring();
    const auto& uris = OwnerDocument->NamespaceURIs;
    // The index can outlive the table, since clearing a document forgets its URIs; an index past
    // the end then reads as no namespace.
    return static_cast<std::size_t>(NamespaceIndex) < uris.size() ? uris[static_cast<std::size_t>(NamespaceIndex)]
                                                                   : std::wstring();
}

void TNode::SetNamespaceURI(const std::wstring& uri) {
    if (uri.empty() || OwnerDocument == nullptr) return;
    // The URI is appended without a search for an equal one, so two nodes with the same URI can
    // hold different indexes. Compare GetNamespaceURI(), not NamespaceIndex.
    NamespaceIndex = static_cast<std::int32_t>(OwnerDocument->NamespaceURIs.size());
    OwnerDocument->NamespaceURIs.push_back(uri);
}

// The climb starts at node itself, so a node counts as its own ancestor. From an attribute it goes
// on through the element that holds it.
bool TNode::ancestorOf(const TNode* node) const {
    for (const TNode* n = node; n != nullptr; n = n->ParentNode)
        if (n == this) return true;
    return false;
}

// The version is ignored; only the feature name decides, in upper or lower case.
bool TNode::isSupported(const std::wstring& feature, const std::wstring&) { return EqualsNoCase(feature, L"CORE"); }

TNode* TNode::insertBefore(TNode* newChild, TNode* refChild) {
    if (newChild->OwnerDocument != OwnerDocument) throwDomException(WRONG_DOCUMENT_ERR);
    // Only a node that holds something can lie on this node's parent chain.
    if (newChild == this || ((newChild->hasChildNodes() || newChild->hasAttributes()) && newChild->ancestorOf(this)))
        throwDomException(HIERARCHY_REQUEST_ERR);
    if (newChild == refChild) return newChild;
    // Checked before newChild leaves its old parent, so a wrong refChild changes neither place.
    if (refChild != nullptr && ChildNodes.IndexOf(refChild) < 0) throwDomException(NOT_FOUND_ERR);
    if (TNode* parent = newChild->ParentNode; parent != nullptr) {
        std::ptrdiff_t at = parent->ChildNodes.IndexOf(newChild);
        if (at >= 0)
            parent->ChildNodes.RemoveAt(static_cast<std::size_t>(at));
        else if (parent->Attributes != nullptr)
            parent->Attributes->Remove(newChild);  // an attribute leaves its map: one holder only
    }
    // The index of refChild is looked up only now, because taking newChild out of this same list
    // may have shifted it: moving a before c in [a, b, c] first leaves [b, c], then finds c at 1
    // and gives [b, a, c].
    if (refChild == nullptr)
        ChildNodes.Add(newChild);
    else
        ChildNodes.Insert(static_cast<std::size_t>(ChildNodes.IndexOf(refChild)), newChild);
    newChild->ParentNode = this;
    return newChild;
}

TNode* TNode::removeChild(TNode* oldChild) {
    std::ptrdiff_t at = ChildNodes.IndexOf(oldChild);
    if (at < 0) throwDomException(NOT_FOUND_ERR);
    ChildNodes.RemoveAt(static_cast<std::size_t>(at));
    oldChild->ParentNode = nullptr;
    return oldChild;
}

TNode* TNode::replaceChild(TNode* newChild, TNode* oldChild) {
    if (newChild == oldChild) return oldChild;
    // Puts newChild right in front of oldChild, so it has the right place once oldChild goes.
    // insertBefore also makes the checks: an oldChild that is not a child here raises before
    // newChild moves.
    insertBefore(newChild, oldChild);
    return removeChild(oldChild);
}

// Packs each child list in place, with i reading and out writing. For "a", "b", an element and
// "c", the first text becomes "ab" and three pointers remain. Only type 3 merges; a CDATA section
// (type 4) ends the run like any other node. Attribute values are not visited.
void TNode::normalize() {
    std::vector<TNode*> pending{this};
    while (!pending.empty()) {
        TNode* node = pending.back();
        pending.pop_back();
        std::vector<TNode*>& items = node->ChildNodes.Raw();
        std::size_t out = 0;
        TNode* run = nullptr;  // the text node that takes over the followers
        for (std::size_t i = 0; i < items.size(); ++i) {
            TNode* child = items[i];
            if (child->GetNodeType() == 3) {
                if (run != nullptr) {
                    run->NodeValue += child->NodeValue;
                    child->ParentNode = nullptr;
                    // The slot in items still holds the dead pointer until a later child
                    // overwrites it or the resize cuts it off, so nothing may read it in between.
                    TNode::Destroy(child);
                    continue;
                }
                run = child;
            } else {
                run = nullptr;
                if (dynamic_cast<TElement*>(child) != nullptr) pending.push_back(child);
            }
            items[out++] = child;
        }
        items.resize(out);
    }
}

// Finds the first match in document order, this node included. Only elements (type 1) are
// searched, which the cast to TElement relies on; a start node of another kind gives null.
TNode* TNode::getElementById(const std::wstring& id) {
    if (GetNodeType() != 1) return nullptr;
    std::vector<TNode*> pending{this};
    while (!pending.empty()) {
        TNode* node = pending.back();
        pending.pop_back();
        if (static_cast<TElement*>(node)->getAttribute(L"id") == id) return node;
        const auto& kids = node->ChildNodes;
        // Pushed last to first, so the first child is popped next and its subtree is searched
        // before its siblings. The test reads i before lowering it, so the unsigned counter ends
        // the loop at 0.
        for (std::size_t i = kids.size(); i-- > 0;)
            if (kids[i]->GetNodeType() == 1) pending.push_back(kids[i]);
    }
    return nullptr;
}

}  // namespace HtmlParser
