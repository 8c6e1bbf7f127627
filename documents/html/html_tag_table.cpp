// The tag names, their ids and the id sets.
#include "documents/html/html_tag_table.h"

#include <array>
#include <bitset>
#include <initializer_list>
#include <unordered_map>

namespace HtmlParser {

// Stands for a failed lookup: GetTagByName returns its address, not null, so a caller can read Id
// without a test. InTagSet answers false for id 0 in each set.
const THtmlTag UnknownTag = {nullptr, 0};

namespace {

// Each id is used directly as a bit number, so an entry numbered 93 would also need a wider bitset
// in Table and a higher bound in InTagSet. The lookup map keeps pointers into this array and views
// of its names, so the array must live as long as the map.
const THtmlTag HtmlTags[] = {
    {L"a", 1}, {L"abbr", 2}, {L"acronym", 3}, {L"address", 4}, {L"applet", 5}, {L"area", 6}, {L"b", 7},
    {L"base", 8}, {L"basefont", 9}, {L"bdo", 10}, {L"big", 11}, {L"blockquote", 12}, {L"body", 13}, {L"br", 14},
    {L"button", 15}, {L"caption", 16}, {L"center", 17}, {L"cite", 18}, {L"code", 19}, {L"col", 20},
    {L"colgroup", 21}, {L"dd", 22}, {L"del", 23}, {L"dfn", 24}, {L"dir", 25}, {L"div", 26}, {L"dl", 27},
    {L"dt", 28}, {L"em", 29}, {L"fieldset", 30}, {L"font", 31}, {L"form", 32}, {L"frame", 33}, {L"frameset", 34},
    {L"h1", 35}, {L"h2", 36}, {L"h3", 37}, {L"h4", 38}, {L"h5", 39}, {L"h6", 40}, {L"head", 41}, {L"hr", 42},
    {L"html", 43}, {L"i", 44}, {L"iframe", 45}, {L"img", 46}, {L"input", 47}, {L"ins", 48}, {L"isindex", 49},
    {L"kbd", 50}, {L"label", 51}, {L"legend", 52}, {L"li", 53}, {L"link", 54}, {L"map", 55}, {L"menu", 56},
    {L"meta", 57}, {L"noframes", 58}, {L"noscript", 59}, {L"object", 60}, {L"ol", 61}, {L"optgroup", 62},
    {L"option", 63}, {L"p", 64}, {L"param", 65}, {L"pre", 66}, {L"q", 67}, {L"s", 68}, {L"samp", 69},
    {L"script", 70}, {L"select", 71}, {L"small", 72}, {L"span", 73}, {L"strike", 74}, {L"strong", 75},
    {L"style", 76}, {L"sub", 77}, {L"sup", 78}, {L"table", 79}, {L"tbody", 80}, {L"td", 81}, {L"textarea", 82},
    {L"tfoot", 83}, {L"th", 84}, {L"thead", 85}, {L"title", 86}, {L"tr", 87}, {L"tt", 88}, {L"u", 89},
    {L"ul", 90}, {L"var", 91}, {L"xml", 92},
};

constexpr std::initializer_list<int> BlockTags = {4, 12, 17, 26, 27, 30, 35, 36, 37, 38, 39, 40, 42, 59, 61, 66, 79, 90, 92, 45, 53};
// The block ids plus 81 (td), 84 (th) and 87 (tr). A new block tag that may itself hold blocks has
// to be entered in both lists.
constexpr std::initializer_list<int> BlockParentTags = {4,  12, 17, 26, 27, 30, 35, 36, 37, 38, 39, 40,
                                                       42, 53, 59, 61, 66, 81, 84, 90, 92, 87, 79, 45};
constexpr std::initializer_list<int> CellParentTags = {87, 81, 84, 79};
constexpr std::initializer_list<int> RowParentTags = {79, 80, 83, 85, 81};
constexpr std::initializer_list<int> TableSectionParentTags = {79};
constexpr std::initializer_list<int> DefItemParentTags = {27};
constexpr std::initializer_list<int> OptionParentTags = {62, 71};
constexpr std::initializer_list<int> RepairedTags = {21, 22, 28, 63, 64, 79, 80, 81, 83, 84, 85, 87};
constexpr std::initializer_list<int> EmptyTags = {6, 8, 9, 14, 20, 33, 42, 46, 47, 49, 54, 57, 65};

struct Table {
    std::unordered_map<std::wstring_view, const THtmlTag*> byName;
    // 93 bits let ids 1 to 92 serve as positions without subtracting one; bit 0 stays clear.
    std::array<std::bitset<93>, static_cast<std::size_t>(TTagSet::Count)> sets;

    void Fill(TTagSet set, std::initializer_list<int> ids) {
        for (int id : ids) sets[static_cast<std::size_t>(set)].set(static_cast<std::size_t>(id));
    }

    Table() {
        for (const THtmlTag& t : HtmlTags) byName.emplace(t.Name, &t);
        Fill(TTagSet::Block, BlockTags);
        Fill(TTagSet::BlockParent, BlockParentTags);
        Fill(TTagSet::CellParent, CellParentTags);
        Fill(TTagSet::RowParent, RowParentTags);
        Fill(TTagSet::TableSectionParent, TableSectionParentTags);
        Fill(TTagSet::DefItemParent, DefItemParentTags);
        Fill(TTagSet::OptionParent, OptionParentTags);
        Fill(TTagSet::Repaired, RepairedTags);
        // Repaired is the union of two lists. Id 79 (table) stands in both, which does no harm
        // because setting a bit twice changes nothing.
        Fill(TTagSet::Repaired, BlockTags);
        Fill(TTagSet::Empty, EmptyTags);
    }
};

const Table& Tags() {
    // Built on the first call, so a lookup made by another file's static initializer still finds a
    // full table, whatever the initialization order.
    static const Table table;
    return table;
}

[[maybe_unused]] const Table& g_loadTags = Tags();

}  // namespace

const THtmlTag* GetTagByName(std::wstring_view name) {
    const auto& m = Tags().byName;
    auto it = m.find(name);
    return it == m.end() ? &UnknownTag : it->second;
}

bool InTagSet(TTagSet set, std::int32_t id) {
    // The range test must come first: bitset::test throws for a position of 93 or more, and a
    // negative id would become a huge one when cast. The set itself is not range-checked, so Count
    // must not be passed.
    return id > 0 && id <= 92 && Tags().sets[static_cast<std::size_t>(set)].test(static_cast<std::size_t>(id));
}

}  // namespace HtmlParser
