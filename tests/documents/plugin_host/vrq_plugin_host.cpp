// A small host of the workbook and sheet plug-in classes, for the Python
// tests: it names the methods it uses, builds a workbook through them and
// saves it to the path given. Exit status 0 when every call was handled.
//
// Usage: vrq-plugin-host OUTPUT.xlsx
#include <cstdio>
#include <deque>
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

using Method = bool (*)(VRQ_State*, TObject*, const char*, TObject**, int32_t, TObject*, int32_t);

// One call; the classes' exceptions are the host's to catch.
bool Call(Method m, TObject* self, const char* name, std::vector<TObject*> args, bool set = false) {
    TObject* r = &cells.emplace_back();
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vrq-plugin-host OUTPUT.xlsx\n");
        return 2;
    }
    for (const auto& [name, number] : std::vector<std::pair<std::string, int>>{
             {"xls::addsheets", 25}, {"xls::savetofile", 30}, {"sheet::title", 38}, {"sheet::value", 108},
             {"sheet::merge", 46}, {"sheet::colwidth", 35}, {"sheet::rowheight", 33}, {"sheet::fontstyle", 150},
             {"sheet::pattern", 132}, {"sheet::fillfg", 130}, {"sheet::fontcolour", 148}, {"sheet::numformat", 133},
             {"sheet::formula", 111}, {"sheet::comment", 44}, {"sheet::halign", 124}, {"sheet::asbool", 106}, {"sheet::link", 82}, {"sheet::asdate", 95}}) {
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
    TObject* s = &sheetSelf;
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
    ok = ok && Call(&TXlsPluginMethod, &bookSelf, "AddSheets", {Str("more;other"), Int(0)});
    TObject* saved = &cells.emplace_back();
    std::vector<TObject*> args{Str(""), Str(argv[1])};
    ok = ok && TXlsPluginMethod(&L, &bookSelf, "SaveToFile", args.data(), 2, saved, 0) && VRQ_AsInt(saved) == 1;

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
