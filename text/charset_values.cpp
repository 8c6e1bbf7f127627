// Reading the text of a value cell in the runtime's text forms.
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/vrqv2g.h"
#include "text/charset.h"

namespace {

// The byte count of a GBK string cell: its stored length minus the NUL, or
// the text measured when the length was not recorded.
std::size_t StringBytes(const TObject* o) {
    if (o->value.s == nullptr) return 0;
    return o->aux.len >= 1 ? static_cast<std::size_t>(o->aux.len) - 1 : std::strlen(o->value.s);
}

// The unit count of a UTF-16 string cell, by the same rule.
std::size_t U16Units(const TObject* o) {
    if (o->value.ws == nullptr) return 0;
    return o->aux.len >= 1 ? static_cast<std::size_t>(o->aux.len) - 1 : vrqv2g::u16cslen(o->value.ws);
}

std::size_t BinaryBytes(const TObject* o) {
    return o->value.p != nullptr && o->aux.len > 0 ? static_cast<std::size_t>(o->aux.len) : 0;
}

// Counts reach the conversions as int; a stored length is an int32 word, so
// every count here fits.
int AsCount(std::size_t n) { return static_cast<int>(n); }

}  // namespace

std::string ObjToString(const TObject* o) {
    if (o == nullptr) return {};
    switch (o->tag) {
        case VT_STRING:
            return std::string(o->value.s != nullptr ? o->value.s : "", StringBytes(o));
        case VT_LSTR:
            return o->value.ls != nullptr ? std::string(o->value.ls->str, o->value.ls->len) : std::string();
        case VT_BINARY: {
            const std::size_t bytes = BinaryBytes(o);
            return bytes == 0 ? std::string() : std::string(static_cast<const char*>(o->value.p), bytes);
        }
        case VT_WSTRING:
            return WideObjToString(o);
        default:
            return {};
    }
}

std::string WideObjToString(const TObject* o) {
    const std::size_t units = U16Units(o);
    return units == 0 ? std::string() : vrqv2g::Char16ToString(o->value.ws, AsCount(units));
}

std::u16string MultiObjToU16String(const TObject* o) {
    const std::size_t bytes = StringBytes(o);
    return bytes == 0 ? std::u16string() : vrqv2g::MultiToU16(o->value.s, AsCount(bytes));
}

std::wstring MultiObjToWString(const TObject* o) {
    const std::size_t bytes = StringBytes(o);
    return bytes == 0 ? std::wstring() : MultiToWString(o->value.s, AsCount(bytes));
}

std::wstring ObjToWString(const TObject* o) {
    if (o == nullptr) return {};
    switch (o->tag) {
        case VT_STRING:
            return MultiObjToWString(o);
        case VT_LSTR: {
            const TLstr* ls = o->value.ls;
            if (ls == nullptr || ls->len == 0 || ls->len > INT32_MAX) return {};
            return MultiToWString(ls->str, AsCount(ls->len));
        }
        case VT_BINARY: {
            const std::size_t bytes = BinaryBytes(o);
            return bytes == 0 ? std::wstring()
                              : MultiToWString(static_cast<const char*>(o->value.p), AsCount(bytes));
        }
        case VT_WSTRING: {
            const std::size_t units = U16Units(o);
            return units == 0 ? std::wstring() : vrqv2g::u16toWString(o->value.ws, AsCount(units));
        }
        default:
            return {};
    }
}

std::string ObjToFileString(const TObject* o) { return UnicodeToUTF8(ObjToWString(o)); }
