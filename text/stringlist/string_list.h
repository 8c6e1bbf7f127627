// TStringList: the runtime's ordered list of GBK byte strings, with the
// settings that go with it: kept sorted or not, case rules, what a sorted
// Add does with duplicates, the delimiter and quote character of the
// delimited text form, the separator of name=value items and the line
// break of the text form.
//
// Order: with CaseSensitive false (the default) items are ordered by
// descending case-insensitive comparison, so "b" precedes "A" and "a"; with
// CaseSensitive true by ascending byte order. Case is ignored for the
// ASCII letters only, whatever the process locale.
//
// Memory: the list charges the memBytes counter of its owner state (which
// may be null): each item its length plus 1, each slot granted by
// SetCapacity 8 bytes. What it charged it gives back when cleared or
// destroyed, so the counter balances.
//
// Separators, delimiters and quote characters are found only where they
// are characters of their own: the trail byte of a GBK double-byte
// character is never taken for one.
//
// Indexes and counts are 64-bit. The members marked so throw the integer
// 255 (kBadIndex) and leave the list unchanged. A list takes no lock: one
// thread uses it at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/vrq_api.h"

class TAbsStream;
struct VRQ_State;

class TStringList {
public:
    static constexpr int kBadIndex = 255;
    // SetCapacity refuses more slots than this (std::length_error).
    static constexpr std::uint64_t kMaxCapacity = std::uint64_t{1} << 28;

