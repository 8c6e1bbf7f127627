// Named character references of HTML 4.01 (the 252 names of its Latin-1,
// symbol and special sets, in that order): name to code point and back, and
// the text a reference reads as.
// The tables are constant and the lookup maps are built once, on first use;
// any thread may read them without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace HtmlParser {

struct TEntityRow {
    const wchar_t* Name;
    std::int32_t Code;
};

// The table rows in their standard order.
extern const TEntityRow EntTab[];
extern const std::size_t EntTabSize;

// Code point of an entity name (exact, case-sensitive), 0 when unknown.
std::int32_t GetEntValue(std::wstring_view name);
// Entity name of a code point, null when no entity has it.
const wchar_t* GetEntName(std::int32_t code);

// The text a reference to name reads as: the entity's character, or the
// reference as written ("&name;") when the table does not know the name.
std::wstring ReferenceText(std::wstring_view name);
// Whether HTML lets a reference to name go without its ';': the Latin-1
// set and quot, amp, lt and gt, as pages written before the rule used them.
bool TakesBareReference(std::wstring_view name);

}  // namespace HtmlParser
