/* A C host of the text, services, library and document functions, written
 * the way an outside host is: it includes none of the module's headers and
 * declares each prototype itself, with the widths, signedness and pointer
 * levels hosts compile against, then finds the functions by name in the
 * built module (libpython first, so the module's Python references resolve).
 *
 * It checks what a width mismatch would break: a negative int length must be
 * measured or refused as the function defines, never read as a huge size;
 * an out-parameter narrower than 8 bytes is followed by a guard that must
 * survive the call; results the host reads as 64 bits must come whole.
 *
 * Usage: test_c_host_upper <libpython> <module> */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>
#include <unistd.h>

#include "tests/module/c_host_harness.h"

/* ---- The prototypes, as a host declares them --------------------------- */

typedef struct VRQ_State VRQ_State; /* the language state: 144 bytes */
// The type is incomplete here, so a host cannot declare one or step through an array of them.
// check_table_shapes supplies its cell as 18 raw bytes and hands returned key arrays straight back
// to vrq_free.
typedef struct TObject TObject;     /* a value cell: 18 packed bytes */
typedef struct TIniFile TIniFile;
typedef struct TStringList TStringList;

typedef void (*free_fn)(void*);
typedef int (*sinit_fn)(VRQ_State*);
typedef void (*sfreeall_fn)(VRQ_State*);
typedef void (*gccollect_fn)(VRQ_State*, int);
typedef void (*free_content_fn)(VRQ_State*, TObject*);

/* Counted texts. */
typedef bool (*counted_test_fn)(const char*, int, const char*, int);
typedef int (*strcomp_cp_fn)(int, const char*, int, const char*, int, bool);
typedef char* (*piece_fn)(const char*, int, int, int*);
typedef char* (*mid_fn)(const char*, int, int, int, int*);
typedef char* (*stuff_fn)(const char*, int, int, int, const char*, int, int*);
typedef char* (*replace_fn)(const char*, int, const char*, int, const char*, int, int*);
typedef char* (*dupe_fn)(const char*, int, int);
typedef char* (*reverse_fn)(const char*, int);
typedef int (*utf8_to_u16_fn)(char16_t*, int, const char*, int);
typedef int (*format_buf_fn)(char*, int, const char*, int, const TObject*, int, const void*);
// No capacity is passed, so the caller must provide room for the digits and the terminator.
typedef void (*int_to_hex_fn)(uint32_t, char*, int);
typedef char* (*soundex_fn)(const char*, int);
typedef unsigned int (*fun_crc32_fn)(const char*, unsigned char*, int);
typedef void (*md5_fn)(const void*, int, char*);
typedef const char* (*search_buf_fn)(const char*, int, const char*, int);

/* Callers' buffers with an int size. */
typedef char* (*guid_to_string_fn)(const unsigned char*, char*, int);
typedef int (*sys_error_message_fn)(int, char*, int);
typedef int (*user_config_string_fn)(const char*, const char*, char*, int);
typedef int (*filemgr_profile_string_fn)(const char*, const char*, const char*, char*, int);
typedef int (*profile_string_alter_fn)(const char*, const char*, const char*, const char*, char*, int,
                                       const char*);
// The size is unsigned here but an int in the Alter form above, so a host's -1 arrives as
// 4294967295. check_negative_buffer_sizes passes it to both.
typedef uint32_t (*profile_string_fn)(const char*, const char*, const char*, char*, uint32_t, const char*);
typedef uint32_t (*profile_section_fn)(const char*, char*, uint32_t, const char*);

/* Narrow out-parameters. */
typedef bool (*hex_to_int_fn)(const char*, int, uint32_t*);
typedef bool (*try_str_to_int_fn)(const char*, int32_t*);
typedef void (*decode_date_fn)(double, uint16_t*, uint16_t*, uint16_t*);
typedef void (*decode_date_time_fn)(double, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*,
                                    uint16_t*);
typedef uint16_t (*week_of_the_year2_fn)(double, uint16_t*);
// A C++ reference parameter travels as an address, which is why a plain pointer type fits it from
// C.
typedef int (*crc32_buffer_fn)(unsigned char*, unsigned int, unsigned int*); /* unsigned int& */
typedef int (*crc32_file_fn)(const char*, int);
typedef void (*set_echo_stream_fn)(void);
typedef void (*cgi_write_fn)(VRQ_State*, const char*, int);
typedef char* (*unset_echo_stream_fn)(int*);
typedef int (*cgi_direct_fn)(const char*, int);
typedef int (*cgi_read_direct_fn)(char*, int);
typedef char* (*http_get_content_fn)(int*); /* int& */
typedef char* (*web_get_content_fn)(int*, void*); /* int& */
typedef char* (*query_value_fn)(VRQ_State*, const char*, int*, char**);
typedef char** (*query_values_fn)(VRQ_State*, const char*, int**, char***, int*);
typedef bool (*import_from_mem_fn)(int32_t, VRQ_State*, TObject*, const char*, size_t, void*, void*, void*, bool,
                                   bool, bool, bool);
