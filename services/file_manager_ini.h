// FileMgr.ini, the runtime's file-manager configuration, and the process's
// plug-in, data and library directories.
//
// FileMgr.ini is read from two files: the primary one (under the data
// directory when one was set, else under the application's configuration
// home, each in "plugin/FileMgr.ini") and an alternate one beside this
// module ("plugin/FileMgr.ini" of its directory), whose values win key by
// key. Both paths are fixed at their first use for the life of the process.
// Values are read through the INI engine (services/ini/), which rereads a
// file whenever it changed on disk; nothing is cached here but
// "MaxStrLen", read once.
//
// The directory records (data, plug-in, WYM plug-in, global library path)
// are looked up on first use from the host's command line and, for the
// data directory, the environment; a setter replaces them. The derived
// plug-in paths are computed once.
//
// Threads: reads of FileMgr.ini from any thread (the INI engine serialises
// them). The directory records and derived paths are meant to be set during
// start-up, before other threads use them; they are kept behind a lock so a
// late setter does not tear them, but a text handed out by a getter is
// freed by a later setter of the same record.
#pragma once

#ifdef __cplusplus
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// ---- FileMgr.ini values ----------------------------------------------------
// The value of [section] key (the alternate file's when it has the key, else
// the primary's, else the default) copied into buffer as the profile
// functions copy (size bytes, NUL-padded); returns its length.
VRQ_API int VRQ_FileMgrGetPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                               char* buffer, int size);
// The same as a decimal integer; a value that is not wholly a number gives
// the default.
VRQ_API int VRQ_FileMgrGetPrivateProfileInt(const char* section, const char* key, int defaultValue);
// Reads key; when that reads empty or equal to the default (first size
// bytes), reads alternateKey instead and returns that result.
VRQ_API int GetPrivateProfileStringAlter(const char* section, const char* key, const char* alternateKey,
                                         const char* defaultText, char* buffer, int size, const char* fileName);
// Reads key; when the value equals the default, reads alternateKey instead.
VRQ_API int GetPrivateProfileIntAlter(const char* section, const char* key, const char* alternateKey,
                                      int defaultValue, const char* fileName);
// "plugin/FileMgr.ini": the name INI-change notifications carry for it.
VRQ_API const char* VRQ_NotifyFileMgrIni(void);
// Whether name is that name, ignoring ASCII case.
VRQ_API bool VRQ_IsNotifyFileMgrIni(const char* name);

// ---- Limits and flags ------------------------------------------------------
// [FileMgr Config] "MaxStrLen" (default 150000000), read at the first call.
VRQ_API int VRQ_GetMaxStrLen(void);
// Whether the files of an alias are named in UTF-8 on disk: [alias]
// "FileNameEncoding" is "utf8" (any case), the default being [FileMgr
// Config] "FileNameEncoding". A null or empty alias asks [FileMgr Config]
// alone. The answer is also kept for VRQ_GetLastAliasIsUTF8 of this thread.
VRQ_API bool VRQ_AliasIsUTF8(const char* alias);
VRQ_API bool VRQ_GetLastAliasIsUTF8(void);

// ---- Directories -----------------------------------------------------------
// A null or empty path resets the record, so the next getter looks it up
// again. The global library path is kept exactly as given; the others are
// stored without and with one trailing '/'.
VRQ_API void VRQ_SetDataDir(const char* path);
VRQ_API void VRQ_SetPluginDir(const char* path);
VRQ_API void VRQ_SetWYMPluginDir(const char* path);
VRQ_API void VRQ_SetGlobalLibPath(const char* path);
// The directory with or without a trailing '/', or null when none is found.
// Looked up once: the host's "--data-dir=" (last one wins, any case) or
// VR_DATA_DIR; "--plugin-dir="; "--wymplugin-dir="; "-libpath" followed by
// the path. The text stays owned by the record.
VRQ_API const char* VRQ_GetDataDir(bool withSlash);
VRQ_API const char* VRQ_GetPluginDir(bool withSlash);
VRQ_API const char* VRQ_GetWYMPluginDir(bool withSlash);
VRQ_API const char* VRQ_GetGlobalLibPath(bool withSlash);

// Derived plug-in paths, computed once, ending in '/'.
VRQ_API const char* VRQ_GetPluginUsedPath(void);
VRQ_API const char* VRQ_GetSlavePluginCfgPath(void);
VRQ_API const char* VRQ_GetMasterPluginCfgPath(void);
VRQ_API const char* VRQ_GetWYMPluginUsedPath(void);
VRQ_API const char* VRQ_GetSlaveWYMPluginCfgPath(void);
VRQ_API const char* VRQ_GetMasterWYMPluginCfgPath(void);
// The file-manager plug-in "libFileMgr.so" of VRQ_GetPluginUsedPath()
// (never from the working directory or the loader's search path), loaded
// with RTLD_NOW; null when it cannot be loaded (tried again next call).
VRQ_API void* VRQ_GetFileMgrModule(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The two FileMgr.ini paths: primary and alternate.
struct FileMgrIniPaths {
    std::string primary;
    std::string alternate;
};
const FileMgrIniPaths& FileMgrIni();
// Puts other files in place of both (tests, embedding hosts); the previous
// paths stay valid. Call before other threads read FileMgr.ini.
void SetFileMgrIniPaths(const std::string& primary, const std::string& alternate);

// One key of FileMgr.ini.
struct FileMgrKey {
    const char* section;
    const char* key;
};
// The values of several keys, read in one pass over each file (the
// alternate's value winning): nullopt for a key neither file holds.
std::vector<std::optional<std::string>> FileMgrReadKeys(std::span<const FileMgrKey> keys);
// The value of [section] name where the key's name must be the same as name
// by GbkSameText (text/string_compare.h), not merely by the INI names' fold,
// which upper-cases a GBK character's trail byte too: the last such key
// line of the section's blocks (the alternate file's winning), or nullopt.
std::optional<std::string> FileMgrReadGbkKey(const char* section, std::string_view name);

// A value as FileMgr.ini integers read: the whole text (at most 31 bytes) as
// a decimal number, else the default.
int FileMgrIntValue(const std::optional<std::string>& value, int defaultValue);
// The value without leading and trailing blanks and tabs.
std::string FileMgrTrimmed(const std::optional<std::string>& value);
#endif  // __cplusplus
