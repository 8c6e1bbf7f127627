/*
 * Rewrites paths as text, replacing a leading tilde, prefixing the current directory and folding
 * dot segments, and creates chains of missing directories. The expansion resolves no symbolic
 * links, so ".." removes the name before it even where that name is a link. The directory
 * functions end in ForceDirectories, which expands the path again at each level it climbs; the
 * UTF-16 forms pass a UTF-8 path to the narrow code. No state is kept between calls, but results
 * depend on HOME, the user database and the current directory.
 */
#include "textio/path_expand.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/alloc.h"
#include "text/multibyte.h"
#include "text/path_names.h"
#include "textio/file_functions.h"

namespace {

// The current directory, read with a buffer that grows until it fits;
// empty when it cannot be read.
std::string CurrentDirectory() {
    std::vector<char> buf(512);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        // Only ERANGE means the buffer was too small; other errors end the search, as does a
        // buffer that has reached 16 MiB.
        if (errno != ERANGE || buf.size() >= (std::size_t{1} << 24)) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string IncludeTrailing(const std::string& s) { return VR_GetStringAndFree(VR_IncludeTrailingPathDelimiter(s.c_str())); }
std::string ExcludeTrailing(const std::string& s) { return VR_GetStringAndFree(VR_ExcludeTrailingPathDelimiter(s.c_str())); }
// The trailing separator goes first, so that the last name is cut off and not the empty text after
// it.
std::string ParentOf(const std::string& s) { return VR_GetStringAndFree(VR_ExtractFilePath(ExcludeTrailing(s).c_str())); }

// Appends text[from, to) to the result, dropping its leading '/' when the
// result already ends in one.
void AppendSegment(std::string& result, const std::string& text, std::size_t from, std::size_t to) {
    // "/a/" followed by "/b" gives "/a/b", not "/a//b".
    if (from < to && text[from] == '/' && !result.empty() && result.back() == '/') ++from;
    result.append(text, from, to - from);
}

}  // namespace

// Takes ownership of text: it is released through VRQ_Free, so the caller must not use the pointer
// afterwards. Null gives an empty string.
std::string VR_GetStringAndFree(char* text) {
    if (!text) return {};
    std::string copy(text);
    VRQ_Free(text);
    return copy;
}

std::string GetHomePath() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset and falls through to the user database.
    if (home && *home) return home;
    // getpwuid is not reentrant; the reentrant form with a growing buffer.
    std::vector<char> buf(4096);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // pw_dir points into buf, so it has to be copied into the returned string before buf goes
        // out of scope.
        if (rc == 0 && found && found->pw_dir) return found->pw_dir;
        break;
    }
    return home ? std::string(home) : std::string();
}

std::string ExpandHomes(const char* userName) {
    const std::string name = userName ? userName : "";
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 4096);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = ::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == 0 && found && found->pw_dir) return found->pw_dir;
        // An unknown user, or a failed lookup, gives the tilde form back unchanged.
        return "~" + name;
    }
}

std::string ExpandTilde(const char* path) {
    if (!path || path[0] != '~') return path ? path : "";
    if (path[1] == '\0') return GetHomePath();
    // path + 1 keeps the slash: "~/x" with the home "/home/u" gives "/home/u/x".
    if (path[1] == '/') return GetHomePath() + (path + 1);
    const char* slash = std::strchr(path + 1, '/');
    const std::string name = slash ? std::string(path + 1, slash) : std::string(path + 1);
    std::string out = ExpandHomes(name.c_str());
    if (slash) out += slash;
    return out;
}

