// What the global cache's reclaim thread reads before it asks holders of
// stale entries to stop: the machine's memory status (from /proc/meminfo,
// by key) and the [Global Cache] settings of FileMgr.ini.
//
// Threads: any. The process-wide settings sit under a mutex of their own;
// the readers take no other lock.
#pragma once

#include "runtime/vrq_api.h"

// The memory status record: the caller sets length; load, total and
// available physical bytes are filled, the rest stays as it was.
struct VRMemoryStatus {
    uint32_t length;
    uint32_t memoryLoad;      // percent of physical memory in use
    uint64_t totalPhys;       // bytes; 0 when the status is unreadable
    uint64_t availPhys;       // bytes
    uint64_t totalPageFile;
    uint64_t availPageFile;
    uint64_t totalVirtual;
    uint64_t availVirtual;
};
VRQ_C_STRUCT(VRMemoryStatus)

VRQ_EXTERN_C_BEGIN

// Fills record from /proc/meminfo: MemTotal; MemAvailable, or on kernels
// without it MemFree + Buffers + Cached. An unreadable file, or one without
// MemTotal, gives a total (and load) of 0.
VRQ_API void GlobalMemoryStatus(VRMemoryStatus* record);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The same from a meminfo-format file at path (for tests).
void GlobalMemoryStatusFrom(const char* path, VRMemoryStatus* record);

// [Global Cache] settings, with their initial values.
struct VRGlobalCacheConfig {
    uint32_t expiredSecondsCheck = 900;    // grace after replacement or expiry, seconds
    uint32_t memoryLoadLimit = 90;         // percent: above it memory is short ...
    uint64_t memoryAvailLimit = 26214400;  // KiB: ... when available memory is at most this
    uint32_t expiredLoadLimit = 5;         // percent of physical memory stale entries must hold
    uint64_t expiredAvailLimit = 16777216; // KiB stale entries must hold
};

// Reads an integer key of a section; defaultValue when it is missing.
using VRProfileIntReader = int (*)(const char* section, const char* key, int defaultValue);

// Re-reads [Global Cache] into config through reader. A key's default is the
// value in force, so a key removed from the file leaves it; a value out of
// range (negative, or a percentage above 100) also leaves it.
void LoadGlobalCacheConfig(VRGlobalCacheConfig& config, VRProfileIntReader reader);
// The process-wide settings re-read from FileMgr.ini (or the reader set
// below), and a copy of them.
VRGlobalCacheConfig LoadGlobalCacheConfig();
VRGlobalCacheConfig CurrentGlobalCacheConfig();
// Replaces the reader of the process-wide settings (null: FileMgr.ini) and
// puts the settings back to their initial values.
void SetGlobalCacheConfigReader(VRProfileIntReader reader);
#endif  // __cplusplus
