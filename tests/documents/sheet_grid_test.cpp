// Laying stored cells out as a grid: sheets whose rows already hold every
// column from the first row on become the grid as they are; gaps, short
// rows, a missing or narrow header and wider trailing rows are laid out
// cell by cell. Both give the grid the rules ask for.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/spreadsheet/sheet_grid.h"

namespace {

using namespace vrq_documents;

// A row of numeric cells; "" is a cell without a value.
std::string Row(int number, const std::vector<std::string>& values) {
    std::string out = "<row r=\"" + std::to_string(number) + "\">";
    for (const std::string& v : values) out += v.empty() ? "<c/>" : "<c><v>" + v + "</v></c>";
    return out + "</row>";
}

// "rows x cols: cells | next row", texts quoted, empty cells "_".
std::string Describe(const SheetGrid& grid, std::size_t rows, std::size_t cols) {
    std::string out = std::to_string(rows) + "x" + std::to_string(cols) + ":";
    for (std::size_t r = 0; r < rows; ++r) {
        if (r) out += " |";
        for (std::size_t c = 0; c < cols; ++c) {
            const GridCell& cell = grid.cells[r * cols + c];
            char number[32];
            std::snprintf(number, sizeof number, "%g", cell.number);
            out += " ";
            out += cell.type == kCellEmpty    ? std::string("_")
                   : cell.type == kCellNumber ? std::string(number)
                                              : "\"" + std::string(grid.TextOf(cell)) + "\"";
        }
    }
    return out;
}

struct Case {
    const char* what;
    bool header;
    std::string rows;
    const char* grid;
};

TEST(SheetGrid, StoredRowsBecomeTheGridTheRulesAskFor) {
    const Case cases[] = {
        {"laid out, trailing empty row dropped", true,
         Row(1, {"1", "2"}) + Row(2, {"3", "4"}) + Row(3, {"5", "6"}) + Row(4, {"", ""}), "3x2: 1 2 | 3 4 | 5 6"},
        {"header alone", true, Row(1, {"1", "2"}), "1x2: 1 2"},
        {"laid out without header", false, Row(1, {"1", "2"}) + Row(2, {"3", "4"}), "2x2: 1 2 | 3 4"},
        {"a missing row is padded", true, Row(1, {"1", "2"}) + Row(3, {"5", "6"}), "3x2: 1 2 | _ _ | 5 6"},
        {"a short row is padded", true, Row(1, {"1", "2"}) + Row(2, {"3"}) + Row(3, {"5", "6"}),
         "3x2: 1 2 | 3 _ | 5 6"},
        {"no header row: names for the cells", true, Row(2, {"3", "4"}), "2x2: \"0\" \"1\" | 3 4"},
        {"narrow header widens", true, Row(1, {"1"}) + Row(2, {"3", "4"}), "2x2: 1 \"0\" | 3 4"},
        {"a wider trailing row still counts", false, Row(1, {"1", "2"}) + Row(2, {"", "", ""}), "1x3: 1 2 _"},
    };
    const std::vector<std::string> shared;
    for (const Case& c : cases) {
        const std::string xml = "<worksheet><sheetData>" + c.rows + "</sheetData></worksheet>";
        ImportOptions opts;
        opts.header = c.header;
        SheetGrid grid;
        std::size_t rows = 0, cols = 0;
        ASSERT_TRUE(Sheet2Data(opts, ParseSheetXml(xml, shared, "sheet"), grid, rows, cols)) << c.what;
        ASSERT_EQ(grid.cells.size(), rows * cols) << c.what;
        EXPECT_EQ(Describe(grid, rows, cols), c.grid) << c.what;
    }
}

}  // namespace
