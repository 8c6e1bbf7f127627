/*
 * Turns flat C calls on an opaque handle into calls on the TStringList behind it. Guard carries
 * nearly all of them: it tests the handle, casts it, runs a small lambda on the list and converts
 * any exception into the function's failure value. Texts the list builds on request are copied by
 * Dup while still inside Guard, whereas pointers to text the list stores are passed on unchanged
 * and depend on the list. A handle starts at VRQ_StringListCreate and must not be used after
 * VRQ_StringListFree.
 */
#include "text/stringlist/string_list_capi.h"

#include <new>
#include <string>

#include "runtime/lvalue_access.h"
#include "text/stringlist/string_list.h"

namespace {

// The cast is unchecked, so the handle must be exactly the pointer VRQ_StringListCreate returned.
// Null stays null, which the delete in VRQ_StringListFree and the second-list arguments rely on.
TStringList* List(void* handle) { return static_cast<TStringList*>(handle); }

// Runs f on the list; any exception (a thrown bad index, an allocation)
// gives fallback.
template <class R, class F>
R Guard(void* handle, R fallback, F&& f) {
    // This test must precede the dereference of List(handle), since a reference made from a null
    // pointer is undefined behaviour.
    if (!handle) return fallback;
    try {
        // The lambda's result is converted to R, which is deduced from fallback. Callers therefore
        // spell the type out: with a plain 0 instead of i64{0}, R would be int and a large count
        // would be cut.
        return f(*List(handle));
    } catch (...) {
        return fallback;
    }
}

// The form for functions without a result; the number of arguments alone selects it. Swallowing
// the exception undoes nothing by itself, so what the list looks like afterwards is up to the
// member that threw.
template <class F>
void Guard(void* handle, F&& f) {
    if (!handle) return;
    try {
        f(*List(handle));
    } catch (...) {
    }
}

// A heap copy of the text (VRQ_DupString: up to its first NUL), or null.
char* Dup(const std::string& s) { return VRQ_DupString(s.c_str()); }

}  // namespace

