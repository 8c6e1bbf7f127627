/* A C host that knows the module only by the documented C prototypes of the
 * value model, the value stream, the message codecs and the ciphers: it
 * includes none of the project's headers, declares each function itself as
 * a host would, finds it by name and calls it. It checks that lengths are
 * taken as the signed 32-bit numbers the host passes (a negative one is
 * refused, never read as a huge one) and that 32-bit out-parameters receive
 * exactly 4 bytes (a guard word behind each stays untouched).
 *
 * Usage: test_c_host_core_prototypes <libpython> <module> */
#include <dlfcn.h>
#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <uchar.h>
#include <unistd.h>

#include "tests/module/c_host_harness.h"

/* ---- The host's view of the runtime's types ---------------------------------- */

typedef struct VRQ_State VRQ_State;
/* Declared without bodies, so the host can hold and pass pointers to these types but cannot look
   inside them. The two it does reach into go through stand-alone layouts: the state through
   HostState and a value through Cell, with obj making the cast. */
typedef struct TObject TObject;
typedef struct Hash Hash;
typedef struct TStream TStream;
typedef struct TAbsStream TAbsStream;
/* Has no known size here, so it cannot be a local variable: the tests get one from
   VRQ_NewStreamInfo and give it back with VRQ_Free. */
typedef struct VRQ_StreamInfo VRQ_StreamInfo;
/* The meaning of p and q depends on code; for CODE_ERROR, host_callback reads p as the message
   text. */
typedef int64_t (*StateCallback)(VRQ_State* L, int code, void* p, void* q);
typedef void (*FreeFn)(void* block, int ignored);

/* The language state, laid out as hosts fill it: VRQ_SInit sets up the
 * runtime's fields, the host sets the callback. */
typedef struct {
    /* Order and width of the fields are the contract, since the runtime works on the same bytes
       through VRQ_State. With 8-byte pointers memBytes falls at offset 40, callback at 88, and the
       whole struct takes 144 bytes. Moving or resizing one field shifts those behind it. */
    void* tables;
    uint32_t strSize;
    uint32_t strUsed;
    void* strBuckets;
    void* mutex;
    void* rwlock;
    /* Read before and after each refused setter; a difference means that the refusal left
       something counted. */
    int64_t memBytes;
    void* reserved1[3];
    void* host;
    void* reserved2;
    StateCallback callback;
    void* reserved3[6];
} HostState;

/* The two callback codes that host_callback tells apart. */
enum { CODE_ERROR = 25, CODE_CODE_PAGE = 13 };

/* ---- The prototypes, as a host declares them ------------------------------------ */

