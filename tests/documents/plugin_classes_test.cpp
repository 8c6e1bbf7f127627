// The workbook and sheet plug-in classes as a host uses them: it fills the
// method map with its own names, wraps the objects in native values and
// calls methods by name.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "documents/spreadsheet/plugin_classes.h"
#include "documents/spreadsheet/workbook_styles.h"
#include "library/native_class.h"
#include "runtime/lany.h"
#include "runtime/lvalue_access.h"
#include "textio/stream_classes.h"
#include "runtime/ltable.h"
#include "tests/runtime/value_state_fixture.h"
#include "tests/text/locale_sweep.h"
#include "tests/text/temp_dir.h"

namespace {

using vrq_documents::WorkbookError;

// The host's own names for the numbers.
const std::pair<const char*, int> kNames[] = {
    {"xls::activesheet", 1},   {"xls::password", 2},      {"xls::sheetcount", 19},   {"xls::version", 21},
    {"xls::calculate", 23},    {"xls::addsheet", 24},     {"xls::addsheets", 25},    {"xls::removesheets", 26},
    {"xls::clear", 27},        {"xls::savetostream", 28}, {"xls::loadfromstream", 29}, {"xls::savetofile", 30},
    {"xls::loadfromfile", 31}, {"xls::calcid", 32},       {"sheet::rowheight", 33},  {"sheet::rowhidden", 34},
    {"sheet::colwidth", 35},   {"sheet::title", 38},      {"sheet::mergetext", 41},  {"sheet::hascomment", 42},
    {"sheet::comment", 44},    {"sheet::merge", 46},      {"sheet::unmerge", 47},    {"sheet::readrange", 48},
    {"sheet::freeze", 54},     {"sheet::deleterows", 65}, {"sheet::insertrows", 67}, {"sheet::hasvalue", 81},
    {"sheet::lowcol", 84},     {"sheet::highcol", 85},    {"sheet::lowrow", 86},     {"sheet::highrow", 87},
    {"sheet::defcolwidth", 90}, {"sheet::asint", 93},     {"sheet::asdouble", 94},   {"sheet::astext", 96},
    {"sheet::aserror", 107},   {"sheet::value", 108},     {"sheet::clearvalue", 110}, {"sheet::formula", 111},
    {"sheet::isdate", 117},    {"sheet::celltype", 119},  {"sheet::hasformat", 122}, {"sheet::protection", 123},
    {"sheet::halign", 124},    {"sheet::valign", 125},    {"sheet::indent", 126},    {"sheet::rotation", 127},
    {"sheet::wrap", 128},      {"sheet::fillfg", 130},    {"sheet::fillbg", 131},    {"sheet::pattern", 132},
    {"sheet::numformat", 133}, {"sheet::topcolour", 135}, {"sheet::topstyle", 136},  {"sheet::leftstyle", 138},
    {"sheet::diagcolour", 159}, {"sheet::fontname", 145}, {"sheet::fontfamily", 147}, {"sheet::fontcolour", 148},
    {"sheet::fontsize", 149},  {"sheet::fontstyle", 150}, {"sheet::script", 151},    {"sheet::underline", 152},
    {"sheet::link", 82},
};

// The free callback of the workbook's manager. The native value owns the TXls from the moment it
// wraps it, so a test never deletes one itself; freeing the value ends up here.
void FreeXls(VRQ_State*, void* data, int) { TXlsPluginFree(nullptr, static_cast<TXls*>(data)); }
void FreeSheet(VRQ_State*, void* data, int) { TSheetPluginFree(nullptr, static_cast<TSheet*>(data)); }

// Gives each test a new workbook and a new sheet object, both wrapped in native values as a host
// would hold them. The sheet object belongs to no workbook sheet until Attach is called, which the
// tests of detached behaviour rely on.
class PluginTest : public ValueCellsTest {
protected:
    void SetUp() override {
        ValueCellsTest::SetUp();
        // def_ is shared beyond this fixture. Its entries are set aside in the empty saved map, so
        // a test sees kNames alone and may change or clear the map freely.
        saved.swap(def_);
        for (const auto& [name, number] : kNames) def_[name] = number;
        xlsMan = VRQ_NewAnyMan("test.xls", nullptr, &FreeXls, nullptr, nullptr, nullptr);
        sheetMan = VRQ_NewAnyMan("test.sheet", nullptr, &FreeSheet, nullptr, nullptr, nullptr);
        book = TXlsPluginNew();
        sheet = TSheetPluginNew();
        // From here the native value owns the object, while book and sheet stay as plain pointers
        // for looking inside.
        VRQ_SetTypeAny(&L, &bookSelf, VRQ_NewAnyWithDataEx(&L, xlsMan, book));
        VRQ_SetTypeAny(&L, &sheetSelf, VRQ_NewAnyWithDataEx(&L, sheetMan, sheet));
    }

    void TearDown() override {
        // The values go before their managers, because the managers were given the free callbacks
        // that release the workbook and the sheet.
        VRQ_FreeObjectContent(&L, &bookSelf);
        VRQ_FreeObjectContent(&L, &sheetSelf);
        FreeCells();
        VRQ_FreeAnyMan(xlsMan);
        VRQ_FreeAnyMan(sheetMan);
        // Puts the former entries back whatever the test did to the map.
        def_.swap(saved);
        ValueCellsTest::TearDown();
    }

    // Calls a workbook method by its name without the prefix. The return value says whether the
    // call was handled, not whether it achieved anything; set chooses between storing and reading
    // where a method does both.
    bool Xls(const char* name, std::vector<TObject*> args, TObject* result, bool set = false) {
        return TXlsPluginMethod(&L, &bookSelf, name, args.data(), static_cast<int32_t>(args.size()), result, set);
    }
    bool Sheet(const char* name, std::vector<TObject*> args, TObject* result, bool set = false) {
        return TSheetPluginMethod(&L, &sheetSelf, name, args.data(), static_cast<int32_t>(args.size()), result, set);
    }
    // A get that must be handled; its answer in a fresh cell.
    TObject* Get(const char* name, std::vector<TObject*> args) {
        // The check does not stop the test, and an exception from the method passes through, so
        // Get can also stand inside EXPECT_THROW.
        TObject* r = Cell();
        EXPECT_TRUE(Sheet(name, std::move(args), r)) << name;
        return r;
    }
    // Sheets are numbered from 0, unlike rows and columns, which count from 1. A failed ASSERT
    // here leaves this helper and not the calling test.
    void Attach() { ASSERT_TRUE(TSheetPluginAttach(sheet, book, 0)); }
    // Reads the workbook's first sheet past the plug-in layer. It needs a sheet 0 to exist, so it
    // is not for use after Clear.
    const vrq_documents::Worksheet& Model() { return *book->book.Sheet(0); }

    // A cell's int32, read by value (the cell's fields are unaligned).
    static int V(const TObject* c) { return c->value.i; }

