// The table shape that XML and HTML documents become: one table per node
// with its name "n", value "v" and type "t" (DOM numbering), its attributes
// under "a" ({"n", "v", "t": 2} each, keyed 0, 1, 2 ... or by name) and its
// children under "c" (keyed 0, 1, 2 ...). The XML and HTML converters
// (library/xml_tables.*, documents/html/html_tables.*) build these tables
// with the helpers here and share two limits:
//   - nesting: a node at depth d (the converted node has depth 0) sits at
//     value depth 2d+1, its attribute values at 2d+4, and the result must
//     stay within the stream codec's depth limit (VRQ_GetMaxStreamDepth), so
//     whatever a conversion returns can be stored and sent;
//   - size: the number of node and attribute tables one conversion may make
//     (VRQ_SetMaxDocumentNodes); the HTML parser stops at the same count.
// Both are checked by a walk over the parsed tree before anything is built,
// so a document beyond them answers false and leaves the caller's cell as
// it was. Every walk is iterative.
//
// Any thread; the limit is process-wide and read once per conversion.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#include <string_view>
#endif

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)

VRQ_EXTERN_C_BEGIN

// Most node and attribute tables one document conversion makes. Default
// 500,000; 0 restores it. Returns the previous value.
VRQ_API uint64_t VRQ_SetMaxDocumentNodes(uint64_t n);
VRQ_API uint64_t VRQ_GetMaxDocumentNodes(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
namespace doctables {

// Whether a node at depth (0 for the converted node) fits the nesting
// limit maxDepth, with attributes or without.
inline bool DepthFits(std::int64_t depth, bool attributes, int maxDepth) {
    return 2 * depth + (attributes ? 4 : 2) <= maxDepth;
}

// Releases the cell's content and makes it a node table holding "n", "v"
// and "t", made for `more` keys still to come ("a", "c"); returns the
// table. Each table is made for the keys it gets: a node costs no more
// slots than it fills.
Hash* StartNode(VRQ_State* L, TObject* cell, std::string_view name, std::string_view value, int type,
                int more = 0);
// Creates the empty table under key (the cell's old content released),
// made for `entries` entries (keyed by text when textKeys is set), and
// returns it.
Hash* NewSubTable(VRQ_State* L, Hash* parent, const char* key, std::uint64_t entries, bool textKeys);
// The cell of attribute number index, or of its name when byName is set.
TObject* AttributeCell(VRQ_State* L, Hash* attributes, bool byName, std::int32_t index, std::string_view name);
// Fills cell with {"n": name, "v": value, "t": 2}.
void PutAttribute(VRQ_State* L, TObject* cell, std::string_view name, std::string_view value);

}  // namespace doctables
#endif  // __cplusplus
