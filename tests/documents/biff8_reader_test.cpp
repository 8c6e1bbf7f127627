// The Excel 97-2003 reader on streams built record by record: cell records
// and their values, strings across CONTINUE records at every split, sheet
// list and active sheet, and hostile streams (cut short, lying lengths and
// counts), which must throw PackageError and never crash.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "biff8_builder.h"
#include "documents/spreadsheet/biff8_reader.h"
#include "documents/spreadsheet/biff8_records.h"
#include "documents/spreadsheet/biff8_strings.h"
#include "documents/spreadsheet/xls_sheet_grid.h"

namespace {

using namespace biff8test;
using namespace vrq_documents;
using namespace vrq_documents::biff8;

// A cell of a read sheet: kind, number and text at (row, col) from 1.
struct Found {
    // Stays -1 when At finds no cell, which lets a test tell a missing cell from one that is
    // stored but empty.
    std::int32_t type = -1;
    double number = 0;
    std::string text;
};

// Finds the row by its number, then walks its slice from first to first + count; the same index
// serves both the columns and the cells of the store. The text is copied into a string, so callers
// may pass a temporary sheet.
Found At(const SheetCells& s, std::uint32_t row, std::uint32_t col) {
    for (const SheetRow& r : s.rows) {
        if (r.number != row) continue;
        for (std::size_t i = r.first; i < r.first + r.count; ++i) {
            if (s.columns[i] == col) return {s.store.cells[i].type, s.store.cells[i].number,
                                             std::string(s.store.TextOf(s.store.cells[i]))};
        }
    }
    return {};
}

// Reads a workbook with the single sheet "S". The workbook is a temporary that is gone on return,
// so the SheetCells must stand without it.
SheetCells OneSheet(const std::string& cells, const std::string& globals = "") {
    return Biff8Workbook(Workbook({{"S", cells}}, globals)).ReadSheet(0);
}

// A number packed into 32 bits, in row 0. Bit 1 set means the upper 30 bits are a signed integer,
// otherwise they are the top bits of a double; bit 0 set means the value is then divided by 100.
// So (7 << 2) | 2 is 7.
std::string RkRecord(std::uint16_t col, std::uint32_t rk) { return Rec(kRk, Cell(0, col) + U32(rk)); }

TEST(Biff8Cells, RecordsGiveTheirValues) {
    // What follows the 8-byte result in a FORMULA record: the options, four further bytes and a
    // formula length of zero, so no tokens come after it.
    const std::string formulaTail = U16(0) + U32(0) + U16(0);
    // MULRK keeps only row and first column of Cell, since each of its values brings its own
    // format, and ends with the last column. A formula result ending in 0xFFFF is not a number:
    // its first byte says text (0), boolean (1), error (2) or empty text (3). For text the value
    // comes in a later STRING record, here with another record in between that must not lose it.
    const std::string cells =
        Number(0, 0, 0.1) +
        RkRecord(1, (7u << 2) | 2) +                          // integer 7
        RkRecord(2, (static_cast<std::uint32_t>(-123) << 2) | 3) +  // integer -123 / 100
        RkRecord(3, 0x3FF40000u) +                            // the double 1.25
        RkRecord(4, 0x3FF40000u | 1) +                        // 1.25 / 100
        Rec(kMulRk, Cell(1, 2).substr(0, 4) + U16(15) + U32((1u << 2) | 2) + U16(15) + U32((2u << 2) | 2) + U16(3)) +
        Rec(kBoolErr, Cell(2, 0) + std::string{1, 0}) + Rec(kBoolErr, Cell(2, 1) + std::string{0x07, 1}) +
        Rec(kBoolErr, Cell(2, 2) + std::string{0x2A, 1}) + Rec(kBoolErr, Cell(2, 3) + std::string{0x55, 1}) +
        Label(3, 0, u"plain") + Label(3, 1, u"\u4e2d\u6587", true) +
        Rec(kFormula, Cell(4, 0) + F64(2.5) + formulaTail) +
        Rec(kFormula, Cell(4, 1) + std::string{1, 0, 1, 0, 0, 0} + U16(0xFFFF) + formulaTail) +
        Rec(kFormula, Cell(4, 2) + std::string{2, 0, 0x24, 0, 0, 0} + U16(0xFFFF) + formulaTail) +
        Rec(kFormula, Cell(4, 3) + std::string{3, 0, 0, 0, 0, 0} + U16(0xFFFF) + formulaTail) +
        Rec(kFormula, Cell(4, 4) + std::string(6, '\0') + U16(0xFFFF) + formulaTail) + Rec(0x04BC, "shared") +
        Rec(kString, Str(u"result")) + Rec(kBlank, Cell(6, 0)) + Rec(kMulBlank, Cell(5, 3) + U16(15) + U16(15) + U16(15) + U16(6));
    const SheetCells s = OneSheet(cells);
    struct Case {
        std::uint32_t row, col;
        std::int32_t type;
        double number;
        std::string text;
    };
    // Rows and columns count from 1 here but from 0 in the records above. Booleans are kept in
    // number and errors as text; the unknown error code 0x55 is still an error, with empty text.
    const Case cases[] = {
        {1, 1, kCellNumber, 0.1, ""},        {1, 2, kCellNumber, 7, ""},
        {1, 3, kCellNumber, -1.23, ""},      {1, 4, kCellNumber, 1.25, ""},
        {1, 5, kCellNumber, 0.0125, ""},     {2, 3, kCellNumber, 1, ""},
        {2, 4, kCellNumber, 2, ""},          {3, 1, kCellBoolean, 1, ""},
        {3, 2, kCellError, 0, "#DIV/0!"},    {3, 3, kCellError, 0, "#N/A!"},
        {3, 4, kCellError, 0, ""},           {4, 1, kCellText, 0, "plain"},
        {4, 2, kCellText, 0, "\xd6\xd0\xce\xc4"},  // GBK
        {5, 1, kCellNumber, 2.5, ""},        {5, 2, kCellBoolean, 1, ""},
        {5, 3, kCellError, 0, "#NUM!"},      {5, 4, kCellFormulaText, 0, ""},
        {5, 5, kCellFormulaText, 0, "result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " col " << c.col);
        const Found f = At(s, c.row, c.col);
        EXPECT_EQ(f.type, c.type);
        // Allows for a few units in the last place, as the values divided by 100 may round
        // differently from the literals.
        EXPECT_DOUBLE_EQ(f.number, c.number);
        EXPECT_EQ(f.text, c.text);
    }
    // Blanks reach out the extent (row 7, column 7) but are not stored.
    EXPECT_EQ(s.rowCount, 7u);
    // The MULBLANK in row index 5 runs from column index 3 to 6, which makes seven columns, though
    // the last stored value is in column 5.
    EXPECT_EQ(s.colCount, 7u);
    EXPECT_EQ(At(s, 7, 1).type, -1);
}

TEST(Biff8Cells, OrderNestingAndDimensionsDoNotMislead) {
    // Cells out of order are sorted, the later of two at one place wins; an
    // embedded chart's records are not cells; DIMENSIONS claiming the whole
    // sheet changes nothing.
    const std::string cells = Rec(kDimensions, U32(0) + U32(65536) + U16(0) + U16(256) + U16(0)) +
                              Number(2, 0, 3) + Number(0, 1, 1) + Number(0, 1, 2) + Bof(kChart) + Number(9, 9, 9) +
                              Eof() + Number(0, 0, 0);
    const SheetCells s = OneSheet(cells);
    // The last cell outside the chart is in row index 2, giving 3 rows. Counting the chart's cell
    // at (9, 9) would give 10, and trusting DIMENSIONS 65536.
    EXPECT_EQ(s.rowCount, 3u);
    EXPECT_EQ(s.colCount, 2u);
    EXPECT_EQ(At(s, 1, 2).number, 2);
    EXPECT_EQ(At(s, 3, 1).number, 3);
    SheetGrid grid;
    std::size_t rows = 0, cols = 0;
    ASSERT_TRUE(xlsSheet2Data(OneSheet(cells), grid, rows, cols));
    ASSERT_EQ(rows * cols, 6u);
    // The grid is stored row by row with two columns, so index 1 is row 1, column 2; index 2 is
    // row 2, column 1, which no record filled; index 4 is row 3, column 1.
    EXPECT_EQ(grid.cells[1].number, 2);
    EXPECT_EQ(grid.cells[2].type, kCellEmpty);
    EXPECT_EQ(grid.cells[4].number, 3);
}

TEST(Biff8Globals, SheetsActiveSheetAndNames) {
    const std::string stream = Workbook({{"One", Number(0, 0, 1)}, {"Two", Number(0, 0, 2)}}, "", 1);
    const Biff8Workbook book(stream);
    ASSERT_EQ(book.SheetCount(), 2u);
    EXPECT_EQ(book.SheetName(1), "Two");
    EXPECT_EQ(book.ActiveSheet(), 1u);
    // The two sheets differ only in this value, so reading 2 shows that the second sheet's own
    // offset was followed.
    EXPECT_EQ(At(book.ReadSheet(1), 1, 1).number, 2);
    // An active mark beyond the sheets names the first.
    EXPECT_EQ(Biff8Workbook(Workbook({{"One", ""}}, "", 5)).ActiveSheet(), 0u);
}

TEST(Biff8Strings, SharedStringsSurviveEverySplit) {
    // One-byte, two-byte and empty strings in turn, so the reader has to switch width at each
    // header and cope with a header that has no characters behind it.
    const std::vector<std::pair<std::u16string, bool>> strings = {
        {u"abcdefghij", false}, {u"\u4e2d\u6587\u4e2d\u6587\u4e2d", true}, {u"", false}, {u"xyz", false}};
    const std::string expected[] = {"abcdefghij", "\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4\xd6\xd0", "", "xyz"};
    // 11 is the smallest piece that holds the two counts (8 bytes) and the first string header (3
    // bytes); there the first characters already start in a CONTINUE record. The whole table takes
    // 43 bytes, so from 43 on nothing is split, and sizes below that move the splits through the
    // strings.
    for (std::size_t piece = 11; piece <= 64; ++piece) {
        SCOPED_TRACE(piece);
        // The cells refer to strings 1 and 3. The last one comes out right only if the length of
        // each string before it was measured correctly across the splits.
        const std::string cells = Rec(kLabelSst, Cell(0, 0) + U32(1)) + Rec(kLabelSst, Cell(0, 1) + U32(3));
        const Biff8Workbook book(Workbook({{"S", cells}}, Sst(strings, piece)));
        // An ASSERT, because the loop below indexes four strings.
        ASSERT_EQ(book.SharedStringCount(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(book.SharedString(i), expected[i]);
        const SheetCells s = book.ReadSheet(0);
        EXPECT_EQ(At(s, 1, 1).text, expected[1]);
        EXPECT_EQ(At(s, 1, 2).text, "xyz");
    }
}

TEST(Biff8Strings, WidthChangesAtAContinuation) {
    // The first piece holds two one-byte characters, the next piece says
    // two-byte for the rest.
    ContinuedReader rd(std::vector<std::string_view>{std::string_view("\x04\x00\x00" "ab", 5),
                                                     std::string_view("\x01" "c\0d\0", 5)});
    std::u16string out;
    rd.String(false, false, out);
    EXPECT_EQ(out, u"abcd");
    EXPECT_TRUE(rd.AtEnd());
    // A high surrogate with no partner must not upset the text before it; only the first character
    // is checked, leaving open what the surrogate becomes. The literal is split because \x would
    // otherwise take the b as a further hex digit.
    EXPECT_EQ(Utf16ToGbk(u"a\xd800" "b", *std::make_unique<CharsetTranscoder>()).substr(0, 1), "a");
}

TEST(Biff8Hostile, LyingStreamsThrow) {
    const std::string label = Label(0, 0, u"abc");
    std::string longLabel = label;
    // Offset 10 is the low byte of the character count: 4 bytes of record header and 6 of row,
    // column and format come before it.
    longLabel[10] = 100;  // 100 characters claimed, 3 there
    std::string pastEnd = Number(0, 0, 1);
    // Offset 2 is the low byte of the body length. It goes from 14 to 64, while only the 14 bytes
    // and a 4-byte EOF record follow.
    pastEnd[2] = '\x40';  // a body longer than the stream
    struct Case {
        const char* what;
        std::string stream;
    };
    // Most cases break one thing in an otherwise well-formed stream. The billion strings claimed
    // by one SST must end in the same exception, not in a huge allocation, and the label asks for
    // string 1 when only string 0 is there.
    const Case cases[] = {
        {"empty stream", ""},
        {"no BOF", Eof()},
        {"BIFF5", Rec(kBof, U16(0x0500) + U16(kGlobals) + std::string(4, '\0')) + Eof()},
        {"globals without EOF", Bof(kGlobals)},
        {"string count beyond the label", Workbook({{"S", longLabel}})},
        {"record past the end", Workbook({{"S", pastEnd}})},
        {"short NUMBER", Workbook({{"S", Rec(kNumber, Cell(0, 0))}})},
        {"MULRK of odd length", Workbook({{"S", Rec(kMulRk, Cell(0, 0) + "xyz")}})},
        {"MULBLANK without cells", Workbook({{"S", Rec(kMulBlank, Cell(0, 0))}})},
        {"shared string not there", Workbook({{"S", Rec(kLabelSst, Cell(0, 0) + U32(0))}})},
        {"shared string count lies", Workbook({{"S", Rec(kLabelSst, Cell(0, 0) + U32(1))}},
                                              Rec(kSst, U32(1000000000) + U32(1000000000) + Str(u"a")))},
        {"sheet name beyond its record", Bof(kGlobals) + Rec(kBoundSheet, U32(0) + U16(0) + "\x09\x00" "ab") + Eof()},
        {"SST string past its record", Bof(kGlobals) + Rec(kSst, U32(1) + U32(1) + U16(500) + '\0' + "ab") + Eof()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The exception may come from opening the book or from reading a sheet, so both happen
        // inside. A stream that opens without sheets counts as refused too, through the throw at
        // the end.
        EXPECT_THROW(
            {
                const Biff8Workbook book(c.stream);
                for (std::size_t i = 0; i < book.SheetCount(); ++i) book.ReadSheet(i);
                if (book.SheetCount() == 0) throw PackageError("no sheets");
            },
            PackageError);
    }
    // A sheet offset beyond the stream.
    std::string far = Workbook({{"S", ""}});
    // In the sheet's record the name follows the offset (4 bytes), options (2), length (1) and a
    // flag (1), so the offset starts 8 bytes before it. This relies on no earlier byte of the
    // stream being an 'S'.
    const std::size_t at = far.find("S") - 8;
    // Four bytes replace four, so the rest of the stream keeps its place. The new offset is 16
    // below 2^31, where adding to it in signed 32-bit arithmetic could overflow.
    far.replace(at, 4, U32(0x7FFFFFF0));
    EXPECT_THROW(Biff8Workbook(far).ReadSheet(0), PackageError);
}

TEST(Biff8Hostile, EveryTruncationThrows) {
    // With pieces of 8 bytes the SST holds just its counts, then "share" follows in one CONTINUE
    // record and "d text" in the next, so cuts also fall inside and between continuations.
    const std::string stream = Workbook({{"S", Label(0, 0, u"abc") + Rec(kLabelSst, Cell(1, 0) + U32(0)) +
                                                   Rec(kMulRk, Cell(2, 0).substr(0, 4) + U16(15) + U32(6) + U16(15) + U32(0x40040000u) + U16(1))}},
                                        Sst({{u"shared text", false}}, 8));
    // Runs from the empty stream to one byte short of the whole, so even a damaged final EOF
    // record must be noticed. Other standard exceptions than PackageError are accepted here.
    for (std::size_t n = 0; n < stream.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_THROW(Biff8Workbook(stream.substr(0, n)).ReadSheet(0), std::exception);
    }
    // The uncut stream has to read correctly, which shows that the failures above come from the
    // cuts. 0x40040000 has both low bits clear and is the top half of the double 2.5.
    const SheetCells s = Biff8Workbook(stream).ReadSheet(0);
    EXPECT_EQ(At(s, 2, 1).text, "shared text");
    EXPECT_EQ(At(s, 3, 2).number, 2.5);
}

TEST(Biff8Hostile, TheCellCapHolds) {
    std::string cells;
    for (std::uint16_t c = 0; c < 8; ++c) cells += Number(0, c, c);
    // The cap outlives this test, so the old value is kept and put back at the end. The checks in
    // between are EXPECTs, which carry on to that line after a failure.
    const std::uint64_t previous = SetMaxSheetCells(4);
    EXPECT_THROW(OneSheet(cells), PackageError);
    // One cell claiming the far corner: the sheet reads, the grid refuses.
    SheetGrid grid;
    std::size_t rows = 0, cols = 0;
    // One stored cell is within the cap of 4, but a full grid would need 65536 * 256 = 16777216
    // cells. The grid reports this by returning false, where reading a sheet throws.
    EXPECT_FALSE(xlsSheet2Data(OneSheet(Number(65535, 255, 1)), grid, rows, cols));
    SetMaxSheetCells(previous);
}

TEST(Biff8Compound, TheStreamIsReadFromTheFileUnderItsCap) {
    const std::string path = testing::TempDir() + "biff8_compound.xls";
    const std::string stream = Workbook({{"S", Number(0, 0, 4)}});
    // An ASSERT, since the reads below need the file.
    ASSERT_TRUE(WriteCompound(path, stream));
    EXPECT_EQ(ReadCompoundStream(path.c_str(), "workbook", 1 << 20), stream);  // names compare without case
    // One byte less than the stream's size is already too small a cap: the read throws and does
    // not return a shortened stream.
    EXPECT_THROW(ReadCompoundStream(path.c_str(), "Workbook", stream.size() - 1), PackageError);
    EXPECT_THROW(ReadCompoundStream(path.c_str(), "Book", 1 << 20), PackageError);
    // Open is given only the path and has to find the workbook stream in the compound file by
    // itself.
    EXPECT_EQ(At(Biff8Workbook::Open(path.c_str()).ReadSheet(0), 1, 1).number, 4);
    EXPECT_THROW(ReadCompoundStream((path + ".missing").c_str(), "Workbook", 1 << 20), PackageError);
    // The reader from memory gets bytes that are no compound file and must answer with the same
    // exception as a missing file or stream.
    EXPECT_THROW(ReadCompoundStreamFromMemory("not a compound file at all", "Workbook", 1 << 20), PackageError);
    std::remove(path.c_str());
}

}  // namespace
