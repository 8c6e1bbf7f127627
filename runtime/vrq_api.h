// Export marker, the fixed-width names the runtime uses everywhere, and the
// few macros that let one header serve both C++ and C hosts.
//
// A header that declares exported functions is read by C11 compilers too
// (tests/module compiles each such header alone as C). The pattern:
//
//   #pragma once
//   #ifdef __cplusplus
//   #include <string>               // C++-only includes, constants, classes,
//   ...                             // templates and C++-linkage functions
//   #endif
//   #include "runtime/vrq_api.h"    // C-safe includes are fine outside
//
//   struct Hash;                    // a C++ type C sees only by pointer:
//   VRQ_C_STRUCT(Hash)              // forward-declare it, then name it for C
//   VRQ_C_CLASS(TAbsStream)         // a class: declared for C++, opaque in C
//   struct TDateStruct { ... };     // a plain struct both languages read:
//   VRQ_C_STRUCT(TDateStruct)       // C fields only, named for C the same way
//   enum TKind VRQ_ENUM_BASE(int32_t) { kA, kB };   // C++ keeps the fixed
//   VRQ_C_ENUM(TKind)                               // type, C an int enum
//
//   VRQ_EXTERN_C_BEGIN
//   VRQ_API bool VRQ_Something(const Hash* t, int64_t n, VRQ_REF(uint32_t) out);
//   VRQ_EXTERN_C_END
//
// Inside the C part use the C names of types (int64_t, size_t, bool,
// char16_t, or the i64/u64/u32 below), pointers to C structs or opaque types,
// and VRQ_REF(T) where the C++ side takes a T& (a pointer in C, the same
// calling convention). Anything C cannot spell (std:: types, templates,
// references without VRQ_REF, default arguments, enums with a fixed
// underlying type, inline constexpr) stays inside #ifdef __cplusplus, even
// within an extern "C" block.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#endif
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#include <uchar.h>
#endif

// The runtime's C API leaves the module as dynamic symbols; the rest of the
// value core and the text utilities stays local (the build hides symbols by
// default there). The folders above them export everything they define
// (cmake/PyvrqTargets.cmake, pyvrq_host_surface).
#define VRQ_API __attribute__((visibility("default")))
// An inline function that hosts call by name: callers that include the
// header still inline it, and the module keeps an exported copy.
#define VRQ_INLINE_API __attribute__((visibility("default"), used))
// A class of an exporting folder that holds or derives from pybind11 objects:
// it stays local, as pybind11 keeps its own types.
#define VRQ_LOCAL __attribute__((visibility("hidden")))

#ifdef __cplusplus
#define VRQ_EXTERN_C_BEGIN extern "C" {
#define VRQ_EXTERN_C_END }
#define VRQ_REF(T) T&
#define VRQ_C_STRUCT(Name)
#define VRQ_C_CLASS(Name) class Name;
#define VRQ_C_ENUM(Name)
#define VRQ_ENUM_BASE(T) : T
#else
#define VRQ_EXTERN_C_BEGIN
#define VRQ_EXTERN_C_END
#define VRQ_REF(T) T*
#define VRQ_C_STRUCT(Name) typedef struct Name Name;
#define VRQ_C_CLASS(Name) typedef struct Name Name;
#define VRQ_C_ENUM(Name) typedef enum Name Name;
#define VRQ_ENUM_BASE(T)
#endif

typedef int64_t i64;
typedef uint64_t u64;
typedef uint32_t u32;
