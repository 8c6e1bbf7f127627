// HTML documents to tables (the shape of library/document_tables.h),
// parsed by the HTML tree builder. Names and values become GBK, trimmed of
// surrounding white space. Inline content is flattened: runs of text, line
// breaks ("br" becomes CR LF) and entity references ("nbsp" becomes a space,
// others their character) between two other nodes join into one text entry
// {"n": "#text", "v": ..., "t": 3}.
//
// Text that reads as UTF-8 is converted to GBK; anything else is taken as
// GBK with HZ escapes. The parse stops at the open-element cap and at the
// node cap (VRQ_GetMaxDocumentNodes), keeping the document built so far;
// VRQ_HTMLParseError tells the DOM exception that stopped it (3), else 0.
// A conversion of a text the parse did not read to the end answers false
// and leaves the result cell as it was, unless the caller asked for partial
// documents (the ...Partial entry points), which convert what was built. A
// document beyond the node cap or the nesting limit answers false and
// leaves the result cell as it was; a failure while building (memory) also
// answers false and keeps what was built. Nothing throws.
//
// The conversions of a text free each node of the parsed tree as soon as
// its table is made, so a page costs its tables and the part of the tree
// not yet converted, not both in full.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <string>

namespace HtmlParser {
class TNode;
class TDocument;
}  // namespace HtmlParser
typedef HtmlParser::TNode VRQ_HtmlNode;
typedef HtmlParser::TDocument VRQ_HtmlDocument;
#else
typedef struct VRQ_HtmlNode VRQ_HtmlNode;
typedef struct VRQ_HtmlDocument VRQ_HtmlDocument;
#endif

VRQ_EXTERN_C_BEGIN

// The parsed document, which the caller deletes, or null. A parse that
// stopped early gives the document built so far (VRQ_HTMLParseError tells
// a cap that stopped it).
VRQ_API VRQ_HtmlDocument* VRQHtmlToDOM(const char* text, bool xmlMode);
VRQ_API bool VRQ_HTMLToObjEx(VRQ_State* L, const char* text, TObject* out, bool attrsByName, bool xmlMode);
VRQ_API bool VRQ_HTMLToObj(VRQ_State* L, const char* text, TObject* out, bool xmlMode);
// As VRQ_HTMLToObjEx, but a page the parse stopped early in (a cap reached)
// is converted as far as it was built and answers true;
// VRQ_HTMLParseError() then gives 3.
VRQ_API bool VRQ_HTMLToObjPartial(VRQ_State* L, const char* text, TObject* out, bool attrsByName, bool xmlMode);
// The file is read whole (up to the text-file read cap and the stream size
// limit); an unreadable or empty file answers false.
VRQ_API bool VRQ_HTMLFileToObjEx(VRQ_State* L, const char* path, TObject* out, bool attrsByName, bool xmlMode);
VRQ_API bool VRQ_HTMLFileToObj(VRQ_State* L, const char* path, TObject* out, bool xmlMode);
// The file form of VRQ_HTMLToObjPartial.
VRQ_API bool VRQ_HTMLFileToObjPartial(VRQ_State* L, const char* path, TObject* out, bool attrsByName,
                                      bool xmlMode);
VRQ_API bool VRQ_HTMLNodeToObj(VRQ_State* L, VRQ_HtmlNode* node, TObject* out, bool attrsByName);
// The calling thread's last DOM exception code.
VRQ_API int32_t VRQ_HTMLParseError(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The GBK, trimmed name and value of a node, and a wide text in GBK (C++
// linkage: they return C++ strings).
VRQ_API std::string GetHTMLNodeName(HtmlParser::TNode* node);
VRQ_API std::string GetHTMLNodeValue(HtmlParser::TNode* node);
VRQ_API std::string wstos(std::wstring text);
#endif  // __cplusplus