#define FUNCTIONS(X)                                                                                       \
    /* state and cells */                                                                                  \
    X(int, VRQ_SInit, (VRQ_State * L))                                                                     \
    X(VRQ_State*, VRQ_GetGlobalL, (void))                                                                  \
    X(void, VRQ_GCCollect, (VRQ_State * L, int flag))                                                      \
    X(void, VRQ_SFreeAll, (VRQ_State * L))                                                                 \
    X(void, VRQ_FreeObjectContent, (VRQ_State * L, TObject * cell))                                        \
    X(void, VRQ_Free, (void* p))                                                                           \
    X(void, VRQ_SetInt, (VRQ_State * L, TObject * cell, int v))                                            \
    X(bool, VRQ_AsIntCheck, (const TObject* cell, int* out))                                               \
    /* setters and copies with a length */                                                                 \
    X(int, VRQ_SetStringEx, (VRQ_State * L, TObject * cell, const char* s, int n))                         \
    X(int, VRQ_SetStringEx2, (VRQ_State * L, TObject * cell, char* s, int n, int mode))                    \
    X(int, VRQ_SetWStringEx, (VRQ_State * L, TObject * cell, const char16_t* s, int n))                    \
    X(int, VRQ_SetWStringEx2, (VRQ_State * L, TObject * cell, char16_t* s, int n, int mode))               \
    X(int, VRQ_SetConstStringEx, (VRQ_State * L, TObject * cell, const char* s, int n))                    \
    X(int, VRQ_SetConstWStringEx, (VRQ_State * L, TObject * cell, const char16_t* s, int n))               \
    X(int, VRQ_SetBin, (VRQ_State * L, TObject * cell, const void* p, int n))                              \
    X(int, VRQ_SetBin2, (VRQ_State * L, TObject * cell, void* p, int n, int mode))                         \
    X(int, VRQ_GetBin, (VRQ_State * L, TObject * cell, void** p, uint32_t* n, bool borrow))                \
    X(int, VRQ_SetStringIndexEx, (VRQ_State * L, TObject * cell, const char* s, int n))                    \
    X(char*, VRQ_DupStringEx, (const char* s, int n))                                                      \
    X(char16_t*, VRQ_DupWStringEx, (const char16_t* s, int n))                                             \
    X(const char*, VRQ_strstrex, (const char* hay, int hayLen, const char* needle, int needleLen))         \
    X(const char*, VRQ_strchex, (const char* s, int len, int ch))                                          \
    X(const char16_t*, VRQ_wstrstrex,                                                                      \
      (const char16_t* hay, int hayLen, const char16_t* needle, int needleLen))                           \
    X(const char16_t*, VRQ_wstrchex, (const char16_t* s, int len, int ch))                                 \
    /* tables, graphs and matrices */                                                                      \
    X(void, VRQ_ForceTable, (VRQ_State * L, TObject * cell, uint32_t slotHint))                            \
    X(Hash*, VRQ_GetHash, (const TObject* cell))                                                           \
    X(TObject*, VRQ_HashSetItemInt, (VRQ_State * L, TObject * cell, int key))                              \
    X(TObject*, VRQ_HashSetItemSZString, (VRQ_State * L, TObject * cell, const char* key))                 \
    X(int, VRQ_HashGetItemSize, (VRQ_State * L, TObject * cell, uint32_t * intKeys, uint32_t * strKeys))   \
    X(int, VRQ_HashGetItemMaxSize, (VRQ_State * L, TObject * cell, uint32_t * intKeys, uint32_t * strKeys)) \
    X(int, VRQ_HashGetSubItems,                                                                            \
      (VRQ_State * L, TObject * cell, int* ints, const char** strs, uint32_t* strLens, uint32_t* intCount, \
       uint32_t* strCount))                                                                                \
    X(int, VRQ_HashGetSubItems64,                                                                          \
      (VRQ_State * L, TObject * cell, int64_t * ints, const char** strs, uint32_t* strLens,               \
       uint32_t* intCount, uint32_t* strCount))                                                            \
    X(uint32_t, VRQ_HashGetBounds, (Hash * t, int32_t * min, int32_t * max))                               \
    X(void, VRQ_EncodeGraph,                                                                               \
      (VRQ_State * L, TObject * cell, uint32_t style, const char* name, Hash* data, Hash* prop))           \
    X(int, VRQ_GetGraph, (const TObject* cell, Hash** data, Hash** prop, char** name, uint32_t* style))    \
    X(int, VRQ_CreateMatrix, (VRQ_State * L, TObject * cell, int32_t cols, int32_t rows, Hash* names))     \
    X(uint32_t, VRQ_Matrix_GetSize, (VRQ_State * L, const TObject* cell, uint32_t* cols, TObject** cells)) \
    /* value stream, zlib, escapes */                                                                      \
    X(TStream*, VRQ_ObjToStrm, (VRQ_State * L, TObject * value, int packed, int precision))                \
    X(void, VRQ_StrmInfo, (TStream * handle, VRQ_StreamInfo * out))                                        \
    X(VRQ_StreamInfo*, VRQ_NewStreamInfo, (void))                                                          \
    X(void*, VRQ_GetStreamInfo, (VRQ_StreamInfo * r, uint32_t * len))                                      \
    X(void, VRQ_DelStrm, (TStream * handle))                                                               \
    X(int, VRQ_MemToObj, (VRQ_State * L, TObject * out, const void* buf, int len))                         \
    X(bool, VRQ_zlibd, (const void* src, int32_t len, void** out, uint32_t* outLen, int32_t initial))      \
    X(char*, VRQ_EncodeESCEx, (const char* text, int length))                                              \
    X(char*, VRQ_DecodeESCEx, (const char* text, unsigned* length))                                        \
    /* files and streams */                                                                                \
    X(int, VRQ_FileRead, (int fd, void* buffer, int32_t count))                                            \
    X(int, VRQ_FileWrite, (int fd, const void* buffer, int32_t count))                                     \
    X(TAbsStream*, VRQ_StreamMemCreate, (VRQ_State * L))                                                   \
    X(int, VRQ_StreamWrite, (TAbsStream * s, const void* buf, int n))                                      \
    X(int, VRQ_StreamRead, (TAbsStream * s, void* buf, int n))                                             \
    X(int64_t, VRQ_StreamSeek, (TAbsStream * s, int64_t offset, int origin))                               \
    X(void, VRQ_StreamFree, (TAbsStream * s))                                                              \
    /* message codecs and list objects */                                                                  \
    X(TStream*, c_vrqEncodeProtocolReturnError, (int errorno, const char* errormsg))                       \
    X(int, c_vrqDecodeProtocolReturnError, (const void* body, int length, int* errorno, char** errormsg))   \
    X(TStream*, c_vrqEncodeProtocolUploadKeyEx,                                                            \
      (int type, const char* keyname, const char* data, int datalen, int autosave, double datetime))      \
    X(TStream*, c_vrqEncodeProtocolListReturnEx,                                                           \
      (int type, int count, int* lastmodified, char** keys, double* datetimes))                           \
    X(TObject*, ReportIDsObjCreate, (void))                                                                \
    X(int, ReportIDsObjAdd, (TObject * obj, int i, char* id, char* name))                                  \
    X(int, ReportIDsObjCount, (TObject * obj, int* count))                                                 \
    X(void, VRQ_FreeObj, (VRQ_State * L, TObject * cell))                                                  \
    X(int, GetSizeOfIntTable, (Hash * t, int* min, int* max, int type))                                    \
    /* body encodings and ciphers */                                                                       \
    X(void*, ConvertDataEx, (int mode, void* key, int encode, void** data, int* length, FreeFn* free_fn))  \
    X(void*, unzip_data, (int mode, void** data, int* length, void** free_fn))                             \
    X(void*, zip_data, (int mode, void* data, void** out, int* length, void** free_fn))                    \
    X(int, vr_Encrypt, (const unsigned char* key, int keyLen, const unsigned char* in, int inLen,         \
                        unsigned char* out))                                                               \
    X(int, vr_Encrypt_Rsa_OutBufLen, (const unsigned char* key, int inLen))                                \
    X(int, OpenSSL_Encrypt_Aes, (const unsigned char* key, int keyLen, const unsigned char* in, int inLen, \
                                 unsigned char* out))                                                      \
    X(int, OpenSSL_AES_len, (int len))                                                                     \
    X(int, OpenSSL_Rsa_len, (int inLen, int bits))

/* Turns each entry into a static function pointer with the function's own name, so the tests call
   it like a normal function. X(void, VRQ_Free, (void* p)) becomes static void (*VRQ_Free)(void*
   p). */
#define DECLARE(ret, name, args) static ret(*name) args;
/* The pointers start out null, so resolve must have succeeded before a test calls through one of
   them. */
FUNCTIONS(DECLARE)


