// The member dispatchers of the INI classes: typed reads and writes of a
// TIniFile (any of its family) by script name, and the in-memory document's
// own members for TMemIniFile. Text arguments may be UTF-16; ReadString then
// answers UTF-16 when its section or default is.
#include <cstring>
#include <string>

#include "library/class_args.h"
#include "library/class_methods.h"
#include "library/native_class.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "services/ini/ini_classes.h"

using native_class::Is;
using native_class::IsText;

namespace {

// What the last argument of a member is, after its leading texts.
enum class Last { Text, Number, Stream, List };

// One row of the argument check. A member takes its leading texts first and then, when hasLast is
// set, one more argument of the kind in last; without hasLast the kind is ignored.
struct Member {
    const char* name;
    int texts;  // leading text arguments
    bool hasLast;
    Last last;
};

// Every member, with the kinds of its arguments in order.
constexpr Member kMembers[] = {
    {"SectionExists", 1, false, Last::Text},    {"ReadString", 2, true, Last::Text},
    {"WriteString", 2, true, Last::Text},       {"ReadInteger", 2, true, Last::Number},
    {"WriteInteger", 2, true, Last::Number},    {"ReadBool", 2, true, Last::Number},
    {"WriteBool", 2, true, Last::Number},       {"ReadBinaryStream", 2, true, Last::Stream},
    {"WriteBinaryStream", 2, true, Last::Stream}, {"ReadFloat", 2, true, Last::Number},
    {"WriteFloat", 2, true, Last::Number},      {"ReadTime", 2, true, Last::Number},
    {"WriteTime", 2, true, Last::Number},       {"ReadDate", 2, true, Last::Number},
    {"WriteDate", 2, true, Last::Number},       {"ReadDateTime", 2, true, Last::Number},
    {"WriteDateTime", 2, true, Last::Number},   {"ReadSection", 1, true, Last::List},
    {"ReadSections", 0, true, Last::List},      {"ReadSectionValues", 1, true, Last::List},
    {"EraseSection", 1, false, Last::Text},     {"DeleteKey", 2, false, Last::Text},
    {"ValueExists", 2, false, Last::Text},
};

// A linear search that ignores ASCII case. The pointer returned is into the constant table, so it
// stays valid and is not to be freed.
const Member* Find(const char* name) {
    for (const Member& m : kMembers)
        if (Is(name, m.name)) return &m;
    return nullptr;
}

// The test looks for "inifile" inside the type name, so "tinifile" and "tmeminifile" both pass. It
// guards the cast below, which checks nothing itself; an instance of another class gives null.
TIniFile* IniOf(TObject* self) {
    TSafeClassStore* store = ClassStoreOf(self);
    if (!store || !store->TypeName || !std::strstr(store->TypeName, "inifile")) return nullptr;
    return static_cast<TIniFile*>(store->Object);
}

// The member's arguments once checked: texts as GBK, then the last one.
struct Args {
    // Two slots are enough because no row of kMembers has more than two leading texts; a row with
    // three would make Take write past the array.
    std::string text[2];
    TObject* last = nullptr;
    TAbsStream* stream = nullptr;
    TStringList* list = nullptr;
};

// Checks the arguments against the row and converts them in one pass. On failure out may be half
// filled, so Call drops it and runs nothing.
bool Take(VRQ_State* L, const Member& m, TObject** args, int argc, Args* out) {
    // The count must match exactly: ReadString has 2 texts and a last argument, so it needs 3,
    // while DeleteKey needs 2.
    if (argc != m.texts + (m.hasLast ? 1 : 0)) return false;
    for (int i = 0; i < m.texts; ++i) {
        if (!IsText(args[i])) return false;
        out->text[i] = native_class::Text(args[i]);
    }
    if (!m.hasLast) return true;
    // The last argument follows the texts directly: index 2 for ReadInteger, 1 for ReadSection, 0
    // for ReadSections.
    out->last = args[m.texts];
    switch (m.last) {
    case Last::Text: return IsText(out->last);
    case Last::Number: return native_class::IsNumber(out->last);
    // Both the answer and the pointer are tested, so Call can use a.stream, and likewise a.list
    // below, without a null check.
    case Last::Stream: return VRQ_isStream(L, out->last, &out->stream) && out->stream;
    case Last::List: return VRQ_isTStringList(L, out->last, &out->list) && out->list;
    }
    return false;
}

// Runs one member after Find and Take have accepted it, so the branches below rely on the argument
// kinds without testing them again. A new member needs both a row in kMembers and a branch here: a
// branch without a row is never reached, and a row without a branch ends in the final return 0.
int Call(VRQ_State* L, TIniFile* ini, const char* name, TObject** args, int argc, TObject* result) {
    const Member* m = Find(name);
    Args a;
    if (!m || !Take(L, *m, args, argc, &a)) return 0;
    // Both pointers refer to strings held in a, which lives until the end of this call. For
    // members with fewer texts the unused ones are empty strings, not null.
    const char* s = a.text[0].c_str();
    const char* k = a.text[1].c_str();
    TObject* v = a.last;
    if (Is(name, "SectionExists")) {
        VRQ_SetInt(L, result, ini->SectionExists(s) ? 1 : 0);
    } else if (Is(name, "ReadString")) {
        const std::string def = native_class::Text(v);
        // Only the section and the default decide the width of the answer; a UTF-16 key alone
        // still gets a GBK answer.
        const bool wide = native_class::IsWide(args[0]) || native_class::IsWide(v);
        native_class::SetText(L, result, ini->ReadString(s, k, def.c_str()), wide);
    } else if (Is(name, "WriteString")) {
        ini->WriteString(s, k, native_class::Text(v).c_str());
    } else if (Is(name, "ReadInteger")) {
        const std::int64_t n = ini->ReadInteger(s, k, VRQ_AsInt64(v));
        // Values that fit 32 bits are answered as a plain integer and the rest as a 64-bit one:
        // 2147483647 takes the first way, 2147483648 the second.
        if (n >= INT32_MIN && n <= INT32_MAX)
            VRQ_SetInt(L, result, static_cast<int>(n));
        else
            VRQ_SetInt64(L, result, n);
    } else if (Is(name, "WriteInteger")) {
        ini->WriteInteger(s, k, VRQ_AsInt64(v));
    } else if (Is(name, "ReadBool")) {
        VRQ_SetInt(L, result, ini->ReadBoolean(s, k, VRQ_AsBool(v)) ? 1 : 0);
    } else if (Is(name, "WriteBool")) {
        ini->WriteBoolean(s, k, VRQ_AsBool(v));
    } else if (Is(name, "ReadBinaryStream")) {
        VRQ_SetInt(L, result, static_cast<int>(ini->ReadBinaryStream(s, k, a.stream)));
    } else if (Is(name, "WriteBinaryStream")) {
        ini->WriteBinaryStream(s, k, a.stream);
    } else if (Is(name, "ReadFloat")) {
        VRQ_SetReal(L, result, ini->ReadFloat(s, k, VRQ_AsDouble(v)));
    } else if (Is(name, "WriteFloat")) {
        ini->WriteFloat(s, k, VRQ_AsDouble(v));
    } else if (Is(name, "ReadTime")) {
        VRQ_SetReal(L, result, ini->ReadTime(s, k, VRQ_AsDouble(v)));
    } else if (Is(name, "WriteTime")) {
        ini->WriteTime(s, k, VRQ_AsDouble(v));
    } else if (Is(name, "ReadDate")) {
        VRQ_SetReal(L, result, ini->ReadDate(s, k, VRQ_AsDouble(v)));
    } else if (Is(name, "WriteDate")) {
        ini->WriteDate(s, k, VRQ_AsDouble(v));
    } else if (Is(name, "ReadDateTime")) {
        VRQ_SetReal(L, result, ini->ReadDateTime(s, k, VRQ_AsDouble(v)));
    } else if (Is(name, "WriteDateTime")) {
        ini->WriteDateTime(s, k, VRQ_AsDouble(v));
    } else if (Is(name, "ReadSection")) {
        ini->ReadSection(s, a.list);
    } else if (Is(name, "ReadSections")) {
        ini->ReadSections(a.list);
    } else if (Is(name, "ReadSectionValues")) {
        ini->ReadSectionValues(s, a.list);
    } else if (Is(name, "EraseSection")) {
        ini->EraseSection(s);
    } else if (Is(name, "DeleteKey")) {
        ini->DeleteKey(s, k);
    } else if (Is(name, "ValueExists")) {
        VRQ_SetInt(L, result, ini->ValueExists(s, k) ? 1 : 0);
    } else {
        return 0;
    }
    return 1;
}

// A null args pointer is accepted only when there are no arguments. The cells are checked here
// because Take reads them without a null test of its own.
bool ArgsPresent(TObject** args, int argc) {
    if (argc < 0 || (argc > 0 && !args)) return false;
    for (int i = 0; i < argc; ++i)
        if (!args[i]) return false;
    return true;
}

}  // namespace

int TIniFilemethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                   int isSet) {
    // Anything thrown by the INI object or by a conversion is turned into the answer 0, so no
    // exception passes into the caller.
    try {
        TIniFile* ini = IniOf(self);
        // These classes have no writable property at this level, so a set request is refused
        // before the name is looked up.
        if (!ini || !name || !result || isSet || !ArgsPresent(args, argc)) return 0;
        return Call(L, ini, name, args, argc, result);
    } catch (...) {
        return 0;
    }
}

int TMemIniFilemethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                      int isSet) {
    try {
        // The cast doubles as a class check: a TIniFile of another kind gives null and is refused,
        // as does a null from IniOf.
        auto* mem = dynamic_cast<TMemIniFile*>(IniOf(self));
        if (!mem || !name || !result || !ArgsPresent(args, argc)) return 0;
        if (isSet) {
            // Handing a set request on to TIniFilemethod always yields 0, since that function
            // refuses isSet.
            if (!Is(name, "CaseSensitive")) return TIniFilemethod(L, self, name, args, argc, result, isSet);
            // In a set call result carries the new value, so it is checked as an input here and
            // not written to.
            if (argc != 0 || !native_class::IsNumber(result)) return 0;
            mem->SetCaseSensitive(VRQ_AsBool(result));
            return 1;
        }
        if (Is(name, "Clear")) {
            if (argc != 0) return 0;
            mem->Clear();
            return 1;
        }
        if (Is(name, "CaseSensitive")) {
            if (argc != 0) return 0;
            VRQ_SetInt(L, result, mem->CaseSensitive() ? 1 : 0);
            return 1;
        }
        // Both members take exactly one string list and differ in direction: GetStrings passes the
        // list to be filled, SetStrings passes it as the source.
        if (Is(name, "GetStrings") || Is(name, "SetStrings")) {
            TStringList* list = nullptr;
            if (argc != 1 || !VRQ_isTStringList(L, args[0], &list) || !list) return 0;
            if (Is(name, "GetStrings"))
                mem->GetStrings(list);
            else
                mem->SetStrings(list);
            return 1;
        }
        // Names not handled above belong to the general INI members; the call starts again there
        // with its own checks of self and the arguments.
        return TIniFilemethod(L, self, name, args, argc, result, isSet);
    } catch (...) {
        return 0;
    }
}
