// The tag table of the HTML tree builder: the 91 element types of HTML 4.01
// and "xml", numbered 1 to 92 in alphabetical order, and the id sets that
// drive repair. Built once at load; read-only afterwards, so any thread may
// look up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace HtmlParser {

struct THtmlTag {
    const wchar_t* Name;
    std::int32_t Id;
};

// Name null and id 0.
extern const THtmlTag UnknownTag;

// The entry of a lower-case tag name (exact), else UnknownTag.
const THtmlTag* GetTagByName(std::wstring_view name);

enum THtmlTagId : std::int32_t {
    TagColgroup = 21, TagDd = 22, TagDl = 27, TagDt = 28, TagOptgroup = 62, TagOption = 63, TagP = 64,
    TagSelect = 71, TagTable = 79, TagTbody = 80, TagTd = 81, TagTfoot = 83, TagTh = 84, TagThead = 85, TagTr = 87,
};

// Tag-id sets, tested by id.
enum class TTagSet { Block, BlockParent, CellParent, RowParent, TableSectionParent, DefItemParent, OptionParent,
                     Repaired, Empty, Count };

bool InTagSet(TTagSet set, std::int32_t id);

}  // namespace HtmlParser
