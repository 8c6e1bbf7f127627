// Copies of nodes: clones inside a node's own document and exports into
// another document. Subtrees are copied with an explicit stack; a copy that
// fails part-way is destroyed before the exception leaves.
#include <utility>
#include <vector>

#include "documents/dom/dom_implementation.h"
#include "documents/dom/dom_node.h"

namespace HtmlParser {

class TNodeCopier {
public:
    // A copy of node made by target (null: a clone in the node's own
    // document), with its subtree when the node's kind copies children.
    static TNode* Copy(TNode* node, TDocument* target, bool deep) {
        TNode* top = node->CopyNode(target);
        if (!node->CopiesChildren(deep)) return top;
        try {
            CopyBelow(node, top, target);
        } catch (...) {
            TNode::Destroy(top);
            throw;
        }
        return top;
    }

private:
    static void CopyBelow(TNode* source, TNode* copy, TDocument* target) {
        std::vector<std::pair<TNode*, TNode*>> pending{{source, copy}};
        while (!pending.empty()) {
            auto [from, to] = pending.back();
            pending.pop_back();
            for (TNode* child : from->ChildNodes) {
                TNode* c = child->CopyNode(target);
                if (c->OwnerDocument != to->OwnerDocument) {
                    TNode::Destroy(c);
                    throwDomException(WRONG_DOCUMENT_ERR);
                }
                to->ChildNodes.Add(c);
                c->ParentNode = to;
                if (child->CopiesChildren(true)) pending.emplace_back(child, c);
            }
        }
    }
};

void TNode::CloneChildNodesFrom(TNode* source) {
    // Each child is copied whole before it is appended, so copying into a
    // node that lies inside source ends.
    const std::vector<TNode*> children(source->ChildNodes.begin(), source->ChildNodes.end());
    for (TNode* child : children) {
        TNode* c = TNodeCopier::Copy(child, nullptr, true);
        if (c->OwnerDocument != OwnerDocument) {
            TNode::Destroy(c);
            throwDomException(WRONG_DOCUMENT_ERR);
        }
        ChildNodes.Add(c);
        c->ParentNode = this;
    }
}

// ---- Single-node copies -------------------------------------------------------

namespace {
TDocument* Maker(TNode* node, TDocument* target) { return target != nullptr ? target : node->OwnerDocument; }
}  // namespace

TNode* TElement::CopyNode(TDocument* target) { return Maker(this, target)->createElement(GetNodeName()); }
TNode* TAttr::CopyNode(TDocument* target) { return Maker(this, target)->createAttribute(GetNodeName()); }
TNode* TTextNode::CopyNode(TDocument* target) { return Maker(this, target)->createTextNode(NodeValue); }
TNode* TCDATASection::CopyNode(TDocument* target) { return Maker(this, target)->createCDATASection(NodeValue); }
TNode* TComment::CopyNode(TDocument* target) { return Maker(this, target)->createComment(NodeValue); }
TNode* TEntityReference::CopyNode(TDocument* target) {
    return Maker(this, target)->createEntityReference(GetNodeName());
}

TNode* TDocumentType::CopyNode(TDocument* target) {
    if (target != nullptr) throwDomException(NOT_SUPPORTED_ERR);
    return new TDocumentType(OwnerDocument, LocalName, PublicId, SystemId);
}

TNode* TDocument::CopyNode(TDocument* target) {
    if (target != nullptr) throwDomException(NOT_SUPPORTED_ERR);
    return cloneNode(false);
}

// ---- cloneNode and ExportNode ---------------------------------------------------

TNode* TElement::cloneNode(bool deep) { return TNodeCopier::Copy(this, nullptr, deep); }
TNode* TElement::ExportNode(TDocument* target, bool deep) { return TNodeCopier::Copy(this, target, deep); }
TNode* TAttr::cloneNode(bool deep) { return TNodeCopier::Copy(this, nullptr, deep); }
TNode* TAttr::ExportNode(TDocument* target, bool deep) { return TNodeCopier::Copy(this, target, deep); }
TNode* TTextNode::cloneNode(bool) { return CopyNode(nullptr); }
TNode* TTextNode::ExportNode(TDocument* target, bool) { return CopyNode(target); }
TNode* TComment::cloneNode(bool) { return CopyNode(nullptr); }
TNode* TComment::ExportNode(TDocument* target, bool) { return CopyNode(target); }
TNode* TEntityReference::cloneNode(bool) { return CopyNode(nullptr); }
TNode* TEntityReference::ExportNode(TDocument* target, bool) { return CopyNode(target); }
TNode* TDocumentType::cloneNode(bool) { return CopyNode(nullptr); }

TNode* TDocument::cloneNode(bool) {
    TDocumentType* type =
        DocType != nullptr ? new TDocumentType(nullptr, DocType->LocalName, DocType->PublicId, DocType->SystemId) : nullptr;
    try {
        // A document without a document element copies to an empty document.
        TElement* root = GetDocumentElement();
        if (root == nullptr) return DomImplementation::createEmptyDocument(type);
        return DomImplementation::createDocument(GetNamespaceURI(), root->GetNodeName(), type);
    } catch (...) {
        if (type != nullptr) TNode::Destroy(type);
        throw;
    }
}

}  // namespace HtmlParser
