// Files and directories through POSIX calls, with the conventions of a
// desktop file API: handles are file descriptors, times are day numbers or
// seconds, attributes are bit sets (see the attribute constants below).
//
// Narrow paths are used in the bytes given. Every W twin takes a
// NUL-terminated UTF-16 path and works on its UTF-8 form; a UTF-16 path
// that does not convert cleanly (a lone surrogate) fails like a missing
// file, so no other file is ever touched by mistake.
//
// Failures are reported by value, never thrown or logged: -1 for
// descriptors, sizes, ages and attribute words, -1.0 for day numbers,
// false for tests and actions, the errno value for VRQ_FileSetDate.
//
// Open and create modes: mode & 3 is the access (0 read, 1 write, 2 both;
// 3 is refused), mode & 4 creates only a new file, mode & 0xF0 the sharing
// (0x10 exclusive takes a whole-file fcntl write lock; values above 0x30
// are refused). A created file is truncated only once its lock is held, so
// a file another process holds locked keeps its content when the create
// fails.
//
// Any thread; relative paths resolve against the process's current
// directory. Descriptors are opened close-on-exec.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include <sys/stat.h>

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// Attribute bits.
inline constexpr std::uint32_t kFileAttrReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttrHidden = 0x2;
inline constexpr std::uint32_t kFileAttrDirectory = 0x10;
inline constexpr std::uint32_t kFileAttrBlockDevice = 0x40;
inline constexpr std::uint32_t kFileAttrRegular = 0x80;
inline constexpr std::uint32_t kFileAttrSymlink = 0x400;
inline constexpr std::uint32_t kFileAttrSticky = 0x8000;
inline constexpr std::uint32_t kFileAttrSocket = 0x10000000;
inline constexpr std::uint32_t kFileAttrCharDevice = 0x20000000;
inline constexpr std::uint32_t kFileAttrFifo = 0x30000000;
inline constexpr std::uint32_t kFileAttrSetUid = 0x40000000;
inline constexpr std::uint32_t kFileAttrSetGid = 0x80000000;
// Owner read; the eight further permission bits follow it upwards in the
// order owner write, owner execute, group r/w/x, others r/w/x.
inline constexpr std::uint32_t kFileAttrOwnerRead = 0x20000;

// The UTF-8 form of a NUL-terminated UTF-16 path; false (out emptied) for a
// null path or one holding a lone surrogate.
bool FilePathFromU16(const char16_t* path, std::string& out);

// Opening and creating without the narrow/UTF-16 front (internal).
int VRQ_FileOpenRaw(const char* path, std::uint32_t mode);
int VRQ_FileCreateRaw(const char* path, std::uint32_t mode, std::uint32_t rights);
// st_mode (wantAttributes false) or the attribute bits of the path, -1 when
// stat (followLinks) or lstat fails; st receives the stat record.
VRQ_API std::int64_t InternalPosixFileGetAttrModeRaw(const char* path, bool followLinks, struct stat* st,
                                             bool wantAttributes);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// A descriptor, or -1: the path must exist (any kind of file).
VRQ_API int VRQ_FileOpen(const char* path, uint32_t mode);
VRQ_API int VRQ_FileOpenW(const char16_t* path, uint32_t mode);
// Creates or truncates: VRQ_FileCreateEx(path, 0666).
VRQ_API int VRQ_FileCreate(const char* path);
VRQ_API int VRQ_FileCreateW(const char16_t* path);
// VRQ_FileCreateEx2(path, 0x10, rights): exclusive lock.
VRQ_API int VRQ_FileCreateEx(const char* path, uint32_t rights);
VRQ_API int VRQ_FileCreateExW(const char16_t* path, uint32_t rights);
// Read-write, created with rights (less the umask) when missing, truncated
// once locked; mode bit 4 refuses an existing file.
VRQ_API int VRQ_FileCreateEx2(const char* path, uint32_t mode, uint32_t rights);
VRQ_API int VRQ_FileCreateEx2W(const char16_t* path, uint32_t mode, uint32_t rights);

VRQ_API int64_t VRQ_FileSeek(int fd, int64_t offset, int32_t whence);
// Bytes read or written, or -1 (also for a negative count).
VRQ_API int VRQ_FileRead(int fd, void* buffer, int32_t count);
VRQ_API int VRQ_FileWrite(int fd, const void* buffer, int32_t count);
VRQ_API int VRQ_FileClose(int fd);