static bool resolve(void* module) {
    /* A missing symbol clears ok but does not end the function, so one run looks up the whole list
       and the caller still gets false. */
    bool ok = true;
#define RESOLVE(ret, name, args)                      \
    {                                                 \
        void* sym = find_symbol(module, #name);       \
        ok = ok && sym;                               \
        memcpy(&name, &sym, sizeof name);             \
    }
    /* Each address is copied into its pointer bytewise, because ISO C defines no conversion from
       an object pointer to a function pointer. This relies on both kinds having the same size, as
       they do on platforms with dlsym. */
    FUNCTIONS(RESOLVE)
#undef RESOLVE
    return ok;
}

/* ---- The host's state and cells ------------------------------------------------------ */

static HostState state;
/* The same storage as state, under the opaque type the prototypes want. It is null until main sets
   it, and the tests read state.memBytes directly while the module works through L. */
static VRQ_State* L;
/* Compared around each refused setter and expected to be 0 at the end of main, so an error
   reported in any test fails the run. */
static int error_reports = 0;

/* Counts the language errors the runtime reports (a length over a
 * setter's limit, for one). */
static int64_t host_callback(VRQ_State* l, int code, void* p, void* q) {
    (void)l;
    (void)q;
    /* The message may be null, and passing null to %s is undefined, hence the substitute text. */
    if (code == CODE_ERROR) {
        ++error_reports;
        fprintf(stderr, "  runtime reported: %s\n", p ? (const char*)p : "(null)");
    }
    /* Only CODE_CODE_PAGE is answered with -1; every other code, errors included, gets 0. */
    return code == CODE_CODE_PAGE ? -1 : 0;
}

/* Builds a nil cell with own set to 1. The memset comes first so that the fields not named here
   are zero instead of holding stack leftovers. The cell is returned by value, so the caller has
   its own copy to pass to the module. */
static Cell fresh_cell(void) {
    Cell c;
    memset(&c, 0, sizeof c);
    c.tag = TAG_NIL;
    c.own = 1;
    return c;
}

/* Valid only while Cell has the layout of the runtime's own value type. Keeping the cast in one
   place leaves the call sites free of it. */
static TObject* obj(Cell* c) { return (TObject*)c; }

/* A cell holding the table {1: 10, 2: 20, "k": 30}. */
static Cell table_cell(void) {
    /* The two integer keys and one string key are what the expected numbers in out_cases rest on:
       counts of 2 and 1, bounds of 1 and 2. Changing the entries means changing those rows and the
       arrays in the two sub-item tests. The caller releases the table with VRQ_FreeObjectContent. */
    Cell c = fresh_cell();
    VRQ_ForceTable(L, obj(&c), 4);
    /* The set-item call returns the value cell for the key, which is filled at once; the pointer
       is not kept across the next insertion. */
    VRQ_SetInt(L, VRQ_HashSetItemInt(L, obj(&c), 1), 10);
    VRQ_SetInt(L, VRQ_HashSetItemInt(L, obj(&c), 2), 20);
    VRQ_SetInt(L, VRQ_HashSetItemSZString(L, obj(&c), "k"), 30);
    return c;
}

/* ---- Setters with a length -------------------------------------------------------------- */

typedef enum {
    /* One enumerator for each call form under test, so the same function appears several times
       when its mode changes who supplies or owns the bytes. A new form needs an enumerator, a row
       in setters and a case in call_setter. */
    STRING_EX,
    STRING_EX2_COPY,
    STRING_EX2_ADOPT,
    STRING_EX2_FILL,
    WSTRING_EX,
    WSTRING_EX2_FILL,
    CONST_STRING_EX,
    CONST_WSTRING_EX,
    BIN,
    BIN2_FILL,
    STRING_INDEX_EX,
} Setter;

static const struct {
    /* Each row names its own enumerator, so the order of the rows need not follow the enum. */
    Setter setter;
    const char* name;
    uint8_t tag; /* of the cell when the setter succeeds */
} setters[] = {
    {STRING_EX, "VRQ_SetStringEx", TAG_STRING},
    {STRING_EX2_COPY, "VRQ_SetStringEx2 mode 0", TAG_STRING},
    {STRING_EX2_ADOPT, "VRQ_SetStringEx2 mode 1", TAG_STRING},
    {STRING_EX2_FILL, "VRQ_SetStringEx2 mode 2", TAG_STRING},
    {WSTRING_EX, "VRQ_SetWStringEx", TAG_WSTRING},
    {WSTRING_EX2_FILL, "VRQ_SetWStringEx2 mode 2", TAG_WSTRING},
    {CONST_STRING_EX, "VRQ_SetConstStringEx", TAG_STRING},
    {CONST_WSTRING_EX, "VRQ_SetConstWStringEx", TAG_WSTRING},
    {BIN, "VRQ_SetBin", TAG_BINARY},
    {BIN2_FILL, "VRQ_SetBin2 mode 2", TAG_BINARY},
    {STRING_INDEX_EX, "VRQ_SetStringIndexEx", TAG_LSTR},
};

/* 3 is the full length of the sample text and 0 the smallest accepted length. Read as unsigned, -1
   would be 4294967295 and INT_MIN 2147483648. INT_MIN is also the one value whose negation does
   not fit in an int. */
static const int setter_lengths[] = {3, 0, -1, -2, INT_MIN};

/* Gives the differently shaped setters one signature, so that the test can run each of them over
   the same lengths. The result is the setter's own, 1 for success and 0 for refusal. */
static int call_setter(Setter setter, Cell* cell, int n) {
    /* Static storage keeps both texts valid for longer than any cell that might hold on to them. */
    static const char text[] = "abc";
    static const char16_t wide[] = u"abc";
    switch (setter) {
    case STRING_EX: return VRQ_SetStringEx(L, obj(cell), text, n);
    case STRING_EX2_COPY: return VRQ_SetStringEx2(L, obj(cell), (char*)text, n, 0);
    case STRING_EX2_ADOPT: {
        /* Adoption hands over a block, so it has to come from the runtime's own allocator and not
           be the static text. It is made with the fixed length 3, not n, so a valid block exists
           even when n is negative and the length is the only thing to refuse. */
        char* block = VRQ_DupStringEx(text, 3);
        const int r = VRQ_SetStringEx2(L, obj(cell), block, n, 1);
        if (!r) VRQ_Free(block); /* a refused block stays the caller's */
        return r;
    }
    /* Mode 2 is called without a source, so the length is the only input. The test therefore
       judges result and tag and does not look at the bytes. */
    case STRING_EX2_FILL: return VRQ_SetStringEx2(L, obj(cell), NULL, n, 2);
    case WSTRING_EX: return VRQ_SetWStringEx(L, obj(cell), wide, n);
    case WSTRING_EX2_FILL: return VRQ_SetWStringEx2(L, obj(cell), NULL, n, 2);
    case CONST_STRING_EX: return VRQ_SetConstStringEx(L, obj(cell), text, n);
    case CONST_WSTRING_EX: return VRQ_SetConstWStringEx(L, obj(cell), wide, n);
    case BIN: return VRQ_SetBin(L, obj(cell), text, n);
    case BIN2_FILL: return VRQ_SetBin2(L, obj(cell), NULL, n, 2);
    case STRING_INDEX_EX: return VRQ_SetStringIndexEx(L, obj(cell), text, n);
    }
    /* Reached only for a value outside the enum. Since -1 is neither 1 nor 0, the caller counts it
       as a failure for negative and non-negative lengths alike. */
    return -1;
}

/* Every setter takes 0 and 3; a negative length is refused as a failure:
 * the cell is left nil, nothing is allocated or counted, and nothing is
 * reported as too long (which is what a negative length read as a huge
 * one would give). */
static void test_setters_refuse_negative_lengths(void) {
    for (size_t i = 0; i < sizeof setters / sizeof setters[0]; ++i) {
        for (size_t k = 0; k < sizeof setter_lengths / sizeof setter_lengths[0]; ++k) {
            const int n = setter_lengths[k];
            Cell cell = fresh_cell();
            /* Starts the cell as an integer, so that a nil tag after a refusal shows the setter
               reset it. A cell that was nil from the start would pass even if it had been left
               alone. */
            VRQ_SetInt(L, obj(&cell), 1);
            /* Both snapshots are taken after the cell is prepared and right before the call, so
               the differences belong to this setter alone. For the adopt form they also span the
               copying and freeing of the block. */
            const int64_t before = state.memBytes;
            const int reports = error_reports;
            const int r = call_setter(setters[i].setter, &cell, n);
            /* A length of 0 has to succeed with the same tag as 3, so an empty value is still a
               string or binary and not nil. */
            if (n >= 0) {
                if (r != 1 || cell.tag != setters[i].tag) {
                    fprintf(stderr, "%s with n = %d: result %d, tag %d\n", setters[i].name, n, r, cell.tag);
                    ++failures;
                }
            } else if (r != 0 || cell.tag != TAG_NIL || state.memBytes != before || error_reports != reports) {
                fprintf(stderr, "%s with n = %d: result %d, tag %d, %lld bytes counted, %d reports\n",
                        setters[i].name, n, r, cell.tag, (long long)(state.memBytes - before),
                        error_reports - reports);
                ++failures;
            }
            /* Runs after accepted and refused lengths alike, because the cell goes out of scope
               with each pass and an accepted setter may have left a block in it. */
            VRQ_FreeObjectContent(L, obj(&cell));
        }
    }
}

/* A shorter wide text ends the loop at its own terminator, so nothing behind it is read: for "ab"
   against "abc" the third unit is 0, which differs from 'c'. */
static bool wide_equals(const char16_t* wide, const char* ascii) {
    for (; *ascii; ++wide, ++ascii)
        if (*wide != (char16_t)*ascii) return false;
    /* Refuses a wide text that goes on after the ASCII one has ended, such as "abcd" against
       "abc". */
    return *wide == 0;
}

/* Copies: a negative length gives null, 0 the whole text, n that many
 * units. */
static void test_copies(void) {
    static const struct {
        int n;
        const char* want; /* null: refused */
    } cases[] = {{3, "abc"}, {0, "abcdef"}, {-1, NULL}, {INT_MIN, NULL}};
    /* Each row runs through the narrow and the wide copy, which have to agree. The source has six
       units, so a length of 3 really cuts it, and 0 must bring back all six. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char* narrow = VRQ_DupStringEx("abcdef", cases[i].n);
        char16_t* wide = VRQ_DupWStringEx(u"abcdef", cases[i].n);
        if (!cases[i].want) {
            CHECK(narrow == NULL && wide == NULL);
        } else {
            CHECK(narrow && strcmp(narrow, cases[i].want) == 0);
            CHECK(wide && wide_equals(wide, cases[i].want));
        }
        /* Also runs for the refused rows, where both pointers are expected to be null. */
        VRQ_Free(narrow);
        VRQ_Free(wide);
    }
}

