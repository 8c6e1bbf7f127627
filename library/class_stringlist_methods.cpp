// The member dispatcher of the string-list classes: the list's operations
// and settings by script name, texts taken as GBK whatever their string
// kind; members ending in "W" answer UTF-16. A UTF-16 file name goes to the
// list's UTF-16 file forms.
#include <cstring>
#include <string>

#include "library/class_args.h"
#include "library/class_methods.h"
#include "library/native_class.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"
#include "text/stringlist/string_list.h"

using native_class::Is;
using native_class::IsNumber;
using native_class::IsText;
using native_class::Text;

namespace {

// "tstringlist" and "thashedstringlist" both contain "stringlist", so either is accepted. The cast
// below depends on this test.
TStringList* ListOf(TObject* self) {
    TSafeClassStore* store = ClassStoreOf(self);
    if (!store || !store->TypeName || !std::strstr(store->TypeName, "stringlist")) return nullptr;
    return static_cast<TStringList*>(store->Object);
}

// Name matches member or member + "W"; *wide tells which.
bool IsOrW(const char* name, const char* member, bool* wide) {
    // The plain name is tried first. When neither form matches, wide keeps its value, so callers
    // may read it only after a true answer.
    if (Is(name, member)) {
        *wide = false;
        return true;
    }
    const std::size_t n = std::strlen(member);
    // For member "Text" and name "textW", n is 4: the name has 5 characters, the one at index 4 is
    // a W, and the first 4 are compared without regard to case. The length test comes first so
    // that name[n] is read inside the string.
    if (std::strlen(name) == n + 1 && (name[n] == 'W' || name[n] == 'w') && native_class::Is(std::string(name, n).c_str(), member)) {
        *wide = true;
        return true;
    }
    return false;
}

// Answers a one-character string in the kind the script asked for; the length of 1 is passed
// explicitly, so a NUL character is a valid answer too.
void SetChar(VRQ_State* L, TObject* result, char c, bool wide) {
    if (wide) {
        const char16_t w[2] = {static_cast<char16_t>(static_cast<signed char>(c)), u'\0'};
        VRQ_SetWStringEx(L, result, w, 1);
    } else {
        VRQ_SetStringEx(L, result, &c, 1);
    }
}

// A single character: one byte, or one UTF-16 unit whose GBK form gives the
// first byte.
bool OneChar(const TObject* cell, char* out) {
    if (!IsText(cell)) return false;
    if (native_class::IsWide(cell)) {
        // Exactly one unit is required, so a character written as a surrogate pair has length 2
        // and is refused.
        if (VRQ_WStringLen(cell) != 1) return false;
        const std::string gbk = Text(cell);
        if (gbk.empty()) return false;
        *out = gbk[0];
        return true;
    }
    // The narrow form counts bytes, so a two-byte GBK character is refused here, as are an empty
    // string and longer ones.
    if (VRQ_StringLen(cell) != 1) return false;
    *out = VRQ_AsString(cell)[0];
    return true;
}

// Shared by LoadFromFile and SaveToFile. Sandbox checks that both cells are texts, so this is not
// repeated here, and the path's wide flag picks the matching pair of list functions.
int ListFileMember(VRQ_State* L, TStringList* list, bool save, TObject** args, int argc) {
    if (argc != 2) return 0;
    native_class::SandboxedPath path;
    if (!native_class::Sandbox(L, args[0], args[1], save, &path)) return 0;
    bool done;
    if (path.wide)
        done = save ? list->SaveToFileW(path.widePath.c_str()) : list->LoadFromFileW(path.widePath.c_str());
    else
        done = save ? list->SaveToFile(path.narrow.c_str()) : list->LoadFromFile(path.narrow.c_str());
    // The list reports a failed load or save through its return value, which becomes the 0 the
    // script side sees as a refused call.
    return done ? 1 : 0;
}

// Calls and property reads, split first by the number of arguments: a known name with the wrong
// count matches nothing in its group and ends in 0. Within a group, branches that succeed fall
// through to a shared return 1.
int Get(VRQ_State* L, TStringList* list, const char* name, TObject** args, int argc, TObject* result) {
    bool wide = false;
    // Each use converts the cell anew into a temporary string. Its c_str() is valid only until the
    // end of the statement, which is why IndexOf below keeps a named copy.
    auto text = [&](int i) { return Text(args[i]); };
    if (argc == 0) {
        if (Is(name, "Clear")) {
            list->Clear();
        } else if (Is(name, "LineBreak")) {
            VRQ_SetString(L, result, list->LineBreak());
        } else if (IsOrW(name, "GetText", &wide) || IsOrW(name, "Text", &wide)) {
            // GetText and Text are two names for the same answer. The list holds GBK, so the W
            // forms differ just in the conversion SetText makes at the end.
            native_class::SetText(L, result, list->Text(), wide);
        } else if (IsOrW(name, "CommaText", &wide)) {
            native_class::SetText(L, result, list->CommaText(), wide);
        } else if (IsOrW(name, "DelimitedText", &wide)) {
            native_class::SetText(L, result, list->DelimitedText(), wide);
        } else if (Is(name, "Capacity")) {
            VRQ_SetIntPtr(L, result, list->Capacity());
        } else if (Is(name, "Count")) {
            VRQ_SetInt(L, result, static_cast<int>(list->Count()));
        } else if (IsOrW(name, "Delimiter", &wide)) {
            SetChar(L, result, list->Delimiter(), wide);
        } else if (IsOrW(name, "QuoteChar", &wide)) {
            SetChar(L, result, list->QuoteChar(), wide);
        } else if (IsOrW(name, "NameValueSeparator", &wide)) {
            SetChar(L, result, list->NameValueSeparator(), wide);
        } else if (Is(name, "Sort")) {
            list->Sort();
        } else if (Is(name, "Duplicates")) {
            VRQ_SetInt(L, result, list->Duplicates());
        } else if (Is(name, "Sorted")) {
            VRQ_SetInt(L, result, list->Sorted() ? 1 : 0);
        } else if (Is(name, "CaseSensitive")) {
            VRQ_SetInt(L, result, list->CaseSensitive() ? 1 : 0);
        } else {
            return 0;
        }
        return 1;
    }
    if (argc == 1) {
        TObject* a = args[0];
        TStringList* other = nullptr;
        TAbsStream* stream = nullptr;
        if (Is(name, "Add") || Is(name, "Append")) {
            if (!IsText(a)) return 0;
            const i64 at = list->Add(text(0));
            // Append adds the same way as Add, but the index is not answered and result stays as
            // it was.
            if (Is(name, "Add")) VRQ_SetIntPtr(L, result, at);
        } else if (Is(name, "AddStrings") || Is(name, "Assign") || Is(name, "Equals")) {
            // All three need a real list as their argument, and other is borrowed from the cell,
            // not owned here.
            if (!VRQ_isTStringList(L, a, &other) || !other) return 0;
            if (Is(name, "AddStrings"))
                list->AddStrings(other);
            else if (Is(name, "Assign"))
                list->Assign(other);
            else
                VRQ_SetInt(L, result, list->Equals(other) ? 1 : 0);
        } else if (Is(name, "Delete")) {
            if (!IsNumber(a)) return 0;
            list->Delete(VRQ_AsIntPtr(a));
        } else if (Is(name, "IndexOf") || Is(name, "IndexOfName")) {
            if (!IsText(a)) return 0;
            const std::string s = text(0);
            VRQ_SetIntPtr(L, result, Is(name, "IndexOf") ? list->IndexOf(s.c_str()) : list->IndexOfName(s.c_str()));
        } else if (Is(name, "LoadFromStream") || Is(name, "SaveToStream")) {
            if (!VRQ_isStream(L, a, &stream) || !stream) return 0;
            if (Is(name, "LoadFromStream"))
                list->LoadFromStream(stream);
            else
                list->SaveToStream(stream);
        } else if (Is(name, "SetText")) {
            if (!IsText(a)) return 0;
            list->SetText(text(0).c_str());
        } else if (IsOrW(name, "Names", &wide)) {
            if (!IsNumber(a)) return 0;
            native_class::SetText(L, result, list->Names(VRQ_AsInt(a)), wide);
        } else if (Is(name, "Values")) {
            if (!IsText(a)) return 0;
            const char* v = list->Values(text(0).c_str());
            // Values has no W form; the answer follows the kind of the name asked for, so a UTF-16
            // name gets a UTF-16 value. A null from the list becomes an empty string.
            native_class::SetText(L, result, v ? v : "", native_class::IsWide(a));
        } else if (IsOrW(name, "ValueFromIndex", &wide) || IsOrW(name, "Strings", &wide)) {
            if (!IsNumber(a)) return 0;
            const int i = VRQ_AsInt(a);
            // Valid indexes run from 0 to Count - 1: with 3 items, 2 is answered and 3 is refused.
            // An empty list refuses every index.
            if (i < 0 || i >= list->Count()) return 0;
            // Only ValueFromIndex, Strings and their W forms get this far, so the first letter
            // tells them apart.
            const bool value = std::strncmp(name, "V", 1) == 0 || std::strncmp(name, "v", 1) == 0;
            // A null item is answered as an empty string; building a std::string from it directly
            // would be undefined.
            const char* item = list->Strings(i);
            native_class::SetText(L, result, value ? list->ValueFromIndex(i) : std::string(item ? item : ""), wide);
        } else {
            return 0;
        }
        return 1;
    }
    if (argc == 2) {
        if (Is(name, "Exchange") || Is(name, "Move")) {
            if (Is(name, "Move") && (!IsNumber(args[0]) || !IsNumber(args[1]))) return 0;
            const i64 i = VRQ_AsIntPtr(args[0]);
            const i64 j = VRQ_AsIntPtr(args[1]);
            // Either index outside the list: nothing happens.
            if (i < 0 || i >= list->Count() || j < 0 || j >= list->Count()) return 1;
            if (Is(name, "Exchange"))
                list->Exchange(i, j);
            else
                list->Move(i, j);
            return 1;
        }
        if (Is(name, "Find")) {
            if (!IsText(args[0])) return 0;
            // Starts at 0 so that the script gets a defined number even if Find leaves it alone.
            i64 index = 0;
            const bool found = list->Find(text(0).c_str(), index);
            // Find has two answers: the index goes back through the second argument, which
            // therefore serves as an output, and result tells whether the text was found. The
            // index is written in both cases.
            VRQ_SetInt64(L, args[1], index);
            VRQ_SetInt(L, result, found ? 1 : 0);
            return 1;
        }
        if (Is(name, "Insert")) {
            // The position comes first and the text second, and both kinds are checked before the
            // list is touched.
            if (!IsNumber(args[0]) || !IsText(args[1])) return 0;
            list->Insert(VRQ_AsIntPtr(args[0]), text(1).c_str());
            return 1;
        }
        if (Is(name, "LoadFromFile")) return ListFileMember(L, list, false, args, argc);
        if (Is(name, "SaveToFile")) return ListFileMember(L, list, true, args, argc);
    }
    // Reached by names unknown for two arguments and by calls with more than two.
    return 0;
}

// Property writes: v is the new value, and args holds the index or name for the indexed
// properties. Texts are converted to GBK before they reach the list, so the W names store the same
// as the plain ones and wide is filled but not used.
int Set(TStringList* list, const char* name, TObject** args, int argc, TObject* v) {
    bool wide = false;
    char c = 0;
    if (argc == 1) {
        TObject* a = args[0];
        if (Is(name, "Values")) {
            if (!IsText(a) || !IsText(v)) return 0;
            // Both temporaries live until SetValues returns, so the pointers are valid for the
            // whole call.
            list->SetValues(Text(a).c_str(), Text(v).c_str());
            return 1;
        }
        // Kept in a variable because it is needed twice: to accept the name, and further down to
        // choose between replacing the value part and the whole item.
        const bool fromIndex = IsOrW(name, "ValueFromIndex", &wide);
        if (fromIndex || IsOrW(name, "Strings", &wide)) {
            if (!IsNumber(a) || !IsText(v)) return 0;
            const int i = VRQ_AsInt(a);
            // Writing never extends the list: with 3 items, index 3 is refused instead of
            // appending.
            if (i < 0 || i >= list->Count()) return 0;
            // An item without a separator throws inside; the list stays as
            // it was.
            if (fromIndex)
                list->SetValueFromIndex(i, Text(v).c_str());
            else
                list->SetStrings(i, Text(v).c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 0) return 0;
    if (IsOrW(name, "CommaText", &wide) || IsOrW(name, "DelimitedText", &wide) || IsOrW(name, "Text", &wide)) {
        if (!IsText(v)) return 0;
        const std::string t = Text(v);
        // The test above has let only three properties through, so the first letter decides: C for
        // CommaText, D for DelimitedText, and otherwise Text.
        if (name[0] == 'C' || name[0] == 'c')
            list->SetCommaText(t.c_str());
        else if (name[0] == 'D' || name[0] == 'd')
            list->SetDelimitedText(t.c_str());
        else
            list->SetText(t.c_str());
        return 1;
    }
    if (Is(name, "Capacity")) {
        // A capacity below the number of items is refused: with 5 items, 4 returns 0 while 5 is
        // passed on.
        if (VRQ_AsInt(v) < list->Count() || !IsNumber(v)) return 0;
        const i64 n = VRQ_AsIntPtr(v);
        if (n < 0) return 0;
        list->SetCapacity(static_cast<std::uint64_t>(n));
        return 1;
    }
    if (IsOrW(name, "Delimiter", &wide) || IsOrW(name, "QuoteChar", &wide) ||
        IsOrW(name, "NameValueSeparator", &wide)) {
        // The value is checked before any setter runs, so a text that is not a single character
        // leaves the old setting in place.
        if (!OneChar(v, &c)) return 0;
        // As with the texts above, the first letter is enough: D, Q, or else N for
        // NameValueSeparator.
        if (name[0] == 'D' || name[0] == 'd')
            list->SetDelimiter(c);
        else if (name[0] == 'Q' || name[0] == 'q')
            list->SetQuoteChar(c);
        else
            list->SetNameValueSeparator(c);
        return 1;
    }
    if (Is(name, "LineBreak")) {
        if (!IsText(v)) return 0;
        list->SetLineBreak(Text(v).c_str());
        return 1;
    }
    if (Is(name, "Duplicates")) {
        if (!IsNumber(v)) return 0;
        list->SetDuplicates(VRQ_AsInt(v));
        return 1;
    }
    if (Is(name, "Sorted")) {
        if (!IsNumber(v)) return 0;
        const bool b = VRQ_AsBool(v);
        // Switching sorting on for a list not yet marked as sorted goes through Sort, so that its
        // existing items are put in order; setting the flag alone is used for switching off or
        // when it is already on.
        if (b && !list->Sorted())
            list->Sort();
        else
            list->SetSorted(b);
        return 1;
    }
    if (Is(name, "CaseSensitive")) {
        if (!IsNumber(v)) return 0;
        list->SetCaseSensitive(VRQ_AsBool(v));
        return 1;
    }
    return 0;
}

}  // namespace

int TStringListmethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                      int isSet) {
    // List operations may throw, for instance when a value is set on an item without a separator;
    // the script side then gets 0 like for other refusals.
    try {
        TStringList* list = ListOf(self);
        if (!list || !name || !result || argc < 0 || (argc > 0 && !args)) return 0;
        // Get and Set use their cells without null tests, so each one is checked here first.
        for (int i = 0; i < argc; ++i)
            if (!args[i]) return 0;
        // The same result cell has two roles: Set reads the new value from it, Get writes the
        // answer into it.
        return isSet ? Set(list, name, args, argc, result) : Get(L, list, name, args, argc, result);
    } catch (...) {
        return 0;
    }
}
