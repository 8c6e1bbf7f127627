#include "library/dbf_files.h"

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/dbf_file.h"
#include "runtime/alloc.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/runtime_log.h"
#include "text/byte_strings.h"
#include "text/date_serial.h"
#include "text/multibyte.h"

namespace {

constexpr uint64_t kDbfDefaultMaxCells = 50'000'000;
std::atomic<uint64_t> g_dbfMaxCells{kDbfDefaultMaxCells};

// Day numbers of 1970-01-01 and 2074-01-01: values a date-time field takes.
constexpr double kFirstDateTimeDay = 25569;
constexpr double kLastDateTimeDay = 63555;

// ---- Reading

// The field's bytes as a NUL-terminated text.
struct FieldText {
    char text[256];
    FieldText(const char* p, uint32_t length) {
        const size_t n = std::min<size_t>(length, sizeof text - 1);
        std::memcpy(text, p, n);
        text[n] = '\0';
    }
};

// The number of `count` digits at p, or -1 when one is not a digit.
int Digits(const char* p, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

double DayOf(long yyyymmdd) {
    if (yyyymmdd < 0 || yyyymmdd > 99991231) return 0.0;
    return VR_IntDayToDate(static_cast<int32_t>(yyyymmdd));
}

double DateTimeOf(long long year, long long month, long long day, long long hour, long long minute,
                  long long second) {
    if (year < 0 || year > 9999 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || hour > 99 ||
        minute > 99 || second > 99)
        return 0.0;
    return VR_EncodeDateTime(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                             static_cast<uint16_t>(hour), static_cast<uint16_t>(minute),
                             static_cast<uint16_t>(second), 0);
}

// Ten-character dates are MM/DD/YYYY, nineteen-character date-times
// MM/DD/YYYY hh:mm:ss.
int SlashDate(const char* p) {
    const int month = Digits(p, 2), day = Digits(p + 3, 2), year = Digits(p + 6, 4);
    if (month < 0 || day < 0 || year < 0) return 0;
    return year * 10000 + month * 100 + day;
}

bool IsTrue(char c) { return c == 't' || c == 'T' || c == 'y' || c == 'Y'; }

// A field of spaces alone: what the writer leaves for nil. Number fields
// are right-aligned, so the last byte decides at once for most.
bool IsBlankField(const char* p, uint32_t length) {
    if (length == 0 || p[length - 1] != ' ') return false;
    for (uint32_t i = 0; i + 1 < length; ++i)
        if (p[i] != ' ') return false;
    return true;
}

void DbfSetText(VRQ_State* L, TObject* cell, const char* s, size_t n) {
    if (!lvalue::SetStringEx(L, cell, s, static_cast<int64_t>(n))) throw VRQ_EXC_ALLOC;
}

void ReadCell(VRQ_State* L, const TDBFField& f, const char* p, TObject* cell) {
    const uint32_t len = f.Length;
    switch (f.Type) {
    case 'I':
    case '+':
        if (len >= 4) {
            int32_t v;
            std::memcpy(&v, p, 4);
            VRQ_SetInt(L, cell, v);
        }
        return;
    case 'B':
    case 'O':
        if (len >= 8) {
            double v;
            std::memcpy(&v, p, 8);
            VRQ_SetReal(L, cell, v);
        }
        return;
    case 'Y':
        if (len >= 8) {
            int64_t v;
            std::memcpy(&v, p, 8);
            VRQ_SetReal(L, cell, static_cast<double>(v) / 10000.0);
        }
        return;
    case 'C': {
        size_t n = strnlen(p, len);
        while (n > 0 && p[n - 1] == ' ') --n;
        return DbfSetText(L, cell, p, n);
    }
    case 'D':
        if ((len == 8 || len == 10) && IsBlankField(p, len)) return;
        if (len == 8) return VRQ_SetReal(L, cell, DayOf(strtol(FieldText(p, len).text, nullptr, 10)));
        if (len == 10) return VRQ_SetReal(L, cell, DayOf(SlashDate(p)));
        return DbfSetText(L, cell, "Unknown date", 12);
    case 'T':
        if ((len == 14 || len == 19) && IsBlankField(p, len)) return;
        if (len == 14) {
            const long long v = strtoll(FieldText(p, len).text, nullptr, 10);
            if (v < 0) return VRQ_SetReal(L, cell, 0.0);
            return VRQ_SetReal(L, cell, DateTimeOf(v / 10000000000LL, v / 100000000 % 100, v / 1000000 % 100,
                                                   v / 10000 % 100, v / 100 % 100, v % 100));
        }
        if (len == 19) {
            const int date = SlashDate(p);
            const int hour = Digits(p + 11, 2), minute = Digits(p + 14, 2), second = Digits(p + 17, 2);
            if (date == 0 || hour < 0 || minute < 0 || second < 0) return VRQ_SetReal(L, cell, 0.0);
            return VRQ_SetReal(L, cell,
                               DateTimeOf(date / 10000, date / 100 % 100, date % 100, hour, minute, second));
        }
        return DbfSetText(L, cell, "Unknown datetime", 16);
    case 'F':
    case 'N':
        if (len == 0 || p[0] == '\0' || IsBlankField(p, len)) return;
        return VRQ_SetReal(L, cell, DbfReadReal(FieldText(p, len).text));
    case 'L':
        if (len == 0 || p[0] == '\0') return;
        return VRQ_SetInt(L, cell, IsTrue(p[0]) || (len >= 2 && IsTrue(p[1])) ? 1 : 0);
    case 'M':
        return DbfSetText(L, cell, "Memo", 4);
    case 'P':
        return DbfSetText(L, cell, "Picture", 7);
    case 'G':
        return DbfSetText(L, cell, "General", 7);
    default:
        return DbfSetText(L, cell, "Other", 5);
    }
}

// The cell made a table, a new one when it was not one.
Hash* ResultTable(VRQ_State* L, TObject* result, uint32_t slots) {
    if (result->tag != VT_TABLE) {
        VRQ_FreeObjectContent(L, result);
        VRQ_ForceTable(L, result, slots);
    }
    return result->value.h;
}

// ---- Writing

struct Column {
    TObject* key;  // the field's key in the fields table
    char type;
    uint32_t width;
    uint32_t decimals;
};

bool NameSuggestsTime(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : {"date", "day", "time", "\xC8\xD5", "\xCA\xB1\xBC\xE4"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool IsTextValue(const TObject* v) { return v->tag == VT_STRING || v->tag == VT_BINARY || v->tag == VT_LSTR; }

// An inferred field of numbers other than int32 values alone: 20
// characters with 5 decimals.
constexpr uint32_t kNumberWidth = 20;
constexpr uint32_t kNumberDecimals = 5;

// Whether a double's integer digits and sign, in fixed notation, fit
// `width` characters (the field's setter then gives it as many decimals as
// fit).
bool FixedFits(double v, uint32_t width) {
    char text[kDbfMaxFieldLength];
    const auto r = std::to_chars(text, text + std::min<size_t>(width, sizeof text), v, std::chars_format::fixed, 0);
    return r.ec == std::errc();
}

// The shortest text that reads back as the same double (1e+200, -1e+19):
// at most 24 characters.
constexpr size_t kShortestMax = 24;
size_t ShortestText(double v, char* out) {
    const auto r = std::to_chars(out, out + kShortestMax, v);
    return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

// Type, width and decimals from the field's name and its values over the
// rows 0 .. rows-1; nil and missing cells leave the type to the other
// values. A name that speaks of dates or times over day numbers of
// 1970-01-01 .. 2074-01-01 alone makes a date-time field. A field of other
// numbers than int32 values alone is 20 characters with 5 decimals; it is
// wider only when a double neither fits 20 characters in fixed notation nor
// in its shortest exact form, and then as wide as that form.
void InferColumn(VRQ_State* L, Hash* table, int64_t rows, Column& col) {
    bool anyRow = false, anyValue = false, dateRange = true, allInt = true, allNumbers = true;
    int64_t longest = 0;
    int32_t lowest = 0;  // the most negative int32 seen
    size_t widest = 0;   // the longest shortest form of a double that needs one
    const auto day = [](double d) { return d >= kFirstDateTimeDay && d <= kLastDateTimeDay; };
    for (int64_t r = 0; r < rows; ++r) {
        const TObject* row = VRQ_HashGetInt64(table, r);
        if (row->tag != VT_TABLE) continue;
        anyRow = true;
        const TObject* v = VRQ_HashGet(L, row->value.h, col.key);
        // A nil or missing cell is written blank in a field of any type.
        if (v->tag == VT_NIL) continue;
        anyValue = true;
        switch (v->tag) {
        case VT_INT:
            lowest = std::min(lowest, v->value.i);
            dateRange = dateRange && day(v->value.i);
            break;
        case VT_INT64:
            allInt = false;
            dateRange = dateRange && day(static_cast<double>(v->value.i64));
            break;
        case VT_DOUBLE: {
            allInt = false;
            const double d = v->value.d;
            if (!FixedFits(d, kNumberWidth)) {
                char text[kShortestMax];
                widest = std::max(widest, ShortestText(d, text));
            }
            dateRange = dateRange && day(d);
            break;
        }
        default:
            dateRange = allInt = allNumbers = false;
            if (IsTextValue(v)) longest = std::max<int64_t>(longest, VRQ_StringLen(v));
        }
    }
    col.decimals = 0;
    if (!anyRow) {
        col.type = 'C';
        col.width = 10;
    } else if (anyValue && dateRange &&
               NameSuggestsTime(std::string_view(VRQ_AsString(col.key), static_cast<size_t>(VRQ_StringLen(col.key))))) {
        col.type = 'T';
        col.width = 14;
    } else if (allInt) {
        // Ten characters hold every int32 but those from -1000000000 down,
        // whose sign needs an eleventh.
        col.type = 'N';
        col.width = lowest <= -1000000000 ? 11 : 10;
    } else if (allNumbers) {
        col.type = 'N';
        col.width = static_cast<uint32_t>(std::max<size_t>(widest, kNumberWidth));
        col.decimals = kNumberDecimals;
    } else {
        col.type = 'C';
        col.width = static_cast<uint32_t>(std::clamp<int64_t>(longest, 18, int64_t{UINT32_MAX}));
    }
}

// Type, width and decimals from a column-information entry; false when it
// is unusable.
bool ColumnFromInfo(VRQ_State* L, TObject* info, Column& col) {
    TObject* type = VRQ_HashGetItemSZString(L, info, "Type");
    TObject* width = VRQ_HashGetItemSZString(L, info, "Width");
    TObject* dec = VRQ_HashGetItemSZString(L, info, "Dec");
    if (!VRQ_StringCheckCompatible(type) || VRQ_StringLen(type) != 1) return false;
    if (width->tag != VT_INT && width->tag != VT_INT64) return false;
    const int64_t w = VRQ_AsInt64(width);
    const int64_t d = VRQ_NilCheck(dec) ? 0 : VRQ_AsInt64(dec);
    if (w < 1 || w > kDbfMaxFieldLength || d < 0 || d > kDbfMaxDecimals) return false;
    col.type = VRQ_AsString(type)[0];
    col.width = static_cast<uint32_t>(w);
    col.decimals = static_cast<uint32_t>(d);
    return true;
}

// Fixed notation with six decimals, whatever the locale.
size_t SixDecimals(double v, char* out, size_t size) {
    const auto r = std::to_chars(out, out + size, v, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

// A double into a number field: in fixed notation with as many of the
// field's decimals as fit (the field's setter), or, when its integer digits
// do not fit, in its shortest exact form when that fits; stars otherwise.
// NaN and the infinities are written as "nan", "inf" and "-inf".
void WriteReal(TDBF& dbf, uint32_t i, const Column& col, double v) {
    char text[kShortestMax];
    const size_t n = FixedFits(v, col.width) ? 0 : ShortestText(v, text);
    if (n == 0 || n > col.width) {
        dbf.SetFieldDouble(i, v);
        return;
    }
    char field[kDbfMaxFieldLength];
    std::memset(field, ' ', col.width - n);
    std::memcpy(field + (col.width - n), text, n);
    dbf.SetField(i, field, static_cast<int32_t>(col.width));
}

// A double into a number field without decimals. A whole value (as every
// double beyond the 64-bit integers is), NaN and the infinities are written
// as the inferred columns write them, so that a value no integer holds is
// never written as another number; -0.0 is written as 0. A fraction loses
// its decimals as the value's integer conversion drops them.
void WriteWithoutDecimals(TDBF& dbf, uint32_t i, const Column& col, const TObject* v) {
    const double d = v->value.d;
    if (std::isfinite(d) && d != std::trunc(d))
        dbf.SetFieldInt64(i, VRQ_AsInt64(v));
    else
        WriteReal(dbf, i, col, d == 0 ? 0.0 : d);
}

void WriteCell(TDBF& dbf, uint32_t i, const Column& col, const TObject* v) {
    // Binary fields (I, B) have no blank: a table with nil in one was
    // refused before the file was made.
    const bool blankable = col.type != '\0' && std::strchr("CNDT", col.type) != nullptr;
    if (v->tag == VT_NIL && blankable) {
        dbf.SetField(i, nullptr, 0);
        return;
    }
    switch (col.type) {
    case 'C':
        if (v->tag == VT_INT || v->tag == VT_INT64) {
            dbf.SetFieldInt64(i, v->tag == VT_INT ? int64_t{v->value.i} : v->value.i64);
        } else if (v->tag == VT_DOUBLE) {
            char text[640];
            dbf.SetField(i, text, static_cast<int32_t>(SixDecimals(v->value.d, text, sizeof text)));
        } else if (IsTextValue(v)) {
            dbf.SetField(i, VRQ_AsString(v), static_cast<int32_t>(std::min<int64_t>(VRQ_StringLen(v), col.width)));
        } else {
            dbf.SetField(i, nullptr, 0);
        }
        return;
    case 'N':
    case 'F':
        if (v->tag == VT_INT || v->tag == VT_INT64)
            dbf.SetFieldInt64(i, v->tag == VT_INT ? int64_t{v->value.i} : v->value.i64);
        else if (col.decimals > 0)
            WriteReal(dbf, i, col, VRQ_AsDouble(v));
        else if (v->tag == VT_DOUBLE)
            WriteWithoutDecimals(dbf, i, col, v);
        else
            dbf.SetFieldInt64(i, VRQ_AsInt64(v));
        return;
    case 'D': {
        uint16_t y = 0, m = 0, d = 0;
        VR_DecodeDate(static_cast<double>(VRQ_AsInt(v)), &y, &m, &d);
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%08d", y * 10000 + m * 100 + d);
        dbf.SetField(i, text, n);
        return;
    }
    case 'T': {
        uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        VR_DecodeDateTime(VRQ_AsDouble(v), &y, &mo, &d, &h, &mi, &s, &ms);
        const long long stamp = y * 10000000000LL + mo * 100000000LL + d * 1000000LL + h * 10000LL + mi * 100LL + s;
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%014lld", stamp);
        dbf.SetField(i, text, n);
        return;
    }
    case 'I': {
        const int32_t x = VRQ_AsInt(v);
        char bytes[4];
        std::memcpy(bytes, &x, 4);
        dbf.SetField(i, bytes, 4);
        return;
    }
    case 'B': {
        const double x = VRQ_AsDouble(v);
        char bytes[8];
        std::memcpy(bytes, &x, 8);
        dbf.SetField(i, bytes, 8);
        return;
    }
    default:
        return;
    }
}

// A binary field (I, B) has no bytes that stand for no value: blanks would
// read back as a number never given. The first such field that holds nil or
// lacks a cell in a row of the table, and that row; false when none does.
bool NilInBinaryField(VRQ_State* L, Hash* table, int64_t rows, const std::vector<Column>& columns,
                      const Column** field, int64_t* at) {
    for (const Column& col : columns) {
        if (col.type != 'I' && col.type != 'B') continue;
        for (int64_t r = 0; r < rows; ++r) {
            const TObject* row = VRQ_HashGetInt64(table, r);
            if (row->tag == VT_TABLE && VRQ_HashGet(L, row->value.h, col.key)->tag == VT_NIL) {
                *field = &col;
                *at = r;
                return true;
            }
        }
    }
    return false;
}

// Field names are at most 10 bytes: the format's readers look for a NUL
// within the 11 the descriptor holds.
constexpr size_t kNameBytes = 10;

// The first bytes of a name, at most limit, not cutting a GBK character.
std::string_view CutName(std::string_view name, size_t limit) {
    return name.size() <= limit ? name : name.substr(0, gbk::CharStart(name.data(), name.size(), limit));
}

// The stored name of each field: its key up to a NUL, cut to 10 bytes (the
// descriptor upper-cases its letters). A name the same as an earlier one
// once cut and folded (readers compare names with every byte's ASCII letter
// upper-cased) ends in the first number that makes it distinct, cut
// further to make room, so that every field keeps a name of its own.
std::vector<std::string> FieldNames(const std::vector<Column>& columns) {
    std::vector<std::string> names;
    names.reserve(columns.size());
    std::unordered_set<std::string> taken;
    std::vector<size_t> clashing;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TObject* key = columns[i].key;
        const char* text = VRQ_AsString(key);
        const std::string_view whole(text, strnlen(text, static_cast<size_t>(VRQ_StringLen(key))));
        names.emplace_back(CutName(whole, kNameBytes));
        if (!taken.insert(touprstring(names.back())).second) clashing.push_back(i);
    }
    std::unordered_map<std::string, uint32_t> numbers;  // the last number tried, by folded name
    for (const size_t i : clashing) {
        const std::string base = names[i];
        uint32_t& last = numbers[touprstring(base)];
        for (;;) {
            const std::string number = std::to_string(++last);
            std::string name(CutName(base, kNameBytes - number.size()));
            name += number;
            if (taken.insert(touprstring(name)).second) {
                names[i] = std::move(name);
                break;
            }
        }
    }
    return names;
}

// Frees the fields table and its key list on every path.
struct FieldList {
    VRQ_State* L;
    TObject cell;
    TObject** keys = nullptr;
    uint64_t count = 0;
    explicit FieldList(VRQ_State* state) : L(state) {}
    ~FieldList() {
        VRQ_Free(keys);
        VRQ_FreeObjectContent(L, &cell);
    }
};

}  // namespace

bool ReadDBF(VRQ_State* L, const char* path, TObject* result) {
    if (path == nullptr || result == nullptr) return false;
    try {
        TDBF dbf;
        if (dbf.Open(path, kDbfNoStreamLock | kDbfReadOnly) != kDbfOk || dbf.FieldCount() == 0) return false;
        const uint32_t fields = dbf.FieldCount();
        const uint32_t records = std::min<uint32_t>(dbf.RecordsInFile(), INT32_MAX);
        if (uint64_t{records} * fields > VRQ_GetMaxDbfCells()) return false;
        Hash* table = ResultTable(L, result, std::min<uint32_t>(records, 1u << 24));
        std::vector<TObject> keys(fields);
        for (uint32_t i = 0; i < fields; ++i) {
            const char* name = dbf.Fields()[i].Name;
            if (!lvalue::SetStringIndexEx(L, &keys[i], name, static_cast<int64_t>(strnlen(name, 11))))
                throw VRQ_EXC_ALLOC;
        }
        const char* buffer = dbf.RecordBuffer();
        int32_t next = 0;
        for (uint32_t n = 1; n <= records; ++n) {
            if (dbf.ReadRecord(static_cast<int32_t>(n)) != kDbfOk) break;
            if (buffer[0] == '*') continue;
            TObject* rowCell = VRQ_HashSetInt(L, table, next++);
            VRQ_FreeObjectContent(L, rowCell);
            VRQ_ForceTable(L, rowCell, fields);
            Hash* row = rowCell->value.h;
            for (uint32_t i = 0; i < fields; ++i) {
                const TDBFField& f = dbf.Fields()[i];
                ReadCell(L, f, buffer + f.Offset, VRQ_HashSet(L, row, &keys[i]));
            }
        }
        return true;
    } catch (...) {
        VRQ_FreeObjectContent(L, result);
        return false;
    }
}

bool ReadDBFColInfo(VRQ_State* L, const char* path, TObject* result) {
    if (path == nullptr || result == nullptr) return false;
    try {
        TDBF dbf;
        if (dbf.Open(path, kDbfNoStreamLock | kDbfReadOnly) != kDbfOk) return false;
        Hash* table = ResultTable(L, result, dbf.FieldCount());
        for (uint32_t i = 0; i < dbf.FieldCount(); ++i) {
            const TDBFField& f = dbf.Fields()[i];
            TObject* info = VRQ_HashSetSZStringEx(L, table, f.Name, static_cast<int>(strnlen(f.Name, 11)));
            VRQ_ForceTable(L, info, 4);
            if (!VRQ_SetStringEx(L, VRQ_HashSetItemSZString(L, info, "Type"), &f.Type, 1)) throw VRQ_EXC_ALLOC;
            VRQ_SetInt(L, VRQ_HashSetItemSZString(L, info, "Width"), static_cast<int>(f.Length));
            VRQ_SetInt(L, VRQ_HashSetItemSZString(L, info, "Dec"), static_cast<int>(f.Decimals));
        }
        return true;
    } catch (...) {
        VRQ_FreeObjectContent(L, result);
        return false;
    }
}

bool WriteDBF(VRQ_State* L, const char* path, TObject* table) { return WriteDBFWithColInfo(L, path, table, nullptr); }

bool WriteDBFWithColInfo(VRQ_State* L, const char* path, TObject* table, TObject* colInfo) {
    if (path == nullptr || table == nullptr || table->tag != VT_TABLE) return false;
    if (colInfo != nullptr && colInfo->tag != VT_TABLE) return false;
    try {
        Hash* t = table->value.h;
        const int64_t rows = VRQ_HashGetN64(t);
        if (rows != VRQ_HashRawGetN(t) || rows > INT32_MAX) return false;
        FieldList list(L);
        VRQ_HashGetFields(L, t, &list.cell, &list.keys, &list.count, true, true);
        if (list.count == 0 || list.count > kDbfMaxFields) return false;
        std::vector<Column> columns(list.count);
        std::vector<TDBFField> descriptors(list.count);
        for (uint64_t i = 0; i < list.count; ++i) {
            Column& col = columns[i];
            col.key = list.keys[i];
            if (col.key->tag != VT_LSTR) return false;
            TObject* info = colInfo == nullptr ? nullptr : VRQ_HashGet(L, colInfo->value.h, col.key);
            if (info != nullptr && info->tag == VT_TABLE) {
                if (!ColumnFromInfo(L, info, col)) return false;
            } else {
                InferColumn(L, t, rows, col);
            }
            if (col.width > kDbfMaxFieldLength) return false;
        }
        const Column* nilField = nullptr;
        int64_t nilRow = 0;
        if (NilInBinaryField(L, t, rows, columns, &nilField, &nilRow)) {
            const std::string name(VRQ_AsString(nilField->key), static_cast<size_t>(VRQ_StringLen(nilField->key)));
            WriteToLogText("DBF export to " + std::string(path) + " refused: field \"" + name + "\" (type " +
                           nilField->type + ") holds nil in row " + std::to_string(nilRow) +
                           ", which a binary field cannot store; nothing written");
            return false;
        }
        const std::vector<std::string> names = FieldNames(columns);
        for (size_t i = 0; i < columns.size(); ++i)
            descriptors[i].SetField(names[i].c_str(), columns[i].type, columns[i].width, columns[i].decimals);
        TDBF dbf;
        if (dbf.New(path, descriptors.data(), static_cast<uint32_t>(descriptors.size())) != kDbfOk) return false;
        char* buffer = dbf.RecordBuffer();
        buffer[0] = ' ';
        for (int64_t r = 0; r < rows; ++r) {
            const TObject* row = VRQ_HashGetInt64(t, r);
            if (row->tag != VT_TABLE) return false;
            for (uint32_t i = 0; i < columns.size(); ++i)
                WriteCell(dbf, i, columns[i], VRQ_HashGet(L, row->value.h, columns[i].key));
            if (dbf.AppendRecord() != kDbfOk) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

uint64_t VRQ_SetMaxDbfCells(uint64_t cells) { return g_dbfMaxCells.exchange(cells == 0 ? kDbfDefaultMaxCells : cells); }

uint64_t VRQ_GetMaxDbfCells() { return g_dbfMaxCells.load(); }
