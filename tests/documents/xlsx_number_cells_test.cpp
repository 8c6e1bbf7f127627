// The numbers of a sheet's cells written anew into the cells its .xlsx
// library wrote: a table of cells as the library writes them, against the
// model's cells there.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "documents/spreadsheet/xlsx_number_cells.h"
#include "runtime/lvalue_access.h"

namespace {

using namespace vrq_documents;

TEST(XlsxNumberCells, NumbersAreWrittenAnewAndOtherCellsPass) {
    Worksheet sheet("s");
    const auto number = [&sheet](std::int32_t col, std::int32_t row, double v) -> SheetCell& {
        SheetCell& c = sheet.At(col, row);
        c.kind = CellKind::Number;
        c.number = v;
        return c;
    };
    number(1, 1, 0.1 + 0.2);
    number(2, 1, -0.0);
    number(3, 1, 1.7976931348623157e308);
    number(4, 1, std::numeric_limits<double>::infinity());
    number(5, 1, -std::numeric_limits<double>::infinity());
    number(6, 1, std::nan(""));
    number(7, 1, VRQ_CVErr(7));
    number(1, 2, 2.5).formula = "A1*2";
    number(2, 2, std::nan("")).formula = "1/0";
    sheet.At(3, 2).kind = CellKind::Text;
    sheet.At(4, 2).kind = CellKind::Boolean;
    const ElementEdit edit = XlsxNumberCellsEdit(sheet);
    ASSERT_TRUE(edit.whole && edit.every);
    EXPECT_EQ(edit.element, "c");
    const struct {
        const char* written;
        const char* edited;
    } cases[] = {
        {R"(<c r="A1" s="1"><v>0,3000000000000000</v></c>)", R"(<c r="A1" s="1"><v>0.30000000000000004</v></c>)"},
        {R"(<c r="B1"><v>-0</v></c>)", R"(<c r="B1"><v>-0.0</v></c>)"},
        {R"(<c r="C1"><v>1,797693134862316E+308</v></c>)", R"(<c r="C1"><v>1.7976931348623157E+308</v></c>)"},
        {R"(<c r="D1" s="2"><v>0</v></c>)", R"(<c t="e" r="D1" s="2"><v>#DIV/0!</v></c>)"},
        {R"(<c r="E1"><v>0</v></c>)", R"(<c t="e" r="E1"><v>#DIV/0!</v></c>)"},
        {R"(<c r="F1"><v>0</v></c>)", R"(<c t="e" r="F1"><v>#NUM!</v></c>)"},
        {R"(<c r="G1"><v>0</v></c>)", R"(<c t="e" r="G1"><v>#N/A</v></c>)"},
        // The value of a formula; an error value keeps the formula.
        {R"(<c r="A2"><f>A1*2</f><v>2,5</v></c>)", R"(<c r="A2"><f>A1*2</f><v>2.5</v></c>)"},
        {R"(<c r="B2"><f>1/0</f><v>0</v></c>)", R"(<c t="e" r="B2"><f>1/0</f><v>#NUM!</v></c>)"},
        // Cells that hold no number in the model or in the file pass as written.
        {R"(<c r="C2" t="s"><v>4</v></c>)", nullptr},
        {R"(<c r="D2" t="b"><v>1</v></c>)", nullptr},
        {R"(<c r="A1" t="str"><f>x</f><v>t</v></c>)", nullptr},
        {R"(<c r="A1" s="3"/>)", nullptr},
        {R"(<c r="H9"><v>5</v></c>)", nullptr},
        {R"(<c><v>5</v></c>)", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edit.edit(c.written), std::string(c.edited ? c.edited : c.written)) << c.written;
    }
}

TEST(XlsxNumberCells, APartIsEditedOnlyForANumberTheLibraryWritesOtherwise) {
    // The library's "%.16G" in the "C" locale gives the fewest digits of
    // these; one value of each kind below does not.
    for (const double other : {0.1 + 0.2, 1e16, -0.0, 5e-324, std::numeric_limits<double>::quiet_NaN()}) {
        Worksheet sheet("s");
        for (const double alike : {1.5, 12.34, -7.0, 2.5e-7, 1e20, 0.0, 1e15}) {
            SheetCell& c = sheet.At(1, sheet.HighestRow() + 1);
            c.kind = CellKind::Number;
            c.number = alike;
        }
        sheet.At(2, 1).kind = CellKind::Text;
        EXPECT_FALSE(XlsxNumberCellsNeedEdit(sheet));
        SheetCell& c = sheet.At(3, 1);
        c.kind = CellKind::Number;
        c.number = other;
        EXPECT_TRUE(XlsxNumberCellsNeedEdit(sheet)) << other;
    }
}

}  // namespace
