// The value cell TObject, the language state VRQ_State and what goes with
// them: type tags, host callback codes, the shared nil cell, the state's lock
// guard, the language error routine and the runtime's integer exceptions.
#pragma once

#ifdef __cplusplus
#include <atomic>
#include <optional>
#include <string>
#endif
#include <pthread.h>

#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)
struct TLstr;
VRQ_C_STRUCT(TLstr)
struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

struct TObject;
VRQ_C_STRUCT(TObject)

#ifdef __cplusplus
// Type tags of a value cell. Tags not listed here (3, 4, 14, 15, 18, 29 to 35,
// above 39) carry nothing the runtime interprets.
enum VRQ_Tag : uint8_t {
    VT_INT = 0,            // int32, also a truth value (aux low word VRQ_BOOL_MARK)
    VT_DOUBLE = 1,
    VT_STRING = 2,         // GBK text; length word = bytes + 1, 0 = unknown
    VT_TABLE = 5,          // Hash*
    VT_LSTR = 6,           // interned string, TLstr*
    VT_FUNCTION = 7,       // host object; aux: releaser record
    VT_GRAPH = 8,
    VT_GRAPHGROUP = 9,
    VT_NIL = 10,
    VT_BINARY = 11,        // byte block (+1 zero byte); length word = bytes
    VT_EXPRESSION = 12,    // host expression object
    VT_EXPRESSION2 = 13,   // host expression object
    VT_ANY = 16,           // native object
    VT_MATRIX = 17,
    VT_GRIDCOMPUTE = 19,   // deferred grid value
    VT_INT64 = 20,
    VT_STRINGHASH = 21,
    VT_REF = 22,           // reference record; aux: the referenced cell
    VT_SELF = 23,          // host object, as VT_FUNCTION
    VT_WSTRING = 24,       // UTF-16 text; length word = units + 1, 0 = unknown
    VT_CFUNCTION = 25,
    VT_GLOBALCACHE = 26,   // global-cache entry
    VT_FMARRAY = 27,       // typed array
    VT_FMREF = 28,         // typed-array cell or sub-array reference
    VT_WEAKANY = 36,       // aux: weak record
    VT_WEAKFUNCTION = 37,  // host object; aux: weak record
    VT_WEAKSELF = 38,      // host object; aux: weak record
    VT_REF2 = 39,          // as VT_REF
    VT_NONE = 255,
};

// Low word of aux of an int32 cell that is a truth value.
inline constexpr int32_t VRQ_BOOL_MARK = 160;

// Ownership flag of a cell.
enum VRQ_Own : uint8_t {
    OWN_BORROWED = 0,  // releasing the cell only turns it into nil
    OWN_OWNED = 1,     // releasing the cell releases its content
    OWN_CONST = 2,     // shared constant, never released through this cell
};

#pragma pack(push, 1)

// Payload of a cell.
union TValue {
    int64_t i64;
    int32_t i;
    double d;
    void* p;
    char* s;
    char16_t* ws;
    Hash* h;
    TLstr* ls;
};

// Auxiliary word of a cell: for most tags only the low 32 bits (the length
// word) are used; for tags 7, 22, 23, 36 to 39 it is a pointer.
union TAux {
    uint64_t word;
    int32_t len;
    uint32_t ulen;
    void* p;
};

// The value cell. Packed: tag at 0, value at 1, aux at 9, own at 17. The
// multi-byte fields are unaligned: read and write them by value and never
// bind a reference or pointer of their own type to them (std::min,
// std::optional's constructor and test macros take references).
struct TObject {
    uint8_t tag = VT_NIL;
    TValue value{};
    TAux aux{};
    uint8_t own = OWN_OWNED;

    // Frees an owned text or binary block without touching any counter: for
    // cells that live outside a state (stack cells, the shared nil cell).
    ~TObject();
};

#pragma pack(pop)

static_assert(sizeof(TValue) == 8 && sizeof(TAux) == 8);
static_assert(sizeof(TObject) == 18, "TObject is a packed 18-byte record");
static_assert(offsetof(TObject, tag) == 0);
static_assert(offsetof(TObject, value) == 1);
static_assert(offsetof(TObject, aux) == 9);
static_assert(offsetof(TObject, own) == 17);

