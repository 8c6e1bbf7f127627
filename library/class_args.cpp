/*
 * Turns script cells into the texts, paths and limits that the member dispatchers work with. Text
 * and SetText are the lenient pair: they convert between a cell and GBK without testing whether a
 * character was lost. Sandbox is the strict one: it picks the UTF-16 or the GBK route by the kind
 * of the file name, brings the alias to the same encoding, and asks the runtime for the real path
 * once both names have passed. The answer lands in a SandboxedPath, whose wide flag says which of
 * its two strings to read.
 */
#include "library/class_args.h"

#include <cstring>
#include <string_view>

#include "library/native_class.h"
#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"
#include "services/file_manager_ini.h"
#include "services/file_sandbox.h"
#include "services/user_rights.h"
#include "text/string_compare.h"
#include "textio/file_functions.h"


namespace native_class {

bool Is(const char* name, const char* member) { return name && AsciiCaseCompare(name, member) == 0; }

bool IsText(const TObject* cell) { return cell && VRQ_StringCheckAll(cell); }
bool IsWide(const TObject* cell) { return cell && cell->tag == VT_WSTRING; }
bool IsNumber(const TObject* cell) { return cell && VRQ_NumberCheck(cell); }

namespace {

// The units of a UTF-16 cell, the bytes of a narrow one.
std::u16string_view WideView(const TObject* cell) {
    const char16_t* w = VRQ_AsWString(cell);
    const i64 n = VRQ_WStringLen(cell);
    // A null pointer or a length below 1 becomes an empty view. The view owns nothing, so it has
    // to be copied or converted before the cell can change.
    return w && n > 0 ? std::u16string_view(w, static_cast<std::size_t>(n)) : std::u16string_view();
}
std::string_view NarrowView(const TObject* cell) {
    const char* s = VRQ_AsString(cell);
    const i64 n = VRQ_StringLen(cell);
    return s && n > 0 ? std::string_view(s, static_cast<std::size_t>(n)) : std::string_view();
}

// A name as GBK; false for a UTF-16 name with characters GBK lacks.
bool GbkName(const TObject* cell, std::string* out) {
    if (!IsWide(cell)) {
        *out = NarrowView(cell);
        return true;
    }
    const std::u16string_view w = WideView(cell);
    return vrqv2g::Char16ToStringExact(w.data(), w.size(), *out);
}

// A name as UTF-16; false for a narrow name that is not GBK throughout.
bool WideName(const TObject* cell, std::u16string* out) {
    if (IsWide(cell)) {
        *out = WideView(cell);
        return true;
    }
    const std::string_view gbk = NarrowView(cell);
    *out = vrqv2g::MultiToU16(gbk.data(), static_cast<int>(gbk.size()));
    // The widening itself gives no verdict here, so the result is converted back: had a bad byte
    // been replaced on the way in, the bytes coming back would differ from gbk.
    std::string back;
    return vrqv2g::Char16ToStringExact(out->data(), out->size(), back) && back == gbk;
}

template <class Str>
bool HoldsNul(const Str& text) {
    // Names travel on as c_str(), which stops at the first NUL: a name of "a.txt", NUL, ".ini"
    // would reach the runtime as "a.txt".
    return text.find(typename Str::value_type{0}) != Str::npos;
}

}  // namespace

std::string Text(const TObject* cell) {
    if (!IsText(cell)) return {};
    if (IsWide(cell)) {
        const std::u16string_view w = WideView(cell);
        return w.empty() ? std::string() : vrqv2g::Char16ToString(w.data(), static_cast<int>(w.size()));
    }
    return std::string(NarrowView(cell));
}

void SetText(VRQ_State* L, TObject* result, const std::string& gbk, bool wide) {
    if (!wide) {
        lvalue::SetStringEx(L, result, gbk.data(), static_cast<i64>(gbk.size()));
        return;
    }
    const std::u16string w = vrqv2g::MultiToU16(gbk.data(), static_cast<int>(gbk.size()));
    lvalue::SetWStringEx(L, result, w.data(), static_cast<i64>(w.size()));
}

void* ObjectOf(TObject* self) {
    TSafeClassStore* store = ClassStoreOf(self);
    return store ? store->Object : nullptr;
}

std::string SandboxedPath::OnDisk() const {
    if (!wide) return narrow;
    std::string utf8;
    FilePathFromU16(widePath.c_str(), utf8);
    return utf8;
}

bool Sandbox(VRQ_State* L, const TObject* alias, const TObject* name, bool write, SandboxedPath* path) {
    if (!IsText(alias) || !IsText(name)) return false;
    const int mode = write ? 1 : 0;
    if (IsWide(name)) {
        std::u16string a;
        const std::u16string n(WideView(name));
        // The file is opened under the name's UTF-8 form, which a lone
        // surrogate does not have.
        std::string onDisk;
        // onDisk is filled merely to learn whether the UTF-8 form exists; OnDisk() builds it again
        // when it is wanted.
        if (!WideName(alias, &a) || HoldsNul(a) || HoldsNul(n) || !FilePathFromU16(n.c_str(), onDisk)) return false;
        char16_t* real = nullptr;
        if (VRQ_FileSandBoxW(&real, nullptr, mode, L, a.c_str(), n.c_str(), 0) != 1) return false;
        // An empty path counts as a refusal although the call answered 1. The buffer has to be
        // released here in both cases, so the path is copied into widePath before that.
        const bool ok = real && *real;
        if (ok) {
            path->wide = true;
            path->widePath = real;
        }
        VRQ_Free(real);
        return ok;
    }
    std::string a;
    const std::string n(NarrowView(name));
    if (!GbkName(alias, &a) || HoldsNul(a) || HoldsNul(n)) return false;
    char* real = nullptr;
    if (VRQ_FileSandBox(&real, nullptr, mode, L, a.c_str(), n.c_str(), 0) != 1) return false;
    const bool ok = real && *real;
    if (ok) {
        path->wide = false;
        path->narrow = real;
    }
    VRQ_Free(real);
    return ok;
}

bool UserHoldsSystemRights(VRQ_State* L) {
    const char* user = VRQ_GetUserNameFromL(L);
    if (!user) return false;
    // This comparison is case-sensitive, so "Local" goes on to the rights check like another user
    // name.
    if (std::strcmp(user, "local") == 0) return true;
    return VRQ_CheckSysRight(user);
}

i64 MaxStrLen() { return VRQ_GetMaxStrLen(); }

}  // namespace native_class
