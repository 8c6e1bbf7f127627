/*
 * Wraps malloc, realloc and free so that a failed request is logged, raises a process-wide flag
 * and reaches the host's callback. VRQ_Malloc and VRQ_Realloc2 do that work; the other
 * reallocators and the string duplicators go through them and differ in who frees the old block
 * and whether failure is a null or an exception. The flag and callback are atomics, shared by all
 * threads without a lock. The state's memory allowance is a separate check that allocates nothing,
 * and the functions at the end are fixed answers.
 */
#include "runtime/alloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/lobject.h"
#include "runtime/ltable.h"
#include "runtime/runtime_log.h"
#include "runtime/vrqv2g.h"

namespace {

// Goes up at the first reported failure and is never lowered.
std::atomic<bool> g_noMem{false};
std::atomic<VRQ_NoMemCallBack> g_noMemCallback{nullptr};

// Failure messages. Sizes are size_t (the host platform's %Iu).
constexpr const char* kMallocError = "Malloc Error,Size:%zu,Err:%d";
constexpr const char* kMallocNegative = "Malloc Error,Size:%lu";
constexpr const char* kReallocError = "Realloc Error,Size:%zu,Err:%d";
constexpr const char* kStrDupError = "StrDup Error,Size:%zu,Err:%d";
constexpr const char* kWStrDupError = "WStrDup Error,Size:%zu,Err:%d";
constexpr const char* kBlockTooBig = "memory allocation error: block too big";

}  // namespace

void CoreDumpAllocError(const char* format, size_t size, int err) {
    if (!format) return;
    // A size takes at most 20 digits and an int 11 characters, so 48 spare bytes hold both;
    // snprintf cuts anything longer.
    std::string buf(std::strlen(format) + 48, '\0');
    int n = std::snprintf(buf.data(), buf.size(), format, size, err);
    if (n < 0) return;
    WriteToLog(buf.c_str());
}

bool VRQ_GetNoMem() { return g_noMem.load(std::memory_order_acquire); }

VRQ_NoMemCallBack VRQ_SetNoMemCallBack(VRQ_NoMemCallBack cb) {
    return g_noMemCallback.exchange(cb, std::memory_order_acq_rel);
}

void VRQ_CallNoMem(size_t n) {
    // Raised before the call, so a callback that asks VRQ_GetNoMem already sees true.
    g_noMem.store(true, std::memory_order_release);
    if (VRQ_NoMemCallBack cb = g_noMemCallback.load(std::memory_order_acquire)) cb(n);
}

void* VRQ_Malloc(int64_t n) {
    if (n == 0) return nullptr;
    if (n < 0) {
        // No allocator can satisfy it; only logged.
        WriteToLog(fmtstring::format(kMallocNegative, static_cast<unsigned long>(n)).c_str());
        return nullptr;
    }
    void* p = std::malloc(static_cast<size_t>(n));
    if (!p) {
        // Logging and the callback may change errno; it is put back because callers such as
        // VRQ_Strdup log it afterwards.
        int err = errno;
        CoreDumpAllocError(kMallocError, static_cast<size_t>(n), err);
        VRQ_CallNoMem(static_cast<size_t>(n));
        errno = err;
    }
    return p;
}

void VRQ_Free(void* p) {
    if (p) std::free(p);
}

void* VRQ_Realloc2(void* p, size_t n) {
    // A size above INT64_MAX turns negative in this cast, so it is logged and refused without
    // raising the flag.
    if (!p) return VRQ_Malloc(static_cast<int64_t>(n));
    if (n == 0) {
        std::free(p);
        return nullptr;
    }
    void* q = std::realloc(p, n);
    if (!q) {
        int err = errno;
        CoreDumpAllocError(kReallocError, n, err);
        VRQ_CallNoMem(n);
        errno = err;
    }
    return q;
}

void* VRQ_ReallocNoLeak(void* p, size_t n) {
    if (n == 0) {
        VRQ_Free(p);
        return nullptr;
    }
    void* q = VRQ_Realloc2(p, n);
    // Zero was handled above, so null here means failure and p, if any, is still allocated.
    if (!q) VRQ_Free(p);
    return q;
}

void* VRQ_Realloc(VRQ_State* L, void* p, size_t n) {
    if (n == 0) {
        VRQ_Free(p);
        return nullptr;
    }
    if (n > SIZE_MAX - 4) vrqp_error(L, kBlockTooBig);
    void* q = VRQ_Realloc2(p, n);
    // The old block is not freed on this path: p stays valid and remains the caller's.
    if (!q) throw VRQ_EXC_ALLOC;
    // Only a fresh block is zeroed; bytes gained by growing an existing one hold whatever realloc
    // left there.
    if (!p) std::memset(q, 0, n);
    return q;
}

