// The document: node factory, document element, document type.
#include "documents/dom/dom_node.h"

#include <utility>

namespace HtmlParser {

// Takes ownership of docType: it is pointed back at this document and destroyed with it, so one
// type must not serve two documents. Null makes a document without a type.
TDocument::TDocument(TDocumentType* docType) : TNode(this, std::wstring(), std::wstring(), false), DocType(docType) {
    OwnerDocument = this;
    if (DocType != nullptr) DocType->OwnerDocument = this;
}

TDocument::~TDocument() {
    if (DocType != nullptr) {
        TNode::Destroy(DocType);
        DocType = nullptr;
    }
}

// The numbers are DOM node types: element, text, processing instruction and comment. A document
// type (10) is refused here because it is held in DocType, not among the children.
bool TDocument::CanInsert(const TNode* node) const {
    int t = node->GetNodeType();
    return t == 1 || t == 3 || t == 7 || t == 8;
}

TElement* TDocument::createElement(const std::wstring& tagName) { return new TElement(this, std::wstring(), tagName, false); }

TElement* TDocument::createElementNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName) {
    return new TElement(this, namespaceURI, qualifiedName, true);
}

TAttr* TDocument::createAttribute(const std::wstring& name) { return new TAttr(this, std::wstring(), name, false); }

TAttr* TDocument::createAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName) {
    return new TAttr(this, namespaceURI, qualifiedName, true);
}

TTextNode* TDocument::createTextNode(std::wstring data) { return new TTextNode(this, std::move(data)); }

TComment* TDocument::createComment(std::wstring data) { return new TComment(this, std::move(data)); }

TCDATASection* TDocument::createCDATASection(const std::wstring& data) { return new TCDATASection(this, data); }

TEntityReference* TDocument::createEntityReference(const std::wstring& name) { return new TEntityReference(this, name); }

// Only makes the type; DocType changes through SetDocType. As its owner is already set,
// DomImplementation::createDocument refuses it.
TDocumentType* TDocument::createDocType(const std::wstring& name, const std::wstring& publicId,
                                        const std::wstring& systemId) {
    return new TDocumentType(this, name, publicId, systemId);
}

// An element named exactly "html" wins wherever it stands; otherwise the first element child
// serves. Children comment, body, html give html; comment, body, div give body; no element gives
// null.
TElement* TDocument::GetDocumentElement() const {
    TElement* first = nullptr;
    for (TNode* c : ChildNodes) {
        if (c->GetNodeType() != 1) continue;
        auto* e = static_cast<TElement*>(c);
        if (e->GetNodeName() == L"html") return e;
        if (first == nullptr) first = e;
    }
    return first;
}

// Without this test, setting the current type again would destroy it and then keep the dangling
// pointer. Null just removes the type.
void TDocument::SetDocType(TDocumentType* docType) {
    if (docType == DocType) return;
    if (DocType != nullptr) TNode::Destroy(DocType);
    DocType = docType;
}

void TDocument::Clear() {
    if (DocType != nullptr) {
        TNode::Destroy(DocType);
        // Nulled so that neither the destructor nor a second Clear() destroys the type again.
        DocType = nullptr;
    }
    NamespaceURIs.clear();
    // The dropped children are freed here: nothing else holds them.
    ChildNodes.Clear(true);
}

// The copy comes back without a parent, for the caller to insert; node stays in its own tree.
TNode* TDocument::importNode(TNode* node, bool deep) { return node->ExportNode(this, deep); }

}  // namespace HtmlParser