    explicit TStringList(VRQ_State* owner = nullptr);
    ~TStringList();
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    // ---- Settings -----------------------------------------------------------
    i64 Count() const { return static_cast<i64>(items_.size()); }
    i64 Capacity() const { return static_cast<i64>(items_.capacity()); }
    // More slots than Count and than allocated: the array grows to exactly
    // n; fewer than allocated: only the charge changes.
    void SetCapacity(std::uint64_t n);
    bool Sorted() const { return sorted_; }
    // True on an unsorted list sorts it.
    void SetSorted(bool sorted);
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool caseSensitive) { caseSensitive_ = caseSensitive; }
    // What a sorted Add does with a byte-equal item: 0 ignore, 1 accept,
    // other values reject.
    int Duplicates() const { return duplicates_; }
    void SetDuplicates(int duplicates) { duplicates_ = duplicates; }
    char Delimiter() const { return delimiter_; }
    void SetDelimiter(char c) { delimiter_ = c; }
    char NameValueSeparator() const { return separator_; }
    void SetNameValueSeparator(char c) { separator_ = c; }
    // 0 turns quoting of the delimited text off.
    char QuoteChar() const { return quote_; }
    void SetQuoteChar(char c) { quote_ = c; }
    // The list keeps its own copy; null restores CR LF.
    const char* LineBreak() const { return lineBreak_.c_str(); }
    void SetLineBreak(const char* text) { lineBreak_ = text ? text : "\r\n"; }
    // Bytes charged to the owner state.
    i64 AccountedBytes() const { return accounted_; }

    // ---- Items -------------------------------------------------------------
    // Unsorted: appends. Sorted: inserts before the first item that does not
    // come before s; a byte-equal item there is kept (Duplicates 0, its
    // index returned), joined (1) or refused (-1). The index of the item.
    i64 Add(std::string_view s);
    i64 Add(const char* s) { return Add(std::string_view(s ? s : "")); }
    i64 Append(const char* s) { return Add(s); }
    void AddStrings(const TStringList* other);
    // 0 <= index <= Count inserts before index and clears Sorted; other
    // indexes are ignored.
    void Insert(i64 index, const char* s);
    // An index outside 0..Count-1 is ignored.
    void Delete(i64 index);
    // Removes every item, gives back every charge and clears Sorted; the
    // slots stay allocated.
    void Clear();
    // Throws 255 for an index outside 0..Count-1.
    void Exchange(i64 a, i64 b);
    // Moves the item at from to position to (counted after its removal);
    // clears Sorted. Throws 255 for an index outside 0..Count-1.
    void Move(i64 from, i64 to);
    // The item as a C string (borrowed until it changes), or null.
    const char* Strings(i64 index) const;
    const std::string* Item(i64 index) const;
    // Throws 255 for an index outside 0..Count-1.
    void SetStrings(i64 index, const char* s);
    // Becomes a copy of src: items, CaseSensitive, Sorted, Delimiter,
    // NameValueSeparator, Duplicates, QuoteChar and LineBreak (owner state,
    // capacity and its charge stay).
    void Assign(const TStringList* src);
    // Same count, same charge and byte-equal items.
    bool Equals(const TStringList* other) const;

    // ---- Search and order -------------------------------------------------
    // First item equal to s by the case rule, scanning from 0; -1 when none.
    i64 IndexOf(const char* s) const;
    // Binary search in the list's order (the caller keeps the list sorted):
    // true with index at the first equal item; false leaves index alone.
    bool Find(const char* s, i64& index) const;
    void Sort();
    // n < 0: strcmp / case-insensitive compare; else over n bytes.
    int cmp(const char* a, const char* b, i64 n) const;
    // The case-insensitive order: true when a compares above b.
    static bool stringstricmp(const std::string& a, const std::string& b);

    // ---- Name=value items ----------------------------------------------------
    // The text before / after the item's first separator; "" out of range,
    // without separator or with it first.
    std::string Names(i64 index) const;
    std::string ValueFromIndex(i64 index) const;
    // First item that begins with name followed by the separator; -1.
    i64 IndexOfName(const char* name) const;
    // The value of the first item so named (borrowed), or "".
    const char* Values(const char* name) const;
    // Replaces that item by name=value, or adds name=value.
    void SetValues(const char* name, const char* value);
    // Replaces the value of item index. Throws 255 for a negative index or an
    // item without separator; an index past the end is ignored.
    void SetValueFromIndex(i64 index, const char* value);

    // ---- Text forms ---------------------------------------------------------
    std::string GetTextWithSplit(const char* separator) const;
    std::string Text() const { return GetTextWithSplit(lineBreak_.c_str()); }
    void SetText(const char* text) { split(text ? text : "", lineBreak_); }
    // Clears, then appends the pieces of text between separators (empty ones
    // kept; an empty last piece dropped); an empty separator makes the whole
    // text one item.
    void split(std::string_view text, std::string_view separator);
    // Items joined by d, an item quoted with QuoteChar when it holds d or the
    // quote character; one empty item gives two quote characters.
    std::string DelimitedTextCall(char d) const;
    std::string CommaText() const { return DelimitedTextCall(','); }
    std::string DelimitedText() const { return DelimitedTextCall(delimiter_); }
    // Clears, then reads items separated by d, quoted ones unquoted.
    void SetDelimitedTextCall(const char* text, char d);
    void SetCommaText(const char* text) { SetDelimitedTextCall(text, ','); }
    void SetDelimitedText(const char* text) { SetDelimitedTextCall(text, delimiter_); }

    // ---- Files ---------------------------------------------------------------
    // Clears, then splits the file's bytes at LineBreak; false (list empty)
    // when the file cannot be read.
    bool LoadFromFile(const char* name);
    bool LoadFromFileW(const char16_t* name);
    // Writes Text (no final line break); true when every byte was written.
    bool SaveToFile(const char* name) const;
    bool SaveToFileW(const char16_t* name) const;
    // Clears, then splits the stream's bytes from its position to its end
    // at LineBreak; false when not every byte could be read (the list then
    // holds the bytes that were).
    bool LoadFromStream(TAbsStream* stream);
    // Writes Text at the stream's position; true when every byte went.
    bool SaveToStream(TAbsStream* stream) const;

private:
    void incsize(i64 delta);
    void Charge(std::size_t length) { incsize(static_cast<i64>(length) + 1); }
    void AppendPlain(std::string_view s);
    bool InRange(i64 index) const { return index >= 0 && index < Count(); }
    // Offset of the item's first separator of its own, or npos.
    std::size_t SeparatorAt(const std::string& item) const;
    // Whether a comes before b in the list's order.
    bool Before(std::string_view a, std::string_view b) const;

    std::vector<std::string> items_;
    bool sorted_ = false;
    VRQ_State* owner_ = nullptr;
    bool caseSensitive_ = false;
    int duplicates_ = 0;
    i64 accounted_ = 0;
    char delimiter_ = ',';
    char separator_ = '=';
    char quote_ = '\'';
    i64 accountedCapacity_ = 0;
    std::string lineBreak_ = "\r\n";
};

// Adds every non-empty NUL-terminated string of buffer to list.
void zerodelimitertostringlist(std::string_view buffer, TStringList* list);

// Release function of a native string-list object: clears, destroys and
// frees the list (made with new); null is ignored.
void freeTStringList(VRQ_State* L, void* list, int tag);