char* VRQ_Strdup(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(n)));
    if (!d) {
        // A second log entry: VRQ_Malloc has already written its own for the same failure.
        CoreDumpAllocError(kStrDupError, n, errno);
        return nullptr;
    }
    std::memcpy(d, s, n);
    return d;
}

char* VRQ_StrdupEx(const char* s, size_t n) {
    if (!s) return nullptr;
    size_t size = n + 1;
    char* d = nullptr;
    // n = SIZE_MAX wraps size to 0. Both refusals skip VRQ_Malloc, so they are logged here but
    // neither raise the flag nor call the callback.
    if (size > static_cast<size_t>(INT64_MAX) || size == 0)
        errno = ENOMEM;
    else
        d = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(size)));
    if (!d) {
        CoreDumpAllocError(kStrDupError, size, errno);
        return nullptr;
    }
    // Copies exactly n bytes without stopping at a NUL, so s must have n readable bytes.
    std::memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

char16_t* VRQ_WStrdup(const char16_t* s) {
    if (!s) return nullptr;
    size_t units = vrqv2g::u16cslen(s) + 1;
    auto* d = static_cast<char16_t*>(VRQ_Malloc(static_cast<int64_t>(units * sizeof(char16_t))));
    if (!d) {
        // The size logged is in 16-bit units, terminator included, not in bytes.
        CoreDumpAllocError(kWStrDupError, units, errno);
        return nullptr;
    }
    std::memcpy(d, s, units * sizeof(char16_t));
    return d;
}

char16_t* VRQ_WStrdupEx(const char16_t* s, size_t n) {
    if (!s) return nullptr;
    size_t units = n + 1;
    char16_t* d = nullptr;
    // Dividing the limit keeps units * 2 from overflowing before it is compared.
    if (units != 0 && units <= static_cast<size_t>(INT64_MAX) / sizeof(char16_t))
        d = static_cast<char16_t*>(VRQ_Malloc(static_cast<int64_t>(units * sizeof(char16_t))));
    else
        errno = ENOMEM;
    if (!d) {
        CoreDumpAllocError(kWStrDupError, units, errno);
        return nullptr;
    }
    std::memcpy(d, s, n * sizeof(char16_t));
    d[n] = u'\0';
    return d;
}

void* VRQ_Memcpy(void* dst, const void* src, size_t n) { return std::memcpy(dst, src, n); }

bool VRQ_CheckMoreMem(VRQ_State* L, uint64_t n, bool report) {
    if (!L || !L->callback) return true;
    int64_t allowance = L->callback(L, VRQ_CB_MEM_ALLOWANCE, nullptr, nullptr);
    if (allowance == 0) return true;
    int64_t used = vrqMemBytes(L);
    // Subtracting instead of adding n to used avoids a wrap for huge n. With an allowance of 1000
    // and 900 used, 100 passes and 101 is refused; at 1000 used even 0 is refused.
    if (used < allowance && static_cast<uint64_t>(allowance) - static_cast<uint64_t>(used) >= n) return true;
    // The size travels as the pointer value itself; the host must not dereference it.
    if (report) L->callback(L, VRQ_CB_MEM_REFUSED, reinterpret_cast<void*>(static_cast<uintptr_t>(n)), nullptr);
    return false;
}

bool VRQ_CheckMem(const void*, int*, int*) { return true; }
bool VRQ_CheckMemSize(const void*, size_t) { return true; }

bool VRQ_CheckObjectMem(VRQ_State* L, const TObject* cell, TObject* report) {
    // Every block passes, so a table's report is an empty table and nothing
    // else is ever written.
    if (cell && report && cell->tag == VT_TABLE && cell->value.h)
        VRQ_ForceTable(L, report, cell->value.h->size);
    return true;
}

void VRQ_AddFreeUnusedMem(void*) {}
void VRQ_RemoveFreeUnusedMem(void*) {}
int VRQ_FreeUnusedMem() { return 1; }
void VRQ_CleanThreadBuffers() {}
void VRQ_CleanAllBuffers() {}
int VRQ_Alloc_Clean_Buffers() { return 0; }
void VRQ_SetAllocateFlag(int) {}
void VRQ_DumpAllocate(const char*) {}
void LogAllocateErrorMsg(const char*) {}
void WriteModuleInfo(const char*) {}
void WriteModuleInfo2(const char*) {}
void WriteCallStack(const char*) {}