/* ---- Searches over explicit lengths ------------------------------------------------------ */

static void test_searches(void) {
    static const char hay[] = "abcabc";
    static const char16_t whay[] = u"abcabc";
    /* The empty needle is found at 0 in six units but not in a haystack of INT_MIN, so a negative
       haystack length has to win over the empty-needle rule. The rows with "a" and a negative
       needle length would match at 0 if that length were ignored. "abcabcx" is one longer than the
       haystack and must give null. */
    static const struct {
        int hayLen;
        const char* needle;
        int needleLen;
        int want; /* offset of the match, -1 for null */
    } finds[] = {
        {6, "ca", 2, 2},  {6, "", 0, 0},       {6, "cab", 3, 2},   {6, "abcabcx", 7, -1},
        {-1, "a", 1, -1}, {INT_MIN, "", 0, -1}, {6, "a", -1, -1}, {6, "a", INT_MIN, -1},
    };
    for (size_t i = 0; i < sizeof finds / sizeof finds[0]; ++i) {
        /* Eight units hold the longest needle, "abcabcx", and its terminator; a longer needle in
           the table needs a larger array. Widening by a cast is enough because the needles are
           ASCII. */
        char16_t wneedle[8] = {0};
        for (size_t j = 0; finds[i].needle[j]; ++j) wneedle[j] = (char16_t)finds[i].needle[j];
        const char* got = VRQ_strstrex(hay, finds[i].hayLen, finds[i].needle, finds[i].needleLen);
        const char16_t* wgot = VRQ_wstrstrex(whay, finds[i].hayLen, wneedle, finds[i].needleLen);
        /* Pointer differences count units, not bytes, so one expected offset serves both the
           narrow and the wide search. */
        const int at = got ? (int)(got - hay) : -1;
        const int wat = wgot ? (int)(wgot - whay) : -1;
        if (at != finds[i].want || wat != finds[i].want) {
            fprintf(stderr, "strstrex case %zu: %d and %d, want %d\n", i, at, wat, finds[i].want);
            ++failures;
        }
    }
    /* With length 2 the 'c' at index 2 lies just outside, so the length and not the terminator has
       to end the search. With length 6 the first of the two matches, 2 and not 5, is wanted. Here
       0 means nothing to search, whereas the copies take 0 as the whole text. */
    static const struct {
        int len;
        char ch;
        int want;
    } chars[] = {{6, 'c', 2}, {2, 'c', -1}, {0, 'a', -1}, {-1, 'a', -1}, {INT_MIN, 'a', -1}};
    for (size_t i = 0; i < sizeof chars / sizeof chars[0]; ++i) {
        const char* got = VRQ_strchex(hay, chars[i].len, chars[i].ch);
        const char16_t* wgot = VRQ_wstrchex(whay, chars[i].len, chars[i].ch);
        const int at = got ? (int)(got - hay) : -1;
        const int wat = wgot ? (int)(wgot - whay) : -1;
        if (at != chars[i].want || wat != chars[i].want) {
            fprintf(stderr, "strchex case %zu: %d and %d, want %d\n", i, at, wat, chars[i].want);
            ++failures;
        }
    }
}

