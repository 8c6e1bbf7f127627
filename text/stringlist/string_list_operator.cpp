// The operator callback of the native string-list classes.
#include <string>

#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"
#include "text/library_seam.h"
#include "text/stringlist/string_list.h"
#include "text/stringlist/string_list_capi.h"

namespace {

constexpr int kIndexRead = 101;
constexpr int kIndexWrite = 102;

// GBK text of a string or UTF-16 string cell; false for other kinds.
bool TextOf(const TObject* cell, std::string& out) {
    if (cell->tag == VT_STRING) {
        const char* s = VRQ_AsString(cell);
        // A null pointer becomes empty text, because assigning null to a std::string is undefined.
        out = s ? s : "";
        return true;
    }
    // The tag alone is not enough: the cell must also pass VRQ_WStringCheck before its pointer is
    // taken.
    if (cell->tag == VT_WSTRING && VRQ_WStringCheck(cell)) {
        const char16_t* w = VRQ_AsWString(cell);
        out = w ? vrqv2g::Char16ToString(w, 0) : std::string();
        return true;
    }
    return false;
}

bool IsIndex(const TObject* cell) { return cell->tag == VT_INT || cell->tag == VT_INT64; }

// Call only after IsIndex, since every tag other than VT_INT is read through the 64-bit member.
i64 IndexOf(const TObject* cell) { return cell->tag == VT_INT ? cell->value.i : cell->value.i64; }

// The key's tag decides two things: whether the lookup goes by index or by name, and in which
// encoding the result is stored.
int Read(VRQ_State* L, TStringList& list, TObject* key, TObject* result) {
    if (IsIndex(key)) {
        const char* item = list.Strings(IndexOf(key));
        // Returns before result is touched, so a bad index leaves the caller's cell as it was.
        if (!item) return 0;
        if (key->tag == VT_INT) {
            VRQ_SetString(L, result, item);
        } else {
            VRQ_SetWString(L, result, vrqv2g::MultiToU16(item, 0).c_str());
        }
        return 1;
    }
    std::string name;
    if (!TextOf(key, name)) return 0;
    // A name that is not found yields "" and still counts as handled, unlike an index out of
    // range.
    const char* value = list.Values(name.c_str());
    if (key->tag == VT_STRING)
        VRQ_SetString(L, result, value);
    else
        VRQ_SetWString(L, result, vrqv2g::MultiToU16(value, 0).c_str());
    return 1;
}

// The caller must supply two adjacent cells, the index or name first and the value second.
int WriteCells(TStringList& list, TObject* cells) {
    TObject* key = &cells[0];
    TObject* value = &cells[1];
    std::string text;
    // The value is converted before any write, so an unsupported kind leaves the list unchanged.
    if (!TextOf(value, text)) return 0;
    if (IsIndex(key)) {
        const i64 index = IndexOf(key);
        // With three items, indices 0 to 2 pass and 3 is refused; writing here does not append.
        if (index < 0 || index >= list.Count()) return 0;
        list.SetStrings(index, text.c_str());
        return 1;
    }
    std::string name;
    if (!TextOf(key, name)) return 0;
    list.SetValues(name.c_str(), text.c_str());
    return 1;
}

}  // namespace

int TStringListOperator(VRQ_State* L, int op, TObject* self, TObject* arg, TObject* result) {
    try {
        TStringList* list = nullptr;
        if (!LibraryIsTStringList(L, self, &list) || !list || !arg) return 0;
        // Only a read needs a result cell, so a write is accepted with result null.
        if (op == kIndexRead) return result ? Read(L, *list, arg, result) : 0;
        if (op == kIndexWrite) return WriteCells(*list, arg);
        return 0;
    } catch (...) {
        return 0;
    }
}
