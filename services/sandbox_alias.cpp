/*
 * Turns a user, an alias and a file name into a path to open, or into a refusal with an error
 * text. The FileDummy functions unpack their arguments and call ResolveSandboxPath or its UTF-16
 * twin. These normalise separators, refuse bad names, let CheckAlias settle rights and directory
 * from the file manager's settings, join directory and name and, for a confined grant, test the
 * result with PathStaysBeneath. That test has to come after the joining, replacing and converting,
 * since it must judge the path that is handed out.
 */
#include "services/sandbox_alias.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"
#include "runtime/runtime_log.h"
#include "runtime/vrqv2g.h"
#include "services/file_manager_ini.h"
#include "services/runtime_services.h"
#include "services/sandbox_confine.h"
#include "services/user_rights.h"
#include "services/vrq.h"
#include "text/charset.h"
#include "text/multibyte.h"
#include "textio/file_functions.h"

// Passed as the fallback for an alias section's UserPrivate key; nonzero gives each user who is
// not super a subdirectory of their own.
unsigned char UserPrivate = 1;

namespace {

// These tags open the second log line of a refusal and tell which check refused: rights, missing
// directory, user name, or a path outside the directory.
constexpr const char* kStepRights = "Error Step:1 ";
constexpr const char* kStepNoDir = "Error Step:2 ";
constexpr const char* kStepUserName = "Error Step:3 ";
constexpr const char* kStepOutside = "Error Step:4 ";
constexpr const char* kAccessDenied = "Access denied!";
constexpr const char* kServerDirVariable = "PYVRQ_SERVER_FILE_DIR";

// What a refusal log shows besides user, alias and direction.
struct RefusalFacts {
    bool isSuper = false;
    std::string permitstr;
    std::string dir;
    std::string remoteUser;
};

void LogRefusal(const char* step, const std::string& user, const std::string& alias, bool isRead,
                const RefusalFacts& facts) {
    // Building the lines allocates and writing them may throw. Nothing may escape here, or a
    // refusal would reach the caller as an exception instead of an answer.
    try {
        WriteToLogText("CheckAliasSecurity not pass,user:" + user + " Alias:" + alias +
                       (isRead ? " isRead:-1" : " isRead:0"));
        WriteToLogText(std::string(step) + "IniName:" + FileMgrIni().primary +
                       (facts.isSuper ? " isSuper:-1" : " isSuper:0") + " permitstr:" + facts.permitstr +
                       " Dir:" + facts.dir + " RUser:" + facts.remoteUser);
    } catch (...) {
        // The refusal stands without its log lines.
    }
}

// A user name that can serve as one directory component below the alias.
bool FitForDirectory(const std::string& user) {
    // The name is appended to the alias directory as a single component; a separator or ".." in it
    // could lead to another user's directory or above the alias.
    if (user.empty() || user.find('/') != std::string::npos || user.find('\\') != std::string::npos ||
        user.find("..") != std::string::npos)
        return false;
    for (const char ch : user) {
        // Where char is signed, a byte from 0x80 up would be negative and count as a control
        // character; the cast keeps names with non-ASCII bytes usable.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool IsRelativeToProgram(const std::string& dir) {
    // "./data" and ".." match; ".data" and "/srv/data" do not.
    return dir == "." || dir == ".." || dir.starts_with("./") || dir.starts_with("../");
}

// The directory the user named for the server's files, ending in '/'; empty
// when unset or not absolute.
std::string ServerFileDir() {
    const char* value = std::getenv(kServerDirVariable);
    // A relative value would depend on the current directory, so it counts as unset.
    if (value == nullptr || value[0] != '/') return {};
    std::string dir(value);
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Where a resolution stands after the alias was checked.
struct Grant {
    // False until a check passes, so an early return of a fresh grant is a refusal.
    bool ok = false;
    // Tells the resolver to hold the finished path beneath dir. Set for grants other than those of
    // a super user.
    bool confine = false;
    std::string dir;
    std::string encoding;
    RefusalFacts facts;
};

// Decides in this order: super user, request without alias, permit lists, directory. Refusals are
// logged here, with the facts gathered so far; the caller only has to look at ok.
Grant CheckAlias(SandboxOrigin origin, const std::string& user, const std::string& alias, bool isRead,
                 std::string& remoteUser) {
    Grant grant;
    remoteUser.clear();
    const bool server = origin == SandboxOrigin::server;
    const bool hasAlias = !alias.empty();
    const char* permitKey = isRead ? "PermitRead" : "PermitWrite";
    const char* section = hasAlias ? alias.c_str() : "FileMgr Config";
    // The values are used below by position in this list, so a key inserted or moved here shifts
    // the indexes 0 to 9 in the rest of the function.
    const FileMgrKey keys[] = {
        {"FileMgr Config", permitKey}, {"System Rights", "DefaultPermit"}, {"System Rights", "DenyUsers"},
        {"System Rights", "PermitUsers"}, {section, permitKey}, {section, "LinDir"}, {section, "Dir"},
        {section, "RemoteUser"}, {section, "UserPrivate"}, {section, "FileNameEncoding"},
    };
    const auto values = FileMgrReadKeys(keys);

    bool isSuper = false;
    // A server request is never super, not even for a user called "local"; it has to pass the
    // permit lists like others, and its path is confined.
    if (!server) {
        GroupRights system;
        system.defaultPermit = FileMgrIntValue(values[1], 0);
        system.denyUsers = values[2].value_or("");
        system.permitUsers = values[3].value_or("");
        isSuper = user == "local" || GroupAdmits(system, user);
    }
    grant.facts.isSuper = isSuper;
    const char* step = nullptr;

    // Without an alias a super user gets an empty dir and no confinement, so the path is taken as
    // given. A server request is confined to the directory from the environment; any other request
    // is refused.
    if (!hasAlias) {
        if (isSuper) {
            grant.ok = true;  // any path, as given
            return grant;
        }
        grant.facts.permitstr = FileMgrTrimmed(values[0]);
        if (server) {
            grant.dir = ServerFileDir();
            if (!grant.dir.empty()) {
                grant.ok = true;
                grant.confine = true;
                return grant;
            }
        }
        LogRefusal(kStepRights, user, alias, isRead, grant.facts);
        return grant;
    }

    if (!isSuper) {
        grant.facts.permitstr = FileMgrTrimmed(values[0]);
        // Either of two lists is enough: the general permit list naming the alias, or the alias's
        // own list naming the user. The second is read only when the first does not match, and
        // permitstr keeps the last one tried for the log.
        if (!NameInList(grant.facts.permitstr, alias)) {
            grant.facts.permitstr = values[4].value_or("");
            if (!NameInList(grant.facts.permitstr, user)) {
                LogRefusal(kStepRights, user, alias, isRead, grant.facts);
                return grant;
            }
        }
    }

    // LinDir wins over Dir; Dir counts only when LinDir is missing or blank.
    std::string dir = FileMgrTrimmed(values[5]);
    if (dir.empty()) dir = FileMgrTrimmed(values[6]);
    remoteUser = FileMgrTrimmed(values[7]);
    grant.facts.remoteUser = remoteUser;
    if (!dir.empty()) {
        // Anchors such a directory at the program's home path instead of the current directory.
        if (IsRelativeToProgram(dir)) dir = std::string(VRQ::GetHomePath(0)) + dir;
        // The user name and the file name are appended directly, so the slash must be there first.
        if (dir.back() != '/') dir += '/';
        // For user "ann", "/srv/files/" becomes "/srv/files/ann/". A super user keeps the alias
        // directory itself.
        if (!isSuper && FileMgrIntValue(values[8], UserPrivate) != 0) {
            if (!FitForDirectory(user)) {
                step = kStepUserName;
            } else {
                dir += user + "/";
            }
        }
    } else {
        // An alias without a directory is refused for a super user too; an empty dir would
        // otherwise mean any path.
        step = kStepNoDir;
    }
    // Stored before the step is tested, so the refusal's log line shows the directory.
    grant.facts.dir = dir;
    if (step != nullptr) {
        LogRefusal(step, user, alias, isRead, grant.facts);
        return grant;
    }
    grant.ok = true;
    grant.confine = !isSuper;
    grant.dir = std::move(dir);
    grant.encoding = values[9].value_or("").substr(0, 63);
    return grant;
}

std::string InvalidNameText(const std::string& path) {
    std::string text = "File:" + path + " is invalid filename!";
    if (text.size() > 2047) text.resize(2047);
    return text;
}

// A name refused before the file system is asked anything: one that climbs
// with "..", or one longer than any path a system call takes.
bool RefusedUnread(const std::string& path) {
    // The search is for the two dots anywhere, so "a..b" is refused as well. PATH_MAX counts the
    // closing NUL, hence a length equal to it is already too long.
    return path.find("..") != std::string::npos || path.size() >= PATH_MAX;
}

// The executable's directory in place of a leading "./".
template <class Text>
void ReplaceDotSlash(Text& result, const Text& execDir) {
    // Both characters are replaced, so execDir has to bring its own closing slash: "./a.txt" with
    // "/opt/app/" gives "/opt/app/a.txt".
    if (result.size() >= 2 && result[0] == '.' && result[1] == '/') result.replace(0, 2, execDir);
}

void Refuse(const Grant& grant, const std::string& user, const std::string& alias, bool isRead) {
    LogRefusal(kStepOutside, user, alias, isRead, grant.facts);
}

std::string UserOf(VRQ_State* L) {
    const char* user = VRQ_GetUserNameFromL(L);
    return user != nullptr ? user : "";
}

// The text of a name cell: string kinds only, no NUL inside; a UTF-16 text
// GBK cannot hold whole is refused rather than changed.
bool CellText(const TObject* cell, std::string& out) {
    if (cell == nullptr || !VRQ_StringCheckAll(cell)) return false;
    if (VRQ_WStringCheck(cell)) {
        const char16_t* units = VRQ_AsWString(cell);
        const i64 n = VRQ_WStringLen(cell);
        if (n < 0 || (n > 0 && units == nullptr)) return false;
        // A lossy conversion could make two different names equal, and the checks would then judge
        // another name than the one asked for.
        if (!vrqv2g::Char16ToStringExact(units, static_cast<std::size_t>(n), out)) return false;
    } else {
        out = ObjToString(cell);
    }
    // Calls taking a C string stop at the first NUL, so a longer name would be checked than the
    // one opened.
    return out.find('\0') == std::string::npos;
}

void SetError(VRQ_State* L, TObject* error, const std::string& text) {
    if (error != nullptr && !text.empty()) VRQ_SetString(L, error, text.c_str());
}

}  // namespace

void VRQStandarizeFileName(std::string& path) {
    for (std::size_t i = 0; i < path.size();) {
        // Steps by whole GBK characters, because the second byte of a pair can be 0x5C, the code
        // of a backslash: the pair 81 5C stays as it is. A step of 0 counts as 1 so that the loop
        // moves on.
        const std::size_t step = gbk::CharLenAt(path.data(), path.size(), i);
        if (path[i] == '\\') path[i] = '/';
        i += step == 0 ? 1 : step;
    }
}

// A UTF-16 unit equal to the backslash is never half of a surrogate pair, so the units can be
// replaced one by one.
void VRQStandarizeFileNameW(std::u16string& path) {
    for (char16_t& unit : path)
        if (unit == u'\\') unit = u'/';
}

bool CheckAliasSecurity(const std::string& user, const std::string& alias, std::string& dir, std::string& remoteUser,
                        std::string& remotePassword, bool isRead, SandboxOrigin origin) {
    remotePassword.clear();
    const Grant grant = CheckAlias(origin, user, alias, isRead, remoteUser);
    // True with an empty dir is a valid answer: a super user without an alias. After a refusal dir
    // is empty too, so the return value must be tested.
    dir = grant.ok ? grant.dir : std::string();
    return grant.ok;
}

SandboxAnswer ResolveSandboxPath(SandboxOrigin origin, const std::string& user, const std::string& alias,
                                 const std::string& rawPath, bool isRead, bool toUtf8) {
    SandboxAnswer answer;
    std::string path = rawPath;
    VRQStandarizeFileName(path);
    // The host's "local" user without an alias may use any path, ".." included, so the name check
    // is skipped just for that case.
    const bool localAsGiven = origin == SandboxOrigin::host && user == "local" && alias.empty();
    if (!localAsGiven && RefusedUnread(path)) {
        answer.error = InvalidNameText(path);
        return answer;
    }
    std::string remoteUser;
    Grant grant = CheckAlias(origin, user, alias, isRead, remoteUser);
    if (!grant.ok) {
        answer.error = kAccessDenied;
        return answer;
    }
    answer.encoding = grant.encoding;
    std::string result = grant.dir + path;
    // Takes effect only when the joined path itself starts with "./", as with an empty grant
    // directory and the name "./a.txt".
    ReplaceDotSlash(result, std::string(VR_ExecPath()));
    std::string dir = grant.dir;
    // Directory and path are converted together and before the check; otherwise the two would be
    // compared in different encodings.
    if (toUtf8 && answer.encoding == "utf8") {
        result = ANSIToUTF8(result);
        dir = ANSIToUTF8(dir);
    }
    if (grant.confine && !PathStaysBeneath(dir, result)) {
        Refuse(grant, user, alias, isRead);
        answer.error = kAccessDenied;
        return answer;
    }
    answer.admitted = true;
    answer.path = std::move(result);
    // An empty root tells the caller that the path is not confined.
    if (grant.confine) answer.root = std::move(dir);
    return answer;
}

SandboxAnswerW ResolveSandboxPathW(SandboxOrigin origin, const std::string& user, const std::string& alias,
                                   const std::u16string& widePath, bool isRead) {
    SandboxAnswerW answer;
    // The narrow form serves the name check and the error text; the path handed out is built from
    // the UTF-16 original.
    std::string narrow = vrqv2g::Char16ToString(widePath.data(), static_cast<int>(widePath.size()));
    VRQStandarizeFileName(narrow);
    std::u16string path = widePath;
    VRQStandarizeFileNameW(path);
    const bool localAsGiven = origin == SandboxOrigin::host && user == "local" && alias.empty();
    // Both forms are searched for "..", as the conversion to the narrow text need not keep each
    // character.
    if (!localAsGiven && (RefusedUnread(narrow) || path.find(u"..") != std::u16string::npos)) {
        answer.error = InvalidNameText(narrow);
        return answer;
    }
    std::string remoteUser;
    const Grant grant = CheckAlias(origin, user, alias, isRead, remoteUser);
    if (!grant.ok) {
        answer.error = kAccessDenied;
        return answer;
    }
    const std::u16string dir = vrqv2g::MultiToU16(grant.dir.c_str(), static_cast<int>(grant.dir.size()));
    std::u16string result = dir + path;
    const std::string exec = VR_ExecPath();
    ReplaceDotSlash(result, vrqv2g::MultiToU16(exec.c_str(), static_cast<int>(exec.size())));
    if (grant.confine) {
        // UTF-16 names are opened in their UTF-8 form: check that one.
        std::string dirOnDisk, resultOnDisk;
        // A name that cannot be converted cannot be checked, so it is refused like one that lies
        // outside.
        if (!FilePathFromU16(dir.c_str(), dirOnDisk) || !FilePathFromU16(result.c_str(), resultOnDisk) ||
            !PathStaysBeneath(dirOnDisk, resultOnDisk)) {
            Refuse(grant, user, alias, isRead);
            answer.error = kAccessDenied;
            return answer;
        }
    }
    answer.admitted = true;
    answer.path = std::move(result);
    return answer;
}

int FileDummyCoreA(std::string& result, void** handle, bool isRead, VRQ_State* L, const TObject* names, int count,
                   TObject* error, std::string* encoding) {
    // The outputs are reset before the first return, so a result of 0 leaves an empty path and a
    // null handle.
    result.clear();
    if (handle != nullptr) *handle = nullptr;
    std::string alias, path;
    // Names must be exactly alias and path. Malformed arguments return 0 without touching the
    // error cell; only a refusal by the resolver sets its text.
    if (count != 2 || names == nullptr || !CellText(&names[0], alias) || !CellText(&names[1], path)) return 0;
    // With toUtf8 false the path is not converted; the alias's encoding goes out through the
    // encoding parameter instead.
    SandboxAnswer answer = ResolveSandboxPath(SandboxOrigin::host, UserOf(L), alias, path, isRead, false);
    if (!answer.admitted) {
        SetError(L, error, answer.error);
        return 0;
    }
    if (encoding != nullptr) *encoding = answer.encoding;
    result = std::move(answer.path);
    return 1;
}

int FileDummyCoreW(std::u16string& result, void** handle, bool isRead, VRQ_State* L, const TObject* names, int count,
                   TObject* error) {
    result.clear();
    if (handle != nullptr) *handle = nullptr;
    std::string alias;
    if (count != 2 || names == nullptr || !CellText(&names[0], alias)) return 0;
    // A UTF-16 path is taken as it is; a narrow one must be a name cell.
    const TObject* name = &names[1];
    std::u16string path;
    if (VRQ_WStringCheck(name)) {
        const i64 n = VRQ_WStringLen(name);
        if (n < 0 || (n > 0 && VRQ_AsWString(name) == nullptr)) return 0;
        if (n > 0) path.assign(VRQ_AsWString(name), static_cast<std::size_t>(n));
    } else {
        std::string narrowPath;
        // CellText serves only as a gate here, for the kind of cell and for NULs; the path itself
        // is converted from the cell.
        if (!CellText(name, narrowPath)) return 0;
        path = MultiObjToU16String(name);
    }
    // Covers both branches, and is the only NUL check a UTF-16 cell gets.
    if (path.find(u'\0') != std::u16string::npos) return 0;
    SandboxAnswerW answer = ResolveSandboxPathW(SandboxOrigin::host, UserOf(L), alias, path, isRead);
    if (!answer.admitted) {
        SetError(L, error, answer.error);
        return 0;
    }
    result = std::move(answer.path);
    return 1;
}

bool CheckFileName(const char* name) { return name == nullptr || std::strstr(name, "..") == nullptr; }

int VRQ_FileDummyA(char** out, void** handle, bool isRead, VRQ_State* L, TObject* names, int mode, TObject* error) {
    if (out != nullptr) *out = nullptr;
    std::string result;
    std::string encoding;
    // The parameter mode is passed on as the count of names, so any value but 2 returns 0.
    if (FileDummyCoreA(result, handle, isRead, L, names, mode, error, &encoding) != 1) return 0;
    if (out != nullptr) {
        *out = VRQ_StrdupEx(result.data(), result.size());
        // A failed copy is thrown, not returned as 0, which would look like a refusal.
        if (*out == nullptr) throw std::bad_alloc();
    }
    return 1;
}

int VRQ_FileDummyW(char16_t** out, void** handle, bool isRead, VRQ_State* L, TObject* names, int mode,
                   TObject* error) {
    if (out != nullptr) *out = nullptr;
    std::u16string result;
    if (FileDummyCoreW(result, handle, isRead, L, names, mode, error) != 1) return 0;
    if (out != nullptr) {
        *out = VRQ_WStrdupEx(result.data(), result.size());
        if (*out == nullptr) throw std::bad_alloc();
    }
    return 1;
}

namespace {

// The error cell a C-string form was given (0: none).
TObject* ErrorCell(i64 error) { return reinterpret_cast<TObject*>(static_cast<std::uintptr_t>(error)); }

}  // namespace

int FileDummyCString(char** realPath, void* handle, bool isRead, VRQ_State* L, const char* alias,
                     const char* fileName, i64 error) {
    // Exceptions end here as 0, out of memory included, so a C caller never sees one.
    try {
        // Though declared void*, handle is the address of a pointer, which is set to null.
        if (handle != nullptr) *static_cast<void**>(handle) = nullptr;
        if (alias == nullptr || fileName == nullptr) return 0;
        // With toUtf8 true, an alias whose encoding is "utf8" gets its path back in UTF-8.
        const SandboxAnswer answer = ResolveSandboxPath(SandboxOrigin::host, UserOf(L), alias, fileName, isRead, true);
        if (!answer.admitted) {
            SetError(L, ErrorCell(error), answer.error);
            return 0;
        }
        // An empty path is admitted but handed out as null, so a caller must be ready for 1
        // together with a null path.
        if (realPath != nullptr) *realPath = answer.path.empty() ? nullptr : VRQ_DupString(answer.path.c_str());
        return 1;
    } catch (...) {
        return 0;
    }
}

int FileDummyCStringW(char16_t** realPath, void* handle, bool isRead, VRQ_State* L, const char16_t* alias,
                      const char16_t* fileName, i64 error) {
    try {
        if (handle != nullptr) *static_cast<void**>(handle) = nullptr;
        if (alias == nullptr || fileName == nullptr) return 0;
        std::string narrowAlias;
        // The settings are looked up by a narrow section name, so an alias that cannot be
        // converted exactly is refused before any lookup.
        if (!vrqv2g::Char16ToStringExact(alias, vrqv2g::u16cslen(alias), narrowAlias)) return 0;
        const SandboxAnswerW answer = ResolveSandboxPathW(SandboxOrigin::host, UserOf(L), narrowAlias, fileName, isRead);
        if (!answer.admitted) {
            SetError(L, ErrorCell(error), answer.error);
            return 0;
        }
        if (realPath != nullptr) *realPath = answer.path.empty() ? nullptr : VRQ_DupWString(answer.path.c_str());
        return 1;
    } catch (...) {
        return 0;
    }
}