/* ---- Other lengths a host passes --------------------------------------------------------- */

/* Bytes that must stay as they are: a call that took a negative length as
 * a huge one would write over them. */
#define UNTOUCHED 0x5A

/* Tells something only if the whole region was filled with UNTOUCHED before the calls under test. */
static bool untouched(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != UNTOUCHED) return false;
    return true;
}

static void negative_mem_to_obj(void) {
    /* A tag byte and then the integer in four bytes, lowest first. The bytes form a valid value,
       so the length is the only reason to refuse them. */
    static const unsigned char int7[] = {TAG_INT, 7, 0, 0, 0};
    Cell cell = fresh_cell();
    /* The earlier value 5 makes the nil tag below proof that a refused read resets its output
       cell. */
    VRQ_SetInt(L, obj(&cell), 5);
    CHECK(VRQ_MemToObj(L, obj(&cell), int7, -1) == 0);
    CHECK(cell.tag == TAG_NIL);
    /* The same bytes with their true length of 5 must be accepted, which shows that the refusal
       above came from the length. */
    CHECK(VRQ_MemToObj(L, obj(&cell), int7, (int)sizeof int7) == 1);
    CHECK(cell.tag == TAG_INT && cell.value.i == 7);
}

/* The packed form of zlib_plain; negative_zlibd and out_zlibd both unpack it and compare the
   result. The two arrays have to be changed together. */
static const unsigned char zlib_stream[] = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0x48, 0x2b, 0xca,
                                            0xcf, 0x55, 0x48, 0x54, 0x70, 0x56, 0xc8, 0xc8, 0x2f, 0x2e, 0x01,
                                            0x00, 0x44, 0x20, 0x06, 0xab};
/* The text has 19 characters and the array 20 bytes, so the expected unpacked length is sizeof
   minus 1: the terminator is not part of the stream. */
static const char zlib_plain[] = "hello from a C host";

static void negative_zlibd(void) {
    /* Both outputs start with values a failure must not leave behind, so the check after the
       refused call shows that they are cleared to null and 0. The address of state is just a handy
       non-null pointer. */
    void* out = (void*)&state;
    uint32_t out_len = 7;
    CHECK(!VRQ_zlibd(zlib_stream, -1, &out, &out_len, 0));
    CHECK(out == NULL && out_len == 0);
    /* A negative first capacity is the default one. */
    CHECK(VRQ_zlibd(zlib_stream, (int32_t)sizeof zlib_stream, &out, &out_len, -1));
    /* The length and the pointer are tested first, so memcmp runs only on a block known to hold
       the expected number of bytes. */
    CHECK(out_len == sizeof zlib_plain - 1 && out && memcmp(out, zlib_plain, out_len) == 0);
    VRQ_Free(out);
}

static void negative_file_counts(void) {
    int fds[2];
    CHECK(pipe(fds) == 0);
    /* Three bytes wait in the pipe before the refused reads, so a read that took -1 as a huge
       count would have data to put into buf instead of blocking. */
    CHECK(write(fds[1], "xyz", 3) == 3);
    unsigned char buf[64];
    memset(buf, UNTOUCHED, sizeof buf);
    CHECK(VRQ_FileRead(fds[0], buf, -1) == -1);
    CHECK(VRQ_FileRead(fds[0], buf, INT_MIN) == -1);
    CHECK(untouched(buf, sizeof buf));
    CHECK(VRQ_FileWrite(fds[1], "abc", -1) == -1);
    /* Finding "xyz" still at the front shows that the refused reads consumed nothing. */
    CHECK(VRQ_FileRead(fds[0], buf, 3) == 3 && memcmp(buf, "xyz", 3) == 0);
    close(fds[0]);
    close(fds[1]);
}

static void negative_stream_counts(void) {
    TAbsStream* s = VRQ_StreamMemCreate(L);
    CHECK(s != NULL);
    CHECK(VRQ_StreamWrite(s, "abcdef", 6) == 6);
    /* Streams answer a negative count with 0, while the file functions above answer with -1. */
    CHECK(VRQ_StreamWrite(s, "abcdef", -1) == 0);
    /* Goes back to the start so that six bytes lie ahead. Without this the zeros from the refused
       reads could simply mean that the stream was at its end. */
    CHECK(VRQ_StreamSeek(s, 0, 0) == 0);
    unsigned char buf[64];
    memset(buf, UNTOUCHED, sizeof buf);
    CHECK(VRQ_StreamRead(s, buf, -1) == 0);
    CHECK(VRQ_StreamRead(s, buf, INT_MIN) == 0);
    CHECK(untouched(buf, sizeof buf));
    /* Asks for 64 and gets 6: the refused write added nothing, and the refused reads did not move
       the position. */
    CHECK(VRQ_StreamRead(s, buf, 64) == 6);
    VRQ_StreamFree(s);
}