// The keys come back as a new array through the TObject** argument. The caller owns it and frees
// it with vrq_free.
typedef void (*array_index_fn)(VRQ_State*, TObject*, TObject**, int32_t*, uint8_t);
typedef void (*double_array_index_fn)(VRQ_State*, TObject*, TObject**, int32_t*, TObject**, int32_t*, uint8_t*,
                                      uint8_t);

/* 64-bit results and outputs. */
typedef TIniFile* (*ini_create_fn)(VRQ_State*, const char*);
// The result is 64-bit although the default is an int. A host that declared an int result would
// see 5000000000 as 705032704, its low 32 bits.
typedef int64_t (*ini_read_integer_fn)(VRQ_State*, TIniFile*, const char*, const char*, int);
typedef void (*ini_write_integer_fn)(VRQ_State*, TIniFile*, const char*, const char*, int);
typedef void (*ini_delete_fn)(VRQ_State*, TIniFile*);
typedef TStringList* (*list_create_fn)(VRQ_State*);
typedef void (*list_free_fn)(TStringList*);
typedef int64_t (*list_add_fn)(TStringList*, const char*);
typedef int64_t (*list_count_fn)(TStringList*);
typedef void (*list_sort_fn)(TStringList*);
typedef bool (*list_find_fn)(TStringList*, const char*, int64_t*);
typedef void (*header_fields_fn)(const char*, int, const char*, int, const char*, TStringList*, bool, bool);

/* ---- Checks -------------------------------------------------------------- */

enum { GUARD8 = 0xA5, GUARD16 = 0xA5A5 };
// A constant object instead of an enumerator: 0xA5A5A5A5 does not fit an int, which standard C
// before C23 requires of enumerators.
static const uint32_t GUARD32 = 0xA5A5A5A5u;

// LOOKUP names this variable directly, so main must set it before anything is looked up.
static void* module = NULL;
// Set once by main, which stops if the symbol is missing. The checks can therefore call it without
// testing it for null.
static free_fn vrq_free;

/* Sets the function pointer ptr to the module's symbol name. */
#define LOOKUP(ptr, name)                   \
    do {                                    \
        void* sym_ = find_symbol(module, name);            \
        memcpy(&(ptr), &sym_, sizeof(ptr)); \
    } while (0)

/* A heap text of the module equals want (null wants null); frees it. */
static bool take_text(char* got, const char* want) {
    // A null result matches only a null want, and strcmp is reached only when both are texts. An
    // empty text therefore does not pass for no text: got "" with want null is false.
    bool same = got == NULL ? want == NULL : want != NULL && strcmp(got, want) == 0;
    // Freed on a mismatch too, so the caller must not touch the pointer after this call.
    if (got) vrq_free(got);
    return same;
}

/* An int out-parameter with a guard word behind it. */
typedef struct {
    // Both members are 4 bytes wide with no padding between them, so an 8-byte store through
    // &value runs into guard and changes it.
    int32_t value;
    uint32_t guard;
} Out32;

static Out32 out32(void) {
    // The value starts from a pattern that none of the checks expects, so a function that returns
    // without writing its output is caught as well as one that writes too much.
    Out32 o = {0x5A5A5A5A, GUARD32};
    return o;
}

/* ---- Counted texts with negative lengths ---------------------------------- */

