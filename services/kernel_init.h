// The kernel initialisation: reads the runtime's own configuration files
// (pubkrnl.ini, FunCache.ini and the SQL plug-in's ExecSql.ini), publishes
// their settings, ends the deferred phase of the registries
// (services/kernel_registries.h) and starts the global cache's reclaim
// thread. A host calls VRQThreadInitial(true) on each new thread; the first
// call initialises the kernel. The Python module never calls either: only
// the load-time queueing of the scheduled-exit thread's owner runs in it.
//
// Configuration files come in pairs (a configuration home and the program's
// or module's directory); a value in the second file wins over one in the
// first. Missing files or keys give the defaults; nothing is reported.
//
// Threads: VRQ_InitPubkrnl runs once per process. A call from the thread
// that is initialising (a deferred initialiser, say) returns at once; a call
// from another thread waits until the initialisation is over. The settings
// are read atomically and may be re-read at any time by SelfIniNotify.
// Texts handed out stay valid until process exit (VRQ_GetExtPaths: until
// the calling thread's next call).
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Initialises the kernel, once per process.
VRQ_API void VRQ_InitPubkrnl(void);
// VRQ_InitPubkrnl(); when attach is false, releases the calling thread's
// echo streams; then calls every thread-initial callback with attach.
VRQ_API void VRQThreadInitial(bool attach);

// Re-reads the stream-size limit and the debug-print switch from the
// pubkrnl.ini pair.
VRQ_API void InitPubkrnlIni(void);
// Re-reads the three flags of the ExecSql.ini pair.
VRQ_API void InitExecSqlIni(void);
// The kernel's own INI-change callback: "pubkrnl.ini" re-reads the first,
// "plugin/execsql.ini" the second (names compared without regard to ASCII
// case); any other name is ignored.
VRQ_API void SelfIniNotify(const char* file);

// [FunCache] UseIni; when true also stores the two FunCache.ini paths
// (a null output is skipped; both are left alone when false).
VRQ_API bool VRQ_GetUseFunCacheIni(const char** path1, const char** path2);
// The extension path text. Valid until this thread's next call.
VRQ_API const char* VRQ_GetExtPaths(void);
// Makes paths the extension path text (the list of Get_extPathList stays
// as initialised). With FunCache.ini in use, writes [system] extpaths to
// the first FunCache.ini and returns whether that worked; otherwise (or for
// a null paths) false.
VRQ_API bool VRQ_SetExtPaths(const char* paths);
// index -1: the number of extension paths; an index of the list: the
// address of its text (valid until process exit); any other index: 0.
VRQ_API intptr_t Get_extPathList(int index);

// ExecSql.ini: [Debug] IsDebug, [ExecSql Config] KeepDBConnection and
// KeepCoInitialize.
VRQ_API bool VRQ_SQLGetIsDebug(void);
VRQ_API bool VRQ_SQLGetKeepDBConnection(void);
VRQ_API bool VRQ_SQLGetKeepCoInitialize(void);

// The deferred initialiser queued at load time: constructs the process's
// single scheduled-exit thread owner, destroyed at process exit.
VRQ_API void VRQ_g_Init_Thread(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
#include <cstdint>

namespace vrq_kernel {

// [Debug] DebugPrint of pubkrnl.ini (true until read otherwise).
bool DebugPrintEnabled();

// The largest encoded stream the pubkrnl.ini keys ask for: the smaller of
// max_kib x 1024 and 1900000000. max_bytes ([Memory] MaxStrmSize) sets the
// default of max_kib ([Memory] MaxStrmSize64) to max_bytes / 1024 x 4; a
// value that is not a positive number keeps its default (50000000 bytes
// and 195312 KiB). Never overflows.
std::uint64_t StreamLimitFromIni(const char* max_bytes, const char* max_kib);

// Seams to units built beside this one. Each owner installs its function
// (null: nothing is called); the previous one is returned.
// - The releaser of the calling thread's echo redirect and accumulation
//   streams (ReleaseThreadEchoStreams unless replaced), called by
//   VRQThreadInitial(false).
using ThreadEchoRelease = void (*)();
ThreadEchoRelease SetThreadEchoRelease(ThreadEchoRelease fn);
// - The global cache's reclaim-thread start (InitReclaimThread unless
//   replaced), called once, under the initialisation lock, at the end of the
//   initialisation.
using ReclaimThreadStart = void (*)();
ReclaimThreadStart SetReclaimThreadStart(ReclaimThreadStart fn);

}  // namespace vrq_kernel
#endif