static void negative_escape(void) {
    /* A negative length gives an allocated empty string and not null, so the result still has to
       be freed. */
    char* text = VRQ_EncodeESCEx("a\nb", -1);
    CHECK(text && text[0] == '\0');
    VRQ_Free(text);
}

static void negative_codec_lengths(void) {
    static const unsigned char int7[] = {TAG_INT, 7, 0, 0, 0};
    /* Both outputs hold recognisable values, because a refused decode must leave them as they
       were. VRQ_zlibd differs: it clears its outputs on failure. */
    int errorno = 12345;
    char* errormsg = (char*)"untouched";
    CHECK(c_vrqDecodeProtocolReturnError(int7, -1, &errorno, &errormsg) == 0);
    CHECK(errorno == 12345 && strcmp(errormsg, "untouched") == 0);

    int lastmodified[1] = {1};
    char* keys[1] = {(char*)"k"};
    /* The arrays have one entry each, so a count taken as huge would run far past them; the
       encoder has to return null instead. */
    CHECK(c_vrqEncodeProtocolListReturnEx(259, -1, lastmodified, keys, NULL) == NULL);

    /* A negative data length writes an empty binary. */
    TStream* upload = c_vrqEncodeProtocolUploadKeyEx(258, "key", "data", -1, 1, 0.0);
    CHECK(upload != NULL);
    /* A stream's bytes are reached in three steps: create an info block, let VRQ_StrmInfo fill it
       from the stream, then ask VRQ_GetStreamInfo for the pointer and length. Block and stream are
       released separately. */
    VRQ_StreamInfo* info = VRQ_NewStreamInfo();
    uint32_t size = 0;
    VRQ_StrmInfo(upload, info);
    /* The exact size is not the point here. The upper bound of 256 is far above what this short
       message needs and far below a data length of -1 read as unsigned. */
    CHECK(VRQ_GetStreamInfo(info, &size) != NULL && size > 0 && size < 256);
    VRQ_Free(info);
    VRQ_DelStrm(upload);
}

static void negative_body_lengths(void) {
    unsigned char region[16];
    memset(region, UNTOUCHED, sizeof region);
    /* The step of 3 makes this run for modes 5 and 8 and no others, each with encode 0 and 1. */
    for (int mode = 5; mode <= 8; mode += 3) {
        for (int encode = 0; encode <= 1; ++encode) {
            /* Data, length and free_fn are in-out parameters, so they are set afresh on each pass;
               a change made by one call cannot hide in the next. */
            void* data = region;
            int length = -1;
            FreeFn free_fn = NULL;
            CHECK(ConvertDataEx(mode, NULL, encode, &data, &length, &free_fn) == NULL);
            CHECK(data == region && length == -1 && free_fn == NULL);
        }
    }
    void* data = region;
    int length = -1;
    /* An untyped pointer this time, because unzip_data and zip_data declare this slot as void**
       and not as FreeFn*. */
    void* free_fn = NULL;
    CHECK(unzip_data(5, &data, &length, &free_fn) == NULL);
    CHECK(data == region && length == -1 && free_fn == NULL);
    void* out = NULL;
    /* Reuses length and free_fn, which the check before has just found to be -1 and null still. */
    CHECK(zip_data(5, region, &out, &length, &free_fn) == NULL);
    CHECK(out == NULL && length == -1 && free_fn == NULL);
    CHECK(untouched(region, sizeof region));
}

static void negative_cipher_lengths(void) {
    /* The remaining bytes are zero. The cipher calls pass a key length of 16 and so name only the
       first half of the array. */
    static const unsigned char key[32] = {1, 2, 3};
    unsigned char in[16] = {0};
    unsigned char out[64];
    memset(out, UNTOUCHED, sizeof out);
    CHECK(vr_Encrypt(key, 16, in, -1, out) == 0);
    CHECK(vr_Encrypt(key, 16, in, INT_MIN, out) == 0);
    /* The refusal value differs by function: -3 here, 0 from vr_Encrypt. Both must leave the
       output buffer alone. */
    CHECK(OpenSSL_Encrypt_Aes(key, 16, in, -1, out) == -3);
    CHECK(untouched(out, sizeof out));
    CHECK(vr_Encrypt_Rsa_OutBufLen(key, -1) == 0);
    CHECK(OpenSSL_AES_len(-1) == 0);
    CHECK(OpenSSL_AES_len(INT_MIN) == 0);
    CHECK(OpenSSL_Rsa_len(-1, 1024) == 0);
    /* A valid length as a counterpart to the refusals: 17 bytes do not fit in one 16-byte block,
       so two are needed, 32 bytes. */
    CHECK(OpenSSL_AES_len(17) == 32);
}

static const struct {
    /* Printed by main when the failure count has grown during run, to show which group the failed
       checks belong to. */
    const char* name;
    void (*run)(void);
} negative_cases[] = {
    {"VRQ_MemToObj", negative_mem_to_obj},
    {"VRQ_zlibd", negative_zlibd},
    {"VRQ_FileRead, VRQ_FileWrite", negative_file_counts},
    {"VRQ_StreamRead, VRQ_StreamWrite", negative_stream_counts},
    {"VRQ_EncodeESCEx", negative_escape},
    {"message codecs", negative_codec_lengths},
    {"body encodings", negative_body_lengths},
    {"ciphers", negative_cipher_lengths},
};

/* ---- 32-bit out-parameters ------------------------------------------------------------- */

#define GUARD 0xA5A5A5A5u
/* The value each out-parameter has before the call. It matches none of the expected results, so
   finding it afterwards means the call did not write there. */
#define UNSET 0xDDDDDDDDu

/* A 32-bit out-parameter with a guard word right behind it. */
typedef struct {
    /* Two 32-bit fields lie side by side without padding, so a call that stores 8 bytes through
       value also hits guard. Writing 5 as a 64-bit number on a little-endian machine would leave
       value at 5, which looks right, but guard at 0. */
    uint32_t value;
    uint32_t guard;
} Out32;

