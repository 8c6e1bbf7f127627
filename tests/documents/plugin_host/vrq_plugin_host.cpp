// A small host of the workbook and sheet plug-in classes, for the Python
// tests: it names the methods it uses, and either builds a workbook through
// them and saves it to the path given, or loads the workbook at one path and
// saves it to another (each kind by its name: .xlsx or .xls). After a load it
// prints what the methods read of the workbook's version, its calculation id
// and each sheet's default column width (- for a sheet that has none), as
// "version=7 calcid=171027 widths=12,8,-".
//
// With --put it sets the cells its standard input lists on the first sheet
// and saves the workbook; with --dump it loads a workbook and prints the
// cells of its first sheet as the methods read them, a line a cell in the
// form --put reads: "COLUMN ROW KIND HEX", the kind n for a real (HEX its
// 64 bits), i for an int32 (HEX its decimal digits), s for a text, f for a
// formula and c for a comment (HEX their bytes; a formula and a comment go
// with the cell's value on the lines before). Like a host of the classes it
// takes its locale from the environment (setlocale(LC_ALL, "")). Exit
// status 0 when every call was handled.
//
// Usage: vrq-plugin-host OUTPUT
//        vrq-plugin-host --copy INPUT OUTPUT
//        vrq-plugin-host --put OUTPUT < CELLS
//        vrq-plugin-host --dump INPUT
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <exception>
#include <string>
#include <vector>

#include "documents/spreadsheet/plugin_classes.h"
#include "runtime/lany.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

VRQ_State L{};
std::deque<TObject> cells;

void FreeXls(VRQ_State*, void* data, int) { TXlsPluginFree(nullptr, static_cast<TXls*>(data)); }
void FreeSheet(VRQ_State*, void* data, int) { TSheetPluginFree(nullptr, static_cast<TSheet*>(data)); }

TObject* Int(int v) {
    TObject* c = &cells.emplace_back();
    VRQ_SetInt(&L, c, v);
    return c;
}
TObject* Real(double v) {
    TObject* c = &cells.emplace_back();
    VRQ_SetReal(&L, c, v);
    return c;
}
TObject* Str(const char* s) {
    TObject* c = &cells.emplace_back();
    VRQ_SetString(&L, c, s);
    return c;
}
TObject* Bytes(const std::string& s) {
    TObject* c = &cells.emplace_back();
    lvalue::SetStringEx(&L, c, s.data(), static_cast<std::int64_t>(s.size()));
    return c;
}

using Method = bool (*)(VRQ_State*, TObject*, const char*, TObject**, int32_t, TObject*, int32_t);

// One call; the classes' exceptions are the host's to catch.
bool Call(Method m, TObject* self, const char* name, std::vector<TObject*> args, bool set = false,
          TObject* r = nullptr) {
    if (!r) r = &cells.emplace_back();
    try {
        if (m(&L, self, name, args.data(), static_cast<int32_t>(args.size()), r, set ? 1 : 0)) return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return false;
    } catch (int code) {
        std::fprintf(stderr, "%s: %d\n", name, code);
        return false;
    }
    std::fprintf(stderr, "%s: not handled\n", name);
    return false;
}