// Host callback of a state: int64 (state, code, p, q).
using VRQ_StateCallback = int64_t (*)(VRQ_State* L, int code, void* p, void* q);

// Codes the runtime passes to the host callback.
enum VRQ_CallbackCode : int {
    VRQ_CB_FIND_ANY = 12,        // p: object name; returns the host's native object or 0
    VRQ_CB_CODEPAGE = 13,        // returns the code page of the state's text, -1 for defaults
    VRQ_CB_ERROR = 25,           // p: error text
    VRQ_CB_RELEASE = 26,         // p: host object, one use released
    VRQ_CB_ADDREF = 27,          // p: host object, one use added
    VRQ_CB_MEM_ALLOWANCE = 28,   // returns the byte allowance of the state, 0 = no limit
    VRQ_CB_MEM_REFUSED = 29,     // p: the refused byte count
    VRQ_CB_USER_ID = 35,         // returns the state's originating user id
    VRQ_CB_WEAK_TARGET = 49,     // p: releaser record of a function cell
    VRQ_CB_FREE_EXPRESSION2 = -2,  // p: expression object of tag 13
    VRQ_CB_FREE_EXPRESSION = -3,   // p: expression object of tag 12
};

// The language state. Field order is an interface for hosts that fill it.
struct VRQ_State {
    Hash* tables;              // the state's tables, newest first
    uint32_t strSize;          // buckets of the interned-string table (power of two)
    uint32_t strUsed;          // number of interned strings
    TLstr** strBuckets;        // bucket array
    pthread_mutex_t* mutex;    // null for a private state
    pthread_rwlock_t* rwlock;  // null for a private state
    int64_t memBytes;          // bytes of value memory accounted to the state
    void* reserved1[3];
    void* host;                // host context; null in the runtime's own states
    void* reserved2;
    VRQ_StateCallback callback;
    void* reserved3[6];
};

static_assert(offsetof(VRQ_State, tables) == 0);
static_assert(offsetof(VRQ_State, strSize) == 8);
static_assert(offsetof(VRQ_State, strUsed) == 12);
static_assert(offsetof(VRQ_State, strBuckets) == 16);
static_assert(offsetof(VRQ_State, mutex) == 24);
static_assert(offsetof(VRQ_State, rwlock) == 32);
static_assert(offsetof(VRQ_State, memBytes) == 40);
static_assert(offsetof(VRQ_State, reserved1) == 48);
static_assert(offsetof(VRQ_State, host) == 72);
static_assert(offsetof(VRQ_State, reserved2) == 80);
static_assert(offsetof(VRQ_State, callback) == 88);
static_assert(offsetof(VRQ_State, reserved3) == 96);
static_assert(sizeof(VRQ_State) == 144);

// Releaser record of a host function cell (tags 7, 23) and reference record
// (tags 22, 39): a use count, then the operation that releases the record.
struct TReleaser {
    int64_t uses;
    void (*release)(VRQ_State* L, TReleaser* rec);
};

// Integer exceptions of the runtime, thrown as plain int.
inline constexpr int VRQ_EXC_ALLOC = 1;               // allocation failed
inline constexpr int VRQ_EXC_LANGUAGE = 5;            // language error without a host callback
inline constexpr int VRQ_EXC_STREAM_TOO_LARGE = 100;  // stream writer: value too large
inline constexpr int VRQ_EXC_DEFERRED_VALUE = 101;    // stream writer: deferred value not computable
inline constexpr int VRQ_EXC_DUPLICATE_KEY = 102;     // stream reader: duplicate key
inline constexpr int VRQ_EXC_BUFFER = 255;            // buffer cannot grow, stream file operation failed
inline constexpr int VRQ_EXC_MALFORMED_STREAM = 256;  // stream bounds check failed

// Adds delta (negative to lower) to the state's value-memory counter. States
// shared between threads count atomically.
inline void vrqMemAdjust(VRQ_State* L, int64_t delta) {
    if (!L) return;
    if (L->mutex)
        std::atomic_ref<int64_t>(L->memBytes).fetch_add(delta, std::memory_order_relaxed);
    else
        L->memBytes += delta;
}

