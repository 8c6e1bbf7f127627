/*
 * Keeps an ordered array of byte strings, edits and searches it, reads its items as name/value
 * pairs, and keeps the owner state's memory count in step. Before defines the order that Sort
 * establishes and that Add and Find rely on for binary search, so the case setting must not change
 * between sorting and searching. The sorted_ flag alone decides whether Add appends or looks for a
 * place. Edits that alter the stored length report the difference through incsize, which moves the
 * list's own total and the owner's counter together.
 */
#include "text/stringlist/string_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "text/multibyte.h"
#include "text/string_compare.h"
#include "text/string_quote.h"

namespace {

// Bytes with the ASCII capitals folded to small letters.
struct FoldTable {
    unsigned char fold[256];
    constexpr FoldTable() : fold() {
        for (int b = 0; b < 256; ++b) fold[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
};
constexpr FoldTable kFold;

// Tells whether one of the eight bytes is zero without a loop. Subtracting 1 sets the top bit of a
// zero byte (0x00 becomes 0xFF), and `& ~w` discards bytes whose top bit was already set, so a
// lead byte such as 0x81 gives no false hit.
bool HasZeroByte(std::uint64_t w) { return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0; }

// strcasecmp of the two texts as C strings (each ends at its first NUL or
// its end), folding the ASCII letters only.
int FoldCompare(std::string_view a, std::string_view b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Equal words without a NUL compare equal folded too.
    while (i + 8 <= n) {
        std::uint64_t wx;
        std::uint64_t wy;
        std::memcpy(&wx, x + i, 8);
        std::memcpy(&wy, y + i, 8);
        // Differing words may differ only in case, and a NUL ends the comparison early, so both
        // cases leave the decision to the byte loop, which resumes at the same i.
        if (wx != wy || HasZeroByte(wx)) break;
        i += 8;
    }
    for (; i < n; ++i) {
        const int cx = kFold.fold[x[i]];
        const int cy = kFold.fold[y[i]];
        if (cx != cy) return cx - cy;
        // Equal bytes that are both NUL end both C strings here; whatever follows them in the
        // views is not compared.
        if (cx == 0) return 0;
    }
    // One text ended: it reads as a NUL against the other's next byte.
    const int cx = i < a.size() ? kFold.fold[x[i]] : 0;
    const int cy = i < b.size() ? kFold.fold[y[i]] : 0;
    return cx - cy;
}

// The exception is a plain int, so a handler for std::exception does not catch it.
[[noreturn]] void BadIndex() { throw int{TStringList::kBadIndex}; }

}  // namespace

TStringList::TStringList(VRQ_State* owner) : owner_(owner) {}

// Clear passes owner_ to the memory counter once more, so a non-null owner must outlive the list.
TStringList::~TStringList() { Clear(); }

void TStringList::incsize(i64 delta) {
    // Only growth is checked, and before either total moves; giving memory back needs no room.
    if (delta > 0 && owner_) VRQ_CheckMoreMem(owner_, static_cast<std::uint64_t>(delta), true);
    accounted_ += delta;
    vrqMemAdjust(owner_, delta);
}

void TStringList::SetCapacity(std::uint64_t n) {
    if (n <= static_cast<std::uint64_t>(Count()) || n == items_.capacity()) return;
    if (n > kMaxCapacity) throw std::length_error("TStringList::SetCapacity");
    if (n > items_.capacity()) items_.reserve(static_cast<std::size_t>(n));
    // Charges only the difference from the last granted count: going from 0 to 16 slots adds 128
    // bytes, then asking for 10 takes 48 off while the array keeps its size. Slots the vector
    // gains by itself during Add are not charged.
    incsize((static_cast<i64>(n) - accountedCapacity_) * 8);
    accountedCapacity_ = static_cast<i64>(n);
}

void TStringList::SetSorted(bool sorted) {
    // A list already marked sorted is not sorted again, so after a change of the case setting call
    // Sort, or clear the flag and set it again.
    if (sorted && !sorted_)
        Sort();
    else
        sorted_ = sorted;
}

bool TStringList::Before(std::string_view a, std::string_view b) const {
    // The folded order is descending, hence `> 0`: "b" against "A" gives 98 - 97 = 1, so "b" comes
    // first. "A" and "a" give 0, and neither comes before the other.
    return caseSensitive_ ? a < b : FoldCompare(a, b) > 0;
}

void TStringList::AppendPlain(std::string_view s) {
    items_.emplace_back(s);
    Charge(s.size());
}

i64 TStringList::Add(std::string_view s) {
    if (!sorted_) {
        AppendPlain(s);
        return Count() - 1;
    }
    // Binary search for the first item that does not come before s. With "c", "a" in the list and
    // s = "b", "c" comes before it and "a" does not, so the place is 1.
    const auto at = std::partition_point(items_.begin(), items_.end(),
                                         [&](const std::string& item) { return Before(item, s); });
    // The index is taken now because emplace may reallocate the array and invalidate the iterator.
    const auto p = static_cast<i64>(at - items_.begin());
    // Only the item at this place is tested, byte for byte even when case is ignored: adding "a"
    // to a list that holds just "A" finds place 0, sees different bytes and inserts a new item
    // there whatever duplicates_ says.
    if (at != items_.end() && *at == s) {
        if (duplicates_ == 0) return p;
        if (duplicates_ != 1) return -1;
    }
    items_.emplace(at, s);
    Charge(s.size());
    return p;
}

void TStringList::AddStrings(const TStringList* other) {
    if (!other) return;
    if (other == this) {
        // Add grows items_, which would invalidate a loop running over that same vector, so a list
        // added to itself is read from a copy.
        const std::vector<std::string> copy = items_;
        for (const auto& s : copy) Add(s);
        return;
    }
    for (const auto& s : other->items_) Add(s);
}

void TStringList::Insert(i64 index, const char* s) {
    if (index < 0 || index > Count()) return;
    const std::string_view text(s ? s : "");
    items_.emplace(items_.begin() + index, text);
    Charge(text.size());
    // The caller chose the place, so the order may be broken; with the flag left set, the next Add
    // would binary search an unordered array.
    sorted_ = false;
}

void TStringList::Delete(i64 index) {
    if (!InRange(index)) return;
    // The length must be read before erase destroys the item. Removal keeps the others in order,
    // so sorted_ stays as it was.
    const std::size_t length = items_[static_cast<std::size_t>(index)].size();
    items_.erase(items_.begin() + index);
    incsize(-(static_cast<i64>(length) + 1));
}

void TStringList::Clear() {
    incsize(-accounted_);
    items_.clear();
    sorted_ = false;
}

void TStringList::Exchange(i64 a, i64 b) {
    if (!InRange(a) || !InRange(b)) BadIndex();
    std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

void TStringList::Move(i64 from, i64 to) {
    if (!InRange(from) || !InRange(to)) BadIndex();
    if (from != to) {
        std::string item = std::move(items_[static_cast<std::size_t>(from)]);
        items_.erase(items_.begin() + from);
        // The target counts positions after the removal: moving 0 to 2 in a, b, c leaves b, c and
        // then gives b, c, a. As `to` is at most Count - 1, it is at most the end of the shortened
        // array.
        items_.insert(items_.begin() + to, std::move(item));
    }
    sorted_ = false;
}

// Adding or removing items can also end the pointer's life, because the vector may move its
// strings.
const char* TStringList::Strings(i64 index) const {
    return InRange(index) ? items_[static_cast<std::size_t>(index)].c_str() : nullptr;
}

const std::string* TStringList::Item(i64 index) const {
    return InRange(index) ? &items_[static_cast<std::size_t>(index)] : nullptr;
}

void TStringList::SetStrings(i64 index, const char* s) {
    if (!InRange(index)) BadIndex();
    std::string& item = items_[static_cast<std::size_t>(index)];
    const std::string_view text(s ? s : "");
    const auto delta = static_cast<i64>(text.size()) - static_cast<i64>(item.size());
    item.assign(text);
    incsize(delta);
}

void TStringList::Assign(const TStringList* src) {
    if (!src || src == this) return;
    // Both copies are made before Clear, so an allocation failure here leaves this list untouched.
    std::vector<std::string> items = src->items_;
    std::string lineBreak = src->lineBreak_;
    Clear();
    items_ = std::move(items);
    incsize(src->accounted_);
    caseSensitive_ = src->caseSensitive_;
    sorted_ = src->sorted_;
    delimiter_ = src->delimiter_;
    separator_ = src->separator_;
    duplicates_ = src->duplicates_;
    quote_ = src->quote_;
    lineBreak_ = std::move(lineBreak);
}

bool TStringList::Equals(const TStringList* other) const {
    // The charge includes slots granted by SetCapacity, so lists with the same items but different
    // grants compare unequal.
    return other && other->accounted_ == accounted_ && other->items_ == items_;
}

i64 TStringList::IndexOf(const char* s) const {
    const std::string_view text(s ? s : "");
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Both branches stop at the first NUL, so an item with an embedded NUL matches by the part
        // before it. The scan is linear even on a sorted list.
        const bool same = caseSensitive_ ? std::strcmp(items_[i].c_str(), text.data()) == 0
                                         : FoldCompare(items_[i], text) == 0;
        if (same) return static_cast<i64>(i);
    }
    return -1;
}

bool TStringList::Find(const char* s, i64& index) const {
    const std::string_view text(s ? s : "");
    const auto at = std::partition_point(items_.begin(), items_.end(),
                                         [&](const std::string& item) { return Before(item, text); });
    if (at == items_.end()) return false;
    // The search yields the first item not before the text, which may be a different one, so
    // equality is tested separately by the same case rule.
    const bool equal = caseSensitive_ ? *at == text : FoldCompare(*at, text) == 0;
    if (!equal) return false;
    index = static_cast<i64>(at - items_.begin());
    return true;
}

void TStringList::Sort() {
    if (caseSensitive_)
        std::sort(items_.begin(), items_.end());
    else
        std::sort(items_.begin(), items_.end(), stringstricmp);
    sorted_ = true;
}

int TStringList::cmp(const char* a, const char* b, i64 n) const {
    if (!a) a = "";
    if (!b) b = "";
    // Negative counts are dealt with before the cast, which would turn -1 into a huge length.
    if (n < 0) return caseSensitive_ ? std::strcmp(a, b) : AsciiCaseCompare(a, b);
    const auto count = static_cast<std::size_t>(n);
    return caseSensitive_ ? std::strncmp(a, b, count) : AsciiCaseCompareN(a, b, count);
}

// The comparison is strict because std::sort requires that equal items compare false both ways.
bool TStringList::stringstricmp(const std::string& a, const std::string& b) { return FoldCompare(a, b) > 0; }

std::size_t TStringList::SeparatorAt(const std::string& item) const {
    const char* hit = AnsiStrScan(item.c_str(), separator_);
    // A hit on the terminating NUL counts as no separator.
    return hit && *hit ? static_cast<std::size_t>(hit - item.c_str()) : std::string::npos;
}

std::string TStringList::Names(i64 index) const {
    if (!InRange(index)) return {};
    const std::string& item = items_[static_cast<std::size_t>(index)];
    const std::size_t at = SeparatorAt(item);
    if (at == std::string::npos || at == 0) return {};
    return item.substr(0, at);
}

std::string TStringList::ValueFromIndex(i64 index) const {
    if (!InRange(index)) return {};
    const std::string& item = items_[static_cast<std::size_t>(index)];
    const std::size_t at = SeparatorAt(item);
    if (at == std::string::npos || at == 0) return {};
    // Later separators belong to the value: "k=a=b" has its first at 1 and yields "a=b".
    return std::string(item.c_str() + at + 1);
}

i64 TStringList::IndexOfName(const char* name) const {
    const std::string_view key(name ? name : "");
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::string& item = items_[i];
        // A cheap filter before the comparison, and the size test makes the indexing valid. For
        // the name "ab", "ab=1" passes with '=' at offset 2, while "abc=1" has 'c' there and is
        // skipped.
        if (item.size() <= key.size() || item[key.size()] != separator_) continue;
        const bool same = caseSensitive_ ? item.compare(0, key.size(), key) == 0
                                         : AsciiCaseCompareN(item.c_str(), key.data(), key.size()) == 0;
        // The separator must be a character of its own, not a trail byte.
        if (same && gbk::IsBoundary(item.data(), item.size(), key.size())) return static_cast<i64>(i);
    }
    return -1;
}

const char* TStringList::Values(const char* name) const {
    const i64 index = IndexOfName(name);
    if (index < 0) return "";
    const std::string& item = items_[static_cast<std::size_t>(index)];
    const std::size_t at = SeparatorAt(item);
    return at == std::string::npos ? "" : item.c_str() + at + 1;
}

void TStringList::SetValues(const char* name, const char* value) {
    // The new text is built in full before the list changes, so name or value may point into one
    // of its own items.
    std::string item(name ? name : "");
    item += separator_;
    item += value ? value : "";
    const i64 index = IndexOfName(name);
    if (index < 0) {
        Add(item);
        return;
    }
    std::string& old = items_[static_cast<std::size_t>(index)];
    // Measured before the move, which leaves item's size unspecified. Replacing "k=1" by "k=100"
    // gives 5 - 3 = 2; the extra byte per item cancels out.
    const auto delta = static_cast<i64>(item.size()) - static_cast<i64>(old.size());
    old = std::move(item);
    incsize(delta);
}

void TStringList::SetValueFromIndex(i64 index, const char* value) {
    if (index < 0) BadIndex();
    if (index >= Count()) return;
    std::string& item = items_[static_cast<std::size_t>(index)];
    const std::size_t at = SeparatorAt(item);
    if (at == std::string::npos) BadIndex();
    const std::string_view text(value ? value : "");
    // The part up to and including the separator stays. For "k=old" and the value "longer", 1 + 1
    // + 6 - 5 charges 3 more bytes.
    const auto delta = static_cast<i64>(at + 1 + text.size()) - static_cast<i64>(item.size());
    item.resize(at + 1);
    item.append(text);
    incsize(delta);
}

void zerodelimitertostringlist(std::string_view buffer, TStringList* list) {
    if (!list) return;
    std::size_t at = 0;
    while (at < buffer.size()) {
        std::size_t end = buffer.find('\0', at);
        // The last string needs no NUL. In the five bytes a, NUL, NUL, b, c the passes cover 0 to
        // 1, the empty 2 to 2, which is skipped, and 3 to 5, adding "a" and "bc".
        if (end == std::string_view::npos) end = buffer.size();
        if (end > at) list->Add(buffer.substr(at, end - at));
        at = end + 1;
    }
}

// The state argument is not used, since the destructor settles the charge with the owner the list
// was built with.
void freeTStringList(VRQ_State*, void* list, int) { delete static_cast<TStringList*>(list); }
