// What the native-class dispatchers share: member-name matching, text
// arguments taken as GBK whatever their string kind, UTF-16 answers, the
// object behind an instance, the file sandbox over two argument cells (in
// UTF-16 for a UTF-16 file name), and
// the services of the runtime configuration they consult (system rights of
// the state's user, the maximum string length).
#pragma once

#include <cstdint>
#include <string>

#include "runtime/vrq_api.h"

struct TObject;
struct VRQ_State;

namespace native_class {

// Member names compare ASCII case-insensitively.
bool Is(const char* name, const char* member);

// A string, interned string, binary or UTF-16 string.
bool IsText(const TObject* cell);
bool IsWide(const TObject* cell);
bool IsNumber(const TObject* cell);

// The text of a string-kind cell as GBK (a UTF-16 value converted); empty
// for anything else.
std::string Text(const TObject* cell);

// Sets result to the GBK text, or to its UTF-16 form when wide.
void SetText(VRQ_State* L, TObject* result, const std::string& gbk, bool wide);

// The object of the instance self (a tag-16 cell of the library's classes),
// or null.
void* ObjectOf(TObject* self);

// A file resolved through the sandbox: a UTF-16 path when `wide`, else a
// narrow one.
struct SandboxedPath {
    bool wide = false;
    std::string narrow;
    std::u16string widePath;

    // The path as the file system takes it (a UTF-16 path in UTF-8).
    std::string OnDisk() const;
};

// Resolves (alias, name) through the file sandbox, for writing when write;
// true with the real path in *path. A UTF-16 name takes the UTF-16 route (a
// narrow alias is widened); otherwise both go as GBK. A name or alias that
// cannot make that trip whole (a character GBK lacks, an invalid GBK byte,
// a NUL) is refused rather than changed into another file's name.
bool Sandbox(VRQ_State* L, const TObject* alias, const TObject* name, bool write, SandboxedPath* path);

// Whether the state's user holds system rights ("local" always does).
bool UserHoldsSystemRights(VRQ_State* L);

// The maximum length of a string value, which memory streams may not grow
// beyond.
i64 MaxStrLen();

}  // namespace native_class