static void out_get_bin(Out32* a, Out32* b) {
    (void)b;
    Cell cell = fresh_cell();
    CHECK(VRQ_SetBin(L, obj(&cell), "12345", 5) == 1);
    void* p = NULL;
    /* The last argument asks for a borrowed pointer, so p is compared while the cell still holds
       the data and is not freed on its own. */
    CHECK(VRQ_GetBin(L, obj(&cell), &p, &a->value, true) == 1);
    CHECK(p != NULL && memcmp(p, "12345", 5) == 0);
    VRQ_FreeObjectContent(L, obj(&cell));
}

static void out_item_size(Out32* a, Out32* b) {
    Cell t = table_cell();
    /* The count of integer keys goes to a and that of string keys to b, hence 2 and 1 for this
       table. */
    CHECK(VRQ_HashGetItemSize(L, obj(&t), &a->value, &b->value) == 1);
    VRQ_FreeObjectContent(L, obj(&t));
}

static void out_item_max_size(Out32* a, Out32* b) {
    Cell t = table_cell();
    CHECK(VRQ_HashGetItemMaxSize(L, obj(&t), &a->value, &b->value) == 1);
    VRQ_FreeObjectContent(L, obj(&t));
}

static void out_sub_items(Out32* a, Out32* b) {
    Cell t = table_cell();
    /* Two slots for the integer keys 1 and 2 and a third that must keep its pattern, which catches
       a write past the count. The second element of lens does the same for the single string key. */
    int ints[3] = {0, 0, (int)GUARD};
    const char* strs[1] = {NULL};
    uint32_t lens[2] = {UNSET, GUARD};
    CHECK(VRQ_HashGetSubItems(L, obj(&t), ints, strs, lens, &a->value, &b->value) == 1);
    CHECK(ints[0] == 1 && ints[1] == 2 && ints[2] == (int)GUARD);
    CHECK(strs[0] && strcmp(strs[0], "k") == 0 && lens[0] == 1 && lens[1] == GUARD);
    VRQ_FreeObjectContent(L, obj(&t));
}

static void out_sub_items64(Out32* a, Out32* b) {
    Cell t = table_cell();
    /* The 64-bit slots also check the element width: if the call stored 32-bit keys, 1 and 2 would
       both land in the first slot and, on a little-endian machine, make it 0x200000001. */
    int64_t ints[3] = {0, 0, (int64_t)GUARD};
    const char* strs[1] = {NULL};
    uint32_t lens[2] = {UNSET, GUARD};
    CHECK(VRQ_HashGetSubItems64(L, obj(&t), ints, strs, lens, &a->value, &b->value) == 1);
    CHECK(ints[0] == 1 && ints[1] == 2 && ints[2] == (int64_t)GUARD);
    CHECK(strs[0] && strcmp(strs[0], "k") == 0 && lens[0] == 1 && lens[1] == GUARD);
    VRQ_FreeObjectContent(L, obj(&t));
}

static void out_bounds(Out32* a, Out32* b) {
    Cell t = table_cell();
    /* Returns the number of integer keys, 2, and puts the smallest in a and the largest in b; the
       string key "k" has no part in either. The casts change only signedness, which C allows when
       accessing the same object. */
    CHECK(VRQ_HashGetBounds(VRQ_GetHash(obj(&t)), (int32_t*)&a->value, (int32_t*)&b->value) == 2);
    VRQ_FreeObjectContent(L, obj(&t));
}

static void out_int_table(Out32* a, Out32* b) {
    Cell t = table_cell();
    /* Expected to give the same count and bounds for this table as VRQ_HashGetBounds. */
    CHECK(GetSizeOfIntTable(VRQ_GetHash(obj(&t)), (int*)&a->value, (int*)&b->value, -1) == 2);
    VRQ_FreeObjectContent(L, obj(&t));
}

static void out_graph_style(Out32* a, Out32* b) {
    (void)b;
    Cell g = fresh_cell();
    VRQ_EncodeGraph(L, obj(&g), 7, "g", NULL, NULL);
    char* name = NULL;
    /* Null is passed for the data and prop outputs, so only the name and the style come back. The
       name is compared before the cell's content is freed and is not freed separately. */
    CHECK(VRQ_GetGraph(obj(&g), NULL, NULL, &name, &a->value) == 1);
    CHECK(name && strcmp(name, "g") == 0);
    VRQ_FreeObjectContent(L, obj(&g));
}

static void out_matrix_cols(Out32* a, Out32* b) {
    (void)b;
    Cell m = fresh_cell();
    /* Three columns and two rows differ on purpose for the next check: the row count is the return
       value, while the column count goes to a, so a mix-up would show. */
    CHECK(VRQ_CreateMatrix(L, obj(&m), 3, 2, NULL) == 1);
    TObject* cells = NULL;
    CHECK(VRQ_Matrix_GetSize(L, obj(&m), &a->value, &cells) == 2);
    CHECK(cells != NULL);
    VRQ_FreeObjectContent(L, obj(&m));
}

static void out_stream_info(Out32* a, Out32* b) {
    (void)b;
    Cell v = fresh_cell();
    VRQ_SetInt(L, obj(&v), 7);
    TStream* h = VRQ_ObjToStrm(L, obj(&v), 0, -1);
    VRQ_StreamInfo* info = VRQ_NewStreamInfo();
    VRQ_StrmInfo(h, info);
    /* The expected size of 5 is one tag byte plus the four bytes of the integer, the same form
       negative_mem_to_obj reads back. The bytes are looked at before the info block and the stream
       are released. */
    const unsigned char* data = VRQ_GetStreamInfo(info, &a->value);
    CHECK(data && data[0] == TAG_INT && data[1] == 7);
    VRQ_Free(info);
    VRQ_DelStrm(h);
}

static void out_zlibd(Out32* a, Out32* b) {
    (void)b;
    void* out = NULL;
    CHECK(VRQ_zlibd(zlib_stream, (int32_t)sizeof zlib_stream, &out, &a->value, 0));
    CHECK(out && memcmp(out, zlib_plain, sizeof zlib_plain - 1) == 0);
    VRQ_Free(out);
}

