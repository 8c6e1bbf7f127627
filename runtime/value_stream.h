// The binary value stream: one value as a tag byte and its payload, with
// nested values written the same way. Request and reply bodies, encoded
// values and stored streams all use it. The writer appends to a TStream; the
// reader decodes from a TStream that borrows the caller's bytes.
//
// Multi-byte numbers are little-endian; lengths and counts are 32-bit on the
// wire and always computed in 64 bits here. Every count read from a stream is
// checked against the bytes that remain before anything is allocated for it,
// and nesting is bounded in both directions (VRQ_SetMaxStreamDepth).
#pragma once

#ifdef __cplusplus
#include <vector>
#endif

#include "runtime/lobject.h"
#include "runtime/tstream.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)
struct TGraph;
VRQ_C_STRUCT(TGraph)
struct TBIGGraph;
VRQ_C_STRUCT(TBIGGraph)
struct TFixedMatrix;
VRQ_C_STRUCT(TFixedMatrix)

#ifdef __cplusplus
// Tags that exist only inside streams.
inline constexpr uint8_t VT_STREAM_PACKED = 133;   // packed table
inline constexpr uint8_t VT_STREAM_ANY = 135;      // native instance {type, content}
inline constexpr uint8_t VT_STREAM_COMPACT = 144;  // compact array

// Thrown by the writer when values nest deeper than the depth limit (a table
// that contains itself, for one).
inline constexpr int VRQ_EXC_STREAM_TOO_DEEP = 103;

// Missing-value markers of packed-table fields.
inline constexpr int32_t VRQ_PACKED_NULL_INT = 1467280569;               // 5774ECB9
inline constexpr double VRQ_PACKED_NULL_DOUBLE = 1467280569.0;
inline constexpr int64_t VRQ_PACKED_NULL_INT64 = 7212392671467280569;  // 641790EBFB7018B9

// Bytes a packed-table cell of a field type takes at least (a string's
// length word, a number's value); 0 for a type whose cells may take none.
inline constexpr uint64_t VRQ_PackedCellMinBytes(uint8_t type) {
    switch (type) {
    case VT_INT:
    case VT_STRING:
    case VT_LSTR:
    case VT_WSTRING: return 4;
    case VT_DOUBLE:
    case VT_INT64: return 8;
    default: return 0;
    }
}

// Native-instance table keys.
inline constexpr const char* VRQ_STREAM_ANY_TYPE = "type";
inline constexpr const char* VRQ_STREAM_ANY_CONTENT = "content";

// ---- Limits -------------------------------------------------------------------
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Largest stream the writer produces: it refuses (integer 100) a value whose
// start lies beyond this many bytes. Default 1 GiB.
VRQ_API void VRQ_SetMaxStreamSize(u64 n);
VRQ_API u64 VRQ_GetMaxStreamSize(void);
// True when n is greater than the limit (signed comparison).
VRQ_API bool VRQ_CheckMaxStreamSize(i64 n);

// Deepest nesting the writer and the reader accept (a top-level scalar has
// depth 1). Default 200; values below 1 are taken as 1.
VRQ_API void VRQ_SetMaxStreamDepth(int n);
VRQ_API int VRQ_GetMaxStreamDepth(void);

// Items that a stream may declare without bytes of their own (rows of a
// packed table whose fields carry no data, nil or empty cells of a compact
// array), per decode, beyond one per byte of input. Default 65,536.
VRQ_API void VRQ_SetMaxStreamEmptyItems(u64 n);
VRQ_API u64 VRQ_GetMaxStreamEmptyItems(void);

// ---- Writer -------------------------------------------------------------------

// VRQ_ObjToStrmEx with flags 0.
VRQ_API TStream* VRQ_ObjToStrm(VRQ_State* L, TObject* value, int packed, int precision);
// Encodes value into a new registered stream handle (release it with
// VRQ_DelStrm). packed: a top-level table is written as a packed table.
// precision 0..15: doubles are rounded to that many decimals. flags bit 0: a
// qualifying table is written as a compact array. On failure logs one line
// and returns null; the process goes on.
VRQ_API TStream* VRQ_ObjToStrmEx(VRQ_State* L, TObject* value, int packed, int precision, int flags);
// Appends one value at out's position. Throws integers: 100 (size limit),
// 101 (deferred value not computable), 103 (nesting too deep), 255 (buffer
// cannot grow) and whatever a nested operation throws. A null value is
// written as nil.
VRQ_API void VRQ_WriteObjToStrm(VRQ_State* L, TObject* value, VRQ_REF(TStream) out, int packed, int precision, int flags);

