// The pieces the path functions share, over narrow (GBK) and UTF-16 names:
// delimiter sets, the last delimiter, drives and heap copies. Internal to
// the path functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/alloc.h"
#include "text/multibyte.h"
#include "text/string_quote.h"
#include "text/string_search.h"
#include "text/text_length.h"

namespace pathparts {

// A literal in the name's character type.
template <class C>
constexpr const C* Lit(const char* narrow, const char16_t* wide) {
    if constexpr (sizeof(C) == 1)
        return narrow;
    else
        return wide;
}
#define PATH_LIT(C, s) ::pathparts::Lit<C>(s, u##s)

enum class Flavor { Generic, Win, Posix };

template <class C>
const C* DirSet(Flavor f) {
    switch (f) {
    case Flavor::Win: return PATH_LIT(C, "\\:");
    case Flavor::Posix: return PATH_LIT(C, "/");
    default: return PATH_LIT(C, "\\/");
    }
}

template <class C>
const C* NameSet(Flavor f) {
    switch (f) {
    case Flavor::Win: return PATH_LIT(C, "\\:");
    case Flavor::Posix: return PATH_LIT(C, "/");
    default: return PATH_LIT(C, "/\\");
    }
}

template <class C>
const C* ExtSet(Flavor f) {
    switch (f) {
    case Flavor::Win: return PATH_LIT(C, ".\\:");
    case Flavor::Posix: return PATH_LIT(C, "./");
    default: return PATH_LIT(C, ".\\/");
    }
}

template <class C>
std::basic_string_view<C> View(const C* s) {
    return s ? std::basic_string_view<C>(s) : std::basic_string_view<C>();
}

template <class C>
bool IsSlash(C c) {
    return c == C('/') || c == C('\\');
}

// Index of the last delimiter of the set in name, or -1.
template <class C>
int LastOf(const C* set, const C* name) {
    return name ? LastDelimiter(set, name) : -1;
}

// Whether name[k] (k < n) belongs to a multi-byte character: a byte of a
// GBK pair, or a surrogate unit.
inline bool InMultiChar(const char* name, std::size_t, std::size_t k) {
    return VR_ByteType(name, static_cast<int>(k)) != 0;
}
inline bool InMultiChar(const char16_t* name, std::size_t, std::size_t k) { return u16::IsSurrogate(name[k]); }

// Whether name[k] is a trail byte (never for UTF-16, which has no test here).
inline bool IsTrailAt(const char* name, std::size_t n, std::size_t k) { return !gbk::IsBoundary(name, n, k); }
inline bool IsTrailAt(const char16_t*, std::size_t, std::size_t) { return false; }

// Windows drive of a name: "C:" of "C:...", "\\server\share" of a UNC name
// (the whole name, less a final '\', when no second '\' follows the
// server); nothing otherwise.
template <class C>
std::optional<std::basic_string<C>> WinDrive(const C* name) {
    const auto s = View(name);
    if (s.size() < 2) return std::nullopt;
    if (s[1] == C(':')) return std::basic_string<C>(s.substr(0, 2));
    if (s[0] != C('\\') || s[1] != C('\\')) return std::nullopt;
    const C* first = AnsiStrScan(name + 2, C('\\'));
    const C* second = first ? AnsiStrScan(first + 1, C('\\')) : nullptr;
    if (second) return std::basic_string<C>(name, static_cast<std::size_t>(second - name));
    std::size_t end = s.size();
    if (first && first == name + end - 1) --end;  // a final backslash
    return std::basic_string<C>(s.substr(0, end));
}

template <class C>
C* Copy(std::basic_string_view<C> s) {
    return text::HeapCopy(s);
}

}  // namespace pathparts
