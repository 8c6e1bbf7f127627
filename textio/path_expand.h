// Path expansion and directory creation. ExpandFileName turns a path into
// an absolute, normalised one as text: a home prefix ("~", "~user") is
// resolved, a relative path is put under the current directory, repeated
// slashes and "." and ".." segments go; no link is resolved and nothing has
// to exist. A "." or ".." straight after the root ("/../a") stays as text,
// and a path that ends in "/" after a "." or ".." segment keeps that "/".
// The VRQ_ForceDirectories family creates a directory with every missing
// parent.
//
// Paths are GBK text: a double-byte character is stepped over whole, so its
// trail byte is never taken for '/' or '.'. Any thread; relative paths read
// the process's current directory at the moment of the call.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// The absolute normalised path; empty for an empty or null path, and for a
// relative path when the current directory cannot be read. A path
// made only of slashes, or one whose ".." segments climb to the root, gives
// "/".
std::string ExpandFileName(const char* path);
// The path with its "~" prefix replaced: "~" and "~/..." by the home
// directory, "~name" and "~name/..." by that user's home.
std::string ExpandTilde(const char* path);
// The user's home directory, or "~" and the name when the user is unknown.
std::string ExpandHomes(const char* userName);
// HOME when set and not empty, else the password database's entry for the
// real user, else HOME's value (empty when unset).
std::string GetHomePath();
// A copy of the text (empty for null); the block is freed with VRQ_Free.
std::string VR_GetStringAndFree(char* text);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// 1 when the directory exists afterwards (created or found), else 0; the
// directories created before a failure stay. A missing directory whose
// expanded path is PATH_MAX bytes or longer fails at once.
VRQ_API int VRQ_ForceDirectories(const char* path);
VRQ_API int VRQ_ForceDirectoriesW(const char16_t* path);
// The directory part of a file path (before its last '/', or its last '\'
// when it has no '/'); 1 without any action when there is none or it is
// the first character.
VRQ_API int VRQ_ForceDirectoriesForFile(char* path);
// The same before the later of the last '/' and the last '\'.
VRQ_API int VRQ_ForceDirectoriesForFileW(const char16_t* path);

VRQ_EXTERN_C_END