extern "C" {

// With nothrow a failed allocation of the object gives null instead of an exception, and the other
// functions accept that null as a handle.
void* VRQ_StringListCreate(VRQ_State* L) { return new (std::nothrow) TStringList(L); }

// Needs no Guard for the null case, because delete on a null pointer does nothing. Pointers
// borrowed from the list end with it.
void VRQ_StringListFree(void* list) { delete List(list); }

i64 VRQ_StringListCount(void* list) {
    return Guard(list, i64{0}, [](TStringList& l) { return l.Count(); });
}
i64 VRQ_StringListCapacity(void* list) {
    return Guard(list, i64{0}, [](TStringList& l) { return l.Capacity(); });
}
void VRQ_StringListSetCapacity(void* list, u64 n) {
    // A refused capacity leaves no sign here; a host that must know reads VRQ_StringListCapacity
    // back.
    Guard(list, [&](TStringList& l) { l.SetCapacity(n); });
}
bool VRQ_StringListCaseSensitive(void* list) {
    return Guard(list, false, [](TStringList& l) { return l.CaseSensitive(); });
}
void VRQ_StringListSetCaseSensitive(void* list, bool caseSensitive) {
    Guard(list, [&](TStringList& l) { l.SetCaseSensitive(caseSensitive); });
}
int VRQ_StringListDuplicates(void* list) {
    // The result 0 for a null handle looks the same as a stored 0.
    return Guard(list, 0, [](TStringList& l) { return l.Duplicates(); });
}
void VRQ_StringListSetDuplicates(void* list, int duplicates) {
    Guard(list, [&](TStringList& l) { l.SetDuplicates(duplicates); });
}
bool VRQ_StringListSorted(void* list) {
    return Guard(list, false, [](TStringList& l) { return l.Sorted(); });
}
void VRQ_StringListSetSorted(void* list, bool sorted) {
    Guard(list, [&](TStringList& l) { l.SetSorted(sorted); });
}
void VRQ_StringListSort(void* list) {
    Guard(list, [](TStringList& l) { l.Sort(); });
}
char VRQ_StringListDelimiter(void* list) {
    return Guard(list, '\0', [](TStringList& l) { return l.Delimiter(); });
}
void VRQ_StringListSetDelimiter(void* list, char c) {
    Guard(list, [&](TStringList& l) { l.SetDelimiter(c); });
}
char VRQ_StringListNameValueSeparator(void* list) {
    return Guard(list, '\0', [](TStringList& l) { return l.NameValueSeparator(); });
}
void VRQ_StringListSetNameValueSeparator(void* list, char c) {
    Guard(list, [&](TStringList& l) { l.SetNameValueSeparator(c); });
}
char VRQ_StringListQuoteChar(void* list) {
    // A quote character of '\0' is also a real setting: the delimited forms then neither write nor
    // recognise quotes.
    return Guard(list, '\0', [](TStringList& l) { return l.QuoteChar(); });
}
void VRQ_StringListSetQuoteChar(void* list, char c) {
    Guard(list, [&](TStringList& l) { l.SetQuoteChar(c); });
}

i64 VRQ_StringListAdd(void* list, const char* text) {
    // Null is refused before the list is reached, unlike in the setters below, which hand a null
    // text on to the member.
    if (!text) return -1;
    return Guard(list, i64{-1}, [&](TStringList& l) { return l.Add(text); });
}
// Goes through VRQ_StringListAdd, so both names share one result and one failure value.
i64 VRQ_StringListAppend(void* list, const char* text) { return VRQ_StringListAdd(list, text); }
void VRQ_StringListAddStrings(void* list, void* other) {
    // Guard tests only the first handle. A null other stays null through List and reaches the
    // member as such.
    Guard(list, [&](TStringList& l) { l.AddStrings(List(other)); });
}
void VRQ_StringListInsert(void* list, i64 index, const char* text) {
    // A bad index ends inside Guard without a result, so only a comparison of the count before and
    // after shows whether an item went in.
    Guard(list, [&](TStringList& l) { l.Insert(index, text); });
}
void VRQ_StringListDelete(void* list, i64 index) {
    Guard(list, [&](TStringList& l) { l.Delete(index); });
}
void VRQ_StringListClear(void* list) {
    Guard(list, [](TStringList& l) { l.Clear(); });
}
void VRQ_StringListExchange(void* list, i64 a, i64 b) {
    Guard(list, [&](TStringList& l) { l.Exchange(a, b); });
}
void VRQ_StringListMove(void* list, i64 from, i64 to) {
    Guard(list, [&](TStringList& l) { l.Move(from, to); });
}
const char* VRQ_StringListStrings(void* list, i64 index) {
    // The cast makes R a const char*; a bare nullptr would make it std::nullptr_t, to which the
    // item pointer cannot convert. The pointer belongs to the list, so copy the text before
    // changing the list.
    return Guard(list, static_cast<const char*>(nullptr), [&](TStringList& l) { return l.Strings(index); });
}
void VRQ_StringListSetStrings(void* list, i64 index, const char* text) {
    Guard(list, [&](TStringList& l) { l.SetStrings(index, text); });
}
void VRQ_StringListAssign(void* list, void* source) {
    Guard(list, [&](TStringList& l) { l.Assign(List(source)); });
}
bool VRQ_StringListEquals(void* list, void* other) {
    return Guard(list, false, [&](TStringList& l) { return l.Equals(List(other)); });
}
i64 VRQ_StringListIndexOf(void* list, const char* text) {
    return Guard(list, i64{-1}, [&](TStringList& l) { return l.IndexOf(text); });
}
bool VRQ_StringListFind(void* list, const char* text, i64* index) {
    // Find receives *index by dereference, so a null pointer must be turned away first. With a
    // null list the lambda does not run and *index keeps its former value.
    if (!index) return false;
    return Guard(list, false, [&](TStringList& l) { return l.Find(text, *index); });
}
i64 VRQ_StringListIndexOfName(void* list, const char* name) {
    return Guard(list, i64{-1}, [&](TStringList& l) { return l.IndexOfName(name); });
}
char* VRQ_StringListNames(void* list, i64 index) {
    // Null means failure and "" means no name part, so callers should test for null before
    // reading. Freeing the copy is the caller's job.
    return Guard(list, static_cast<char*>(nullptr), [&](TStringList& l) { return Dup(l.Names(index)); });
}
const char* VRQ_StringListValues(void* list, const char* name) {
    // The fallback is a string literal rather than null, so the result can be read without a test,
    // but a null handle then looks like an empty value.
    return Guard(list, "", [&](TStringList& l) { return l.Values(name); });
}
void VRQ_StringListSetValues(void* list, const char* name, const char* value) {
    Guard(list, [&](TStringList& l) { l.SetValues(name, value); });
}
char* VRQ_StringListValueFromIndex(void* list, i64 index) {
    return Guard(list, static_cast<char*>(nullptr), [&](TStringList& l) { return Dup(l.ValueFromIndex(index)); });
}
void VRQ_StringListSetValueFromIndex(void* list, i64 index, const char* value) {
    Guard(list, [&](TStringList& l) { l.SetValueFromIndex(index, value); });
}
char* VRQ_StringListText(void* list) {
    // No length is handed out, so a list text of the three bytes 'a', NUL, 'b' arrives as "a".
    return Guard(list, static_cast<char*>(nullptr), [](TStringList& l) { return Dup(l.Text()); });
}
void VRQ_StringListSetText(void* list, const char* text) {
    Guard(list, [&](TStringList& l) { l.SetText(text); });
}
char* VRQ_StringListCommaText(void* list) {
    return Guard(list, static_cast<char*>(nullptr), [](TStringList& l) { return Dup(l.CommaText()); });
}
void VRQ_StringListSetCommaText(void* list, const char* text) {
    Guard(list, [&](TStringList& l) { l.SetCommaText(text); });
}
char* VRQ_StringListDelimitedText(void* list) {
    return Guard(list, static_cast<char*>(nullptr), [](TStringList& l) { return Dup(l.DelimitedText()); });
}
void VRQ_StringListSetDelimitedText(void* list, const char* text) {
    Guard(list, [&](TStringList& l) { l.SetDelimitedText(text); });
}
char* VRQ_StringListDelimitedTextCall(void* list, char delimiter) {
    // The member returns its string by value, so Dup has to copy it before the lambda returns. The
    // delimiter applies to this call only, while the quote character still comes from the list.
    return Guard(list, static_cast<char*>(nullptr),
                 [&](TStringList& l) { return Dup(l.DelimitedTextCall(delimiter)); });
}
void VRQ_StringListSetDelimitedTextCall(void* list, const char* text, char delimiter) {
    Guard(list, [&](TStringList& l) { l.SetDelimitedTextCall(text, delimiter); });
}
bool VRQ_StringListLoadFromFile(void* list, const char* name) {
    return Guard(list, false, [&](TStringList& l) { return l.LoadFromFile(name); });
}
bool VRQ_StringListSaveToFile(void* list, const char* name) {
    return Guard(list, false, [&](TStringList& l) { return l.SaveToFile(name); });
}
bool VRQ_StringListLoadFromStream(void* list, TAbsStream* stream) {
    // False can come with items in the list: the member splits whatever content it received and
    // then reports that the read was incomplete. A failed file load, by contrast, leaves the list
    // empty.
    return Guard(list, false, [&](TStringList& l) { return l.LoadFromStream(stream); });
}
bool VRQ_StringListSaveToStream(void* list, TAbsStream* stream) {
    return Guard(list, false, [&](TStringList& l) { return l.SaveToStream(stream); });
}

}  // extern "C"

// Stands after the closing brace of the extern "C" block to match its declaration in the header;
// inside the block the two linkages would conflict.
bool VRQ_StringListLoadFromFileW(void* list, const char16_t* name) {
    return Guard(list, false, [&](TStringList& l) { return l.LoadFromFileW(name); });
}

bool VRQ_StringListSaveToFileW(void* list, const char16_t* name) {
    return Guard(list, false, [&](TStringList& l) { return l.SaveToFileW(name); });
}
