/*
 * Takes file names apart, swaps extensions, adds or removes a trailing delimiter and compares
 * names, in byte and UTF-16 form. The work is done in templates over the character type, and the
 * exported functions at the end only choose the type and the flavor. For the part extractors the
 * flavor selects a set of characters, LastOf finds the last of them in the name, and the piece
 * before or after it is returned through Copy. This layer holds no state of its own.
 */
#include "text/path_names.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "runtime/vrqv2g.h"
#include "text/path_parts.h"
#include "text/string_compare.h"

namespace {

using namespace pathparts;

// Keeps the delimiter: if the last one in "dir/file.txt" is at index 3, the result is "dir/". A
// name without one gives null, not an empty text.
template <class C>
C* FilePath(const C* name, Flavor f) {
    const int i = LastOf(DirSet<C>(f), name);
    if (i < 0) return nullptr;
    return Copy(View(name).substr(0, static_cast<std::size_t>(i) + 1));
}

// Like FilePath, but drops the final slash where that does not change the meaning: "dir/file"
// gives "dir". The slash stays when it is the first character, so "/file" gives "/", and when
// another delimiter stands right before it, so "a//b" gives "a//". A last delimiter that is not a
// slash is kept as well.
template <class C>
C* FileDir(const C* name, Flavor f) {
    const C* set = DirSet<C>(f);
    const auto s = View(name);
    const int i = LastOf(set, name);
    if (i > 0 && IsSlash(s[static_cast<std::size_t>(i)])) {
        const auto before = static_cast<std::size_t>(i - 1);
        const C prev = s[before];
        const bool prevInSet = std::basic_string_view<C>(set).find(prev) != std::basic_string_view<C>::npos;
        // In a double-byte code page such as GBK the second byte of a character can equal a
        // backslash. Such a byte is text, not a delimiter, so the slash after it can go.
        if (InMultiChar(name, s.size(), before) || !prevInSet) return Copy(s.substr(0, static_cast<std::size_t>(i)));
        return Copy(s.substr(0, static_cast<std::size_t>(i) + 1));
    }
    // An index of -1 makes the count 0, so a name without a delimiter gives an empty piece.
    return Copy(s.substr(0, static_cast<std::size_t>(i + 1)));
}

// With no delimiter the index is -1 and the piece starts at 0, so the whole name comes back. A
// name that ends in its delimiter gives an empty piece.
template <class C>
C* FileName(const C* name, Flavor f) {
    const int i = LastOf(NameSet<C>(f), name);
    return Copy(View(name).substr(static_cast<std::size_t>(i + 1)));
}

// The set holds more than the dot, so a delimiter after the last dot is found first: in "a.b/c"
// the slash wins and the result is null. The extension includes its dot, and "name." gives ".".
template <class C>
C* FileExt(const C* name, Flavor f) {
    const int i = LastOf(ExtSet<C>(f), name);
    if (i < 0 || name[i] != C('.')) return nullptr;
    return Copy(View(name).substr(static_cast<std::size_t>(i)));
}

// Cuts the name at the dot FileExt would find and appends ext as it stands. The dot must therefore
// be part of ext: "a.txt" with ".bak" gives "a.bak", with "bak" it gives "abak". An empty ext just
// removes the old one.
template <class C>
C* ChangeExt(const C* name, const C* ext, Flavor f) {
    try {
        const auto s = View(name);
        const int i = LastOf(ExtSet<C>(f), name);
        std::basic_string<C> out(i >= 0 && s[static_cast<std::size_t>(i)] == C('.') ? s.substr(0, static_cast<std::size_t>(i)) : s);
        out += View(ext);
        return Copy(std::basic_string_view<C>(out));
    } catch (...) {
        // The string work can throw, and the exported callers are C functions, so a failure
        // becomes null here.
        return nullptr;
    }
}

template <class C>
C* DriveWin(const C* name) {
    try {
        const auto drive = WinDrive(name);
        return drive ? Copy(std::basic_string_view<C>(*drive)) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Whether name[k] is a delimiter of its own.
template <class C>
bool SlashAt(const C* name, std::size_t n, std::size_t k) {
    // The second byte of a double-byte character may look like a backslash, so the value alone
    // does not decide.
    return IsSlash(name[k]) && !IsTrailAt(name, n, k);
}

// Whether the name holds c as a character of its own.
template <class C>
bool Holds(const C* name, C c) {
    const C* hit = AnsiStrScan(name, c);
    return hit && *hit != C();
}

// Follows the style the name already uses, with "/" ahead of "\" when both occur: "a\b" becomes
// "a\b\", while "a/b\c" becomes "a/b\c/". A name with neither gets "/", so an empty name becomes
// "/". One that already ends in either delimiter is returned as it is.
template <class C>
C* IncludeTrailing(const C* name) {
    try {
        const auto s = View(name);
        if (!s.empty() && SlashAt(name, s.size(), s.size() - 1)) return Copy(s);
        std::basic_string<C> out(s);
        if (name && Holds(name, C('/')))
            out += C('/');
        else if (name && Holds(name, C('\\')))
            out += C('\\');
        else
            out += C('/');
        return Copy(std::basic_string_view<C>(out));
    } catch (...) {
        return nullptr;
    }
}

// Removes one delimiter at most: "a//" becomes "a/", and "/" becomes empty.
template <class C>
C* ExcludeTrailing(const C* name) {
    const auto s = View(name);
    if (!s.empty() && SlashAt(name, s.size(), s.size() - 1)) return Copy(s.substr(0, s.size() - 1));
    return Copy(s);
}

// The index counts code units from 0, not characters; an index outside the name is answered with
// false.
template <class C>
bool PathDelimiterAt(const C* name, int index) {
    if (!name || index < 0) return false;
    const auto s = View(name);
    if (static_cast<std::size_t>(index) >= s.size()) return false;
    return SlashAt(name, s.size(), static_cast<std::size_t>(index));
}

// A drive prefix is enough to make a name not relative, so "C:x" counts as such even without a
// backslash after the colon.
template <class C>
bool RelativeWin(const C* name) {
    const auto s = View(name);
    if (s.empty()) return true;
    if (s[0] == C('\\')) return false;
    return !(s.size() > 1 && s[1] == C(':'));
}

// A null or empty name counts as relative.
template <class C>
bool RelativePosix(const C* name) {
    return !name || name[0] != C('/');
}

// Compares the bytes of the common length first, then the lengths, so a name sorts after its own
// prefix: "abc" against "abcde" gives -2. Case matters.
template <class C>
int CompareNames(const C* a, const C* b) {
    const auto x = View(a);
    const auto y = View(b);
    const std::size_t n = std::min(x.size(), y.size());
    // Keeps memcmp from being called with the data pointer of an empty view, which may be null.
    if (n > 0) {
        const int d = std::memcmp(x.data(), y.data(), n * sizeof(C));
        if (d != 0) return d;
    }
    const auto diff = static_cast<long long>(x.size()) - static_cast<long long>(y.size());
    // The difference is taken in 64 bits and clamped, because a plain cast to int could flip its
    // sign.
    return static_cast<int>(std::clamp<long long>(diff, INT_MIN, INT_MAX));
}

}  // namespace

// Equal pointers settle the case of two nulls. A single null differs from every text, the empty
// one included.
bool SameFileName(const char* a, const char* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return std::strcmp(a, b) == 0;
}
bool SameFileNamePosix(const char* a, const char* b) { return SameFileName(a, b); }
bool SameFileNameWin(const char* a, const char* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return AsciiCaseCompare(a, b) == 0;
}
bool SameFileName2(const char* a, const char* b, bool ignoreCase) {
    return ignoreCase ? SameFileNameWin(a, b) : SameFileName(a, b);
}

bool SameFileName(const char16_t* a, const char16_t* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return vrqv2g::u16cscmp(a, b) == 0;
}
bool SameFileNamePosix(const char16_t* a, const char16_t* b) { return SameFileName(a, b); }
bool SameFileNameWin(const char16_t* a, const char16_t* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return vrqv2g::u16cscasecmp(a, b) == 0;
}
bool SameFileName2(const char16_t* a, const char16_t* b, bool ignoreCase) {
    return ignoreCase ? SameFileNameWin(a, b) : SameFileName(a, b);
}

bool IsPathDelimiter(const char* name, int index) { return PathDelimiterAt(name, index); }
bool IsPathDelimiter(const char16_t* name, int index) { return PathDelimiterAt(name, index); }

extern "C" {

char* VR_ExtractFilePath(const char* name) { return FilePath(name, Flavor::Generic); }
char* VR_ExtractFilePathWin(const char* name) { return FilePath(name, Flavor::Win); }
char* VR_ExtractFilePathPosix(const char* name) { return FilePath(name, Flavor::Posix); }
char16_t* VR_ExtractFilePathW(const char16_t* name) { return FilePath(name, Flavor::Generic); }
char16_t* VR_ExtractFilePathWinW(const char16_t* name) { return FilePath(name, Flavor::Win); }
char16_t* VR_ExtractFilePathPosixW(const char16_t* name) { return FilePath(name, Flavor::Posix); }

char* VR_ExtractFileDir(const char* name) { return FileDir(name, Flavor::Generic); }
char* VR_ExtractFileDirWin(const char* name) { return FileDir(name, Flavor::Win); }
char* VR_ExtractFileDirPosix(const char* name) { return FileDir(name, Flavor::Posix); }
char16_t* VR_ExtractFileDirW(const char16_t* name) { return FileDir(name, Flavor::Generic); }
char16_t* VR_ExtractFileDirWinW(const char16_t* name) { return FileDir(name, Flavor::Win); }
char16_t* VR_ExtractFileDirPosixW(const char16_t* name) { return FileDir(name, Flavor::Posix); }

char* VR_ExtractFileName(const char* name) { return FileName(name, Flavor::Generic); }
char* VR_ExtractFileNameWin(const char* name) { return FileName(name, Flavor::Win); }
char* VR_ExtractFileNamePosix(const char* name) { return FileName(name, Flavor::Posix); }
char16_t* VR_ExtractFileNameW(const char16_t* name) { return FileName(name, Flavor::Generic); }
char16_t* VR_ExtractFileNameWinW(const char16_t* name) { return FileName(name, Flavor::Win); }
char16_t* VR_ExtractFileNamePosixW(const char16_t* name) { return FileName(name, Flavor::Posix); }

char* VR_ExtractFileExt(const char* name) { return FileExt(name, Flavor::Generic); }
char* VR_ExtractFileExtWin(const char* name) { return FileExt(name, Flavor::Win); }
char* VR_ExtractFileExtPosix(const char* name) { return FileExt(name, Flavor::Posix); }
char16_t* VR_ExtractFileExtW(const char16_t* name) { return FileExt(name, Flavor::Generic); }
char16_t* VR_ExtractFileExtWinW(const char16_t* name) { return FileExt(name, Flavor::Win); }
char16_t* VR_ExtractFileExtPosixW(const char16_t* name) { return FileExt(name, Flavor::Posix); }

char* VR_ExtractFileDriveWin(const char* name) { return DriveWin(name); }
char16_t* VR_ExtractFileDriveWinW(const char16_t* name) { return DriveWin(name); }
// Drives exist only in the Win form, so these give null for any name.
char* VR_ExtractFileDrive(const char*) { return nullptr; }
char16_t* VR_ExtractFileDriveW(const char16_t*) { return nullptr; }

char* VR_ChangeFileExt(const char* name, const char* ext) { return ChangeExt(name, ext, Flavor::Generic); }
char* VR_ChangeFileExtWin(const char* name, const char* ext) { return ChangeExt(name, ext, Flavor::Win); }
char* VR_ChangeFileExtPosix(const char* name, const char* ext) { return ChangeExt(name, ext, Flavor::Posix); }
char16_t* VR_ChangeFileExtW(const char16_t* name, const char16_t* ext) {
    return ChangeExt(name, ext, Flavor::Generic);
}
char16_t* VR_ChangeFileExtWinW(const char16_t* name, const char16_t* ext) {
    return ChangeExt(name, ext, Flavor::Win);
}
char16_t* VR_ChangeFileExtPosixW(const char16_t* name, const char16_t* ext) {
    return ChangeExt(name, ext, Flavor::Posix);
}

// The Backslash forms run the same code as the PathDelimiter forms: the name passed in decides
// which delimiter is added, not the function called.
char* VR_IncludeTrailingPathDelimiter(const char* name) { return IncludeTrailing(name); }
char* VR_IncludeTrailingBackslash(const char* name) { return IncludeTrailing(name); }
char16_t* VR_IncludeTrailingPathDelimiterW(const char16_t* name) { return IncludeTrailing(name); }
char16_t* VR_IncludeTrailingBackslashW(const char16_t* name) { return IncludeTrailing(name); }
char* VR_ExcludeTrailingPathDelimiter(const char* name) { return ExcludeTrailing(name); }
char* VR_ExcludeTrailingBackslash(const char* name) { return ExcludeTrailing(name); }
char16_t* VR_ExcludeTrailingPathDelimiterW(const char16_t* name) { return ExcludeTrailing(name); }
char16_t* VR_ExcludeTrailingBackslashW(const char16_t* name) { return ExcludeTrailing(name); }

bool VR_IsPathDelimiter(const char* name, int index) { return PathDelimiterAt(name, index); }
bool VR_IsPathDelimiterW(const char16_t* name, int index) { return PathDelimiterAt(name, index); }

bool VR_IsRelativePathWin(const char* name) { return RelativeWin(name); }
bool VR_IsRelativePathWinW(const char16_t* name) { return RelativeWin(name); }
// The forms without a suffix use the POSIX rule, so only a leading "/" makes a name absolute.
bool VR_IsRelativePath(const char* name) { return RelativePosix(name); }
bool VR_IsRelativePathPosix(const char* name) { return RelativePosix(name); }
bool VR_IsRelativePathW(const char16_t* name) { return RelativePosix(name); }
bool VR_IsRelativePathPosixW(const char16_t* name) { return RelativePosix(name); }

// Case matters here on every platform; the variant that ignores case is SameFileNameWin.
bool VR_SameFileName(const char* a, const char* b) { return SameFileName(a, b); }
bool VR_SameFileNameW(const char16_t* a, const char16_t* b) { return SameFileName(a, b); }
int VR_AnsiCompareFileName(const char* a, const char* b) { return CompareNames(a, b); }
int VR_AnsiCompareFileNameW(const char16_t* a, const char16_t* b) { return CompareNames(a, b); }

}  // extern "C"
