/* What the C host test programs share: the failure count and its checks,
 * loading libpython and then the module, and finding a function by name.
 * Each program includes it once, from its own single unit. */
#ifndef PYVRQ_C_HOST_HARNESS_H
#define PYVRQ_C_HOST_HARNESS_H

#include <dlfcn.h>
#include <stdio.h>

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