// Parts of the writer, each appending at out's position.
// A table value: tag 5, 133 or 144 and its body.
VRQ_API void VRQ_TableObjToStream(VRQ_State* L, TObject* value, VRQ_REF(TStream) out, int packed, int precision, int flags);
// A table body: the key count, then string keys (as tag 6) in insertion
// order, then integer keys in slot order, each followed by its value.
VRQ_API void VRQ_TableToStream(VRQ_State* L, Hash* t, VRQ_REF(TStream) out, int precision);
// A graph body and a graph group body (no tag byte).
VRQ_API void VRQ_GraphToStream(VRQ_State* L, TGraph* g, VRQ_REF(TStream) out, int precision);
VRQ_API void VRQ_BigGraphToStream(VRQ_State* L, TBIGGraph* g, VRQ_REF(TStream) out, int precision);
// A native object with a serialiser: tag 135 and the table {type, content}.
VRQ_API void VRQ_WriteAnyToStrm(VRQ_State* L, TObject* value, VRQ_REF(TStream) out);
// A typed-array body: element type, dimensions, extents and elements.
VRQ_API void VRQ_FIXEDMATRIXToStream(VRQ_State* L, TFixedMatrix* fm, VRQ_REF(TStream) out);
// The element bytes of a typed array, contiguous or walked line by line.
VRQ_API void VRQ_FMDIMToStream(VRQ_State* L, TFixedMatrix* fm, VRQ_REF(TStream) out);

// ---- Reader -------------------------------------------------------------------

// VRQ_MemToObjS of len bytes; a negative len is refused (result 0).
VRQ_API int VRQ_MemToObj(VRQ_State* L, TObject* out, const void* buf, int len);
// Releases out's content and decodes the first value of buf into it: 1. On a
// malformed stream or any other failure out is left nil, one line is logged
// and the result is 0. Never throws. Bytes after the first value are ignored.
VRQ_API int VRQ_MemToObjS(VRQ_State* L, TObject* out, const void* buf, size_t len);
// As VRQ_MemToObjS, for bytes that are meant to be one stream (a stored
// file, a caller's buffer): the value must take them up to the last, since
// a stream holds exactly one value. Bytes left after it (a text or random
// bytes whose first byte happened to read as a value) fail it the same way.
VRQ_API int VRQ_MemToObjWhole(VRQ_State* L, TObject* out, const void* buf, size_t len);
// Releases out's content; 0 when handle is not a registered stream, else
// decodes the value at the start of its bytes and returns 1. A malformed
// stream is thrown to the caller (out is left nil).
VRQ_API int VRQ_StrmToObj(VRQ_State* L, TObject* out, TStream* handle);
// Decodes one value at in's position into out, which must hold no content,
// and leaves the position after it. Throws 256 for a malformed stream, 102
// for a duplicate key; out may then hold a partly built value, which the
// caller releases.
VRQ_API void VRQ_ReadStrmToObj(VRQ_State* L, TObject* out, VRQ_REF(TStream) in);
// Bodies of tags 5, 8, 9 and 135.
VRQ_API void VRQ_StreamToTable(VRQ_State* L, VRQ_REF(TStream) in, Hash* t);
VRQ_API void VRQ_StreamToGraph(VRQ_State* L, VRQ_REF(TStream) in, TGraph* g);
VRQ_API void VRQ_StreamToBigGraph(VRQ_State* L, VRQ_REF(TStream) in, TBIGGraph* g);
VRQ_API void VRQ_ReadStrmToAny(VRQ_State* L, TObject* out, VRQ_REF(TStream) in);

#ifdef __cplusplus
// The single place a failed bounds check becomes the integer 256.
VRQ_INLINE_API inline void CheckResultToException(bool ok) {
    if (!ok) [[unlikely]]
        throw VRQ_EXC_MALFORMED_STREAM;
}
#endif  // __cplusplus

