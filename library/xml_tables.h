// XML documents to tables (the shape of library/document_tables.h), parsed
// with pugixml's default options: CDATA sections kept, references and line
// ends normalised; comments, processing instructions, declarations,
// document types and white-space-only text are not kept. No DTD is read and
// no entity beyond the five predefined ones and character references is
// expanded, so neither entity bombs nor external entities reach anything.
//
// Names and values are pugixml's UTF-8, unconverted. A text conversion
// starts at the document node ("#document", type 9); a file conversion at
// the root element. Every conversion records the parse status for the
// calling thread (pugixml's status code, 0 for success); a document beyond
// the node cap or the nesting limit answers false with status 3 (out of
// memory) and leaves the result cell as it was. Nothing throws.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

// A pugixml node, opaque to C.
#ifdef __cplusplus
namespace pugi {
class xml_node;
}
typedef pugi::xml_node VRQ_XmlNode;
#else
typedef struct VRQ_XmlNode VRQ_XmlNode;
#endif

VRQ_EXTERN_C_BEGIN

VRQ_API bool VRQ_XMLToObjEx(VRQ_State* L, const char* text, TObject* out, bool attrsByName);
VRQ_API bool VRQ_XMLToObj(VRQ_State* L, const char* text, TObject* out);
// The file is read whole; one longer than the stream size limit
// (VRQ_GetMaxStreamSize) or the text-file read cap is not read.
VRQ_API bool VRQ_XMLFileToObjEx(VRQ_State* L, const char* path, TObject* out, bool attrsByName);
VRQ_API bool VRQ_XMLFileToObj(VRQ_State* L, const char* path, TObject* out);
// Converts one node and everything under it; false only for a subtree
// beyond the node cap or the nesting limit, or when memory runs out.
VRQ_API bool VRQ_XMLNodeToObj(VRQ_State* L, VRQ_XmlNode* node, TObject* out, bool attrsByName);
// The calling thread's last parse status.
VRQ_API int32_t VRQ_XMLParseError(void);
// The "t" and "n" a node gets.
VRQ_API int32_t GetXMLNodeType(VRQ_XmlNode* node);
VRQ_API const char* GetXMLNodeName(VRQ_XmlNode* node);

VRQ_EXTERN_C_END
