// Setters of strings, UTF-16 strings, binaries and interned strings, and the
// string duplicators. New blocks are made before the old content goes, so a
// cell can be set from its own text.
#include <cstdint>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "runtime/lvalue_internal.h"
#include "runtime/vrqv2g.h"

namespace {

// Puts text, binary data and interned strings into cells and makes terminated copies of text. The
// copying and adopting text setters meet in set_text, which checks the length, obtains a block,
// swaps it in for the old content and reports its size to the memory accounting. Constant setters
// only point the cell at the caller's text. The length word of a text counts the terminator, that
// of a binary does not.
constexpr const char* kStringTooLong = "string size too long";
constexpr const char* kBinTooLong = "bin size too long";
// Largest count whose length word (count + 1) fits the cell's 32-bit word.
constexpr int64_t kMaxLengthWord = 0x7FFFFFFE;

constexpr int kCopy = 0;
// Ownership of an adopted block passes to the cell only when the setter succeeds; after a failure
// the caller still has to free it.
constexpr int kAdopt = 1;

// Leaves the cell a clean owning nil and gives the failure result.
int fail(VRQ_State* L, TObject* cell, const char* report) {
    VRQ_FreeObjectContent(L, cell);
    // Only an excessive length is reported; negative lengths and failed allocations pass null and
    // show just in the result.
    if (report) lvalue::ReportTooLong(L, report);
    return 0;
}

// Releases the old content and stores a block with its length word.
void store_text(VRQ_State* L, TObject* cell, uint8_t tag, void* block, uint32_t lengthWord, uint8_t own) {
    VRQ_FreeObjectContent(L, cell);
    cell->tag = tag;
    cell->value.p = block;
    // Wipes the whole word before the length goes in, so nothing of the earlier content stays
    // beside it.
    cell->aux.word = 0;
    cell->aux.ulen = lengthWord;
    cell->own = own;
}

// A block of units + 1 elements of Ch for mode: a copy of the units of s
// (zeros when s is null), s itself when adopted, or a block for the caller;
// the last element is zero except for an adopted block. Null when no block
// could be had.
template <class Ch>
Ch* make_block(Ch* s, int64_t units, int mode) {
    // Adopting null falls through to a new block. With 0 units, as text_units gives for null, that
    // is an empty text.
    if (mode == kAdopt && s) return s;
    // Keeps (units + 1) * sizeof(Ch) within 64 bits.
    if (units < 0 || units >= INT64_MAX / static_cast<int64_t>(sizeof(Ch))) return nullptr;
    auto* block = static_cast<Ch*>(VRQ_Malloc((units + 1) * static_cast<int64_t>(sizeof(Ch))));
    if (!block) return nullptr;
    if (mode == kCopy) {
        // A null s with a count gives that many zero units, not an empty text: count 5 yields 5
        // zeros and a length word of 6.
        if (s && units > 0)
            std::memcpy(block, s, static_cast<size_t>(units) * sizeof(Ch));
        else
            std::memset(block, 0, static_cast<size_t>(units) * sizeof(Ch));
    }
    block[units] = Ch(0);
    return block;
}

template <class Ch>
int set_text(VRQ_State* L, TObject* cell, Ch* s, int64_t units, int mode, uint8_t tag, int64_t limit) {
    // The checks come before anything is stored, so a rejected adopted block is untouched and
    // still the caller's. The cell loses its old content all the same.
    if (units < 0) return fail(L, cell, nullptr);
    if (units > limit) return fail(L, cell, kStringTooLong);
    Ch* block = make_block(s, units, mode);
    if (!block) return fail(L, cell, nullptr);
    // "abc" gets the length word 4. Readers of the cell have to subtract one for the terminator.
    store_text(L, cell, tag, block, static_cast<uint32_t>(units + 1), OWN_OWNED);
    // Counted in bytes with the terminator, 8 for three UTF-16 units. An adopted block is counted
    // too, because the cell owns it from here on.
    vrqMemAdjust(L, (units + 1) * static_cast<int64_t>(sizeof(Ch)));
    return 1;
}

template <class Ch>
int set_const_text(VRQ_State* L, TObject* cell, const Ch* s, int64_t units, uint8_t tag, int64_t limit) {
    // Static, because the cell goes on pointing at it after the call.
    static const Ch kEmpty[1] = {Ch(0)};
    if (!s) {
        s = kEmpty;
        units = 0;
    }
    if (units < 0) return fail(L, cell, nullptr);
    if (units > limit) return fail(L, cell, kStringTooLong);
    // Nothing is copied or counted, so the text has to outlive the cell's use of it. The length
    // word assumes a terminator after the given units.
    store_text(L, cell, tag, const_cast<Ch*>(s), static_cast<uint32_t>(units + 1), OWN_CONST);
    return 1;
}

int64_t text_units(const char* s) { return s ? static_cast<int64_t>(std::strlen(s)) : 0; }
int64_t text_units(const char16_t* s) { return s ? static_cast<int64_t>(vrqv2g::u16cslen(s)) : 0; }

}  // namespace