// Reads the state's value-memory counter.
inline int64_t vrqMemBytes(VRQ_State* L) {
    if (!L) return 0;
    if (L->mutex) return std::atomic_ref<int64_t>(L->memBytes).load(std::memory_order_relaxed);
    return L->memBytes;
}

// The shared nil cell: what lookups return for a missing key. Never written.
extern TObject vrqO_nilobject;
#endif  // __cplusplus
VRQ_EXTERN_C_BEGIN

VRQ_API TObject* VRQ_GetGlobalNilObj(void);
VRQ_API TObject* get_vrqO_nilobj(void);

// Sets up a zero-filled state: 64 string buckets, no locks. Returns 0.
VRQ_API int VRQ_SInit(VRQ_State* L);
// Frees the bucket array and the locks. Strings and tables must be gone
// (VRQ_GCCollect) before.
VRQ_API void VRQ_SFreeAll(VRQ_State* L);
// Gives the state a read-write lock and a mutex, once.
VRQ_API void VRQ_SetLockForL(VRQ_State* L);

// Reports a language error: through the host callback (code 25), whose result
// is returned; without a callback prints "error: <text>" to stderr and throws
// VRQ_EXC_LANGUAGE.
VRQ_API int64_t vrqp_error(VRQ_State* L, const char* text);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// Lock modes of TGuardForL.
enum LGuardState { lgsRead = 0, lgsWrite = 1, lgsMutex = 2 };

// Holds a shared state's read lock, write lock or mutex for a scope. Does
// nothing for a state without a read-write lock. A failed lock call throws
// std::system_error.
class TGuardForL {
public:
    TGuardForL(VRQ_State* L, LGuardState mode);
    ~TGuardForL();
    TGuardForL(const TGuardForL&) = delete;
    TGuardForL& operator=(const TGuardForL&) = delete;

private:
    VRQ_State* L_;
    LGuardState mode_;
    bool held_ = false;
};

// Reading a cell as a C++ value: empty unless the cell is of the right kind.
// As<int>: number tags (int32, double, int64). As<std::string>: the bytes of a
// string, interned string, binary or UTF-16 string (its raw units).
template <class T>
std::optional<T> As(const TObject* cell);
template <>
std::optional<int> As<int>(const TObject* cell);
template <>
std::optional<std::string> As<std::string>(const TObject* cell);
#endif  // __cplusplus

// ---- Value lifecycle: creation, release, copy and equality ----------------

VRQ_EXTERN_C_BEGIN

struct TMatrix;
VRQ_C_STRUCT(TMatrix)

// One heap cell (VRQ_Malloc), nil and owning; null when out of memory.
VRQ_API TObject* VRQ_NewObject(void);
// n contiguous nil, owning heap cells in one block; null for 0 or when out of
// memory.
VRQ_API TObject* VRQ_NewObjects(size_t n);

// Releases an owning cell's content by its tag; the cell becomes nil. With
// keep the cell is about to be discarded and keeps its other bytes; else it is
// a clean owning nil.
VRQ_API void VRQ_FreeObjectContentEx(VRQ_State* L, TObject* cell, bool keep);
VRQ_API void VRQ_FreeObjectContent(VRQ_State* L, TObject* cell);
// Releases the content of a heap cell and frees the cell; null is ignored.
VRQ_API void VRQ_FreeObj(VRQ_State* L, TObject* cell);
// The content of n cells; VRQ_FreeObjs also frees the array.
VRQ_API void VRQ_FreeObjectsContent(VRQ_State* L, TObject* cells, size_t n);
VRQ_API void VRQ_FreeObjs(VRQ_State* L, TObject* cells, size_t n);
// Heap cells built outside any state: owned text and binary blocks are freed,
// nothing else is released and no counter changes; then the array (or cell)
// is freed. Null is ignored.
VRQ_API void VRQ_FreeObjects(TObject* cells, size_t n);
VRQ_API void VRQ_FreeObject(TObject* cell);
// Frees a binary cell's block (counted length + 1); leaves it null, length 0.
VRQ_API void VRQ_FreeBinary(VRQ_State* L, TObject* cell);
// Drops one holder of a table; the last one frees it with its values.
VRQ_API void VRQ_GCFreeTable(VRQ_State* L, Hash* t);
// Does nothing.
VRQ_API void VRQ_GCCheck(VRQ_State* L);