// Modification time (links followed) as a UTC day number with its
// nanoseconds, and the size; -1.0 and size -1 when stat fails.
VRQ_API double VRQ_GetFileTimeSize(const char* path, VRQ_REF(int64_t) size);
VRQ_API double VRQ_GetFileTimeSizeW(const char16_t* path, VRQ_REF(int64_t) size);
VRQ_API double VRQ_GetFileTime(const char* path);
VRQ_API double VRQ_GetFileTimeW(const char16_t* path);
VRQ_API int64_t VRQ_GetFileSize(const char* path);
VRQ_API int64_t VRQ_GetFileSizeW(const char16_t* path);
// Modification time in seconds since 1970, low 32 bits, or -1.
VRQ_API int32_t VRQ_FileAge(const char* path);
VRQ_API int32_t VRQ_FileAgeW(const char16_t* path);
// The modification time as a local-time day number.
VRQ_API bool VRQ_FileAge2(const char* path, VRQ_REF(double) time, bool followLinks);
VRQ_API bool VRQ_FileAge2W(const char16_t* path, VRQ_REF(double) time, bool followLinks);
// Modification time of an open file in seconds, or -1.
VRQ_API int64_t FileGetDate(int fd);
// Sets access and modification times; 0 or the errno value.
VRQ_API int VRQ_FileSetDate(const char* path, int64_t seconds);
VRQ_API int VRQ_FileSetDateW(const char16_t* path, int64_t seconds);

// A non-directory exists (a dangling link counts unless links are
// followed).
VRQ_API bool VRQ_FileExists(const char* path, bool followLinks);
VRQ_API bool VRQ_FileExistsW(const char16_t* path, bool followLinks);
// A directory or device exists (a dangling link counts unless links are
// followed).
VRQ_API bool VRQ_DirectoryExists(const char* path, bool followLinks);
VRQ_API bool VRQ_DirectoryExistsW(const char16_t* path, bool followLinks);

VRQ_API bool VRQ_CreateDir(const char* path);
VRQ_API bool VRQ_CreateDirW(const char16_t* path);
VRQ_API bool VRQ_RemoveDir(const char* path);
VRQ_API bool VRQ_RemoveDirW(const char16_t* path);
VRQ_API bool VRQ_DeleteFile(const char* path);
VRQ_API bool VRQ_DeleteFileW(const char16_t* path);
// True when every byte was copied. The source is opened first: a missing
// or unreadable source leaves the destination untouched. failIfExists
// creates the destination exclusively (an existing name, a dangling link
// included, gives false); otherwise an existing destination is truncated,
// unless it is the source itself (false, nothing changed).
VRQ_API bool VRQ_CopyFile(const char* source, const char* destination, bool failIfExists);
VRQ_API bool VRQ_CopyFileW(const char16_t* source, const char16_t* destination, bool failIfExists);
// A hard link or a symbolic link at linkPath pointing to target.
VRQ_API bool VRQ_CreateLink(const char* linkPath, const char* target, bool hard);
VRQ_API bool VRQ_CreateLinkW(const char16_t* linkPath, const char16_t* target, bool hard);
// realpath into resolved (4096 bytes); false leaves resolved empty.
VRQ_API bool VRQ_GetRealPath(const char* path, char* resolved);
// realpath as UTF-16 into resolved (512 units), always NUL-terminated:
// false (resolved empty) when the path fails or its UTF-16 form with the
// NUL does not fit.
VRQ_API bool VRQ_GetRealPathW(const char16_t* path, char16_t* resolved);
// Free space for the unprivileged user, total and free bytes of the file
// system holding path.
VRQ_API bool VRQ_GetDeviceFree(const char* path, VRQ_REF(uint64_t) freeAvailable, VRQ_REF(uint64_t) total,
                               VRQ_REF(uint64_t) free);

// Attribute bits or st_mode of the path, -1 when it cannot be examined.
VRQ_API int32_t VRQ_FileGetAttr(const char* path, bool followLinks);
VRQ_API int32_t VRQ_FileGetAttrW(const char16_t* path, bool followLinks);
VRQ_API int32_t VRQ_FileGetMode(const char* path, bool followLinks);
VRQ_API int32_t VRQ_FileGetModeW(const char16_t* path, bool followLinks);
// chmod to the mode of the attributes / to mode; true on success.
VRQ_API bool VRQ_FileSetAttr(const char* path, uint32_t attributes);
VRQ_API bool VRQ_FileSetAttrW(const char16_t* path, uint32_t attributes);
VRQ_API bool VRQ_FileSetMode(const char* path, uint32_t mode);
VRQ_API bool VRQ_FileSetModeW(const char16_t* path, uint32_t mode);
// The effective user may read but not write the file.
VRQ_API bool FileIsReadOnly(const char* path);
VRQ_API bool FileIsReadOnlyW(const char16_t* path);
// Removes (readOnly) or adds the three write bits.
VRQ_API bool FileSetReadOnly(const char* path, bool readOnly);
VRQ_API bool FileSetReadOnlyW(const char16_t* path, bool readOnly);

// Attributes to a mode: FIFO for the read-only bit (kept as callers know
// it), else link, directory, block device or regular file; the nine
// permission bits. Set-id and sticky bits are not carried back.
VRQ_API uint32_t VRQ_AttrToMode(uint32_t attributes);
// A mode to attributes; with a name also read-only (euidaccess), hidden
// (".x" but not "..") and a link to a directory (0x410).
VRQ_API uint32_t VRQ_ModeToAttr(uint32_t mode, const char* name);

VRQ_EXTERN_C_END
