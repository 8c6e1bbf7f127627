// Documents and document types made from nothing.
#include "documents/dom/dom_implementation.h"

namespace HtmlParser {

const TDtdIds DTDList[7] = {
    {L"", L""},
    {L"-//W3C//DTD HTML 4.01//EN", L"http://www.w3.org/TR/html4/strict.dtd"},
    {L"-//W3C//DTD HTML 4.01 Transitional//EN", L"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd"},
    {L"-//W3C//DTD HTML 4.01 Frameset//EN", L"http://www.w3.org/TR/1999/REC-html401-19991224/frameset.dtd"},
    {L"-//W3C//DTD XHTML 1.0 Strict//EN", L"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"},
    {L"-//W3C//DTD XHTML 1.0 Transitional//EN", L"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd"},
    {L"-//W3C//DTD XHTML 1.0 Frameset//EN", L"http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd"},
};

bool DomImplementation::hasFeature(const std::wstring& feature, const std::wstring& version) {
    return TNode::isSupported(feature, version);
}

// The null owner is what lets createDocument and createEmptyDocument accept the type. Until one of
// them succeeds, it belongs to the caller.
TDocumentType* DomImplementation::createDocumentType(const std::wstring& qualifiedName, const std::wstring& publicId,
                                                     const std::wstring& systemId) {
    return new TDocumentType(nullptr, qualifiedName, publicId, systemId);
}

// The range test guards the table index and keeps the empty row 0 from becoming a type.
TDocumentType* DomImplementation::createHtmlDocumentType(int kind) {
    if (kind < 1 || kind > 6) return nullptr;
    return createDocumentType(L"html", DTDList[kind].PublicId, DTDList[kind].SystemId);
}

// A document destroys its type in its destructor, so a type that already has an owner is refused
// before anything is built; otherwise two documents would destroy it.
TDocument* DomImplementation::createEmptyDocument(TDocumentType* docType) {
    if (docType != nullptr && docType->OwnerDocument != nullptr) throwDomException(WRONG_DOCUMENT_ERR);
    return new TDocument(docType);
}

TDocument* DomImplementation::createDocument(const std::wstring& namespaceURI, const std::wstring& qualifiedName,
                                             TDocumentType* docType) {
    if (docType != nullptr && docType->OwnerDocument != nullptr) throwDomException(WRONG_DOCUMENT_ERR);
    // From here the constructor has made doc the owner of docType, which the failure path has to
    // undo.
    auto* doc = new TDocument(docType);
    try {
        doc->appendChild(doc->createElementNS(namespaceURI, qualifiedName));
    } catch (...) {
        // The caller keeps the document type when no document is made.
        doc->DocType = nullptr;
        // With the owner cleared, the caller can pass the type again or destroy it, as
        // TDocument::cloneNode does in its own handler. Both links are cut before the delete,
        // whose destructor would otherwise destroy the type.
        if (docType != nullptr) docType->OwnerDocument = nullptr;
        delete doc;
        throw;
    }
    return doc;
}

}  // namespace HtmlParser
