// The user configuration: typed settings of the user-configuration INI file
// with a two-level default. A setting read from a section falls back to the
// same key in the section "IniMgr Config", then to a fixed default (0,
// false, 0.0 or the empty text). The file is held by one process-wide
// layered INI object (primary over alternate) that the runtime builds
// without a path: until a path is set (SetUserConfigFiles, for tests and
// embedding hosts) reads give their fixed defaults and writes reach no
// file.
//
// Every function catches all exceptions: a read then gives its fixed
// default (0 for the text reads, buffer untouched), a write does nothing.
// A null section or key reads as absent and writes nothing.
//
// Threads: any; the calls are serialised by the object's own lock, and
// each file access by the profile layer.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

VRQ_API int VRReadUserConfigInt(const char* section, const char* key);
VRQ_API bool VRReadUserConfigBool(const char* section, const char* key);
VRQ_API double VRReadUserConfigFloat(const char* section, const char* key);
VRQ_API double VRReadUserConfigDate(const char* section, const char* key);
VRQ_API double VRReadUserConfigTime(const char* section, const char* key);
VRQ_API double VRReadUserConfigDateTime(const char* section, const char* key);
// The key in "IniMgr Config" only, default 0.
VRQ_API int VRReadConfigType(const char* key);
// Copies the value into buffer as strncpy does (size bytes, NUL-padded, no
// NUL when the value has size bytes or more; nothing for a null buffer or a
// size of 0 or less) and returns the value's full length.
VRQ_API int VRReadUserConfigString(const char* section, const char* key, char* buffer, int size);
// The key lines of section (primary file), followed by those of "IniMgr
// Config" whose names the section lacks (compared without regard to ASCII
// case), joined by CR LF without a final line break; copied and counted as
// VRReadUserConfigString does.
VRQ_API int VRReadUserConfigs(const char* section, char* buffer, int size);

VRQ_API void VRWriteUserConfigInt(const char* section, const char* key, int value);
VRQ_API void VRWriteUserConfigFloat(const char* section, const char* key, double value);
// A null value deletes the key.
VRQ_API void VRWriteUserConfigString(const char* section, const char* key, const char* value);
VRQ_API void VRWriteUserConfigDate(const char* section, const char* key, double value);
VRQ_API void VRWriteUserConfigTime(const char* section, const char* key, double value);
VRQ_API void VRWriteUserConfigDateTime(const char* section, const char* key, double value);

VRQ_EXTERN_C_END

#ifdef __cplusplus

// Writes "1" or "0"; for the runtime's own use, not exported.
VRQ_LOCAL void VRWriteUserConfigBool(const char* section, const char* key, bool value);

namespace vrq_user_config {

// Gives the user configuration the primary and alternate files (null or
// empty: none). Both null brings back the pathless object.
void SetUserConfigFiles(const char* primary, const char* alternate);

}  // namespace vrq_user_config
#endif