    std::unordered_map<std::string, std::int32_t> saved;
    _TAnyMan* xlsMan = nullptr;
    _TAnyMan* sheetMan = nullptr;
    TXls* book = nullptr;
    TSheet* sheet = nullptr;
    TObject bookSelf{}, sheetSelf{};
};

TEST_F(PluginTest, NamesAreLookedUpLowerCasedAndAnEmptyMapHandlesNothing) {
    EXPECT_EQ(getdefine("sheet::", "FontSize"), 149);
    EXPECT_EQ(getdefine("SHEET::", "fontSIZE"), 149);
    // 0 stands for an unknown name, so it cannot serve as a method number.
    EXPECT_EQ(getdefine("sheet::", "nosuch"), 0);
    // The prefix is part of the key: FontSize exists for sheets and is unknown for workbooks.
    EXPECT_EQ(getdefine("xls::", "FontSize"), 0);
    // A host's Turkish locale lower-cases 'I' to no ASCII letter.
    def_["xls::calcid"] = 41;
    ForEachLocale([] {
        // 41 replaces the 32 that kNames gives this name, so the answer shows the changed entry
        // being found under each locale.
        EXPECT_EQ(getdefine("XLS::", "CalcId"), 41);
        EXPECT_EQ(getdefine("xls::", "CALCID"), 41);
    });

    def_.clear();
    Attach();
    // The 7 is a marker: a call that is not handled must return false and also leave its result
    // cell alone.
    TObject* r = Int(7);
    EXPECT_FALSE(Xls("SheetCount", {}, r));
    EXPECT_FALSE(Sheet("FontSize", {Int(1), Int(1)}, r));
    EXPECT_EQ(V(r), 7);
    EXPECT_EQ(getdefine("sheet::", "FontSize"), 0);
}

TEST_F(PluginTest, NumbersOutsideTheirClassAreNotMethods) {
    def_["xls::sheetthing"] = 40;  // a sheet number under the workbook's prefix
    def_["sheet::bookthing"] = 19;
    // 161 lies beyond 159, the highest number in kNames, so it tests the upper end of the sheet's
    // range.
    def_["sheet::beyond"] = 161;
    Attach();
    TObject* r = Int(7);
    EXPECT_FALSE(Xls("sheetthing", {}, r));
    EXPECT_FALSE(Sheet("bookthing", {}, r));
    EXPECT_FALSE(Sheet("beyond", {Int(1), Int(1)}, r));
    EXPECT_EQ(V(r), 7);
}

TEST_F(PluginTest, ADetachedSheetAnswersDefaultsAndStoresNothing) {
    struct Case {
        const char* name;
        int tag;
    };
    for (const Case& c : {Case{"AsInt", VT_INT}, Case{"FontSize", VT_DOUBLE}, Case{"FontName", VT_STRING},
                          Case{"AsText", VT_STRING}, Case{"TopStyle", VT_INT}, Case{"HAlign", VT_INT}}) {
        std::vector<TObject*> args{Int(1), Int(1)};
        // The border style methods want a third argument even when reading; without it the call
        // would count as having too few.
        if (std::string(c.name) == "TopStyle") args.push_back(Int(0));
        TObject* r = Get(c.name, args);
        EXPECT_EQ(r->tag, c.tag) << c.name;
        // The text answers are checked by the same conversion, so what they hold must also come
        // out as 0.
        EXPECT_EQ(VRQ_AsDouble(r), 0.0) << c.name;
    }
    EXPECT_EQ(TextOf(Get("Title", {})), "");
    EXPECT_EQ(V(Get("HighRow", {})), 0);
    TObject* r = Cell();
    // Storing on a detached sheet still answers true: the call is handled and its value dropped,
    // so a host sees no error.
    EXPECT_TRUE(Sheet("FontSize", {Int(1), Int(1), Real(20)}, r, true));
    EXPECT_TRUE(Sheet("Value", {Int(1), Int(1), Int(5)}, r, true));
    // Nothing was attached, so the workbook's sheet is untouched.
    EXPECT_TRUE(Model().Cells().empty());
}

TEST_F(PluginTest, FormatsReadBackAfterSets) {
    Attach();
    struct Case {
        const char* name;
        double set;
        double expected;  // after the set
    };
    // The rows run in order on one cell, at column 2 and row 3, so each setting is made on top of
    // the earlier ones.
    const Case table[] = {
        {"HAlign", 2, 2},          {"VAlign", 1, 1},         {"Indent", 3, 3},        {"Rotation", 45, 45},
        {"Wrap", 1, 1},            {"FontFamily", 3, 3},     {"FontSize", 14.5, 14.5}, {"FontStyle", 5, 5},
        {"Script", 2, 2},          {"Underline", 2, 2},      {"Protection", 2, 2},
        // Colours are 0x00BBGGRR; an alpha byte is not kept.
        {"FontColour", 0x0080FF40, 0x0080FF40}, {"FontColour", static_cast<double>(static_cast<int>(0xFF123456u)), 0x123456},
    };
    // The second colour, 0xFF123456, is the int -15584170. It goes in negative and must read back
    // as 0x123456, with the top byte gone.
    for (const Case& c : table) {
        TObject* value = Real(c.set);
        // Whole numbers are passed as int32, so 14.5 is the one setting that goes in as a double.
        // The getters may answer in either kind, which is why the check compares as doubles.
        if (c.set == static_cast<int>(c.set)) VRQ_SetInt(&L, value, static_cast<int>(c.set));
        EXPECT_TRUE(Sheet(c.name, {Int(2), Int(3), value}, Cell(), true)) << c.name;
        EXPECT_EQ(VRQ_AsDouble(Get(c.name, {Int(2), Int(3)})), c.expected) << c.name;
    }
    // The fill and border methods take one argument more.
    EXPECT_TRUE(Sheet("FillFg", {Int(2), Int(3), Int(0x0000FF), Int(0)}, Cell(), true));
    // The extra argument comes last: column, row, colour, extra when storing, and column, row,
    // extra when reading. Leaving it out makes the call unhandled, as the next line shows.
    EXPECT_EQ(V(Get("FillFg", {Int(2), Int(3), Int(0)})), 0x0000FF);
    EXPECT_FALSE(Sheet("FillFg", {Int(2), Int(3), Int(0x0000FF)}, Cell(), true));
    EXPECT_TRUE(Sheet("TopStyle", {Int(2), Int(3), Int(6), Int(0)}, Cell(), true));
    EXPECT_EQ(V(Get("TopStyle", {Int(2), Int(3), Int(0)})), 6);
    // TopColour does without the extra argument that TopStyle needs, so the border methods do not
    // share one argument list.
    EXPECT_TRUE(Sheet("TopColour", {Int(2), Int(3), Int(0x112233)}, Cell(), true));
    EXPECT_EQ(V(Get("TopColour", {Int(2), Int(3)})), 0x112233);
    EXPECT_TRUE(Sheet("NumFormat", {Int(2), Int(3), Str("0.00%")}, Cell(), true));
    EXPECT_EQ(TextOf(Get("NumFormat", {Int(2), Int(3)})), "0.00%");
    EXPECT_TRUE(Sheet("FontName", {Int(2), Int(3), Str("Arial")}, Cell(), true));
    EXPECT_EQ(TextOf(Get("FontName", {Int(2), Int(3)})), "Arial");
    EXPECT_EQ(V(Get("HasFormat", {Int(2), Int(3)})), 1);
    // The neighbouring column in the same row has no format, so a setting must stay with its own
    // cell.
    EXPECT_EQ(V(Get("HasFormat", {Int(3), Int(3)})), 0);
}

TEST_F(PluginTest, OutOfRangeSettingsChangeNothing) {
    Attach();
    struct Case {
        const char* name;
        int first, second;
    };
    // Each pair is a value that is kept and one past the range. Underline is set to 2 and then 9,
    // and 2 must remain.
    for (const Case& c : {Case{"Underline", 2, 9}, Case{"HAlign", 3, 8}, Case{"VAlign", 2, 5}, Case{"Script", 1, 3}}) {
        EXPECT_TRUE(Sheet(c.name, {Int(1), Int(1), Int(c.first)}, Cell(), true));
        // A value out of range is still a handled call and answers true, so a host can notice the
        // refusal only by reading back.
        EXPECT_TRUE(Sheet(c.name, {Int(1), Int(1), Int(c.second)}, Cell(), true));
        EXPECT_EQ(V(Get(c.name, {Int(1), Int(1)})), c.first) << c.name;
    }
    // A new pattern fill drops the fill colours.
    EXPECT_TRUE(Sheet("FillBg", {Int(1), Int(1), Int(0xFF), Int(0)}, Cell(), true));
    EXPECT_TRUE(Sheet("Pattern", {Int(1), Int(1), Int(1)}, Cell(), true));
    // A dropped colour is reported by an exception and not by a default colour.
    EXPECT_THROW(Get("FillBg", {Int(1), Int(1), Int(0)}), WorkbookError);
    EXPECT_EQ(V(Get("Pattern", {Int(1), Int(1)})), 0);  // a pattern fill
}

TEST_F(PluginTest, AttributesACellLacksThrow) {
    Attach();
    // On an attached sheet a missing attribute throws, while a detached sheet answers 0 for the
    // same HAlign. A host therefore has to be ready for both.
    for (const char* name : {"HAlign", "VAlign", "Indent", "Rotation", "FontColour", "TopColour", "Formula"}) {
        TObject* r = Cell();
        EXPECT_THROW(Sheet(name, {Int(1), Int(1)}, r), WorkbookError) << name;
    }
    EXPECT_THROW(Sheet("TopStyle", {Int(1), Int(1), Int(0)}, Cell()), WorkbookError);
    EXPECT_THROW(Sheet("DefColWidth", {}, Cell()), WorkbookError);
    // The cell is empty, so it holds no error whose code could be read.
    EXPECT_THROW(Sheet("AsError", {Int(1), Int(1)}, Cell()), WorkbookError);
}

TEST_F(PluginTest, WrongKindsTooFewArgumentsAndBadCoordinatesAnswerFalse) {
    Attach();
    struct Case {
        const char* name;
        std::vector<TObject*> args;
        bool set;
    };
    // The first rows lack an argument or have one of the wrong kind: FontSize as a get with a
    // column alone, then as a set without its value, then with a text for the size. Unmerge shows
    // that one argument too many is refused as well.
    const Case table[] = {
        {"FontSize", {Int(1)}, false},
        {"FontSize", {Int(1), Int(1)}, true},
        {"FontSize", {Int(1), Int(1), Str("big")}, true},
        {"FontName", {Int(1), Int(1), Int(3)}, true},
        {"FontSize", {Str("A"), Int(1)}, false},
        {"RowHeight", {Int(1), Str("x")}, true},
        {"HasComment", {Real(1), Int(1)}, false},  // int32 coordinates only
        {"Merge", {Int(1), Int(1), Int(2)}, false},
        {"Unmerge", {Int(1), Int(1), Int(2), Int(2), Int(3)}, false},
        {"Value", {Int(1), Int(1)}, true},
        // Coordinates count from 1 and stay within 16,384 columns and
        // 1,048,576 rows.
        {"Value", {Int(0), Int(1), Int(5)}, true},
        {"Value", {Int(1), Int(0), Int(5)}, true},
        {"Value", {Int(-3), Int(1), Int(5)}, true},
        {"Value", {Int(16385), Int(1), Int(5)}, true},
        {"Value", {Int(1), Int(1048577), Int(5)}, true},
        {"Value", {Int(1), Int64(1LL << 40), Int(5)}, true},
        {"Value", {Int(1), Real(0.0 / 0.0), Int(5)}, true},
        {"RowHeight", {Int(1048577)}, false},
        {"ColWidth", {Int(16385), Int(10)}, true},
        {"ReadRange", {Int(1), Int(1), Int(16385), Int(1)}, false},
    };
    for (const Case& c : table) {
        TObject* r = Int(7);
        EXPECT_FALSE(Sheet(c.name, c.args, r, c.set)) << c.name << " " << c.args.size();
        // Type and value are both checked, since a refused call must not even turn the marker into
        // another kind.
        EXPECT_EQ(r->tag, VT_INT);
        EXPECT_EQ(V(r), 7) << c.name;
    }
    // A refused call must not leave an empty cell, row or column record behind, which the refused
    // RowHeight and ColWidth calls could do.
    EXPECT_TRUE(Model().Cells().empty());
    EXPECT_TRUE(Model().Rows().empty());
    EXPECT_TRUE(Model().Columns().empty());
    // The far corner itself is a cell.
    EXPECT_TRUE(Sheet("Value", {Int(16384), Int(1048576), Int(5)}, Cell(), true));
    EXPECT_EQ(V(Get("HighRow", {})), 1048576);
    EXPECT_EQ(Model().Cells().size(), 1u);
}

// A string of n copies of unit.
std::string Times(std::size_t n, std::string_view unit) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// A cell holds 32,767 characters as the formats count them, in UTF-16 units,
// whatever the bytes of the text given: UTF-8, GBK or UTF-16.
TEST_F(PluginTest, TextsAboveTheCellLimitAreRefused) {
    Attach();
    // The same character takes three bytes in UTF-8 and two in GBK, yet counts as one UTF-16 unit.
    // The last string is four bytes and counts as two units, a surrogate pair.
    const std::string zhong = "\xe4\xb8\xad", gbkZhong = "\xd6\xd0", smile = "\xf0\x9f\x98\x80";
    const struct {
        const char* what;
        // A function and not a cell, so each method gets a newly made text and none sees one that
        // another method has had.
        std::function<TObject*()> text;
        bool fits;
    } cases[] = {
        {"ascii", [&] { return Str(std::string(32767, 'x')); }, true},
        {"ascii + 1", [&] { return Str(std::string(32768, 'x')); }, false},
        {"chinese", [&] { return Str(Times(32767, zhong)); }, true},
        {"chinese + 1", [&] { return Str(Times(32768, zhong)); }, false},
        {"gbk", [&] { return Str(Times(32767, gbkZhong)); }, true},
        {"gbk + 1", [&] { return Str(Times(32768, gbkZhong)); }, false},
        {"a pair last", [&] { return Str(Times(32765, zhong) + smile); }, true},
        {"a pair last + 1", [&] { return Str(Times(32766, zhong) + smile); }, false},
        {"utf-16", [&] { return Wide(std::u16string(32767, u'\u4e2d')); }, true},
        {"utf-16 + 1", [&] { return Wide(std::u16string(32768, u'\u4e2d')); }, false},
        {"three bytes a unit + 1", [&] { return Str(std::string(3 * 32767 + 1, 'x')); }, false},
    };
    // Each case has its own row, counted from 1, so the checks after the loop find ascii in row 1,
    // chinese in 3, gbk in 5, the pair in 7 and utf-16 in 9.
    int row = 0;
    // The pair cases meet the limit from both sides: 32,765 + 2 = 32,767 fits and 32,766 + 2 =
    // 32,768 does not. The largest Chinese text has 98,301 bytes, so a limit on bytes would refuse
    // it; the last case is 98,302 ASCII bytes and far too long in units.
    for (const auto& c : cases) {
        ++row;
        // The four methods write to one cell in column 1 and must agree on the limit; the link
        // goes to column 2.
        for (const char* method : {"Value", "AsText", "Formula", "Comment"}) {
            EXPECT_EQ(Sheet(method, {Int(1), Int(row), c.text()}, Cell(), true), c.fits) << c.what << " " << method;
        }
        // A link's text is the cell's text.
        EXPECT_EQ(Sheet("Link", {Int(2), Int(row), Str("https://example.com/"), c.text()}, Cell()), c.fits) << c.what;
    }
    EXPECT_EQ(TextOf(Get("AsText", {Int(1), Int(1)})).size(), 32767u);
    EXPECT_EQ(TextOf(Get("AsText", {Int(1), Int(3)})), Times(32767, zhong));
    // The GBK text comes back in the bytes it was given in, not converted to UTF-8.
    EXPECT_EQ(TextOf(Get("Formula", {Int(1), Int(5)})), Times(32767, gbkZhong));
    EXPECT_EQ(TextOf(Get("Comment", {Int(1), Int(7)})), Times(32765, zhong) + smile);
    // The text given as UTF-16 reads back as UTF-8.
    EXPECT_EQ(TextOf(Get("AsText", {Int(2), Int(9)})), Times(32767, zhong));
    // Only the texts that fit made cells: five rows of two.
    EXPECT_EQ(Model().Cells().size(), 10u);
}

TEST_F(PluginTest, ValuesRoundTripAndTypesFollowThem) {
    Attach();
    struct Case {
        TObject* value;
        int type;    // method 119
        double got;  // method 108 as a number, or the error code through 107
    };
    // The rows overwrite one cell in turn, so the type must follow the latest value: the cell
    // turns from a number (5) into an error (3) with nothing cleared between.
    const Case table[] = {
        {Int(42), 5, 42},
        {Real(-0.5), 5, -0.5},
        {Int64(1LL << 40), 5, static_cast<double>(1LL << 40)},
        {Real(1.0 / 0.0), 3, 2},  // "#DIV/0!"
        {Real(VRQ_CVErr(7)), 3, 7},
    };
    for (const Case& c : table) {
        EXPECT_TRUE(Sheet("Value", {Int(1), Int(1), c.value}, Cell(), true));
        EXPECT_EQ(V(Get("CellType", {Int(1), Int(1)})), c.type);
        // An error is checked by its code through AsError, not as a number through Value.
        if (c.type == 3) {
            EXPECT_EQ(V(Get("AsError", {Int(1), Int(1)})), static_cast<int>(c.got));
        } else {
            EXPECT_EQ(VRQ_AsDouble(Get("Value", {Int(1), Int(1)})), c.got);
        }
    }
    EXPECT_TRUE(Sheet("Value", {Int(1), Int(1), Str("中文")}, Cell(), true));
    EXPECT_EQ(TextOf(Get("Value", {Int(1), Int(1)})), "中文");
    EXPECT_EQ(V(Get("CellType", {Int(1), Int(1)})), 4);
    EXPECT_EQ(V(Get("HasValue", {Int(1), Int(1)})), 1);
    // An unwritten cell is nil, and storing nil empties the sheet's cell: the type falls back to
    // 1, and the model drops the cell instead of keeping an empty one.
    TObject* nil = Cell();
    EXPECT_TRUE(Sheet("Value", {Int(1), Int(1), nil}, Cell(), true));
    EXPECT_EQ(V(Get("HasValue", {Int(1), Int(1)})), 0);
    EXPECT_EQ(Get("Value", {Int(1), Int(1)})->tag, VT_NIL);
    EXPECT_EQ(V(Get("CellType", {Int(1), Int(1)})), 1);
    EXPECT_TRUE(Model().Cells().empty());

    // Setting the type 6 makes a number cell, which reads back as 5.
    EXPECT_TRUE(Sheet("CellType", {Int(2), Int(2), Int(6)}, Cell(), true));
    EXPECT_EQ(V(Get("CellType", {Int(2), Int(2)})), 5);
    EXPECT_TRUE(Sheet("Formula", {Int(3), Int(3), Str("=SUM(A1:A2)")}, Cell(), true));
    // The leading '=' is taken off when the formula is stored, so a host that wants it has to put
    // it back.
    EXPECT_EQ(TextOf(Get("Formula", {Int(3), Int(3)})), "SUM(A1:A2)");
    EXPECT_EQ(V(Get("CellType", {Int(3), Int(3)})), 7);
    // A number stored over the formula cell changes its type from 7 to 6, not to the 5 of a plain
    // number cell.
    EXPECT_TRUE(Sheet("AsDouble", {Int(3), Int(3), Real(4)}, Cell(), true));
    EXPECT_EQ(V(Get("CellType", {Int(3), Int(3)})), 6);
    EXPECT_EQ(V(Get("AsInt", {Int(3), Int(3)})), 4);
    // ClearValue is an action and not a property, so it is called without the set flag.
    EXPECT_TRUE(Sheet("ClearValue", {Int(3), Int(3)}, Cell()));
    EXPECT_EQ(V(Get("HasValue", {Int(3), Int(3)})), 0);

    // A comment needs no value: cell (4, 4) has none and still takes one.
    EXPECT_TRUE(Sheet("Comment", {Int(4), Int(4), Str("note")}, Cell(), true));
    EXPECT_EQ(V(Get("HasComment", {Int(4), Int(4)})), 1);
    EXPECT_EQ(TextOf(Get("Comment", {Int(4), Int(4)})), "note");
    // The method takes just the text, so the author is filled in with a default.
    EXPECT_EQ(Model().Find(4, 4)->commentAuthor, "Quorvane User");
}

TEST_F(PluginTest, ARectangleReadsAsRowsWithoutTheEmptyOnes) {
    Attach();
    EXPECT_TRUE(Sheet("Value", {Int(2), Int(1), Int(1)}, Cell(), true));
    EXPECT_TRUE(Sheet("Value", {Int(3), Int(1), Str("a")}, Cell(), true));
    EXPECT_TRUE(Sheet("Value", {Int(3), Int(3), Int(3)}, Cell(), true));
    EXPECT_TRUE(Sheet("Value", {Int(9), Int(2), Int(99)}, Cell(), true));  // outside the rectangle
    // The rectangle is columns 2 to 3 and rows 1 to 3. Row 1 holds 1 and "a", row 2 is empty, row
    // 3 has a 3 in its second column, so two rows come back.
    TObject* r = Get("ReadRange", {Int(2), Int(1), Int(3), Int(3)});
    ASSERT_EQ(r->tag, VT_TABLE);
    // Rows and columns of the result count from 0, unlike the coordinates of the call.
    TObject* first = VRQ_HashGetInt(r->value.h, 0);
    TObject* second = VRQ_HashGetInt(r->value.h, 1);
    ASSERT_TRUE(first && second && first->tag == VT_TABLE && second->tag == VT_TABLE);
    EXPECT_EQ(VRQ_AsDouble(VRQ_HashGetInt(first->value.h, 0)), 1.0);
    EXPECT_EQ(TextOf(VRQ_HashGetInt(first->value.h, 1)), "a");
    // Empty rows vanish but an empty cell within a kept row stays as nil; otherwise the 3 would
    // slide into the first column.
    EXPECT_EQ(VRQ_HashGetInt(second->value.h, 0)->tag, VT_NIL);
    EXPECT_EQ(VRQ_AsDouble(VRQ_HashGetInt(second->value.h, 1)), 3.0);
    // A lookup past the last row may give no cell or a nil one, and both count as absent here.
    TObject* third = VRQ_HashGetInt(r->value.h, 2);
    EXPECT_TRUE(!third || third->tag == VT_NIL);
    // An empty rectangle leaves the result alone.
    TObject* untouched = Int(7);
    // The left column, 3, lies right of the right one, 2. The call is handled and answers true, so
    // the unchanged result is the sole sign that nothing was read.
    EXPECT_TRUE(Sheet("ReadRange", {Int(3), Int(3), Int(2), Int(3)}, untouched));
    EXPECT_EQ(V(untouched), 7);
}

TEST_F(PluginTest, RowsColumnsMergesAndTheUsedRange) {
    Attach();
    EXPECT_TRUE(Sheet("RowHeight", {Int(2), Real(30.7)}, Cell(), true));
    // The height reads back as a whole number, with 30.7 cut to 30 and not rounded to 31.
    EXPECT_EQ(V(Get("RowHeight", {Int(2)})), 30);
    EXPECT_TRUE(Sheet("ColWidth", {Int(3), Int(20)}, Cell(), true));
    EXPECT_EQ(V(Get("ColWidth", {Int(3)})), 20);
    // A width of 256 is refused outright, not cut down to fit.
    EXPECT_FALSE(Sheet("ColWidth", {Int(3), Int(256)}, Cell(), true));
    EXPECT_TRUE(Sheet("RowHidden", {Int(4), Int(1)}, Cell(), true));
    EXPECT_EQ(V(Get("RowHidden", {Int(4)})), 1);

    EXPECT_EQ(V(Get("MergeText", {Str("B2:A1")})), 1);
    // An argument that is no text answers 0, while a text that is no valid range throws, as the
    // row 0 in the next line does.
    EXPECT_EQ(V(Get("MergeText", {Int(3)})), 0);
    EXPECT_THROW(Sheet("MergeText", {Str("A0:B2")}, Cell()), WorkbookError);
    EXPECT_TRUE(Sheet("Merge", {Int(3), Int(3), Int(4), Int(5)}, Cell()));
    ASSERT_EQ(Model().Merges().size(), 2u);
    // "B2:A1" names its corners backwards. The model stores the range with the lower corner first,
    // so later comparisons need not care about the order.
    EXPECT_EQ(Model().Merges()[0], (vrq_documents::CellRange{1, 1, 2, 2}));
    // The corners are given in the opposite order to the merge and still find the same range.
    EXPECT_TRUE(Sheet("Unmerge", {Int(4), Int(5), Int(3), Int(3)}, Cell()));
    EXPECT_EQ(Model().Merges().size(), 1u);

    EXPECT_TRUE(Sheet("Value", {Int(5), Int(7), Int(1)}, Cell(), true));
    EXPECT_TRUE(Sheet("Value", {Int(2), Int(9), Int(1)}, Cell(), true));
    // The used range comes from the cells with values at (5, 7) and (2, 9). The row height, the
    // hidden row and the merges set above do not widen it, though they lie in lower rows.
    EXPECT_EQ(V(Get("LowCol", {})), 2);
    EXPECT_EQ(V(Get("HighCol", {})), 5);
    EXPECT_EQ(V(Get("LowRow", {})), 7);
    EXPECT_EQ(V(Get("HighRow", {})), 9);
    // Two rows go in before row 8, so the value in row 9 moves to 11 and the one in row 7 stays.
    EXPECT_TRUE(Sheet("InsertRows", {Int(8), Int(2)}, Cell()));
    EXPECT_EQ(V(Get("HighRow", {})), 11);
    // Rows 1 to 7 go, and the value in row 7 with them. The one in row 11 moves up to 4, which is
    // then both the lowest and the highest row.
    EXPECT_TRUE(Sheet("DeleteRows", {Int(1), Int(7)}, Cell()));
    EXPECT_EQ(V(Get("LowRow", {})), 4);
    EXPECT_EQ(V(Get("HighRow", {})), 4);
    EXPECT_EQ(Model().Cells().size(), 1u);
    // Rows pushed past the last row are dropped, not wrapped.
    EXPECT_TRUE(Sheet("InsertRows", {Int(1), Int(1048576)}, Cell()));
    EXPECT_TRUE(Model().Cells().empty());

    EXPECT_TRUE(Sheet("DefColWidth", {Int(12)}, Cell(), true));
    EXPECT_EQ(V(Get("DefColWidth", {})), 12);
    // The method keeps whole characters: only a loaded width has a fraction.
    EXPECT_TRUE(Sheet("DefColWidth", {Real(12.75)}, Cell(), true));
    EXPECT_EQ(Model().defaultColumnWidth, 12.0);
    EXPECT_TRUE(Sheet("Freeze", {Int(2), Int(3)}, Cell()));
    // The pair keeps the order of the arguments, so 2 stays first.
    EXPECT_EQ(Model().freeze, std::make_pair(2, 3));
}

TEST_F(PluginTest, WorkbookSheetsAndProperties) {
    TObject* count = Cell();
    EXPECT_TRUE(Xls("SheetCount", {}, count));
    // A new workbook starts with one sheet, which is why the counts below run one ahead of the
    // sheets added.
    EXPECT_EQ(V(count), 1);
    TObject* added = Int(0);
    // The names are separated by ';' and the empty one in the middle is skipped, so two sheets are
    // added. Their number is written into the second argument, not into the result.
    EXPECT_TRUE(Xls("AddSheets", {Str("a;;b"), added}, Cell()));
    EXPECT_EQ(V(added), 2);
    EXPECT_TRUE(Xls("AddSheet", {}, Cell()));
    EXPECT_TRUE(Xls("SheetCount", {}, count));
    EXPECT_EQ(V(count), 4);
    // The sheets are now Sheet1, a, b and the new one, whose name follows its place as the fourth.
    EXPECT_EQ(book->book.Sheet(3)->Title(), "Sheet4");
    EXPECT_THROW(Xls("AddSheets", {Str("a"), added}, Cell()), WorkbookError);  // taken
    // RemoveSheets takes names or a number. Removing a and Sheet1 leaves b and Sheet4; number 0
    // then removes b.
    EXPECT_TRUE(Xls("RemoveSheets", {Str("a;Sheet1"), added}, Cell()));
    EXPECT_EQ(V(added), 2);
    EXPECT_TRUE(Xls("RemoveSheets", {Int(0), added}, Cell()));
    EXPECT_EQ(book->book.Sheet(0)->Title(), "Sheet4");
    // A number with no sheet behind it throws, while one that cannot be an int32, such as 1.5e300,
    // makes the call unhandled.
    EXPECT_THROW(Xls("RemoveSheets", {Int(5), added}, Cell()), WorkbookError);
    EXPECT_FALSE(Xls("RemoveSheets", {Real(1.5 * 1e300), added}, Cell()));
    // The second argument receives the count, so the call is refused without it.
    EXPECT_FALSE(Xls("AddSheets", {Str("x")}, Cell()));

    TObject* version = Int(3);
    // Version takes its new value from the result cell and has no arguments, whereas CalcId below
    // takes it as an argument.
    EXPECT_TRUE(Xls("Version", {}, version, true));
    TObject* got = Cell();
    EXPECT_TRUE(Xls("Version", {}, got));
    EXPECT_EQ(V(got), 3);
    EXPECT_TRUE(Xls("CalcId", {Int(1234)}, Cell(), true));
    EXPECT_TRUE(Xls("CalcId", {}, got));
    EXPECT_EQ(V(got), 1234);
    EXPECT_TRUE(Xls("Calculate", {Int(0)}, Cell()));
    EXPECT_FALSE(Xls("Calculate", {}, Cell()));

    // A sheet object keeps its sheet when the workbook drops it; a title
    // another sheet of the workbook holds is refused until then.
    ASSERT_TRUE(TSheetPluginAttach(sheet, book, 0));
    EXPECT_TRUE(Xls("AddSheets", {Str("b"), added}, Cell()));
    // The title is the second argument; the first is a spare cell. Titles are compared without
    // regard to case, so "B" collides with "b".
    EXPECT_THROW(Sheet("Title", {Cell(), Str("B")}, Cell(), true), WorkbookError);
    EXPECT_TRUE(Sheet("Title", {Cell(), Str("sheet4")}, Cell(), true));  // its own, in another case
    EXPECT_TRUE(Sheet("Title", {Cell(), Str("Sheet4")}, Cell(), true));
    // The workbook holds Sheet4 and b at this point, so 2 is the first index past its end.
    EXPECT_FALSE(TSheetPluginAttach(sheet, book, 2));
    EXPECT_FALSE(TSheetPluginAttach(sheet, book, -1));
    EXPECT_TRUE(Xls("Clear", {}, Cell()));
    EXPECT_TRUE(Xls("SheetCount", {}, count));
    // Clear leaves no sheet at all, not the single one a new workbook has.
    EXPECT_EQ(V(count), 0);
    EXPECT_TRUE(Sheet("Value", {Int(1), Int(1), Int(1)}, Cell(), true));
    EXPECT_TRUE(Sheet("Title", {Cell(), Str("b")}, Cell(), true));
    EXPECT_EQ(TextOf(Get("Title", {})), "b");
}

TEST_F(PluginTest, UnsupportedWorkbookMethodsThrow255) {
    // kNames has no entry for these numbers, so the test names them itself to reach them.
    def_["xls::n20"] = 20;
    def_["xls::n22"] = 22;
    def_["xls::n18"] = 18;
    for (const char* name : {"Password", "n18", "n20", "n22"}) {
        TObject* r = Int(7);
        try {
            // The exception is a plain int and not a WorkbookError, so a host needs a separate
            // handler. It is caught by hand here to look at the number.
            Xls(name, {}, r);
            ADD_FAILURE() << name << " did not throw";
        } catch (int code) {
            EXPECT_EQ(code, 255) << name;
        }
        // The throw must come before anything is written to the result.
        EXPECT_EQ(V(r), 7);
    }
    try {
        Xls("ActiveSheet", {}, Int(1), true);
        ADD_FAILURE() << "the active sheet's set did not throw";
    } catch (int code) {
        EXPECT_EQ(code, 255);
    }
    TObject* active = Cell();
    // Reading the active sheet works and gives 0; storing it is what is refused.
    EXPECT_TRUE(Xls("ActiveSheet", {}, active));
    EXPECT_EQ(V(active), 0);
}

TEST_F(PluginTest, SavingAndLoadingKeepValuesSheetNamesAndFormats) {
    TempDir dir;
    Attach();
    EXPECT_TRUE(Sheet("Value", {Int(1), Int(1), Str("中文")}, Cell(), true));
    EXPECT_TRUE(Sheet("Value", {Int(2), Int(3), Real(2.5)}, Cell(), true));
    EXPECT_TRUE(Sheet("FontStyle", {Int(1), Int(1), Int(1)}, Cell(), true));
    EXPECT_TRUE(Sheet("Title", {Cell(), Str("data")}, Cell(), true));
    EXPECT_TRUE(Xls("AddSheets", {Str("more"), Int(0)}, Cell()));
    const std::string path = dir.File("book.xlsx");
    TObject* ok = Cell();
    // The path is the second argument. The return value says that the call was handled, and ok
    // whether the file was written.
    EXPECT_TRUE(Xls("SaveToFile", {Str(""), Str(path)}, ok));
    EXPECT_EQ(V(ok), 1);

    TXls* other = TXlsPluginNew();
    TObject otherSelf{};
    // The second workbook is owned by this value, outside the fixture, so the test frees it itself
    // at the end.
    VRQ_SetTypeAny(&L, &otherSelf, VRQ_NewAnyWithDataEx(&L, xlsMan, other));
    std::vector<TObject*> args{Str(""), Str(path)};
    EXPECT_TRUE(TXlsPluginMethod(&L, &otherSelf, "LoadFromFile", args.data(), 2, ok, 0));
    EXPECT_EQ(V(ok), 1);
    // Loading replaces the contents: the single sheet the new workbook began with is gone,
    // otherwise there would be three.
    ASSERT_EQ(other->book.SheetCount(), 2u);
    EXPECT_EQ(other->book.Sheet(0)->Title(), "data");
    EXPECT_EQ(other->book.Sheet(1)->Title(), "more");
    EXPECT_EQ(other->book.Sheet(0)->Find(1, 1)->text, "中文");
    EXPECT_EQ(other->book.Sheet(0)->Find(2, 3)->number, 2.5);
    ASSERT_TRUE(other->book.Sheet(0)->Find(1, 1)->format);
    // The 1 stored through FontStyle is the bold bit of the model.
    EXPECT_EQ(other->book.Sheet(0)->Find(1, 1)->format->fontStyle, vrq_documents::kFontBold);

    // A file that does not load leaves the workbook as it was.
    std::vector<TObject*> bad{Str(""), Str(dir.File("missing.xlsx"))};
    EXPECT_TRUE(TXlsPluginMethod(&L, &otherSelf, "LoadFromFile", bad.data(), 2, ok, 0));
    EXPECT_EQ(V(ok), 0);
    EXPECT_EQ(other->book.SheetCount(), 2u);
    // Nor does one whose sheets store more cells than the grid cap.
    const std::uint64_t cap = vrq_documents::SetMaxSheetCells(1);
    std::vector<TObject*> again{Str(""), Str(path)};
    EXPECT_TRUE(TXlsPluginMethod(&L, &otherSelf, "LoadFromFile", again.data(), 2, ok, 0));
    // Put back right after the load, since later loads would fail under a cap of one cell.
    vrq_documents::SetMaxSheetCells(cap);
    EXPECT_EQ(V(ok), 0);
    EXPECT_EQ(other->book.SheetCount(), 2u);
    VRQ_FreeObjectContent(&L, &otherSelf);
    // A number in place of the path makes the call unhandled, which differs from a failed save
    // reported through ok.
    EXPECT_FALSE(Xls("SaveToFile", {Str(""), Int(3)}, ok));
}

// Every kind of cell and property the model holds, saved and loaded again
// in both file kinds: the model that comes back is the one saved (an .xls
// file keeps neither formulas nor comments).
TEST_F(PluginTest, BothFileKindsLoadBackTheModelSaved) {
    using namespace vrq_documents;
    Attach();
    Worksheet& ws = *book->book.Sheet(0);
    // Sets each field to something specific, so that one lost on the way through a file shows up
    // as a difference.
    CellFormat f;
    f.horizontal = 3, f.vertical = 1, f.indent = 2, f.rotation = -30, f.wrap = true, f.pattern = 9;
    f.foreground = 0x00123456, f.background = 0x00ABCDEF, f.numberFormat = "0.000;[Red]-0.000";
    f.borders[kBorderTop] = BorderSide{5, 0x000000FF};
    f.borders[kBorderDiagonal] = BorderSide{13, 0x0000FF00};
    f.fontName = "Arial", f.fontSize = 9.5, f.fontColour = 0x00FF00FF;
    f.fontStyle = kFontBold | kFontItalic | kFontStrike, f.script = 2, f.underline = 2, f.protection = 2;
    // Fills a cell and returns it, so a format or a link can be attached in the same statement.
    const auto put = [](SheetCell& c, CellKind kind, double number, std::string text = {}) -> SheetCell& {
        c.kind = kind, c.number = number, c.text = std::move(text);
        return c;
    };
    put(ws.At(1, 1), CellKind::Number, -1.25).format = f;
    put(ws.At(2, 1), CellKind::Text, 0, "中文 text");
    put(ws.At(3, 1), CellKind::Boolean, 1.0);
    put(ws.At(4, 1), CellKind::Error, 0, "#N/A!");
    put(ws.At(5, 1), CellKind::Error, 0, "#REF!");
    // A date is a number cell with the date flag and a date format. The flag must come back from
    // the file too, as same compares it.
    SheetCell& date = put(ws.At(1, 2), CellKind::Number, 45351.0);
    date.date = true;
    date.format.emplace().numberFormat = "yyyy-mm-dd";
    put(ws.At(2, 2), CellKind::Text, 0, "site").link = "https://example.com/x?y=1";
    // The prefix marks a link into the workbook itself. Sheet2, which it names, is added below.
    put(ws.At(3, 2), CellKind::Text, 0, "there").link = "internal:Sheet2!C3";
    ws.At(4, 2).format = f;  // a format alone
    ws.Row(3).height = 33.5;
    ws.Row(4).hidden = true;
    ws.Column(2).height = 17.0;
    ws.Column(5).hidden = true;
    ws.Merge({1, 5, 3, 6});
    ws.freeze = std::make_pair(3, 2);
    ws.defaultColumnWidth = 59.0 / 7;  // 64 pixels, as a file from elsewhere may give it
    book->book.version = 5;
    book->book.calcId = 7;
    put(book->book.AddSheet().At(1, 1), CellKind::Number, 7.0);
    // Kept apart from the sheet because it has a formula and a comment; it is put in for the .xlsx
    // round and taken out again afterwards.
    SheetCell xlsxOnly;
    put(xlsxOnly, CellKind::Number, 0.0).formula = "A1*2";
    xlsxOnly.comment = "note", xlsxOnly.commentAuthor = "Ann";

    const auto same = [](const SheetCell& a, const SheetCell& b, const std::string& where) {
        EXPECT_EQ(a.kind, b.kind) << where;
        EXPECT_EQ(a.number, b.number) << where;
        EXPECT_EQ(a.text, b.text) << where;
        EXPECT_EQ(a.date, b.date) << where;
        EXPECT_EQ(a.link, b.link) << where;
        EXPECT_EQ(a.formula, b.formula) << where;
        EXPECT_EQ(a.comment, b.comment) << where;
        EXPECT_EQ(a.commentAuthor, b.commentAuthor) << where;
        // Having a format at all is compared first, as the key of a format can be taken only when
        // both cells have one.
        EXPECT_EQ(a.format.has_value(), b.format.has_value()) << where;
        if (a.format && b.format) {
            EXPECT_EQ(FormatKey(*a.format), FormatKey(*b.format)) << where;
        }
    };
    TempDir dir;
    for (const char* name : {"book.xlsx", "book.xls"}) {
        const bool xlsx = std::string(name).ends_with("xlsx");
        if (xlsx) ws.At(2, 3) = xlsxOnly;
        const std::string path = dir.File(name);
        ASSERT_TRUE(book->book.SaveXlsx(path) || !xlsx);
        ASSERT_TRUE(xlsx || book->book.SaveXls(path));
        // Loads into a model of its own, so nothing from the saved workbook can stand in for what
        // the file lacks.
        WorkbookModel back;
        ASSERT_TRUE(xlsx ? back.LoadXlsx(path) : back.LoadXls(path)) << name;
        ASSERT_EQ(back.SheetCount(), 2u);
        const Worksheet& got = *back.Sheet(0);
        EXPECT_EQ(got.Title(), "Sheet1");
        EXPECT_EQ(back.Sheet(1)->Find(1, 1)->number, 7.0);
        // With equal counts and each saved cell found again, the file can have brought no extra
        // cells either.
        ASSERT_EQ(got.Cells().size(), ws.Cells().size()) << name;
        for (const auto& [key, cell] : ws.Cells()) {
            const SheetCell* other = got.Find(Worksheet::ColumnOf(key), Worksheet::RowOf(key));
            ASSERT_TRUE(other) << name << " " << key;
            same(cell, *other, std::string(name) + " row " + std::to_string(Worksheet::RowOf(key)) + " column " +
                                   std::to_string(Worksheet::ColumnOf(key)));
        }
        EXPECT_EQ(got.FindRow(3)->height, 33.5);
        EXPECT_TRUE(got.FindRow(4)->hidden);
        // Compared with gtest's small tolerance for doubles, where the row height above must match
        // exactly.
        EXPECT_DOUBLE_EQ(*got.FindColumn(2)->height, 17.0);
        EXPECT_TRUE(got.FindColumn(5)->hidden);
        EXPECT_EQ(got.Merges(), std::vector<CellRange>{(CellRange{1, 5, 3, 6})});
        EXPECT_EQ(got.freeze, std::make_pair(3, 2));
        // An exact comparison: 59 / 7 is about 8.43, and the fraction must survive both files,
        // unlike a width set through the method.
        EXPECT_EQ(got.defaultColumnWidth, 59.0 / 7) << name;
        // The second sheet was never given a width and must come back with none, not with the
        // first sheet's or a standard one.
        EXPECT_EQ(back.Sheet(1)->defaultColumnWidth, std::nullopt) << name;
        EXPECT_EQ(back.version, 5) << name;
        EXPECT_EQ(back.calcId, 7) << name;
        // Emptying the cell is followed by Tidy so that its entry goes from the map; one left
        // there would still be counted in the .xls round, which does not store this cell.
        ws.At(2, 3) = SheetCell{};
        ws.Tidy(2, 3);
    }
}

// The workbook's version and calculation id and each sheet's default column
// width go with the file in both kinds: a workbook that loads it reads them
// through the methods in place of what it had. A sheet saved without a
// default column width comes back without one (reading it throws), and a
// workbook saved without a version reads 0.
TEST_F(PluginTest, VersionCalculationIdAndDefaultColumnWidthGoWithTheFile) {
    struct Case {
        // An empty optional means that the test never sets the property, which is a different case
        // from setting it to 0.
        std::optional<std::int32_t> version, calcId, width;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {0, 0, 0},
        {3, 124519, 12},
        {-1, -1, 255},  // an id the files keep as the unsigned 4294967295
        {INT32_MAX, INT32_MIN, 1},
        {INT32_MIN, INT32_MAX, 8},
    };
    // One workbook does the loading for the whole table, so each load also has to get rid of what
    // the previous case left.
    TXls* loaded = TXlsPluginNew();
    TObject loadedSelf{};
    VRQ_SetTypeAny(&L, &loadedSelf, VRQ_NewAnyWithDataEx(&L, xlsMan, loaded));
    const auto onLoaded = [&](const char* name, std::vector<TObject*> args, TObject* result) {
        return TXlsPluginMethod(&L, &loadedSelf, name, args.data(), static_cast<int32_t>(args.size()), result, 0);
    };
    const auto shown = [](const std::optional<std::int32_t>& v) {
        return v ? std::to_string(*v) : std::string("none");
    };
    TempDir dir;
    for (const char* name : {"book.xlsx", "book.xls"}) {
        for (const Case& c : cases) {
            const std::string where = std::string(name) + ": version " + shown(c.version) + ", id " +
                                      shown(c.calcId) + ", width " + shown(c.width);
            // A new model with one sheet; the next line adds the second. The properties of the
            // previous case go with the old model.
            book->book = vrq_documents::WorkbookModel();
            EXPECT_TRUE(Xls("AddSheet", {}, Cell()));
            if (c.version) {
                EXPECT_TRUE(Xls("Version", {}, Int(*c.version), true));
            }
            if (c.calcId) {
                EXPECT_TRUE(Xls("CalcId", {Int(*c.calcId)}, Cell(), true));
            }
            // Has to follow the replacement of the model: a sheet object keeps the sheet it was
            // attached to, so the width would otherwise go to the one just dropped.
            Attach();
            if (c.width) {
                EXPECT_TRUE(Sheet("DefColWidth", {Int(*c.width)}, Cell(), true));
            }
            // SaveToFile writes the format that kind selects, 1 for .xlsx and 0 for .xls, so it is
            // set to agree with the name.
            book->kind = std::string(name).ends_with(".xlsx") ? 1 : 0;
            const std::string path = dir.File(name);
            TObject* ok = Cell();
            ASSERT_TRUE(Xls("SaveToFile", {Str(""), Str(path)}, ok));
            ASSERT_EQ(V(ok), 1) << where;

            // Markers that the load must overwrite. In the case without a version the answer has
            // to be 0 and not this 99, and without an id the default and not 5.
            loaded->book.version = 99;
            loaded->book.calcId = 5;
            ASSERT_TRUE(onLoaded("LoadFromFile", {Str(""), Str(path)}, ok));
            ASSERT_EQ(V(ok), 1) << where;
            TObject* got = Cell();
            EXPECT_TRUE(onLoaded("Version", {}, got));
            EXPECT_EQ(V(got), c.version.value_or(0)) << where;
            EXPECT_TRUE(onLoaded("CalcId", {}, got));
            EXPECT_EQ(V(got), c.calcId.value_or(vrq_documents::kDefaultCalcId)) << where;
            ASSERT_EQ(loaded->book.SheetCount(), 2u) << where;
            // The sheet object moves to the loaded workbook to read the width there; the next case
            // attaches it to the saving one again.
            ASSERT_TRUE(TSheetPluginAttach(sheet, loaded, 0));
            if (c.width) {
                EXPECT_EQ(V(Get("DefColWidth", {})), *c.width) << where;
            } else {
                EXPECT_THROW(Sheet("DefColWidth", {}, Cell()), WorkbookError) << where;
            }
            ASSERT_TRUE(TSheetPluginAttach(sheet, loaded, 1));
            // The width was set on the first sheet alone, so the second one must still have none.
            EXPECT_THROW(Sheet("DefColWidth", {}, Cell()), WorkbookError) << where;
        }
    }
    VRQ_FreeObjectContent(&L, &loadedSelf);
}

TEST_F(PluginTest, StreamsCarryTheWorkbook) {
    // Registers the native classes, so that the stream can be made by name in the next line.
    VRQ_InitVRQNativeClass();
    TAny* a = VRQ_NewAny(&L, "tmemorystream", nullptr, 0);
    ASSERT_TRUE(a);
    TObject* stream = Cell();
    VRQ_SetTypeAny(&L, stream, a);
    Attach();
    EXPECT_TRUE(Sheet("Value", {Int(1), Int(1), Int(11)}, Cell(), true));
    TObject* ok = Cell();
    EXPECT_TRUE(Xls("SaveToStream", {stream}, ok));
    EXPECT_EQ(V(ok), 1);
    // Empties the workbook, so the 11 found afterwards can have come from the stream alone.
    EXPECT_TRUE(Xls("Clear", {}, Cell()));
    EXPECT_TRUE(Xls("LoadFromStream", {stream}, ok));
    EXPECT_EQ(V(ok), 1);
    ASSERT_EQ(book->book.SheetCount(), 1u);
    EXPECT_EQ(book->book.Sheet(0)->Find(1, 1)->number, 11.0);
    // An argument that is no stream makes the call unhandled.
    EXPECT_FALSE(Xls("LoadFromStream", {Int(1)}, ok));

    // A stream holding an Excel 97-2003 workbook loads as one.
    TempDir dir;
    // The new title tells the coming load apart from the one before, whose cell holds the same 11.
    book->book.Sheet(0)->SetTitle("xls");
    ASSERT_TRUE(book->book.SaveXls(dir.File("b.xls")));
    const std::string bytes = TempDir::Read(dir.File("b.xls"));
    TAbsStream* s = nullptr;
    // Gives the stream behind the native value. The value in the cell still holds it, so it is not
    // freed here.
    ASSERT_TRUE(VRQ_isStream(&L, stream, &s) && s);
    // Drops the workbook saved earlier. Without this, bytes of the old contents could remain
    // around the new ones.
    ASSERT_TRUE(VRQ_StreamSetSize(s, 0));
    ASSERT_EQ(VRQ_StreamWrite(s, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    EXPECT_TRUE(Xls("Clear", {}, Cell()));
    // The stream is not rewound after the write, and LoadFromStream is not told the file kind: it
    // has to find the start and recognise the format from the bytes.
    EXPECT_TRUE(Xls("LoadFromStream", {stream}, ok));
    EXPECT_EQ(V(ok), 1);
    ASSERT_EQ(book->book.SheetCount(), 1u);
    EXPECT_EQ(book->book.Sheet(0)->Title(), "xls");
    EXPECT_EQ(book->book.Sheet(0)->Find(1, 1)->number, 11.0);
}

}  // namespace