static void check_counted_texts(void) {
    /* Search and prefix tests: a negative length runs to the NUL. */
    static const struct {
        const char* symbol;
        // The roles of a and b depend on the function. In the Contains rows a is the text and b
        // the part sought; in the Starts and Ends rows a is the part and b the text. So "AB"
        // starts "abc", but "abcd" does not start "abc".
        const char* a;
        // The EndsStr row uses -7, so the rule is checked for a negative length other than -1.
        int alen;
        const char* b;
        int blen;
        bool want;
    } tests[] = {
        {"VR_ContainsStr", "hello", -1, "ll", -1, true},
        {"VR_ContainsText", "HELLO", -1, "lo", 2, true},
        {"VR_AnsiContainsStr", "hello", 5, "lx", -1, false},
        {"VR_StartsText", "AB", -1, "abc", -1, true},
        {"VR_StartsStr", "abcd", -1, "abc", -1, false},
        {"VR_EndsStr", "bc", -7, "abc", -1, true},
    };
    for (size_t i = 0; i < sizeof tests / sizeof tests[0]; ++i) {
        counted_test_fn fn;
        LOOKUP(fn, tests[i].symbol);
        // A missing symbol leaves fn null. find_symbol has already counted that as a failure, so
        // the row is only skipped.
        if (fn) CHECK_ROW(tests[i].symbol, fn(tests[i].a, tests[i].alen, tests[i].b, tests[i].blen) == tests[i].want);
    }

    strcomp_cp_fn strcomp;
    LOOKUP(strcomp, "VRQ_StrComp_CP");
    if (strcomp) {
        CHECK(strcomp(0, "abc", -1, "abc", 3, true) == 0);
        // Only the sign is checked, since the size of a nonzero result is not part of what a host
        // may rely on here.
        CHECK(strcomp(0, "abc", -1, "abd", -1, true) < 0);
    }

    /* Pieces of a text, each with its length written to a guarded int. */
    static const struct {
        const char* symbol;
        const char* s;
        int slen;
        // Negative values are not treated alike across these functions. For a count of -1
        // VR_LeftBStr gives no text while VR_LeftStr gives the whole text, and a length of -1 is
        // measured by VR_RightBStr but yields no text from VR_RightStr.
        int n;
        const char* want; /* null: no text */
        int wantLen;
    } pieces[] = {
        {"VR_LeftBStr", "hello", -1, 2, "he", 2},
        {"VR_LeftBStr", "hello", 5, -1, NULL, 0},
        {"VR_RightBStr", "hello", -1, 3, "llo", 3},
        {"VR_RightBStr", "hello", 5, -2, NULL, 0},
        {"VR_LeftStr", "hello", 5, -1, "hello", 5},
        {"VR_LeftStr", "hello", -1, 4, "hell", 4},
        {"VR_RightStr", "hello", -1, 2, NULL, 0},
        {"VR_RightStr", "hello", 5, 2, "lo", 2},
    };
    for (size_t i = 0; i < sizeof pieces / sizeof pieces[0]; ++i) {
        piece_fn fn;
        LOOKUP(fn, pieces[i].symbol);
        if (!fn) continue;
        // Refilled for each row, so a length left by the previous row cannot satisfy this one.
        Out32 len = out32();
        char* got = fn(pieces[i].s, pieces[i].slen, pieces[i].n, &len.value);
        CHECK_ROW(pieces[i].symbol, take_text(got, pieces[i].want));
        CHECK_ROW(pieces[i].symbol, len.value == pieces[i].wantLen);
        CHECK_ROW(pieces[i].symbol, len.guard == GUARD32);
    }

    static const struct {
        const char* symbol;
        int slen;
        // Counted from zero: start 1 with n 3 in "hello" gives "ell".
        int start;
        int n;
        const char* want;
        int wantLen;
    } mids[] = {
        {"VR_MidBStr", 5, -1, 2, NULL, 0},
        {"VR_MidBStr", -1, 1, 3, "ell", 3},
        {"VR_MidBStr", 5, 1, -3, NULL, 0},
        {"VR_MidStr", -1, 1, 2, "el", 2},
        {"VR_MidStr", 5, -1, 2, NULL, 0},
    };
    for (size_t i = 0; i < sizeof mids / sizeof mids[0]; ++i) {
        mid_fn fn;
        LOOKUP(fn, mids[i].symbol);
        if (!fn) continue;
        Out32 len = out32();
        char* got = fn("hello", mids[i].slen, mids[i].start, mids[i].n, &len.value);
        CHECK_ROW(mids[i].symbol, take_text(got, mids[i].want));
        CHECK_ROW(mids[i].symbol, len.value == mids[i].wantLen && len.guard == GUARD32);
    }

    /* Editing: measured texts, refused positions. */
    stuff_fn stuff;
    replace_fn replace, replace_text;
    dupe_fn dupe;
    reverse_fn reverse;
    LOOKUP(stuff, "VR_StuffString");
    LOOKUP(replace, "VR_ReplaceStr");
    LOOKUP(replace_text, "VR_AnsiReplaceText");
    LOOKUP(dupe, "VR_DupeString");
    LOOKUP(reverse, "VR_ReverseBString");
    // One missing function skips the whole group; its lookup has already been counted as a
    // failure.
    if (stuff && replace && replace_text && dupe && reverse) {
        Out32 len = out32();
        // From position 1, counted from zero, three characters "ell" give way to "ipp": h + ipp +
        // o. Both -1 lengths have to be measured to get there.
        CHECK(take_text(stuff("hello", -1, 1, 3, "ipp", -1, &len.value), "hippo"));
        CHECK(len.value == 5 && len.guard == GUARD32);
        len = out32();
        // A refused position returns null and also writes 0 to the length, so the host never reads
        // a stale count.
        CHECK(take_text(stuff("hello", 5, -1, 2, "X", 1, &len.value), NULL));
        CHECK(len.value == 0 && len.guard == GUARD32);
        len = out32();
        CHECK(take_text(stuff("hello", 5, 1, -2, "X", 1, &len.value), NULL));
        CHECK(len.value == 0 && len.guard == GUARD32);
        len = out32();
        CHECK(take_text(replace("a-b-c", -1, "-", -1, "+", -1, &len.value), "a+b+c"));
        CHECK(len.value == 5 && len.guard == GUARD32);
        len = out32();
        // The lower-case "b" must match "B", so this form ignores case. The result is "A-" plus
        // "xyz", 5 characters.
        CHECK(take_text(replace_text("A-B", -1, "b", -1, "xyz", 3, &len.value), "A-xyz"));
        CHECK(len.value == 5 && len.guard == GUARD32);
        CHECK(take_text(dupe("ab", -1, 3), "ababab"));
        // A negative repeat count gives an allocated empty text, not null; take_text would reject
        // null against "".
        CHECK(take_text(dupe("ab", 2, -3), ""));
        // Unlike VR_DupeString, this function does not measure a negative length: -1 gives an
        // empty text.
        CHECK(take_text(reverse("abc", -1), ""));
        CHECK(take_text(reverse("abc", 3), "cba"));
    }

    /* Output capacities and input counts. */
    utf8_to_u16_fn to_u16;
    format_buf_fn format_buf;
    int_to_hex_fn int_to_hex;
    soundex_fn soundex;
    LOOKUP(to_u16, "VR_utf8tounicode");
    LOOKUP(format_buf, "FormatBufA");
    LOOKUP(int_to_hex, "VR_IntToHex");
    LOOKUP(soundex, "VR_Soundex");
    if (to_u16 && format_buf && int_to_hex && soundex) {
        char16_t units[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
        // The four units must still hold their fill after this call and the next, so both refusals
        // come before the call that writes.
        CHECK(to_u16(units, -1, "ab", 2) == -1);
        CHECK(to_u16(units, 4, "ab", -1) == 1);
        CHECK(units[0] == 0x5A5A);
        // The result is one more than the units stored: two characters return 3, yet units[2]
        // keeps its fill, so no terminator is written. A host must not take the result as the
        // number of units to read.
        CHECK(to_u16(units, 3, "ab", 2) == 3 && units[0] == 'a' && units[1] == 'b' && units[2] == 0x5A5A);

        char buffer[8];
        memset(buffer, GUARD8, sizeof buffer);
        // A negative capacity returns -2 and must leave the buffer alone. Read as a huge size, it
        // would let the text through.
        CHECK(format_buf(buffer, -5, "abc", -1, NULL, 0, NULL) == -2);
        CHECK((unsigned char)buffer[0] == GUARD8);
        // Compared by count with memcmp, so the check does not depend on a terminator.
        CHECK(format_buf(buffer, 4, "abc", -1, NULL, 0, NULL) == 3 && memcmp(buffer, "abc", 3) == 0);
        // The format asks for an argument while the argument count is negative and the pointer
        // null, so the call must fail before reading any cell.
        CHECK(format_buf(buffer, 8, "%d", -1, NULL, -3, NULL) == -1);

        // Refilled because the calls above may have written here. "FF" and its terminator take
        // bytes 0 to 2, so byte 3 must still hold the fill.
        memset(buffer, GUARD8, sizeof buffer);
        int_to_hex(0xFF, buffer, -3);
        CHECK(strcmp(buffer, "FF") == 0 && (unsigned char)buffer[3] == GUARD8);

        /* A length below 2 keeps every digit; no text and no length: empty. */
        CHECK(take_text(soundex("Roberts", -1), "R1632"));
        CHECK(take_text(soundex("", -1), ""));
        // After the R, b gives 1, r gives 6, t gives 3 and s gives 2, while the vowels give
        // nothing. The full code is R1632, and a length of 4 cuts it to R163.
        CHECK(take_text(soundex("Roberts", 4), "R163"));
    }

    /* Raw bytes. */
    fun_crc32_fn fun_crc32;
    md5_fn md5;
    search_buf_fn search_buf;
    LOOKUP(fun_crc32, "FunCrc32");
    LOOKUP(md5, "VRQ_Md5");
    LOOKUP(search_buf, "SearchBuf");
    if (fun_crc32 && md5 && search_buf) {
        unsigned char data[] = "123";
        CHECK(fun_crc32("abc", data, 3) == 0x23C4308Bu);
        // A negative count must act as no data at all. The two results are compared with each
        // other, so no expected number is needed.
        CHECK(fun_crc32("abc", data, -1) == fun_crc32("abc", NULL, 0));
        CHECK(fun_crc32("", NULL, 0) == 0xD202EF8Du);

        // The digest needs 33 bytes, 32 hex digits and a terminator, and md5 is given no size to
        // check against.
        char digest[40];
        memset(digest, GUARD8, sizeof digest);
        md5("abc", -1, digest);
        // A negative length is refused by writing only a terminator: byte 0 becomes NUL and byte 1
        // keeps its fill.
        CHECK(digest[0] == '\0' && (unsigned char)digest[1] == GUARD8);
        md5("abc", 3, digest);
        CHECK(strcmp(digest, "900150983CD24FB0D6963F7D28E17F72") == 0);

        // This search does not measure its inputs: a negative length on either side finds nothing,
        // even though "ca" is present.
        CHECK(search_buf("abcabc", -1, "ca", 2) == NULL);
        CHECK(search_buf("abcabc", 6, "ca", -2) == NULL);
        // Held in a variable because the result is a pointer into the text. Two equal string
        // literals need not share an address.
        const char* hay = "abcabc";
        CHECK(search_buf(hay, 6, "ca", 2) == hay + 2);
    }
}

/* ---- Callers' buffers with a negative size ------------------------------- */

static void check_negative_buffer_sizes(const char* ini) {
    FILE* f = fopen(ini, "w");
    CHECK(f != NULL);
    if (!f) return;
    // The value of big needs more than 32 bits. check_wide_results reads it from this same file
    // later, so this function has to run first.
    fputs("[s]\nk=value\nbig=5000000000\n", f);
    // Closed before the module reads the path, so that the buffered text has reached the file.
    fclose(f);

    guid_to_string_fn guid_to_string;
    sys_error_message_fn sys_error_message;
    user_config_string_fn user_config_string;
    filemgr_profile_string_fn filemgr_profile_string;
    profile_string_alter_fn profile_string_alter;
    profile_string_fn profile_string;
    profile_section_fn profile_section;
    LOOKUP(guid_to_string, "VRQ_GuidToString");
    LOOKUP(sys_error_message, "VRQ_SysErrorMessage");
    LOOKUP(user_config_string, "VRReadUserConfigString");
    LOOKUP(filemgr_profile_string, "VRQ_FileMgrGetPrivateProfileString");
    LOOKUP(profile_string_alter, "GetPrivateProfileStringAlter");
    LOOKUP(profile_string, "GetPrivateProfileString");
    LOOKUP(profile_section, "GetPrivateProfileSection");
    if (!guid_to_string || !sys_error_message || !user_config_string || !filemgr_profile_string ||
        !profile_string_alter || !profile_string || !profile_section)
        return;

    const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    char buffer[64];
    memset(buffer, GUARD8, sizeof buffer);
    CHECK(guid_to_string(guid, buffer, -1) == buffer);
    CHECK(sys_error_message(2, buffer, -1) == 1);
    // This call and the next are given no path to the test's profile, so their results are not
    // checked. The loop below still covers what they do to the buffer.
    user_config_string("s", "k", buffer, -1);
    filemgr_profile_string("s", "k", "fallback", buffer, -1);
    // The result is the length of "value", 5, although nothing may be stored.
    CHECK(profile_string_alter("s", "k", "k2", "d", buffer, -1, ini) == 5);
    /* A host that takes the size for an int hands over -1 as 0xFFFFFFFF. */
    CHECK(profile_string("s", "k", "d", buffer, (uint32_t)-1, ini) == 5);
    CHECK(profile_section("s", buffer, (uint32_t)-1, ini) == 0);
    // One pass covers all the calls since the fill, so the buffer must not be refilled or written
    // between them. A failure here does not tell which call wrote.
    for (size_t i = 0; i < sizeof buffer; ++i) CHECK((unsigned char)buffer[i] == GUARD8);

    CHECK(guid_to_string(guid, buffer, 40) == buffer);
    // The first three groups are little-endian numbers, so bytes 1 2 3 4 print as 04030201 and 5 6
    // as 0605; the last eight bytes print in order. The text is 38 characters, which fits the 40
    // bytes with its terminator.
    CHECK(strcmp(buffer, "{04030201-0605-0807-090A-0B0C0D0E0F10}") == 0);
    // With room for 3 bytes the result is still the full length, 5, so a host can tell that the
    // value was cut. Only three bytes are compared, with no terminator assumed.
    CHECK(profile_string("s", "k", "d", buffer, 3, ini) == 5 && memcmp(buffer, "val", 3) == 0);
    CHECK(profile_string_alter("s", "k", "k2", "d", buffer, 16, ini) == 5 && strcmp(buffer, "value") == 0);
}

/* ---- Narrow out-parameters keep their guards ----------------------------- */

static void check_narrow_outputs(void) {
    hex_to_int_fn hex_to_int;
    try_str_to_int_fn try_str_to_int;
    crc32_buffer_fn crc32_buffer;
    crc32_file_fn crc32_file;
    LOOKUP(hex_to_int, "VR_HexToInt");
    LOOKUP(try_str_to_int, "VR_trystrtoint");
    /* One name, two forms, under the symbols of their C++ declarations:
     * int Crc32(unsigned char*, unsigned int, unsigned int&) and
     * int Crc32(const char*, int). */
    LOOKUP(crc32_buffer, "_Z5Crc32PhjRj");
    LOOKUP(crc32_file, "_Z5Crc32PKci");
    if (hex_to_int && try_str_to_int && crc32_buffer && crc32_file) {
        Out32 v = out32();
        // The cast is allowed because C lets an int32_t be accessed through its unsigned
        // counterpart.
        CHECK(hex_to_int("1a2B", 4, (uint32_t*)&v.value) && v.value == 0x1A2B && v.guard == GUARD32);
        v = out32();
        // Here a negative length is neither measured nor an error: the call succeeds and writes 0
        // over the fill.
        CHECK(hex_to_int("ff", -1, (uint32_t*)&v.value) && v.value == 0 && v.guard == GUARD32);
        v = out32();
        CHECK(try_str_to_int("-42", &v.value) && v.value == -42 && v.guard == GUARD32);

        unsigned char check[] = "123456789";
        v = out32();
        // The return value is only a status, 0 on success; the checksum comes back through the
        // pointer. The count of 9 leaves out the array's terminating NUL.
        CHECK(crc32_buffer(check, 9, (unsigned int*)&v.value) == 0);
        CHECK((uint32_t)v.value == 0xCBF43926u && v.guard == GUARD32);
        // A file that cannot be opened gives 0, whatever the length argument.
        CHECK(crc32_file("/no/such/file", -1) == 0);
    }

    /* Calendar fields are 16-bit: each is followed by a guard unit. */
    decode_date_fn decode_date;
    decode_date_time_fn decode_date_time;
    week_of_the_year2_fn week_of_the_year2;
    LOOKUP(decode_date, "VR_DecodeDate");
    LOOKUP(decode_date_time, "VR_DecodeDateTime");
    LOOKUP(week_of_the_year2, "VR_WeekOfTheYear2");
    if (decode_date && decode_date_time && week_of_the_year2) {
        /* 2024-02-29 13:14:15.500 */
        const double when = 45351.0 + (13 * 3600 + 14 * 60 + 15.5) / 86400.0;
        // Column 0 holds a field and column 1 its guard, right behind it in memory, so a 32-bit
        // store into a field would overwrite the guard.
        uint16_t f[7][2];
        for (int i = 0; i < 7; ++i) f[i][0] = 0, f[i][1] = GUARD16;
        decode_date(when, &f[0][0], &f[1][0], &f[2][0]);
        CHECK(f[0][0] == 2024 && f[1][0] == 2 && f[2][0] == 29);
        decode_date_time(when, &f[0][0], &f[1][0], &f[2][0], &f[3][0], &f[4][0], &f[5][0], &f[6][0]);
        // The time part is 47655.5 seconds of 86400, a fraction a double cannot hold exactly.
        // Expecting exactly 500 milliseconds rules out an error of even one millisecond in the
        // decoding.
        CHECK(f[3][0] == 13 && f[4][0] == 14 && f[5][0] == 15 && f[6][0] == 500);
        for (int i = 0; i < 7; ++i) CHECK(f[i][1] == GUARD16);
        uint16_t year[2] = {0, GUARD16};
        // 2024 began on a Monday, so its ninth week runs from 26 February to 3 March. The week is
        // the return value and its year comes through the pointer.
        CHECK(week_of_the_year2(when, year) == 9 && year[0] == 2024 && year[1] == GUARD16);
    }

    /* Echo output caught in the thread's stream: a negative length appends
     * nothing; the length comes back in a guarded int. */
    set_echo_stream_fn set_echo_stream;
    cgi_write_fn cgi_write;
    unset_echo_stream_fn unset_echo_stream;
    cgi_direct_fn write_direct;
    cgi_read_direct_fn read_direct;
    LOOKUP(set_echo_stream, "VRQ_SetEchoStream");
    LOOKUP(cgi_write, "VRQ_CGIWrite");
    LOOKUP(unset_echo_stream, "VRQ_UnsetEchoStream");
    LOOKUP(write_direct, "VRQ_CGIWriteDirect");
    LOOKUP(read_direct, "VRQ_CGIReadDirect");
    if (set_echo_stream && cgi_write && unset_echo_stream && write_direct && read_direct) {
        // The capture has to start before the writes below, or their text would not be in what
        // VRQ_UnsetEchoStream returns.
        set_echo_stream();
        cgi_write(NULL, "abc", -1);
        cgi_write(NULL, "xy", 2);
        Out32 len = out32();
        // Ends the capture and hands the text to the caller, so take_text frees it. Only the
        // second write may appear.
        CHECK(take_text(unset_echo_stream(&len.value), "xy"));
        CHECK(len.value == 2 && len.guard == GUARD32);
        char byte = 'q';
        CHECK(write_direct("abc", -3) == 0);
        // The byte was set to 'q' beforehand so that a read into it would show.
        CHECK(read_direct(&byte, -3) == 0 && byte == 'q');
    }
}

/* The request's content and form fields through int& and int* lengths. */
static void check_cgi_lengths(void) {
    http_get_content_fn http_get_content;
    web_get_content_fn web_get_content;
    query_value_fn query_value;
    query_values_fn query_values;
    LOOKUP(http_get_content, "vrqHttpGetContent");
    LOOKUP(web_get_content, "VRQ_CGIWebGetContent");
    LOOKUP(query_value, "vrqHttpGetQueryValueByName");
    LOOKUP(query_values, "vrqHttpGetQueryValueByNameEx");
    if (!http_get_content || !web_get_content || !query_value || !query_values) return;

    // Both variables must be in place before the first call. The field b appears twice so that the
    // single and the multiple lookup give different answers.
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", "a=1&b=22&b=333", 1);
    Out32 len = out32();
    CHECK(http_get_content(&len.value) == NULL && len.value == 0 && len.guard == GUARD32);
    len = out32();
    CHECK(web_get_content(&len.value, NULL) == NULL && len.value == 0 && len.guard == GUARD32);

    len = out32();
    // Starts as its own address, simply a value that is not null, so finding null afterwards
    // proves that the function wrote it.
    char* header = (char*)&header;
    // With two fields named b, the single lookup returns the first, "22".
    CHECK(take_text(query_value(NULL, "b", &len.value, &header), "22"));
    CHECK(len.value == 2 && len.guard == GUARD32 && header == NULL);

    Out32 count = out32();
    int* lengths = NULL;
    char** headers = NULL;
    char** values = query_values(NULL, "b", &lengths, &headers, &count.value);
    CHECK(count.value == 2 && count.guard == GUARD32);
    // The elements are touched only when the count is the expected 2, so a wrong count cannot send
    // the loop past the arrays.
    if (values && lengths && count.value == 2) {
        CHECK(strcmp(values[0], "22") == 0 && lengths[0] == 2);
        CHECK(strcmp(values[1], "333") == 0 && lengths[1] == 3);
        for (int i = 0; i < count.value; ++i) {
            // Each text is its own allocation, separate from the array that holds it, so the texts
            // must go before the arrays.
            vrq_free(values[i]);
            if (headers) vrq_free(headers[i]);
        }
    }
    vrq_free(values);
    vrq_free(lengths);
    vrq_free(headers);
    // Removed so that later checks do not run as if inside a request.
    unsetenv("QUERY_STRING");
    unsetenv("REQUEST_METHOD");
}

/* Table keys: 32-bit counts and an 8-bit array type. */
static void check_table_shapes(void) {
    sinit_fn sinit;
    sfreeall_fn sfreeall;
    gccollect_fn gccollect;
    free_content_fn free_content;
    import_from_mem_fn import_from_mem;
    array_index_fn array_index;
    double_array_index_fn double_array_index;
    LOOKUP(sinit, "VRQ_SInit");
    LOOKUP(sfreeall, "VRQ_SFreeAll");
    LOOKUP(gccollect, "VRQ_GCCollect");
    LOOKUP(free_content, "VRQ_FreeObjectContent");
    LOOKUP(import_from_mem, "VRQ_ImportObjFromMem");
    LOOKUP(array_index, "VRQ_GetArrayIndex");
    LOOKUP(double_array_index, "VRQ_GetDoubleArrayIndex");
    if (!sinit || !sfreeall || !gccollect || !free_content || !import_from_mem || !array_index ||
        !double_array_index)
        return;

    /* A host-made state (144 zeroed bytes) and a fresh nil cell. */
    _Alignas(16) unsigned char state_bytes[144];
    memset(state_bytes, 0, sizeof state_bytes);
    VRQ_State* L = (VRQ_State*)state_bytes;
    // Laid out as in the harness's Cell: byte 0 is the tag, 10 for nil; bytes 1 to 8 are the
    // value, 9 to 16 the aux word, and byte 17 the owner flag, set to 1 here.
    unsigned char cell_bytes[18] = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    TObject* table = (TObject*)cell_bytes;
    // The state has to be initialised before any call below that takes L.
    CHECK(sinit(L) == 0);

    const char csv[] = "a,b\n1,2\n3,4\n5,6\n";
    // The size leaves out the literal's NUL, which would otherwise be read as part of the data.
    CHECK(import_from_mem(0, L, table, csv, sizeof csv - 1, NULL, NULL, NULL, true, false, false, false));

    TObject* keys = NULL;
    Out32 count = out32();
    array_index(L, table, &keys, &count.value, 0);
    // The text has four lines but three keys are expected, because the line "a,b" is not counted
    // as a row.
    CHECK(count.value == 3 && count.guard == GUARD32 && keys != NULL);
    vrq_free(keys);

    TObject* rows = NULL;
    TObject* cols = NULL;
    Out32 rowCount = out32(), colCount = out32();
    // The type is a single byte, so its guard is one byte too. The check below asks only that it
    // was written, not which value it got.
    uint8_t type[2] = {0x5A, GUARD8};
    double_array_index(L, table, &rows, &rowCount.value, &cols, &colCount.value, type, 0);
    CHECK(rowCount.value == 3 && rowCount.guard == GUARD32);
    CHECK(colCount.value == 2 && colCount.guard == GUARD32);
    CHECK(type[0] != 0x5A && type[1] == GUARD8);
    vrq_free(rows);
    vrq_free(cols);

    // The table's content is released while the state is still alive, since both this call and the
    // collection use L. VRQ_SFreeAll must come last.
    free_content(L, table);
    gccollect(L, 0);
    sfreeall(L);
}

/* ---- 64-bit results ---------------------------------------------------------- */

static void check_wide_results(const char* ini) {
    ini_create_fn ini_create;
    ini_read_integer_fn read_integer;
    ini_write_integer_fn write_integer;
    ini_delete_fn ini_delete;
    list_create_fn list_create;
    list_free_fn list_free;
    list_add_fn list_add;
    list_count_fn list_count;
    list_sort_fn list_sort;
    list_find_fn list_find;
    header_fields_fn header_fields;
    LOOKUP(ini_create, "VRQ_IniFileCreate");
    LOOKUP(read_integer, "VRQ_IniFileReadInteger");
    LOOKUP(write_integer, "VRQ_IniFileWriteInteger");
    LOOKUP(ini_delete, "VRQ_IniFileDelete");
    LOOKUP(list_create, "VRQ_StringListCreate");
    LOOKUP(list_free, "VRQ_StringListFree");
    LOOKUP(list_add, "VRQ_StringListAdd");
    LOOKUP(list_count, "VRQ_StringListCount");
    LOOKUP(list_sort, "VRQ_StringListSort");
    LOOKUP(list_find, "VRQ_StringListFind");
    LOOKUP(header_fields, "VRQ_ExtractHeaderFields");
    if (!ini_create || !read_integer || !write_integer || !ini_delete || !list_create || !list_free || !list_add ||
        !list_count || !list_sort || !list_find || !header_fields)
        return;

    /* The object reads 64-bit integers; the host gets them whole. */
    TIniFile* file = ini_create(NULL, ini);
    CHECK(file != NULL);
    if (file) {
        CHECK(read_integer(NULL, file, "s", "big", -1) == INT64_C(5000000000));
        // The int default must be widened with its sign; a zero-extended -1 would come back as
        // 4294967295.
        CHECK(read_integer(NULL, file, "s", "absent", -1) == -1);
        write_integer(NULL, file, "s", "small", -7);
        // The default differs from the stored value, so a lost write would give 0 and fail.
        CHECK(read_integer(NULL, file, "s", "small", 0) == -7);
        ini_delete(NULL, file);
    }

    /* Indexes are signed 64-bit; a count below 1 makes an empty set. */
    TStringList* list = list_create(NULL);
    CHECK(list != NULL);
    if (list) {
        CHECK(list_add(list, "y") == 0);
        CHECK(list_add(list, "x") == 1);
        list_sort(list); /* the case-insensitive order runs from "y" down */
        int64_t index[2] = {-5, (int64_t)0xA5A5A5A5A5A5A5A5u};
        // After the sort the list is "y", "x", so "X" is found at index 1 with case ignored. The
        // second element guards the 8 bytes behind the output.
        CHECK(list_find(list, "X", index) && index[0] == 1 && index[1] == (int64_t)0xA5A5A5A5A5A5A5A5u);
        list_free(list);
    }
    list = list_create(NULL);
    if (list) {
        // Both character sets are empty because of their negative counts, so neither the comma nor
        // the space splits "a,b c" and it stays one item. A measured "," would have given at least
        // two.
        header_fields(",", -1, " ", -4, "a,b c", list, false, false);
        CHECK(list_count(list) == 1);
        list_free(list);
    }
}

int main(int argc, char** argv) {
    module = load_module(argc, argv);
    if (!module) return 1;
    LOOKUP(vrq_free, "VRQ_Free");
    // Without vrq_free nearly every check would call through a null pointer, so the run ends here.
    if (failures) return 1;

    const char* tmp = getenv("TMPDIR");
    char dir[512];
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in dir itself, so the
    // buffer must be writable.
    snprintf(dir, sizeof dir, "%s/c-host-upper-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }

    char ini[600];
    snprintf(ini, sizeof ini, "%s/profile.ini", dir);

    // The order matters: check_negative_buffer_sizes creates the profile that check_wide_results
    // later reads and extends.
    check_counted_texts();
    check_negative_buffer_sizes(ini);
    check_narrow_outputs();
    check_cgi_lengths();
    check_table_shapes();
    check_wide_results(ini);

    // rmdir removes only an empty directory, so the profile and its lock file have to go first.
    unlink(ini);
    char lock[608];  // the writers' lock file stays beside the profile
    snprintf(lock, sizeof lock, "%s.lock", ini);
    unlink(lock);
    rmdir(dir);

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("the text, services, library and document functions keep their C prototypes\n");
    return 0;
}
