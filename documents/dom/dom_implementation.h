// The factory of documents and document types, with the ready-made document
// types of HTML 4.01 and XHTML 1.0 (kinds 1 to 6: strict, transitional and
// frameset of each). Stateless; any thread.
#pragma once

#include <string>

#include "documents/dom/dom_node.h"

namespace HtmlParser {

struct TDtdIds {
    const wchar_t* PublicId;
    const wchar_t* SystemId;
};

// Rows 1 to 6 by document-type kind; row 0 is unused.
extern const TDtdIds DTDList[7];

class DomImplementation {
public:
    static bool hasFeature(const std::wstring& feature, const std::wstring& version);
    // A document type that belongs to no document yet.
    static TDocumentType* createDocumentType(const std::wstring& qualifiedName, const std::wstring& publicId,
                                             const std::wstring& systemId);
    // Kind 1 to 6, else null.
    static TDocumentType* createHtmlDocumentType(int kind);
    // Exception 4 when docType already belongs to a document.
    static TDocument* createEmptyDocument(TDocumentType* docType);
    static TDocument* createDocument(const std::wstring& namespaceURI, const std::wstring& qualifiedName,
                                     TDocumentType* docType);
};

}  // namespace HtmlParser