std::string ExpandFileName(const char* path) {
    if (!path || !*path) return {};
    if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/.") == 0 || std::strcmp(path, "/..") == 0) return "/";
    std::string text;
    if (path[0] == '/')
        text = path;
    else if (path[0] == '~')
        text = ExpandTilde(path);
    else {
        // A relative path under an unreadable current directory has no
        // absolute form.
        const std::string cwd = CurrentDirectory();
        if (cwd.empty()) return {};
        text = IncludeTrailing(cwd) + path;
    }

    const std::size_t n = text.size();
    // result holds the finished part and text from s up to i is still to be copied, usually with
    // its slash in front. A dot is special only while afterSeparator is set, which keeps names
    // such as "a.b" whole.
    std::string result;
    std::size_t s = 0;
    bool afterSeparator = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '/') {
            if (s < i) {
                // In "/a//b" the pending text at the second slash is just the first slash; it is
                // skipped, so one slash remains.
                if (text[i - 1] != '/') AppendSegment(result, text, s, i);
                s = i;
                afterSeparator = true;
            }
            ++i;
        } else if (c == '.' && afterSeparator) {
            if (i + 1 == n) {
                result = ExcludeTrailing(result);
                s = i + 1;
                ++i;
            } else if (text[i + 1] == '.' && (i + 2 == n || text[i + 2] == '/')) {
                // With "/a/b/../c", result goes from "/a/b" to its parent "/a/". The second dot is
                // then read as a "./" segment, which moves s past the slash, and "c" completes
                // "/a/c".
                if (!result.empty()) result = ParentOf(result);
                s = i;
                ++i;  // the second '.' is taken as the next character
            } else if (text[i + 1] == '/') {
                result = IncludeTrailing(result);
                i += 2;
                s = i;
            } else {
                // A name that merely starts with dots, such as ".x" or "...", is ordinary text; s
                // stays put so the dots are copied with it.
                afterSeparator = false;
                ++i;
            }
        } else {
            if (c != '.') afterSeparator = false;
            i += gbk::CharLenAt(text.data(), n, i);
        }
    }
    if (s < n) {
        // A lone slash left at the end is dropped: "/a/" becomes "/a".
        if (!(n - s == 1 && text[s] == '/')) AppendSegment(result, text, s, n);
    }
    // Only slashes, or ".." up to the root: the root itself.
    if (result.empty() && text[0] == '/') result = "/";
    return result;
}

namespace {

// Walks up from the path to the first directory that exists, then creates
// the missing ones from the top down (a loop, so a path of many segments
// cannot exhaust the stack).
int ForceDirectories(const std::string& given) {
    if (given.empty()) return 0;
    std::vector<std::string> missing;
    std::string current = given;
    for (;;) {
        const std::string path = ExcludeTrailing(current);
        // Links are followed, so a link to a directory ends the climb like a real one.
        if (!path.empty() && VRQ_DirectoryExists(path.c_str(), true)) break;
        if (path.empty()) break;  // the root
        const std::string expanded = ExpandFileName(path.c_str());
        if (expanded.empty()) return 0;
        if (expanded == "/") break;
        // No system call takes a longer path: refuse it before walking it.
        if (expanded.size() >= PATH_MAX) return 0;
        // Deepest first: for "/a/b/c" with only "/a" present, the list is "/a/b/c", "/a/b", and
        // the reverse walk below creates "/a/b" before its child.
        missing.push_back(expanded);
        const std::string parent = VR_GetStringAndFree(VR_ExtractFilePath(expanded.c_str()));
        // A parent equal to its own path would repeat this round forever.
        if (parent.empty() || parent == expanded) break;
        current = parent;
    }
    // The first failure ends the work; directories already created are left in place.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!VRQ_CreateDir(it->c_str())) return 0;
    return 1;
}

}  // namespace

extern "C" {

int VRQ_ForceDirectories(const char* path) {
    try {
        return path ? ForceDirectories(path) : 0;
    } catch (...) {
        return 0;
    }
}

int VRQ_ForceDirectoriesW(const char16_t* path) {
    std::string narrow;
    if (!FilePathFromU16(path, narrow)) return 0;
    return VRQ_ForceDirectories(narrow.c_str());
}

int VRQ_ForceDirectoriesForFile(char* path) {
    if (!path) return 1;
    try {
        const std::string p(path);
        std::size_t at = p.rfind('/');
        if (at == std::string::npos) {
            // The last '\' that is a character of its own.
            at = std::string::npos;
            // The second byte of a GBK character can have the value of '\', so the scan steps by
            // whole characters.
            for (std::size_t i = 0; i < p.size(); i += gbk::CharLenAt(p.data(), p.size(), i))
                if (p[i] == '\\') at = i;
        }
        // No directory part, or a file directly under the root, leaves nothing to create and
        // counts as success.
        if (at == std::string::npos || at == 0) return 1;
        return VRQ_ForceDirectories(p.substr(0, at).c_str());
    } catch (...) {
        return 0;
    }
}

int VRQ_ForceDirectoriesForFileW(const char16_t* path) {
    if (!path) return 1;
    std::size_t at = std::u16string::npos;
    std::size_t n = 0;
    // The last separator of either kind counts here, while the narrow form looks for '\' only when
    // there is no '/': for "a/b\c" this creates "a/b", the narrow form "a". Neither unit can be
    // half of a surrogate pair.
    for (; path[n]; ++n)
        if (path[n] == u'/' || path[n] == u'\\') at = n;
    if (at == std::u16string::npos || at == 0) return 1;
    try {
        const std::u16string dir(path, at);
        return VRQ_ForceDirectoriesW(dir.c_str());
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
