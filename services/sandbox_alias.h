// The file sandbox: a file named as (alias, path) by a script, a host or a
// server is turned into a real path after the user's rights to the alias
// are checked in FileMgr.ini (services/file_manager_ini.h).
//
// An alias is a FileMgr.ini section: "LinDir" (else "Dir") names its
// directory, "PermitRead"/"PermitWrite" list the users who may read or
// write it (or [FileMgr Config] "PermitRead"/"PermitWrite" list the
// aliases open to everyone), "UserPrivate" (default: the flag UserPrivate)
// gives each user a subdirectory of their own, "FileNameEncoding" "utf8"
// names files in UTF-8 on disk. The resolved path is the directory followed
// by the path; a path holding ".." is refused.
//
// Super users ("local", the user of every state without a host context,
// and users with system rights) may name any file with an empty alias and
// are not held to the alias directory. Everyone else, and every request of
// a server, is: the path must lie beneath the alias directory (the user's
// own subdirectory when UserPrivate applies) once links are followed
// (services/sandbox_confine.h), and a user name that could leave it (empty,
// or holding '/', '\\', ".." or a control byte) is refused. A server never
// counts as a super user: an empty alias is refused unless the user named a
// directory for server files in PYVRQ_SERVER_FILE_DIR (an absolute path,
// read at every request), beneath which the name then resolves; a
// non-empty alias needs its section and rights as for any other user.
//
// Refusals write two lines to the runtime's log:
//   "CheckAliasSecurity not pass,user:<user> Alias:<alias> isRead:<-1|0>"
//   "<step>IniName:<FileMgr.ini> isSuper:<-1|0> permitstr:<list> Dir:<dir> RUser:<remote user>"
// where step is "Error Step:1 " (no right to the alias), "Error Step:2 "
// (no directory), "Error Step:3 " (a user name unfit for a directory) or
// "Error Step:4 " (the path leaves the directory). Control bytes in the
// names are shown as \xNN. No password is ever written.
//
// Threads: any; no state of its own besides the flag UserPrivate.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Non-zero: aliases without their own "UserPrivate" give users private
// subdirectories. 1 at load; nothing in the runtime changes it.
VRQ_API extern unsigned char UserPrivate;

VRQ_EXTERN_C_END

#ifdef __cplusplus
enum class SandboxOrigin { host, server };

// The rights test and directory lookup for one alias. dir ends in '/' when
// not empty; remotePassword stays empty (the stored password is not
// decoded). True when the user may use the alias and it has a directory
// (or the user is a super user and the alias is empty).
bool CheckAliasSecurity(const std::string& user, const std::string& alias, std::string& dir,
                        std::string& remoteUser, std::string& remotePassword, bool isRead,
                        SandboxOrigin origin = SandboxOrigin::host);

// What a resolution gives.
struct SandboxAnswer {
    bool admitted = false;
    std::string path;      // the real path (GBK, or UTF-8 when converted)
    std::string error;     // the refusal text for the caller, when it has one
    std::string encoding;  // the alias's "FileNameEncoding"
    // The directory path was confined beneath (in the same form as path, a
    // prefix of it); empty when the user may name any file.
    std::string root;
};

// Resolves (alias, path) for user. toUtf8: convert the result to UTF-8
// when the alias's encoding is exactly "utf8" (the confinement is checked
// on the converted form, the one that will be opened).
SandboxAnswer ResolveSandboxPath(SandboxOrigin origin, const std::string& user, const std::string& alias,
                                 const std::string& path, bool isRead, bool toUtf8);
// The same for UTF-16 names; the result is UTF-16.
struct SandboxAnswerW {
    bool admitted = false;
    std::u16string path;
    std::string error;
};
SandboxAnswerW ResolveSandboxPathW(SandboxOrigin origin, const std::string& user, const std::string& alias,
                                   const std::u16string& path, bool isRead);

// The cores over two cells of L (alias, path): 1 when admitted with result
// set, else 0 and result empty; *handle (when given) is set to null; the
// refusal text goes to the error cell when one is given; encoding (when
// given) receives the alias's "FileNameEncoding".
int FileDummyCoreA(std::string& result, void** handle, bool isRead, VRQ_State* L, const TObject* names, int count,
                   TObject* error, std::string* encoding);
int FileDummyCoreW(std::u16string& result, void** handle, bool isRead, VRQ_State* L, const TObject* names,
                   int count, TObject* error);

// '\\' that starts a character becomes '/' (a GBK trail byte 0x5C stays).
void VRQStandarizeFileName(std::string& path);
void VRQStandarizeFileNameW(std::u16string& path);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// True when the text holds no "..".
VRQ_API bool CheckFileName(const char* name);

// mode 2: names points at two cells, an alias and a path. 1 when admitted:
// *out is then a heap copy of the path (VRQ_Free); else *out is null.
VRQ_API int VRQ_FileDummyA(char** out, void** handle, bool isRead, VRQ_State* L, TObject* names, int mode,
                           TObject* error);
VRQ_API int VRQ_FileDummyW(char16_t** out, void** handle, bool isRead, VRQ_State* L, TObject* names, int mode,
                           TObject* error);
// The C-string forms that VRQ_FileSandBox and VRQ_FileSandBoxW forward to,
// taking isRead where they take a mode. A host finds them under the names
// "__FileDummy" and "__FileDummyW": a name with two leading underscores is
// reserved in C++ source, so the symbol is set by an asm label. handle, when
// not null, points at a handle set to null; *realPath is a heap copy of the
// path (VRQ_Free; null when empty, in UTF-8 for an alias whose files are
// named so, narrow form only); error, when not 0, is the address of a cell
// of L that receives the refusal text ("File:<path> is invalid filename!",
// "Access denied!"). 1 admits; a UTF-16 alias GBK cannot hold whole is
// refused. Never throws.
VRQ_API int FileDummyCString(char** realPath, void* handle, bool isRead, VRQ_State* L, const char* alias,
                             const char* fileName, i64 error) __asm__("__FileDummy");
VRQ_API int FileDummyCStringW(char16_t** realPath, void* handle, bool isRead, VRQ_State* L, const char16_t* alias,
                              const char16_t* fileName, i64 error) __asm__("__FileDummyW");

VRQ_EXTERN_C_END
