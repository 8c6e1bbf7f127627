// Relative paths between two file names (see path_names.h).
#include <string>
#include <vector>

#include "runtime/vrqv2g.h"
#include "text/path_names.h"
#include "text/path_parts.h"
#include "text/string_compare.h"

namespace {

using namespace pathparts;

// AsciiCaseCompare gets C texts, and a view into a longer path has no terminator of its own, so
// both are copied first.
int CompareName(std::string_view a, std::string_view b, bool ignoreCase) {
    const std::string x(a);
    const std::string y(b);
    return ignoreCase ? AsciiCaseCompare(x.c_str(), y.c_str()) : x.compare(y);
}

int CompareName(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    const std::u16string x(a);
    const std::u16string y(b);
    return ignoreCase ? vrqv2g::u16cscasecmp(x.c_str(), y.c_str()) : x.compare(y);
}

template <class C>
struct Piece {
    // Offset in path, which lets Relative copy the rest of the directory from here in one go.
    std::size_t start;
    // Points into path's own buffer, without the delimiter, so path must outlive the pieces
    // unchanged.
    std::basic_string_view<C> text;
};

// The pieces of path that end in d, cut where d is a character of its own;
// a non-empty rest after the last d is a piece too.
template <class C>
std::vector<Piece<C>> Pieces(const std::basic_string<C>& path, C d) {
    std::vector<Piece<C>> out;
    const C* base = path.c_str();
    const C* at = base;
    // "/usr/lib/" gives "" at 0, "usr" at 1 and "lib" at 5. The empty piece keeps "/usr/" and
    // "usr/" from sharing a start.
    for (const C* hit; (hit = AnsiStrScan(at, d)) != nullptr && *hit != C();) {
        out.push_back({static_cast<std::size_t>(at - base), std::basic_string_view<C>(at, static_cast<std::size_t>(hit - at))});
        at = hit + 1;
    }
    // Such a rest comes from the Win set, when the directory ends in a ':' that belongs to no
    // drive: "ab:" of "ab:x".
    if (*at != C()) out.push_back({static_cast<std::size_t>(at - base), std::basic_string_view<C>(at)});
    return out;
}

// The directory part of name (through its last delimiter of the set) with
// the drive's length taken off its front; empty without a delimiter.
template <class C>
std::basic_string<C> DirWithoutDrive(const C* name, const C* set, std::size_t driveLength) {
    const int i = LastOf(set, name);
    if (i < 0) return {};
    const auto dir = View(name).substr(0, static_cast<std::size_t>(i) + 1);
    // The drive can be longer than the directory: for "\\server\share" it has 14 characters
    // against the 9 of "\\server\", and substr throws when it starts past the end.
    return std::basic_string<C>(dir.substr(std::min(driveLength, dir.size())));
}

template <class C>
C* Relative(const C* base, const C* dest, C d) {
    try {
        const bool win = d == C('\\');
        const C* dirSet = win ? PATH_LIT(C, "\\:") : PATH_LIT(C, "/");
        std::optional<std::basic_string<C>> baseDrive;
        std::optional<std::basic_string<C>> destDrive;
        if (win) {
            baseDrive = WinDrive(base);
            destDrive = WinDrive(dest);
        }
        // Posix names leave both drives unset and pass. A drive on one side only counts as
        // different drives.
        if (baseDrive.has_value() != destDrive.has_value() ||
            (baseDrive && CompareName(std::basic_string_view<C>(*baseDrive), std::basic_string_view<C>(*destDrive), win) != 0))
            return Copy(View(dest));

        // Both paths stay in named locals because the pieces below are views into them.
        const auto basePath = DirWithoutDrive(base, dirSet, baseDrive ? baseDrive->size() : 0);
        const auto destPath = DirWithoutDrive(dest, dirSet, destDrive ? destDrive->size() : 0);
        const auto basePieces = Pieces(basePath, d);
        const auto destPieces = Pieces(destPath, d);
        std::size_t common = 0;
        // From "/usr/lib/x" to "/usr/share/y" the pieces "" and "usr" match, so common is 2; "lib"
        // gives "../", the tail from offset 5 adds "share/", and the name makes it "../share/y".
        while (common < basePieces.size() && common < destPieces.size() &&
               CompareName(basePieces[common].text, destPieces[common].text, win) == 0)
            ++common;

        std::basic_string<C> out;
        for (std::size_t k = common; k < basePieces.size(); ++k) {
            out += C('.');
            out += C('.');
            out += d;
        }
        if (common < destPieces.size()) {
            std::size_t from = destPieces[common].start;
            // Stepping over its delimiter turns base "x/y" and dest "/a/b" into "../a/b", not
            // "..//a/b".
            if (destPieces[common].text.empty()) ++from;  // an empty first piece adds nothing
            out.append(destPath, from, std::basic_string<C>::npos);
        }
        // Without a delimiter i is -1, and the whole of dest is the file name.
        const int i = LastOf(dirSet, dest);
        out += View(dest).substr(static_cast<std::size_t>(i + 1));
        return Copy(std::basic_string_view<C>(out));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

// Same call as the Posix form: '\' is an ordinary character here and case counts.
char* VR_ExtractRelativePath(const char* base, const char* dest) { return Relative(base, dest, '/'); }
char* VR_ExtractRelativePathPosix(const char* base, const char* dest) { return Relative(base, dest, '/'); }
char* VR_ExtractRelativePathWin(const char* base, const char* dest) { return Relative(base, dest, '\\'); }
char16_t* VR_ExtractRelativePathW(const char16_t* base, const char16_t* dest) {
    return Relative(base, dest, u'/');
}
char16_t* VR_ExtractRelativePathPosixW(const char16_t* base, const char16_t* dest) {
    return Relative(base, dest, u'/');
}
char16_t* VR_ExtractRelativePathWinW(const char16_t* base, const char16_t* dest) {
    return Relative(base, dest, u'\\');
}

}  // extern "C"
