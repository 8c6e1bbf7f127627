// The display text of values: one short line per value.
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/fixed_matrix.h"
#include "runtime/lany.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "text/charset.h"
#include "text/float_text.h"
#include "textio/value_text.h"

namespace {

// Takes an explicit length so that zero bytes inside the text are copied too; the added NUL only
// ends the block.
char* HeapText(const char* text, std::size_t n) {
    auto* block = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(n) + 1));
    if (!block) return nullptr;
    std::memcpy(block, text, n);
    block[n] = '\0';
    return block;
}

char* HeapText(const std::string& text) { return HeapText(text.data(), text.size()); }
char* HeapText(const char* text) { return HeapText(text, std::strlen(text)); }

// An int array of 3 by 4 gives "<fmarray[int,3,4]>"; a null one shows neither type nor extents.
std::string TypedArrayText(const TFixedMatrix* fm) {
    if (!fm) return "<fmarray[]>";
    const char* type = fm->type == FM_INT ? "int" : fm->type == FM_INT64 ? "int64" : "double";
    std::string text = std::string("<fmarray[") + type;
    // A dimension count above the maximum is taken as 0, so the loop never indexes dims beyond
    // kFMMaxDims.
    const uint32_t ndims = fm->ndims <= kFMMaxDims ? fm->ndims : 0;
    char number[32];
    for (uint32_t k = 0; k < ndims; ++k) {
        // The first extent as an int, like the language's own reports; the
        // others in full.
        if (k == 0)
            std::snprintf(number, sizeof number, ",%d", static_cast<int>(fm->dims[0]));
        else
            std::snprintf(number, sizeof number, ",%llu", static_cast<unsigned long long>(fm->dims[k]));
        text += number;
    }
    return text + "]>";
}

// Gives a new heap block, or null when there is no memory for it. The precision matters only for
// doubles, including one reached through a cache reference; viaCache is true only in that one
// nested call.
char* Display(const TObject* v, int precision, bool viaCache) {
    char number[64];
    switch (v->tag) {
    case VT_INT:
        std::snprintf(number, sizeof number, "%d", static_cast<int>(v->value.i));
        return HeapText(number);
    // The value is rounded first and then turned into text; the resulting block is returned
    // without another copy.
    case VT_DOUBLE: return VR_floattostr(VRQ_SetRealPrecision(precision, v->value.d));
    case VT_STRING: {
        const char* s = VRQ_AsString(v);
        // The stored length is used instead of strlen, so a string with zero bytes inside is
        // copied whole.
        return s ? HeapText(s, static_cast<std::size_t>(VRQ_StringLen(v))) : HeapText("");
    }
    case VT_LSTR: return v->value.ls ? HeapText(v->value.ls->str, v->value.ls->len) : HeapText("");
    case VT_TABLE: {
        Hash* t = v->value.h;
        // A null table shows as "<ARRAY[0]>".
        std::snprintf(number, sizeof number, "<ARRAY[%d]>", static_cast<int>(t ? VRQ_HashRawGetN(t) : 0));
        return HeapText(number);
    }
    case VT_FUNCTION: return HeapText("<function>");
    case VT_GRAPH: {
        const auto* g = static_cast<const TGraph*>(v->value.p);
        std::string text = "<GRAPH(";
        // The bounded length keeps the read inside the name field even when the name fills it with
        // no NUL.
        if (g) text.append(g->name, strnlen(g->name, sizeof g->name));
        return HeapText(text + ")>");
    }
    case VT_GRAPHGROUP: return HeapText("<GRAPHGROUP>");
    case VT_NIL: return HeapText("<NIL>");
    case VT_BINARY: return HeapText("<BINARY>");
    case VT_EXPRESSION: return HeapText("<EXP>");
    case VT_EXPRESSION2: return HeapText("<STREXP>");
    case 14: return HeapText("<Unknown>");
    case 15: return HeapText("<Dispatch>");
    case VT_ANY: {
        const auto* any = static_cast<const TAny*>(v->value.p);
        // Any missing link on the way to the name leaves it empty, which shows as "<type:>".
        const char* name = any && any->man && any->man->name ? any->man->name : "";
        return HeapText(std::string("<type:") + name + ">");
    }
    case VT_MATRIX: {
        const auto* m = static_cast<const TMatrix*>(v->value.p);
        // Rows come before columns: 3 rows of 2 columns give "<Matrix[3,2]>", and a null matrix
        // gives zeros.
        std::snprintf(number, sizeof number, "<Matrix[%d,%d]>", m ? static_cast<int>(m->rows) : 0,
                      m ? static_cast<int>(m->cols) : 0);
        return HeapText(number);
    }
    case VT_INT64:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(v->value.i64));
        return HeapText(number);
    case VT_SELF: return HeapText("<self>");
    case VT_WSTRING: return HeapText(WideObjToString(v));
    case VT_CFUNCTION: return HeapText("<cfunction>");
    case VT_GLOBALCACHE: {
        // The cached value, one level: a reference to a reference has no text.
        const TObject* cached = viaCache ? nullptr : VRQ_GetObjectRef(const_cast<TObject*>(v));
        // A missing value, a reference to itself and a reference to another reference all end
        // here, so the recursion below goes one level at most and cannot loop.
        if (!cached || cached == v || cached->tag == VT_GLOBALCACHE) return HeapText("N/A");
        return Display(cached, precision, true);
    }
    case VT_FMARRAY: return HeapText(TypedArrayText(static_cast<const TFixedMatrix*>(v->value.p)));
    case VT_WEAKANY: return HeapText("<weakptr>");
    case VT_WEAKFUNCTION: return HeapText("<weakfunction>");
    case VT_WEAKSELF: return HeapText("<weakself>");
    default: return HeapText("N/A");
    }
}

}  // namespace

char* VR_ConvertObjToStr(const TObject* value, int precision) {
    // A null pointer gives no text at all, unlike a nil value, which has the text "<NIL>".
    if (!value) return nullptr;
    // Building a std::string can throw, whereas HeapText reports a failed allocation by returning
    // null; callers see null in both cases.
    try {
        return Display(value, precision, false);
    } catch (...) {
        return nullptr;  // no memory for the text
    }
}