// The workbook built for the tests, on two sheets of data and two empty.
bool Build(TObject* bookSelf, TObject* s, TSheet* sheet, TXls* book) {
    const Method sm = &TSheetPluginMethod;
    bool ok = TSheetPluginAttach(sheet, book, 0);
    ok = ok && Call(sm, s, "Title", {Int(0), Str("data")}, true);
    ok = ok && Call(sm, s, "Value", {Int(1), Int(1), Str("\xe4\xb8\xad\xe6\x96\x87")}, true);  // UTF-8
    ok = ok && Call(sm, s, "FontStyle", {Int(1), Int(1), Int(1)}, true);                     // bold
    ok = ok && Call(sm, s, "FontColour", {Int(1), Int(1), Int(0x00FF0000)}, true);           // blue
    ok = ok && Call(sm, s, "Value", {Int(2), Int(2), Real(2.5)}, true);
    ok = ok && Call(sm, s, "Pattern", {Int(2), Int(2), Int(1)}, true);                       // solid
    ok = ok && Call(sm, s, "FillFg", {Int(2), Int(2), Int(0x000000FF), Int(0)}, true);       // red
    ok = ok && Call(sm, s, "NumFormat", {Int(2), Int(2), Str("0.00")}, true);
    ok = ok && Call(sm, s, "HAlign", {Int(2), Int(2), Int(2)}, true);                        // center
    ok = ok && Call(sm, s, "AsBool", {Int(3), Int(1), Int(1)}, true);
    ok = ok && Call(sm, s, "Value", {Int(1), Int(3), Int(4)}, true);
    ok = ok && Call(sm, s, "Formula", {Int(2), Int(3), Str("=A3*2")}, true);
    ok = ok && Call(sm, s, "Comment", {Int(1), Int(3), Str("note")}, true);
    ok = ok && Call(sm, s, "Link", {Int(1), Int(4), Str("https://example.com/"), Str("site")});
    ok = ok && Call(sm, s, "AsDate", {Int(2), Int(4), Real(45000.5)}, true);  // 2023-03-15 12:00
    ok = ok && Call(sm, s, "Value", {Int(4), Int(1), Str("merged")}, true);
    ok = ok && Call(sm, s, "Merge", {Int(4), Int(1), Int(5), Int(2)});
    ok = ok && Call(sm, s, "ColWidth", {Int(3), Int(20)}, true);
    ok = ok && Call(sm, s, "RowHeight", {Int(2), Int(30)}, true);
    // Past what the reading tests above look at: more formats, sizes and kinds.
    ok = ok && Call(sm, s, "Value", {Int(3), Int(5), Real(1.0 / 0.0)}, true);  // #DIV/0!
    ok = ok && Call(sm, s, "AsError", {Int(4), Int(5), Int(7)}, true);         // #N/A
    ok = ok && Call(sm, s, "Value", {Int(1), Int(6), Str("framed")}, true);
    ok = ok && Call(sm, s, "BottomStyle", {Int(1), Int(6), Int(6), Int(0)}, true);          // double
    ok = ok && Call(sm, s, "BottomColour", {Int(1), Int(6), Int(0x0000FF00), Int(0)}, true);  // green
    ok = ok && Call(sm, s, "LeftStyle", {Int(1), Int(6), Int(2), Int(0)}, true);            // medium
    ok = ok && Call(sm, s, "FontName", {Int(1), Int(6), Str("Arial")}, true);
    ok = ok && Call(sm, s, "FontSize", {Int(1), Int(6), Real(14)}, true);
    ok = ok && Call(sm, s, "FontStyle", {Int(1), Int(6), Int(2)}, true);                    // italic
    ok = ok && Call(sm, s, "Underline", {Int(1), Int(6), Int(1)}, true);
    ok = ok && Call(sm, s, "Wrap", {Int(1), Int(6), Int(1)}, true);
    ok = ok && Call(sm, s, "VAlign", {Int(1), Int(6), Int(0)}, true);                       // top
    ok = ok && Call(sm, s, "Value", {Int(2), Int(6), Real(0.25)}, true);
    ok = ok && Call(sm, s, "NumFormat", {Int(2), Int(6), Str("0.0%")}, true);
    ok = ok && Call(sm, s, "Pattern", {Int(2), Int(6), Int(1)}, true);
    ok = ok && Call(sm, s, "FillFg", {Int(2), Int(6), Int(0x00123456), Int(0)}, true);      // no palette colour
    ok = ok && Call(sm, s, "Link", {Int(3), Int(6), Str("internal:more!B2"), Str("to more")});
    ok = ok && Call(sm, s, "Comment", {Int(4), Int(6), Str("by someone"), Str("Ann")}, true);
    ok = ok && Call(sm, s, "RowHidden", {Int(7), Int(1)}, true);
    ok = ok && Call(sm, s, "ColHidden", {Int(6), Int(1)}, true);
    ok = ok && Call(sm, s, "ColWidth", {Int(1), Real(12.5)}, true);
    ok = ok && Call(sm, s, "Freeze", {Int(2), Int(3)});
    ok = ok && Call(&TXlsPluginMethod, bookSelf, "AddSheets", {Str("more;other"), Int(0)});
    ok = ok && TSheetPluginAttach(sheet, book, 1);
    ok = ok && Call(sm, s, "Value", {Int(2), Int(2), Str("second")}, true);
    ok = ok && Call(sm, s, "Value", {Int(1), Int(1), Int(-7)}, true);
    ok = ok && TSheetPluginAttach(sheet, book, 0);
    ok = ok && Call(sm, s, "DefColWidth", {Int(12)}, true);
    ok = ok && Call(&TXlsPluginMethod, bookSelf, "Version", {}, true, Int(7));
    ok = ok && Call(&TXlsPluginMethod, bookSelf, "CalcId", {Int(171027)}, true);
    return ok;
}