// Copies src (content of state srcL) into dst in state L, releasing dst first.
// Not deep: the content moves to dst and src only borrows it. Kinds that
// cannot leave their state are reported ("Cross duplicate type:%d can not
// support") and leave dst nil.
VRQ_API void VRQ_DupObjectEx(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep);
VRQ_API void VRQ_DupObject(VRQ_State* L, TObject* dst, const TObject* src, bool deep);
// Deep-copies every entry of src into dst: string keys in insertion order,
// then integer keys in slot order. The source state is src's owner.
VRQ_API void VRQ_DupHashEx(VRQ_State* L, VRQ_State* srcL, Hash* dst, const Hash* src);
VRQ_API void VRQ_DupHash(VRQ_State* L, Hash* dst, const Hash* src);
// Deep-copies a matrix record into an empty one (the source state is the
// matrix's owner). Without room for the cells dst keeps 0 rows and columns.
VRQ_API void VRQ_DupMatrixEx(VRQ_State* L, VRQ_State* srcL, TMatrix* dst, const TMatrix* src);
VRQ_API void VRQ_DupMatrix(VRQ_State* L, TMatrix* dst, const TMatrix* src);
// Makes dst a new matrix shaped as src (a matrix, or a global-cache reference
// to one) with only its column names copied. False when src is no matrix or
// the new one cannot be made.
VRQ_API bool DupMatrixStruct(VRQ_State* L, TObject* dst, const TObject* src);

// Copies that share a deep source when they safely can: a root typed array
// of L, or a table copied within its own state, is shared by reference.
// check 1 or 2 deep-copies a table instead when dst lies inside it (directly,
// or anywhere in its tree), so no table becomes its own member.
VRQ_API void VRQ_DupObjectHashRefExCheck(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep,
                                         int check);
VRQ_API void VRQ_DupObjectHashRefEx(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep);
VRQ_API void VRQ_DupObjectHashRef(VRQ_State* L, TObject* dst, const TObject* src, bool deep);
VRQ_API void VRQ_DupObjectHashRefEx2(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep);
VRQ_API void VRQ_DupObjectHashRef2(VRQ_State* L, TObject* dst, const TObject* src, bool deep);
VRQ_API void VRQ_DupObjectHashRefEx3(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep);
VRQ_API void VRQ_DupObjectHashRef3(VRQ_State* L, TObject* dst, const TObject* src, bool deep);

// Whether p lies inside the table a cell holds: in its node array, or with
// deep anywhere in its tree (VRQ_IsChildHash). False for other cells.
VRQ_API bool VRQ_IsChild(const TObject* cell, const void* p, bool deep);
// Whether p lies inside the table's nodes or inside any table, graph or
// matrix reachable from its values. False for a table without keys.
VRQ_API bool VRQ_IsChildHash(const Hash* t, const void* p);
// Whether p lies inside the matrix's cells or inside anything reachable from
// its data rows (the name row is not searched).
VRQ_API bool VRQ_IsChildMatrix(const TMatrix* m, const void* p);

// Equality of two cells by tag: numbers and texts by value, containers and
// objects by identity, tags without content of their own by all their bytes.
VRQ_API bool vrqO_equalObj(const TObject* a, const TObject* b);
// The cell a reference stands for: the cached cell of a global-cache
// reference (tag 26), the referenced cell of tags 22 and 39, else the cell.
VRQ_API TObject* VRQ_GetObjectRef(TObject* cell);

// A GB18030 two-byte character, or the start of a four-byte one.
VRQ_API bool VRQ_IsGB18030Char(uint8_t b1, uint8_t b2);
// VRQ_IsGB18030Char of the text's first two bytes; false for an empty text.
VRQ_API bool VRQ_IsGB18030(const char* text);

VRQ_EXTERN_C_END
