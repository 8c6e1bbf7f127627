// The text, delimited-text and file forms of TStringList.
#include <cstring>
#include <functional>

#include "text/multibyte.h"
#include "text/string_quote.h"
#include "text/string_search.h"
#include "text/stringlist/string_list.h"
#include "text/text_files.h"

std::string TStringList::GetTextWithSplit(const char* separator) const {
    const std::string_view sep(separator ? separator : "");
    std::size_t total = 0;
    // Counts one separator per item, one more than is written, so the reserve is an upper bound.
    // For "ab" and "c" with "\r\n" it reserves 7 bytes and 5 are used.
    for (const auto& item : items_) total += item.size() + sep.size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Separators go only between items, so an empty list and a list of one empty item both
        // give "".
        if (i > 0) out.append(sep);
        out.append(items_[i]);
    }
    return out;
}

void TStringList::split(std::string_view text, std::string_view separator) {
    // The text and separator may be views of this list's own items or line
    // break: copy what the clearing would free.
    const std::string sep(separator);
    std::string own;
    for (const auto& item : items_) {
        // std::less_equal orders pointers into unrelated buffers reliably, which the built-in <=
        // does not promise.
        const std::less_equal<const char*> le;
        if (le(item.data(), text.data()) && le(text.data(), item.data() + item.size())) {
            own.assign(text);
            text = own;
            break;
        }
    }
    Clear();
    // An empty separator would never move the search forward, so the whole text becomes one item,
    // even when it is empty.
    if (sep.empty()) {
        AppendPlain(text);
        return;
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = FindOnBoundary(text, sep, at);
        if (hit == std::string_view::npos) break;
        // Two separators in a row produce an empty item: "a\n\nb" gives "a", "" and "b".
        AppendPlain(text.substr(at, hit - at));
        at = hit + sep.size();
    }
    // A separator at the very end adds no empty item, so "a\n" gives just "a" and an empty text
    // gives no items.
    if (at < text.size()) AppendPlain(text.substr(at));
}

namespace {

// Whether the item holds c as a character of its own.
bool ItemHolds(const std::string& item, char c) {
    if (c == '\0') return false;
    const char* hit = AnsiStrScan(item.c_str(), c);
    return hit && *hit;
}

}  // namespace

std::string TStringList::DelimitedTextCall(char d) const {
    if (items_.empty()) return {};
    // With a quote character set, one empty item is written as a pair of quotes, which tells it
    // apart from an empty list when the text is read back.
    if (items_.size() == 1 && items_[0].empty()) return quote_ ? std::string(2, quote_) : std::string();
    std::string out;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::string& item = items_[i];
        // Only the delimiter and the quote character cause quoting. With ',' and '"', the items
        // a,b and c become "a,b",c.
        if (quote_ && (ItemHolds(item, d) || ItemHolds(item, quote_)))
            out += AnsiQuotedStr(item.c_str(), quote_);
        else
            out += item;
        if (i + 1 < items_.size()) out += d;
    }
    return out;
}

void TStringList::SetDelimitedTextCall(const char* text, char d) {
    const std::string own(text ? text : "");  // text may be one of the items
    Clear();
    const char* p = own.c_str();
    while (*p) {
        std::string item;
        if (quote_ && *p == quote_) {
            // The extraction moves p on. When it fails the item is still added, but as an empty
            // one.
            if (!AnsiExtractQuotedStr(p, quote_, &item)) item.clear();
        } else {
            const char* start = p;
            // Whole characters: a trail byte is never taken for d.
            while (*p && (d == '\0' || *p != d)) p = StrNextChar(p);
            item.assign(start, static_cast<std::size_t>(p - start));
        }
        AppendPlain(item);
        if (d != '\0' && *p == d) {
            // The loop ends at the NUL, so the empty item after a final delimiter has to be added
            // here: "a," gives "a" and "". In "a,,b" the middle item comes from the ordinary path.
            if (p[1] == '\0') AppendPlain({});
            ++p;
        }
    }
}

bool TStringList::LoadFromFile(const char* name) {
    // Clearing comes before the read, so a file that cannot be read leaves the list empty, not
    // with its old items.
    Clear();
    std::string content;
    if (!StrLoadFromFile(name, content)) return false;
    split(content, lineBreak_);
    return true;
}

bool TStringList::LoadFromFileW(const char16_t* name) {
    Clear();
    std::string content;
    if (!StrLoadFromFileW(name, content)) return false;
    split(content, lineBreak_);
    return true;
}

bool TStringList::SaveToFile(const char* name) const { return StrSaveToFile(name, Text()); }

bool TStringList::SaveToFileW(const char16_t* name) const { return StrSaveToFileW(name, Text()); }