// What a load gave, as the methods read it.
bool PrintProperties(TObject* bookSelf, TObject* s, TSheet* sheet, TXls* book) {
    TObject* version = &cells.emplace_back();
    TObject* calcId = &cells.emplace_back();
    bool ok = Call(&TXlsPluginMethod, bookSelf, "Version", {}, false, version) &&
              Call(&TXlsPluginMethod, bookSelf, "CalcId", {}, false, calcId);
    std::string widths;
    for (std::size_t i = 0; ok && i < book->book.SheetCount(); ++i) {
        ok = TSheetPluginAttach(sheet, book, static_cast<int32_t>(i));
        TObject* width = &cells.emplace_back();
        std::vector<TObject*> none;
        std::string shown = "-";
        try {
            if (TSheetPluginMethod(&L, s, "DefColWidth", none.data(), 0, width, 0)) {
                shown = std::to_string(VRQ_AsInt(width));
            }
        } catch (const vrq_documents::WorkbookError&) {  // the sheet has none
        }
        widths += (i ? "," : "") + shown;
    }
    if (ok) std::printf("version=%d calcid=%d widths=%s\n", VRQ_AsInt(version), VRQ_AsInt(calcId), widths.c_str());
    return ok;
}

std::string Hex(const char* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(data[i]));
        out += two;
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Sets the cells the lines of in list on the attached sheet.
bool Put(TObject* s, std::istream& in) {
    const Method sm = &TSheetPluginMethod;
    int col = 0, row = 0;
    std::string kind, hex;
    bool ok = true;
    while (ok && in >> col >> row >> kind >> hex) {
        if (kind == "n") {
            const std::uint64_t bits = std::stoull(hex, nullptr, 16);
            double d = 0.0;
            std::memcpy(&d, &bits, sizeof d);
            ok = Call(sm, s, "Value", {Int(col), Int(row), Real(d)}, true);
        } else if (kind == "i") {
            ok = Call(sm, s, "Value", {Int(col), Int(row), Int(std::stoi(hex))}, true);
        } else {
            const char* method = kind == "s" ? "Value" : kind == "f" ? "Formula" : "Comment";
            ok = Call(sm, s, method, {Int(col), Int(row), Bytes(Unhex(hex))}, true);
        }
    }
    return ok && in.eof();
}

// A text the method gives for the cell, when it has one.
bool PrintText(TObject* s, const char* method, int col, int row, const char* kind) {
    TObject* r = &cells.emplace_back();
    std::vector<TObject*> args{Int(col), Int(row)};
    try {
        if (!TSheetPluginMethod(&L, s, method, args.data(), 2, r, 0)) return false;
    } catch (const vrq_documents::WorkbookError&) {  // the cell has none
        return true;
    }
    if (VRQ_StringCheckAll(r) && VRQ_StringLen(r) > 0) {
        std::printf("%d %d %s %s\n", col, row, kind, Hex(VRQ_AsString(r), static_cast<std::size_t>(VRQ_StringLen(r))).c_str());
    }
    return true;
}