// ---- Packed table (tag 133) ------------------------------------------------------

// One column of a packed table: its type and name. The writer's names point
// into the first row's interned keys, the reader's into the stream's bytes.
#ifdef __cplusplus
struct TFieldDescr {
    uint8_t type;
    const char* name;
    uint32_t len;  // name length in bytes
};
#endif

// The packed-table body (no tag byte).
VRQ_API void VRQ_PackedTableToStream(VRQ_State* L, Hash* t, VRQ_REF(TStream) out, int precision);
VRQ_API void VRQ_StreamToPackedTable(VRQ_State* L, VRQ_REF(TStream) in, Hash* t);
#ifdef __cplusplus
// One row: its fields in descriptor order.
VRQ_API void VRQ_Write1StrArrayToStream(VRQ_State* L, TObject* row, TStream& out, std::vector<TFieldDescr>& fields,
                                        int precision);
VRQ_API void VRQ_Read1StrArrayFromStream(VRQ_State* L, TObject* row, TStream& in, std::vector<TFieldDescr>& fields);
#endif
// The column type of field over every row of a table of rows: the first tag
// other than int32 and int64 decides; else 20 when an int64 was seen, 0 for
// int32 only, 10 when no row has a value.
VRQ_API uint8_t VRQ_Get2ArrayFieldType(VRQ_State* L, Hash* table, const char* field);
// The tag of row[field], or 10 when absent.
VRQ_API uint8_t VRQ_Get1ArrayFieldType(VRQ_State* L, Hash* row, const char* field);

// ---- Compact array (tag 144) ---------------------------------------------------

// Whether a table qualifies as a one-dimensional compact array: 0 no, 1 with
// string keys, 2 with the integer keys 0 .. n-1. uniform/type: whether every
// element has the first element's tag, and that tag. Deferred values among
// the elements are computed in place.
VRQ_API int VRQ_CheckArrayQuickStream1(VRQ_State* L, Hash* t, VRQ_REF(bool) uniform, VRQ_REF(unsigned char) type);
// For a table whose elements are all tables: non-zero when the rows share one
// key set (all strings in one order, or 0 .. c-1), columnsUniform when every
// column has one tag throughout.
VRQ_API int VRQ_CheckArrayQuickStream1X(VRQ_State* L, Hash* t, VRQ_REF(bool) columnsUniform);
// One row against the first; intKeys: the first row's keys are 0 .. c-1.
VRQ_API int VRQ_CheckArrayQuickStream2(VRQ_State* L, Hash* row, Hash* firstRow, int intKeys, VRQ_REF(bool) columnsUniform);
// Everything above in one call: non-zero when the table qualifies.
VRQ_API int VRQ_CheckArrayQuickStream(VRQ_State* L, Hash* t, VRQ_REF(bool) uniform, VRQ_REF(unsigned char) type,
                                      VRQ_REF(bool) columnsUniform, VRQ_REF(bool) twoDimensional);
// Computes a deferred value (tag 19) in place; throws 101 when it cannot.
VRQ_API void VRQ_StreamPrepareGC(VRQ_State* L, TObject* cell);
// The compact-array body (no tag byte), and one cell of it.
VRQ_API void VRQ_WriteQuickArrayToStream(VRQ_State* L, Hash* t, VRQ_REF(TStream) out, bool uniform, unsigned char type,
                                         bool columnsUniform, bool twoDimensional, int precision, int flags);
VRQ_API void VRQ_WriteQuickObj(VRQ_State* L, TObject* cell, VRQ_REF(TStream) main, VRQ_REF(TStream) strings, bool writeType,
                               int precision, int flags);
// Reads a compact-array body at in's position into out (which becomes a
// table) and moves the position past it.
VRQ_API void VRQ_QuickStreamToTable(VRQ_State* L, VRQ_REF(TStream) in, TObject* out);
// One cell: numbers from the cursor (below limit), texts and nested values
// from the string area at body + stringAreaOffset, which ends at end.
VRQ_API void VRQ_ReadQuickObj(VRQ_State* L, unsigned char type, TObject* cell, VRQ_REF(unsigned char*) cursor, VRQ_REF(TStream) in,
                              int stringAreaOffset, unsigned char* end);

VRQ_EXTERN_C_END
