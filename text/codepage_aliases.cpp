/*
 * Finds the code page of a locale name, whatever its ASCII case. The name is upper-cased in a
 * copy, then binary-searched in kAliases. That search needs sorted names, so their order is
 * checked at compile time.
 */
#include "text/codepage_aliases.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/vrqv2g.h"
#include "text/codepage_alias_table.h"

namespace {

using codepage_aliases::Alias;
using codepage_aliases::kAliases;

constexpr bool SortedByBytes() {
    for (std::size_t i = 1; i < std::size(kAliases); ++i) {
        const char* a = kAliases[i - 1].name;
        const char* b = kAliases[i].name;
        while (*a && *a == *b) ++a, ++b;
        // Bytes compare unsigned, as strcmp orders them; equality fails too, which rules out
        // duplicate names.
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
static_assert(std::size(kAliases) == 466);
static_assert(SortedByBytes(), "the alias table must be sorted by name, byte by byte");

}  // namespace

int CodePageFromLocaleName(const std::string& name) {
    if (name.empty()) return 0;
    std::string key = name;
    vrqv2g::strupr(key.data());  // ASCII letters only, up to the first NUL
    const auto less = [](const Alias& a, const std::string& k) { return std::strcmp(a.name, k.c_str()) < 0; };
    const auto* it = std::lower_bound(std::begin(kAliases), std::end(kAliases), key, less);
    // lower_bound may stop at a greater name. The size test refuses a key with an embedded NUL,
    // which strcmp reads only in part.
    if (it == std::end(kAliases) || key.size() != std::strlen(it->name) || key != it->name) return 0;
    return it->codePage;
}