// ---- 64-bit forms for the runtime's own callers ----------------------------------------

namespace lvalue {

int SetStringEx(VRQ_State* L, TObject* cell, const char* s, int64_t n) {
    return SetStringEx2(L, cell, const_cast<char*>(s), n, kCopy);
}

int SetStringEx2(VRQ_State* L, TObject* cell, char* s, int64_t n, int mode) {
    return set_text(L, cell, s, n, mode, VT_STRING, VRQ_MAX_STRING_BYTES);
}

int SetWStringEx(VRQ_State* L, TObject* cell, const char16_t* s, int64_t n) {
    return SetWStringEx2(L, cell, const_cast<char16_t*>(s), n, kCopy);
}

int SetWStringEx2(VRQ_State* L, TObject* cell, char16_t* s, int64_t n, int mode) {
    return set_text(L, cell, s, n, mode, VT_WSTRING, VRQ_MAX_WSTRING_UNITS);
}

int SetBin(VRQ_State* L, TObject* cell, const void* p, int64_t n) {
    return SetBin2(L, cell, const_cast<void*>(p), n, kCopy);
}

int SetBin2(VRQ_State* L, TObject* cell, void* p, int64_t n, int mode) {
    if (n < 0) return fail(L, cell, nullptr);
    if (n > VRQ_MAX_STRING_BYTES) return fail(L, cell, kBinTooLong);
    char* block = make_block(static_cast<char*>(p), n, mode);
    if (!block) return fail(L, cell, nullptr);
    // Stores the plain byte count, 3 for three bytes, although a copied block has a zero byte
    // behind them.
    store_text(L, cell, VT_BINARY, block, static_cast<uint32_t>(n), OWN_OWNED);
    // Includes the extra byte; VRQ_GetBin takes the same amount off when it gives the block away.
    vrqMemAdjust(L, n + 1);
    return 1;
}

}  // namespace lvalue

// ---- Narrow strings ------------------------------------------------------------------

int VRQ_SetString(VRQ_State* L, TObject* cell, const char* s) {
    return VRQ_SetString2(L, cell, const_cast<char*>(s), false);
}

int VRQ_SetString2(VRQ_State* L, TObject* cell, char* s, bool adopt) {
    return set_text(L, cell, s, text_units(s), adopt ? kAdopt : kCopy, VT_STRING, VRQ_MAX_STRING_BYTES);
}

int VRQ_SetStringEx(VRQ_State* L, TObject* cell, const char* s, int n) { return lvalue::SetStringEx(L, cell, s, n); }

int VRQ_SetStringEx2(VRQ_State* L, TObject* cell, char* s, int n, int mode) {
    return lvalue::SetStringEx2(L, cell, s, n, mode);
}

int VRQ_SetConstString(VRQ_State* L, TObject* cell, const char* s) {
    return set_const_text(L, cell, s, text_units(s), VT_STRING, kMaxLengthWord);
}

int VRQ_SetConstStringEx(VRQ_State* L, TObject* cell, const char* s, int n) {
    return set_const_text(L, cell, s, n, VT_STRING, kMaxLengthWord);
}

// ---- UTF-16 strings ---------------------------------------------------------------------

int VRQ_SetWString(VRQ_State* L, TObject* cell, const char16_t* s) {
    return VRQ_SetWString2(L, cell, const_cast<char16_t*>(s), false);
}

int VRQ_SetWString2(VRQ_State* L, TObject* cell, char16_t* s, bool adopt) {
    return set_text(L, cell, s, text_units(s), adopt ? kAdopt : kCopy, VT_WSTRING, VRQ_MAX_WSTRING_UNITS);
}

int VRQ_SetWStringEx(VRQ_State* L, TObject* cell, const char16_t* s, int n) {
    return lvalue::SetWStringEx(L, cell, s, n);
}

int VRQ_SetWStringEx2(VRQ_State* L, TObject* cell, char16_t* s, int n, int mode) {
    return lvalue::SetWStringEx2(L, cell, s, n, mode);
}

int VRQ_SetConstWString(VRQ_State* L, TObject* cell, const char16_t* s) {
    return set_const_text(L, cell, s, text_units(s), VT_WSTRING, kMaxLengthWord);
}

int VRQ_SetConstWStringEx(VRQ_State* L, TObject* cell, const char16_t* s, int n) {
    return set_const_text(L, cell, s, n, VT_WSTRING, VRQ_MAX_WSTRING_UNITS);
}

// ---- Binaries -----------------------------------------------------------------------------

int VRQ_SetBin(VRQ_State* L, TObject* cell, const void* p, int n) { return lvalue::SetBin(L, cell, p, n); }

int VRQ_SetBin2(VRQ_State* L, TObject* cell, void* p, int n, int mode) { return lvalue::SetBin2(L, cell, p, n, mode); }

