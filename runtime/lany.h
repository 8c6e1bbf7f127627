// Native objects (tag 16): a reference-counted TAny holding native data and
// the manager of its type; the process-wide registry of managers by type
// name; and weak references (tags 36 to 38), which follow a native object or
// a host function object without keeping it alive.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct _TAnyMan;
VRQ_C_STRUCT(_TAnyMan)
struct TAny;
VRQ_C_STRUCT(TAny)
struct HashItem;
VRQ_C_STRUCT(HashItem)

// Makes the native data of a new object from argc contiguous argument cells;
// null means failure.
typedef void* (*VRQ_AnyCreate)(VRQ_State* L, TObject* args, int argc);
// Frees the native data when the object's last reference goes. tag is the
// third argument of VRQ_FreeAny (16 when a cell is released).
typedef void (*VRQ_AnyFree)(VRQ_State* L, void* data, int tag);
// Operator dispatch: non-zero when the operation was handled. The binary value
// stream uses the codes below: serialise writes the content of the object
// cell p into r; rebuild builds an object from the content cell p into r.
typedef int (*VRQ_AnyOperator)(VRQ_State* L, int code, TObject* p, TObject* q, TObject* r);
// Member dispatch of the native-class layer.
typedef int (*VRQ_AnyMethod)(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc,
                            TObject* result, int isSet);

#ifdef __cplusplus
inline constexpr int VRQ_ANYOP_SERIALISE = 32769;
inline constexpr int VRQ_ANYOP_REBUILD = 32770;
#endif

// The manager of one native type. Allocated with VRQ_Malloc.
struct _TAnyMan {
    const char* name;      // type name, the registry key (not copied)
    VRQ_AnyCreate create;
    VRQ_AnyFree free;
    VRQ_AnyOperator op;    // the type's operator operation, or null
    VRQ_AnyMethod method;
    void* info;            // the registering subsystem's own data
};

#ifdef __cplusplus
static_assert(offsetof(_TAnyMan, op) == 24 && sizeof(_TAnyMan) == 48);
#endif

// Weak record, shared by every weak reference to one object and counted as
// 32 bytes. The tracked object's weak field points back at it.
struct TWeakRecord;
VRQ_C_STRUCT(TWeakRecord)
struct TWeakRecord {
    int64_t uses;
    int64_t kind;      // always VRQ_WEAK_KIND
    TAny* target;      // the tracked object (laid out as TAny); null once gone
    VRQ_State* L;      // the state that made the record
};

#ifdef __cplusplus
inline constexpr int64_t VRQ_WEAK_KIND = 16;
#endif

// One native object, counted as 40 bytes.
struct TAny {
    int64_t uses;
    _TAnyMan* man;
    void* data;
    TWeakRecord* weak;  // null until a weak reference exists
    void* reserved;     // zero
};

#ifdef __cplusplus
static_assert(sizeof(TWeakRecord) == 32);
static_assert(sizeof(TAny) == 40);
static_assert(offsetof(TAny, data) == 16 && offsetof(TAny, weak) == 24);

inline constexpr int64_t VRQ_ANY_BYTES = 40;
inline constexpr int64_t VRQ_WEAK_BYTES = 32;
#endif

// ---- Managers and registry -----------------------------------------------
// Managers are registered at start-up, before the threads that use them;
// registration, lookup and clean-up take no lock.

VRQ_EXTERN_C_BEGIN

// Note the argument order: method before operator.
VRQ_API _TAnyMan* VRQ_NewAnyMan(const char* name, VRQ_AnyCreate create, VRQ_AnyFree free, VRQ_AnyMethod method,
                                VRQ_AnyOperator op, void* info);
VRQ_API void VRQ_FreeAnyMan(_TAnyMan* man);
// Copies the manager's fields into the out-parameters that are not null.
VRQ_API void VRQ_GetAnyMan(_TAnyMan* man, const char** name, VRQ_AnyCreate* create, VRQ_AnyFree* free,
                           VRQ_AnyMethod* method, VRQ_AnyOperator* op, void** info);
