/* What the C host test programs share: the value cell and its tags, the
 * failure count and its checks, loading libpython and then the module, and
 * finding a function by name. Each program includes it once, from its own
 * single unit. */
#ifndef PYVRQ_C_HOST_HARNESS_H
#define PYVRQ_C_HOST_HARNESS_H

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

/* The runtime's value cell (opaque to C): tag, 8-byte value, 8-byte aux
 * word, owner flag. */
#pragma pack(push, 1)
typedef struct {
    uint8_t tag;
    union {
        int32_t i;
        double d;
        int64_t i64;
        void* p;
    } value;
    uint64_t aux;
    uint8_t own;
} Cell;
#pragma pack(pop)
_Static_assert(sizeof(Cell) == 18, "the value cell is an 18-byte packed record");

/* The tags the programs build cells with. */
enum {
    TAG_INT = 0,
    TAG_DOUBLE = 1,
    TAG_STRING = 2,
    TAG_LSTR = 6,
    TAG_NIL = 10,
    TAG_BINARY = 11,
    TAG_INT64 = 20,
    TAG_WSTRING = 24,
    OWN_BORROWED = 0
};

static int failures = 0;

#define CHECK(cond)                                                             \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

/* A check inside a table loop: names the row. */
#define CHECK_ROW(name, cond)                                                              \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, (name), #cond); \
            ++failures;                                                                    \
        }                                                                                  \
    } while (0)

/* Loads the libpython of argv[1] with its symbols global (the module's Python
 * references resolve against it), then the module of argv[2]. Null, after a
 * message, when either does not load or the arguments are not those two. */
static void* load_module(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <libpython> <module>\n", argv[0]);
        return NULL;
    }
    if (!dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL)) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return NULL;
    }
    void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!module) fprintf(stderr, "cannot load %s: %s\n", argv[2], dlerror());
    return module;
}

/* The module's symbol of that name; null, counted as a failure, when missing. */
static void* find_symbol(void* module, const char* name) {
    void* fn = dlsym(module, name);
    if (!fn) {
        fprintf(stderr, "no symbol %s: %s\n", name, dlerror());
        ++failures;
    }
    return fn;
}

#endif