static void out_as_int(Out32* a, Out32* b) {
    (void)b;
    Cell v = fresh_cell();
    VRQ_SetInt(L, obj(&v), 42);
    CHECK(VRQ_AsIntCheck(obj(&v), (int*)&a->value));
}

static void out_decode_esc(Out32* a, Out32* b) {
    (void)b;
    /* In memory the input is four characters, a, backslash, n and b. Decoding turns the middle two
       into one newline, so the length is 3, without the terminator. */
    char* text = VRQ_DecodeESCEx("a\\nb", &a->value);
    CHECK(text && strcmp(text, "a\nb") == 0);
    VRQ_Free(text);
}

static void out_errorno(Out32* a, Out32* b) {
    (void)b;
    TStream* h = c_vrqEncodeProtocolReturnError(5, "bad");
    VRQ_StreamInfo* info = VRQ_NewStreamInfo();
    uint32_t size = 0;
    VRQ_StrmInfo(h, info);
    const void* body = VRQ_GetStreamInfo(info, &size);
    char* errormsg = NULL;
    /* The body comes from the encoder above, so this is a full round trip. The stream has to stay
       alive until the decode is done, while errormsg is the caller's and is freed on its own. */
    CHECK(c_vrqDecodeProtocolReturnError(body, (int)size, (int*)&a->value, &errormsg) == 1);
    CHECK(errormsg && strcmp(errormsg, "bad") == 0);
    VRQ_Free(errormsg);
    VRQ_Free(info);
    VRQ_DelStrm(h);
}

/* List objects live on the calling thread's own state. */
static void out_list_count(Out32* a, Out32* b) {
    (void)b;
    TObject* list = ReportIDsObjCreate();
    CHECK(ReportIDsObjAdd(list, 0, (char*)"600000", (char*)"first") == 1);
    CHECK(ReportIDsObjAdd(list, 1, (char*)"600001", (char*)"second") == 1);
    CHECK(ReportIDsObjCount(list, (int*)&a->value) == 1);
    /* Uses the thread's state and not L, since the list was created there. VRQ_FreeObj suits a
       cell that the module itself created; the local cells in the other tests live on the stack
       and have just their content freed. */
    VRQ_FreeObj(VRQ_GetGlobalL(), list);
}

static const struct {
    /* Each row pairs a call with what a and b must hold afterwards. A case that uses one output
       leaves b alone, and its row says UNSET for b. */
    const char* name;
    void (*run)(Out32* a, Out32* b);
    uint32_t want_a, want_b; /* UNSET: the call does not write it */
} out_cases[] = {
    {"VRQ_GetBin", out_get_bin, 5, UNSET},
    {"VRQ_HashGetItemSize", out_item_size, 2, 1},
    {"VRQ_HashGetItemMaxSize", out_item_max_size, 2, 1},
    {"VRQ_HashGetSubItems", out_sub_items, 2, 1},
    {"VRQ_HashGetSubItems64", out_sub_items64, 2, 1},
    {"VRQ_HashGetBounds", out_bounds, 1, 2},
    {"GetSizeOfIntTable", out_int_table, 1, 2},
    {"VRQ_GetGraph", out_graph_style, 7, UNSET},
    {"VRQ_Matrix_GetSize", out_matrix_cols, 3, UNSET},
    {"VRQ_GetStreamInfo", out_stream_info, 5, UNSET},
    {"VRQ_zlibd", out_zlibd, sizeof zlib_plain - 1, UNSET},
    {"VRQ_AsIntCheck", out_as_int, 42, UNSET},
    {"VRQ_DecodeESCEx", out_decode_esc, 3, UNSET},
    {"c_vrqDecodeProtocolReturnError", out_errorno, 5, UNSET},
    {"ReportIDsObjCount", out_list_count, 2, UNSET},
};

static void test_out_parameters(void) {
    for (size_t i = 0; i < sizeof out_cases / sizeof out_cases[0]; ++i) {
        /* A new pair for each case, so a leftover value or a damaged guard cannot carry over to
           the next one. */
        Out32 a = {UNSET, GUARD}, b = {UNSET, GUARD};
        out_cases[i].run(&a, &b);
        /* The unused b is checked as well, which also catches a call that writes to the wrong
           output. */
        if (a.value != out_cases[i].want_a || b.value != out_cases[i].want_b || a.guard != GUARD ||
            b.guard != GUARD) {
            fprintf(stderr, "%s: out %#x %#x (want %#x %#x), guards %#x %#x\n", out_cases[i].name, a.value,
                    b.value, out_cases[i].want_a, out_cases[i].want_b, a.guard, b.guard);
            ++failures;
        }
    }
}

int main(int argc, char** argv) {
    void* module = load_module(argc, argv);
    if (!module) return 1;
    if (!resolve(module)) return 1;

    /* Has to come before the first call that takes L; being static, state is all zero when
       VRQ_SInit receives it. */
    L = (VRQ_State*)&state;
    CHECK(VRQ_SInit(L) == 0);
    /* Set after VRQ_SInit, which sets up the fields of the state, and before the first test, so
       that error reports reach the counter. */
    state.callback = host_callback;

    test_setters_refuse_negative_lengths();
    test_copies();
    test_searches();
    for (size_t i = 0; i < sizeof negative_cases / sizeof negative_cases[0]; ++i) {
        /* Remembering the count allows the group's name to be printed once after its failed
           checks, however many there were. */
        const int before = failures;
        negative_cases[i].run();
        if (failures != before) fprintf(stderr, "  in the negative lengths of %s\n", negative_cases[i].name);
    }
    test_out_parameters();
    /* Covers the whole run, including the tests that do not compare the counter themselves. */
    CHECK(error_reports == 0);

    /* The state is torn down last, when the tests have released their cells and streams; L is not
       used after VRQ_SFreeAll. */
    VRQ_GCCollect(L, 0);
    VRQ_SFreeAll(L);
    /* The exit status carries the result: 1 after any counted failure, and 0 with the closing line
       otherwise. */
    if (failures) return 1;
    puts("c host (documented prototypes): all checks passed");
    return 0;
}