// Registers man under name (creating the registry on first use); a name that
// is registered already is pointed at man.
VRQ_API void VRQ_RegisterAnyMan(const char* name, _TAnyMan* man);
// A new empty registry in place of the current one.
VRQ_API void VRQ_AnyManInit(void);
// The manager registered under exactly this name, or null.
VRQ_API _TAnyMan* VRQ_FindAnyMan(const char* name);
// Every registered manager, once: the list is taken at the first fetch that
// finds managers. *out is a VRQ_Malloc array the caller frees (null with 0).
VRQ_API uint32_t VRQ_AnyManFetchAll(_TAnyMan*** out);
// Frees every registered manager and drops the registry and the fetched list.
VRQ_API void VRQ_AnyManCleanup(void);
// Enumeration callback of a string hash: appends the item's value (a manager)
// to the list of fetched managers.
VRQ_API void fetchAnyMan(void* map, void* context, HashItem* item);

// ---- Native objects --------------------------------------------------------

// A new object of man holding data: use count 1, no weak record. Null when
// the allocation fails.
VRQ_API TAny* VRQ_NewAnyWithDataEx(VRQ_State* L, _TAnyMan* man, void* data);
// A new object of the registered type: null for an unknown type or when the
// type's create operation gives null data.
VRQ_API TAny* VRQ_NewAny(VRQ_State* L, const char* typeName, TObject* args, int argc);
VRQ_API TAny* VRQ_NewAnyEx(VRQ_State* L, const char* typeName, TObject* args, int argc);
VRQ_API TAny* VRQ_NewAnyWithData(VRQ_State* L, const char* typeName, void* data);
// Drops one reference. Returns the object while it lives, null once freed
// (its data freed by the manager with tag, its weak references cut).
VRQ_API TAny* VRQ_FreeAny(VRQ_State* L, TAny* a, int tag);
// Raises a positive use count; null is ignored.
VRQ_API void VRQ_AnyAddRef(TAny* a);
// The object of a tag-16 cell, or the live target of a tag-36/38 cell.
VRQ_API TAny* VRQ_GetAny(const TObject* cell);
VRQ_API bool VRQ_AnyCheck(const TObject* cell);
VRQ_API void* VRQ_GetDataFromAny(TAny* a);
VRQ_API void VRQ_SetDataToAny(TAny* a, void* data);
VRQ_API _TAnyMan* VRQ_GetAnyManFromAny(TAny* a);
// Releases the cell's content and makes it hold a; the caller's reference
// moves into the cell.
VRQ_API void VRQ_SetTypeAny(VRQ_State* L, TObject* cell, TAny* a);
// The host's native object of that name (callback code 12), or null.
VRQ_API void* VRQ_FindAnyByName(VRQ_State* L, const char* name, void* q);
// Calls the object's release operation (its second word) with (L, obj).
VRQ_API void VRQ_FreeVRQObject(VRQ_State* L, void* obj);

// ---- Weak references ---------------------------------------------------------

// The object's weak record with one more use, or a new record {1, 16, object,
// L} stored in its weak field. object is laid out as TAny.
VRQ_API TWeakRecord* VRQ_NewWeakPtr(VRQ_State* L, void* object);
// Drops one use; the last one cuts the target's back pointer and frees it.
VRQ_API void VRQ_FreeWeakPtr(VRQ_State* L, TWeakRecord* rec);
// Writes the weak form of src into dst (whose old content is not released).
VRQ_API bool VRQ_MakeWeakObject(VRQ_State* L, const TObject* src, TObject* dst);
// Writes the strong value a weak cell stands for into dst, releasing dst's
// old content; false when the target is gone or the kind has no strong form.
VRQ_API bool VRQ_GetFromWeakObject(VRQ_State* L, const TObject* weak, TObject* dst);

VRQ_EXTERN_C_END
