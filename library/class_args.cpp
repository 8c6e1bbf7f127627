#include "library/class_args.h"

#include <cstring>

#include "library/native_class.h"
#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"
#include "services/file_manager_ini.h"
#include "services/file_sandbox.h"
#include "services/user_rights.h"
#include "text/string_compare.h"


namespace native_class {

bool Is(const char* name, const char* member) { return name && AsciiCaseCompare(name, member) == 0; }

bool IsText(const TObject* cell) { return cell && VRQ_StringCheckAll(cell); }
bool IsWide(const TObject* cell) { return cell && cell->tag == VT_WSTRING; }
bool IsNumber(const TObject* cell) { return cell && VRQ_NumberCheck(cell); }

std::string Text(const TObject* cell) {
    if (!IsText(cell)) return {};
    if (IsWide(cell)) {
        const char16_t* w = VRQ_AsWString(cell);
        const i64 n = VRQ_WStringLen(cell);
        return w && n > 0 ? vrqv2g::Char16ToString(w, static_cast<int>(n)) : std::string();
    }
    const char* s = VRQ_AsString(cell);
    const i64 n = VRQ_StringLen(cell);
    return s && n > 0 ? std::string(s, static_cast<std::size_t>(n)) : std::string();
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

bool Sandbox(VRQ_State* L, const TObject* alias, const TObject* name, bool write, std::string* path) {
    if (!IsText(alias) || !IsText(name)) return false;
    const std::string a = Text(alias);
    const std::string n = Text(name);
    char* real = nullptr;
    if (VRQ_FileSandBox(&real, nullptr, write ? 1 : 0, L, a.c_str(), n.c_str(), 0) != 1) return false;
    const bool ok = real && *real;
    if (ok) *path = real;
    VRQ_Free(real);
    return ok;
}

bool UserHoldsSystemRights(VRQ_State* L) {
    const char* user = VRQ_GetUserNameFromL(L);
    if (!user) return false;
    if (std::strcmp(user, "local") == 0) return true;
    return VRQ_CheckSysRight(user);
}

i64 MaxStrLen() { return VRQ_GetMaxStrLen(); }

}  // namespace native_class
