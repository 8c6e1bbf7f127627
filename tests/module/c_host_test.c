/* A C host of the module: it loads the built extension module with dlopen
 * (libpython first, so the module's Python references resolve), then finds
 * runtime functions by their plain names and calls them. The prototypes come
 * from the runtime's own headers, read here by a C compiler; every pointer
 * found by name is checked against its declaration at compile time. The
 * host defines a VRQ_Malloc of its own; the module binds its calls to its
 * own definitions, so the host's is never reached.
 *
 * Usage: test_c_host <libpython> <module> */
#include <dlfcn.h>
#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tests/module/c_host_harness.h"

#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"
#include "runtime/zlib_codec.h"
#include "text/date_serial.h"
#include "text/internet_date.h"
#include "textio/value_text.h"


static int host_malloc_calls = 0;

/* The runtime's allocator, as declared in its header, defined again by this
 * executable and exported from it. */
__attribute__((visibility("default"))) void* VRQ_Malloc(int64_t n) {
    (void)n;
    ++host_malloc_calls;
    return NULL;
}

/* Sets the function pointer ptr to the module's function name. The
 * conditional expression only compiles (-Werror) when ptr has the type of
 * the header's declaration; sizeof leaves the declared function itself
 * unreferenced, since it lives in the module and not in this executable. */
#define LOOKUP(ptr, name)                        \
    do {                                         \
        void* sym_ = find_symbol(module, #name);        \
        memcpy(&(ptr), &sym_, sizeof(ptr));      \
        (void)sizeof(1 ? (ptr) : &(name));       \
    } while (0)

int main(int argc, char** argv) {
    void* module = load_module(argc, argv);
    if (!module) return 1;

    int (*as_int)(const TObject*);
    double (*as_double)(const TObject*);
    int64_t (*as_int64)(const TObject*);
    char* (*display)(const TObject*, int);
    bool (*zlibd)(const void*, int32_t, void**, uint32_t*, int32_t);
    void (*vrq_free)(void*);
    double (*encode_date)(uint16_t, uint16_t, uint16_t);
    bool (*try_encode_date)(uint16_t, uint16_t, uint16_t, double*);
    void (*decode_date)(double, uint16_t*, uint16_t*, uint16_t*);
    int64_t (*ms_of_day)(double);
    double (*gmt_to_local)(const char*);
    LOOKUP(as_int, VRQ_AsInt);
    LOOKUP(as_double, VRQ_AsDouble);
    LOOKUP(as_int64, VRQ_AsInt64);
    LOOKUP(display, VR_ConvertObjToStr);
    LOOKUP(zlibd, VRQ_zlibd);
    LOOKUP(vrq_free, VRQ_Free);
    LOOKUP(encode_date, VR_EncodeDate);
    LOOKUP(try_encode_date, VR_TryEncodeDate);
    LOOKUP(decode_date, VR_DecodeDate);
    LOOKUP(ms_of_day, VR_DateTimeToTimeStamp);
    LOOKUP(gmt_to_local, VR_GMTToLocalDateTime);
    if (failures) return 1;

    /* Value getters on cells built here. */
    Cell cell;
    memset(&cell, 0, sizeof cell);
    cell.own = OWN_BORROWED;
    cell.tag = TAG_DOUBLE;
    cell.value.d = 2.75;
    const TObject* value = (const TObject*)&cell;
    CHECK(as_int(value) == 2);
    CHECK(as_double(value) == 2.75);
    char* text = display(value, -1);
    CHECK(text && strcmp(text, "2.75") == 0);
    vrq_free(text);
    cell.tag = TAG_INT64;
    cell.value.i64 = INT64_C(-9007199254740993);
    CHECK(as_int64(value) == INT64_C(-9007199254740993));

    /* A zlib stream made by Python's zlib.compress. */
    static const unsigned char stream[] = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0x48, 0x2b, 0xca,
                                           0xcf, 0x55, 0x48, 0x54, 0x70, 0x56, 0xc8, 0xc8, 0x2f, 0x2e, 0x01,
                                           0x00, 0x44, 0x20, 0x06, 0xab};
    static const char plain[] = "hello from a C host";
    void* out = NULL;
    uint32_t out_len = 0;
    CHECK(zlibd(stream, (int32_t)sizeof stream, &out, &out_len, 0));
    CHECK(out_len == sizeof plain - 1 && out && memcmp(out, plain, out_len) == 0);
    vrq_free(out);
    /* A damaged stream fails and hands nothing out. */
    unsigned char damaged[sizeof stream];
    memcpy(damaged, stream, sizeof stream);
    damaged[sizeof damaged - 1] ^= 0xff;
    out = (void*)1;
    CHECK(!zlibd(damaged, (int32_t)sizeof damaged, &out, &out_len, 0));
    CHECK(out == NULL && out_len == 0);

    /* Day numbers from 1899-12-30 (Python's datetime: 2024-02-29 is 45351). */
    CHECK(encode_date(2024, 2, 29) == 45351.0);
    CHECK(encode_date(1899, 12, 30) == 0.0);
    uint16_t y = 0, m = 0, d = 0;
    decode_date(45351.5, &y, &m, &d);
    CHECK(y == 2024 && m == 2 && d == 29);
    /* An invalid date encodes as 0.0, itself 1899-12-30: the Try form tells them apart. */
    double day = -1.0;
    CHECK(encode_date(2024, 2, 30) == 0.0);
    CHECK(!try_encode_date(2024, 2, 30, &day) && day == -1.0);
    CHECK(try_encode_date(1899, 12, 30, &day) && day == 0.0);
    /* Numbers without a date are refused, never clamped or given a time. */
    const double no_date[] = {INFINITY, -INFINITY, NAN, 1e300, VR_ZERO_DATE};
    for (size_t i = 0; i < sizeof no_date / sizeof no_date[0]; ++i) {
        y = m = d = 1;
        decode_date(no_date[i], &y, &m, &d);
        CHECK(y == 0 && m == 0 && d == 0);
    }
    CHECK(ms_of_day(-1e300) == -1);
    CHECK(ms_of_day(0.75) == 64800000);
    CHECK(gmt_to_local("Sun, 99 Foo 99999 99:99:99 GMT") == 0.0);

    /* The module allocated through its own VRQ_Malloc, never the host's. */
    CHECK(host_malloc_calls == 0);

    if (failures) return 1;
    puts("c host: all checks passed");
    return 0;
}
