// The source-text form of a value: VRQ literal syntax that spells the whole
// value out, tables, matrices, graphs and typed arrays included. Results
// print it (as STN text) and the request codec writes a table with it.
//
// All text is in the runtime's multibyte code page (GBK). Results are new
// NUL-terminated VRQ_Malloc blocks the caller frees with VRQ_Free; null when
// the text cannot be had.
//
// The work grows with what the value holds, never with its extents alone: a
// typed array with a zero extent is written as the empty array "[]", however
// large its other extents. The text is limited to VRQ_GetMaxTextSize bytes
// and the nesting to VRQ_MAX_TEXT_DEPTH levels, so a hostile value cannot
// make it grow without end nor exhaust the stack. A caller that must be able to stop a long text
// (a signal, a cancelled request) passes a poll (VRQ_ObjToStrPolled).
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)

VRQ_EXTERN_C_BEGIN

// value (not null) in the source-text form. withArray: a table starts with
// the word "array". precision 0..15: reals with a fraction are rounded to
// that many decimals first; -1: no rounding. Null when the text is longer
// than the limit, nests too deeply or no memory can be had.
VRQ_API char* VRQ_ObjToStrEx(VRQ_State* L, const TObject* value, bool withArray, int precision);
VRQ_API char* VRQ_ObjToStr(VRQ_State* L, const TObject* value, bool withArray);
// A table in the same form.
VRQ_API char* VRQ_HashToStrEx(VRQ_State* L, Hash* table, bool withArray, int precision);
VRQ_API char* VRQ_HashToStr(VRQ_State* L, Hash* table, bool withArray);

// ---- Long texts -----------------------------------------------------------------

// Deepest nesting the text form writes (a top-level scalar has depth 1).
#ifdef __cplusplus
inline constexpr int VRQ_MAX_TEXT_DEPTH = 1000;
#endif

// Longest text the text form makes. Default 1 GiB.
VRQ_API void VRQ_SetMaxTextSize(u64 n);
VRQ_API u64 VRQ_GetMaxTextSize(void);

// How a text form ended.
enum VRQ_TextStatus VRQ_ENUM_BASE(int32_t) {
    VRQ_TEXT_OK = 0,
    VRQ_TEXT_NO_MEMORY = 1,  // the text or its copy could not be allocated
    VRQ_TEXT_TOO_LARGE = 2,  // the text would pass VRQ_GetMaxTextSize
    VRQ_TEXT_TOO_DEEP = 3,   // the value nests deeper than VRQ_MAX_TEXT_DEPTH (or holds itself)
    VRQ_TEXT_STOPPED = 4,    // the caller's poll asked to stop
};

// Asked each time the text is about to grow past a multiple of everyBytes
// (0 counts as 1); true stops the text form. It runs on the calling thread
// in the middle of the text form and must not change the value.
struct VRQ_TextPoll {
    uint64_t everyBytes;
    bool (*shouldStop)(void* ctx);
    void* ctx;
};
VRQ_C_STRUCT(VRQ_TextPoll)

// VRQ_ObjToStrEx that asks poll (may be null) as it goes and tells how it
// ended in *status (may be null): the text with VRQ_TEXT_OK, null otherwise.
VRQ_API char* VRQ_ObjToStrPolled(VRQ_State* L, const TObject* value, bool withArray, int precision,
                                 const VRQ_TextPoll* poll, int32_t* status);

VRQ_EXTERN_C_END

// ---- Display text and escaped literals ---------------------------------------

VRQ_EXTERN_C_BEGIN

// One short line for value (not null): numbers and texts as themselves
// (reals in the runtime's default text, rounded to precision decimals when
// precision is 0..15), a placeholder in angle brackets for values without a
// text of their own ("<ARRAY[3]>", "<Matrix[2,3]>", "<NIL>"), "N/A" for
// tags with no content. A heap string; null when it cannot be allocated.
VRQ_API char* VR_ConvertObjToStr(const TObject* value, int precision);

// The escaped form of length bytes of text (0: up to the NUL), without
// quotes, as a heap string. A null text or a negative length gives "".
VRQ_API char* VRQ_EncodeESCEx(const char* text, int length);
VRQ_API char* VRQ_EncodeESC(const char* text);
// The same of UTF-16 text (length in units, 0: up to the NUL), converted to
// GBK first.
VRQ_API char* VRQ_EncodeESCWEx(const char16_t* text, int length);
VRQ_API char* VRQ_EncodeESCW(const char16_t* text);
// The escapes of the NUL-terminated text undone (text/escape_decode.h), as a
// heap block with a NUL after it; *length (may be null) receives its byte
// length, decoded NUL bytes included. A null text gives "".
VRQ_API char* VRQ_DecodeESCEx(const char* text, unsigned* length);
VRQ_API char* VRQ_DecodeESC(const char* text);

VRQ_EXTERN_C_END