// Prints the cells of the attached sheet.
bool Dump(TObject* s) {
    const Method sm = &TSheetPluginMethod;
    TObject *firstRow = &cells.emplace_back(), *lastRow = &cells.emplace_back();
    TObject *firstCol = &cells.emplace_back(), *lastCol = &cells.emplace_back();
    bool ok = Call(sm, s, "LowestRow", {}, false, firstRow) && Call(sm, s, "HighestRow", {}, false, lastRow) &&
              Call(sm, s, "LowestCol", {}, false, firstCol) && Call(sm, s, "HighestCol", {}, false, lastCol);
    for (int row = VRQ_AsInt(firstRow); ok && row <= VRQ_AsInt(lastRow); ++row) {
        for (int col = VRQ_AsInt(firstCol); ok && col <= VRQ_AsInt(lastCol); ++col) {
            TObject* v = &cells.emplace_back();
            ok = Call(sm, s, "Value", {Int(col), Int(row)}, false, v);
            if (v->tag == VT_DOUBLE) {
                const double d = VRQ_AsDouble(v);
                std::uint64_t bits = 0;
                std::memcpy(&bits, &d, sizeof bits);
                std::printf("%d %d n %016llx\n", col, row, static_cast<unsigned long long>(bits));
            } else if (v->tag == VT_INT) {
                std::printf("%d %d i %d\n", col, row, VRQ_AsInt(v));
            } else if (VRQ_StringCheckAll(v)) {
                std::printf("%d %d s %s\n", col, row,
                            Hex(VRQ_AsString(v), static_cast<std::size_t>(VRQ_StringLen(v))).c_str());
            }
            ok = ok && PrintText(s, "Formula", col, row, "f") && PrintText(s, "Comment", col, row, "c");
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const std::string mode = argc == 3 || argc == 4 ? argv[1] : "";
    const bool copy = argc == 4 && mode == "--copy", put = argc == 3 && mode == "--put",
               dump = argc == 3 && mode == "--dump";
    if (argc != 2 && !copy && !put && !dump) {
        std::fprintf(stderr,
                     "usage: vrq-plugin-host OUTPUT | vrq-plugin-host --copy INPUT OUTPUT | vrq-plugin-host --put "
                     "OUTPUT < CELLS | vrq-plugin-host --dump INPUT\n");
        return 2;
    }
    for (const auto& [name, number] : std::vector<std::pair<std::string, int>>{
             {"xls::addsheets", 25}, {"xls::savetofile", 30}, {"sheet::title", 38}, {"sheet::value", 108},
             {"sheet::merge", 46}, {"sheet::colwidth", 35}, {"sheet::rowheight", 33}, {"sheet::fontstyle", 150},
             {"sheet::pattern", 132}, {"sheet::fillfg", 130}, {"sheet::fontcolour", 148}, {"sheet::numformat", 133},
             {"sheet::formula", 111}, {"sheet::comment", 44}, {"sheet::halign", 124}, {"sheet::asbool", 106},
             {"sheet::link", 82}, {"sheet::asdate", 95}, {"xls::loadfromfile", 31}, {"sheet::aserror", 107},
             {"sheet::bottomstyle", 142}, {"sheet::bottomcolour", 158}, {"sheet::leftstyle", 138},
             {"sheet::fontname", 145}, {"sheet::fontsize", 149}, {"sheet::underline", 152}, {"sheet::wrap", 128},
             {"sheet::valign", 125}, {"sheet::rowhidden", 34}, {"sheet::colhidden", 36}, {"sheet::freeze", 54},
             {"xls::version", 21}, {"xls::calcid", 32}, {"sheet::defcolwidth", 90}, {"sheet::lowestrow", 86},
             {"sheet::highestrow", 87}, {"sheet::lowestcol", 84}, {"sheet::highestcol", 85}}) {
        def_[name] = number;
    }
    VRQ_SInit(&L);
    _TAnyMan* xlsMan = VRQ_NewAnyMan("host.xls", nullptr, &FreeXls, nullptr, nullptr, nullptr);
    _TAnyMan* sheetMan = VRQ_NewAnyMan("host.sheet", nullptr, &FreeSheet, nullptr, nullptr, nullptr);
    TXls* book = TXlsPluginNew();
    TSheet* sheet = TSheetPluginNew();
    TObject bookSelf{}, sheetSelf{};
    VRQ_SetTypeAny(&L, &bookSelf, VRQ_NewAnyWithDataEx(&L, xlsMan, book));
    VRQ_SetTypeAny(&L, &sheetSelf, VRQ_NewAnyWithDataEx(&L, sheetMan, sheet));
    bool ok = true;
    if (copy || dump) {
        TObject* loaded = &cells.emplace_back();
        std::vector<TObject*> args{Str(""), Str(argv[2])};
        ok = TXlsPluginMethod(&L, &bookSelf, "LoadFromFile", args.data(), 2, loaded, 0) && VRQ_AsInt(loaded) == 1;
        if (!ok) std::fprintf(stderr, "LoadFromFile: failed\n");
        ok = ok && (dump ? TSheetPluginAttach(sheet, book, 0) && Dump(&sheetSelf)
                         : PrintProperties(&bookSelf, &sheetSelf, sheet, book));
    } else if (put) {
        ok = TSheetPluginAttach(sheet, book, 0) && Put(&sheetSelf, std::cin);
    } else {
        ok = Build(&bookSelf, &sheetSelf, sheet, book);
    }
    if (!dump) {
        TObject* saved = &cells.emplace_back();
        // The kind saved follows the name, as a load of such a name would set it.
        const std::string out = argv[copy ? 3 : put ? 2 : 1];
        book->kind = out.size() > 5 && out.compare(out.size() - 5, 5, ".xlsx") == 0 ? 1 : 0;
        std::vector<TObject*> args{Str(""), Str(out.c_str())};
        ok = ok && TXlsPluginMethod(&L, &bookSelf, "SaveToFile", args.data(), 2, saved, 0) && VRQ_AsInt(saved) == 1;
        if (!ok) std::fprintf(stderr, "SaveToFile: failed\n");
    }

    VRQ_FreeObjectContent(&L, &bookSelf);
    VRQ_FreeObjectContent(&L, &sheetSelf);
    for (TObject& c : cells) VRQ_FreeObjectContent(&L, &c);
    VRQ_FreeAnyMan(xlsMan);
    VRQ_FreeAnyMan(sheetMan);
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    if (L.memBytes != 0) {
        std::fprintf(stderr, "value memory not balanced: %lld\n", static_cast<long long>(L.memBytes));
        return 1;
    }
    return ok ? 0 : 1;
}