// With borrow the caller gets the cell's own pointer, good only as long as the cell keeps that
// content. Without it the caller receives a block to release with VRQ_Free.
int VRQ_GetBin(VRQ_State* L, TObject* cell, void** p, uint32_t* n, bool borrow) {
    if (!cell || cell->tag != VT_BINARY) return 0;
    void* data = cell->value.p;
    const uint32_t len = data ? cell->aux.ulen : 0;
    if (!borrow && data) {
        // An owned block is handed over without copying. The cell still points at it but is now
        // marked as borrowing, so its content lasts only until the caller frees the block. A
        // second call without borrow finds the cell no longer owning and makes a copy.
        if (cell->own == OWN_OWNED) {
            cell->own = OWN_BORROWED;
            vrqMemAdjust(L, -(int64_t{len} + 1));
        } else {
            auto* copy = static_cast<char*>(VRQ_Malloc(int64_t{len} + 1));
            // Fails before either output is written, and the cell is unchanged.
            if (!copy) return 0;
            std::memcpy(copy, data, len);
            copy[len] = '\0';
            data = copy;
        }
    }
    if (p) *p = data;
    if (n) *n = len;
    return 1;
}

// ---- Interned strings ----------------------------------------------------------------------

namespace {

int set_interned(VRQ_State* L, TObject* cell, const char* s, int64_t n) {
    // Interning needs a state; without one the cell is left as it was, unlike in the failures
    // below.
    if (!L) return 0;
    if (n < 0) return fail(L, cell, nullptr);
    if (n > VRQ_MAX_STRING_BYTES) return fail(L, cell, kStringTooLong);
    TLstr* ls;
    // VRQ_SNewLstr can throw an int. Catching it here turns it into the ordinary 0 result for
    // callers of the C functions.
    try {
        ls = VRQ_SNewLstr(L, s ? s : "", s ? static_cast<size_t>(n) : 0);
    } catch (int) {
        return fail(L, cell, nullptr);
    }
    // The release leaves an owning nil, so tag and pointer are all that remains to be set.
    VRQ_FreeObjectContent(L, cell);
    cell->tag = VT_LSTR;
    cell->value.ls = ls;
    return 1;
}

}  // namespace

int VRQ_SetStringIndex(VRQ_State* L, TObject* cell, const char* s) { return set_interned(L, cell, s, text_units(s)); }

int VRQ_SetStringIndexEx(VRQ_State* L, TObject* cell, const char* s, int n) { return set_interned(L, cell, s, n); }

int lvalue::SetStringIndexEx(VRQ_State* L, TObject* cell, const char* s, int64_t n) {
    return set_interned(L, cell, s, n);
}

// ---- Duplicates and case ----------------------------------------------------------------------

namespace {

// A terminated copy of n units of s, of all of s when n is 0, empty when s
// is null. Null for a negative n or when no block could be had.
template <class Ch>
Ch* dup_text(const Ch* s, int64_t n) {
    static const Ch kEmpty[1] = {Ch(0)};
    if (n < 0) return nullptr;
    if (!s) {
        s = kEmpty;
        n = 0;
    } else if (n == 0) {
        // A count of 0 stands for the whole text here: "abc" with 0 copies three units, whereas
        // VRQ_SetStringEx with 0 sets an empty text.
        n = text_units(s);
    }
    return make_block(const_cast<Ch*>(s), n, kCopy);
}

}  // namespace

// The result is a VRQ_Malloc block that the caller frees with VRQ_Free.
char* lvalue::DupStringEx(const char* s, int64_t n) { return dup_text(s, n); }

char* VRQ_DupStringEx(const char* s, int n) { return dup_text(s, n); }

char* VRQ_DupString(const char* s) { return VRQ_DupStringEx(s, 0); }

char16_t* VRQ_DupWStringEx(const char16_t* s, int n) { return dup_text(s, n); }

char16_t* VRQ_DupWString(const char16_t* s) { return VRQ_DupWStringEx(s, 0); }

namespace {

int set_cased(VRQ_State* L, TObject* cell, const char* s, char* (*change)(char*)) {
    // The change works in place, so it needs a private copy; s may be constant or the cell's own
    // text.
    char* copy = VRQ_DupString(s);
    if (!copy) return fail(L, cell, nullptr);
    change(copy);
    // On success the cell owns the copy. On failure, for instance when the text is too long, it
    // was not taken and has to be freed here.
    if (VRQ_SetString2(L, cell, copy, true)) return 1;
    VRQ_Free(copy);
    return 0;
}

}  // namespace

int VRQ_SetStringToLower(VRQ_State* L, TObject* cell, const char* s) { return set_cased(L, cell, s, vrqv2g::strlwr); }

int VRQ_SetStringToUper(VRQ_State* L, TObject* cell, const char* s) { return set_cased(L, cell, s, vrqv2g::strupr); }

// Without keepCase, "Abc" and "ABC" end up as the same text.
int VRQ_SetStringSymbol(VRQ_State* L, TObject* cell, const char* s, bool keepCase) {
    return keepCase ? VRQ_SetString(L, cell, s) : VRQ_SetStringToLower(L, cell, s);
}
