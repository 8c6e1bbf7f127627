// File names as text: splitting into drive, directory, name and extension,
// trailing delimiters, relative names, comparison and relative paths. Nothing
// here touches the file system.
//
// Most functions come in three flavours that differ only in the delimiters
// they know: the plain form takes '/' and '\', the Win form '\' and the drive
// colon ':', the Posix form '/' alone; each has a narrow (GBK) and a UTF-16
// (W) form. A '\' that is the trail byte of a GBK double-byte character (as
// in 乗) is never taken for a delimiter.
//
// Results are new heap texts freed with VRQ_Free, or null where stated; a
// null name is taken as the empty name. Pure functions; any thread.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// Comparisons: the same pointer (both null included) is the same name; a
// null and a non-null name differ; otherwise byte-equal (Win: ignoring the
// case of the ASCII letters).
VRQ_API bool SameFileName(const char* a, const char* b);
VRQ_API bool SameFileNamePosix(const char* a, const char* b);
VRQ_API bool SameFileNameWin(const char* a, const char* b);
VRQ_API bool SameFileName2(const char* a, const char* b, bool ignoreCase);
VRQ_API bool SameFileName(const char16_t* a, const char16_t* b);
VRQ_API bool SameFileNamePosix(const char16_t* a, const char16_t* b);
VRQ_API bool SameFileNameWin(const char16_t* a, const char16_t* b);
VRQ_API bool SameFileName2(const char16_t* a, const char16_t* b, bool ignoreCase);

// Whether name[index] is '/' or '\' and a character of its own.
VRQ_API bool IsPathDelimiter(const char* name, int index);
VRQ_API bool IsPathDelimiter(const char16_t* name, int index);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// name up to and including its last delimiter; null when it has none.
VRQ_API char* VR_ExtractFilePath(const char* name);
VRQ_API char* VR_ExtractFilePathWin(const char* name);
VRQ_API char* VR_ExtractFilePathPosix(const char* name);
VRQ_API char16_t* VR_ExtractFilePathW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFilePathWinW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFilePathPosixW(const char16_t* name);

// The directory without its final delimiter, unless that delimiter follows
// another delimiter of the set (or the drive colon): "/usr/lib/x" gives
// "/usr/lib", "/x" gives "/", "x" gives "". Never null.
VRQ_API char* VR_ExtractFileDir(const char* name);
VRQ_API char* VR_ExtractFileDirWin(const char* name);
VRQ_API char* VR_ExtractFileDirPosix(const char* name);
VRQ_API char16_t* VR_ExtractFileDirW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFileDirWinW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFileDirPosixW(const char16_t* name);

// The text after the last delimiter (the whole name without one).
VRQ_API char* VR_ExtractFileName(const char* name);
VRQ_API char* VR_ExtractFileNameWin(const char* name);
VRQ_API char* VR_ExtractFileNamePosix(const char* name);
VRQ_API char16_t* VR_ExtractFileNameW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFileNameWinW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFileNamePosixW(const char16_t* name);

// From the last '.' after the last delimiter to the end; null without one.
VRQ_API char* VR_ExtractFileExt(const char* name);
VRQ_API char* VR_ExtractFileExtWin(const char* name);
VRQ_API char* VR_ExtractFileExtPosix(const char* name);
VRQ_API char16_t* VR_ExtractFileExtW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFileExtWinW(const char16_t* name);
VRQ_API char16_t* VR_ExtractFileExtPosixW(const char16_t* name);

// Windows drives: "C:" of "C:..."; "\\server\share" of a UNC name; null
// otherwise. The plain forms always give null: a POSIX name has no drive.
VRQ_API char* VR_ExtractFileDriveWin(const char* name);
VRQ_API char16_t* VR_ExtractFileDriveWinW(const char16_t* name);
VRQ_API char* VR_ExtractFileDrive(const char* name);
VRQ_API char16_t* VR_ExtractFileDriveW(const char16_t* name);

// The name with its extension replaced by (or, without one, followed by)
// ext, used as given.
VRQ_API char* VR_ChangeFileExt(const char* name, const char* ext);
VRQ_API char* VR_ChangeFileExtWin(const char* name, const char* ext);
VRQ_API char* VR_ChangeFileExtPosix(const char* name, const char* ext);
VRQ_API char16_t* VR_ChangeFileExtW(const char16_t* name, const char16_t* ext);
VRQ_API char16_t* VR_ChangeFileExtWinW(const char16_t* name, const char16_t* ext);
VRQ_API char16_t* VR_ChangeFileExtPosixW(const char16_t* name, const char16_t* ext);

// A copy that ends in a delimiter: the name itself when it does, else the
// name and '/' when it holds a '/', '\' when it holds a '\', '/' otherwise.
VRQ_API char* VR_IncludeTrailingPathDelimiter(const char* name);
VRQ_API char* VR_IncludeTrailingBackslash(const char* name);
VRQ_API char16_t* VR_IncludeTrailingPathDelimiterW(const char16_t* name);
VRQ_API char16_t* VR_IncludeTrailingBackslashW(const char16_t* name);
// A copy without one final '/' or '\'.
VRQ_API char* VR_ExcludeTrailingPathDelimiter(const char* name);
VRQ_API char* VR_ExcludeTrailingBackslash(const char* name);
VRQ_API char16_t* VR_ExcludeTrailingPathDelimiterW(const char16_t* name);
VRQ_API char16_t* VR_ExcludeTrailingBackslashW(const char16_t* name);

VRQ_API bool VR_IsPathDelimiter(const char* name, int index);
VRQ_API bool VR_IsPathDelimiterW(const char16_t* name, int index);

// Windows: true for an empty name, false for one that starts with '\' or
// whose second character is ':'. POSIX: true unless the name starts with
// '/'.
VRQ_API bool VR_IsRelativePathWin(const char* name);
VRQ_API bool VR_IsRelativePathWinW(const char16_t* name);
VRQ_API bool VR_IsRelativePath(const char* name);
VRQ_API bool VR_IsRelativePathPosix(const char* name);
VRQ_API bool VR_IsRelativePathW(const char16_t* name);
VRQ_API bool VR_IsRelativePathPosixW(const char16_t* name);

VRQ_API bool VR_SameFileName(const char* a, const char* b);
VRQ_API bool VR_SameFileNameW(const char16_t* a, const char16_t* b);
// memcmp over the shorter length, then the difference of the lengths.
VRQ_API int VR_AnsiCompareFileName(const char* a, const char* b);
VRQ_API int VR_AnsiCompareFileNameW(const char16_t* a, const char16_t* b);

// dest relative to the directory of base: ".." for each directory of base
// not shared with dest, then dest's own directories and its file name. The
// Win form compares drives and names ignoring ASCII case and returns dest
// unchanged when the drives differ.
VRQ_API char* VR_ExtractRelativePath(const char* base, const char* dest);
VRQ_API char* VR_ExtractRelativePathPosix(const char* base, const char* dest);
VRQ_API char* VR_ExtractRelativePathWin(const char* base, const char* dest);
VRQ_API char16_t* VR_ExtractRelativePathW(const char16_t* base, const char16_t* dest);
VRQ_API char16_t* VR_ExtractRelativePathPosixW(const char16_t* base, const char16_t* dest);
VRQ_API char16_t* VR_ExtractRelativePathWinW(const char16_t* base, const char16_t* dest);

VRQ_EXTERN_C_END
