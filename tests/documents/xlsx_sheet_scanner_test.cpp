// The one-pass worksheet scanner: markup around the cells (declarations,
// comments, CDATA, a document type with '>' inside, prefixes, '>' in quoted
// attributes), references, the format's _xHHHH_ escapes in texts, phonetic
// runs, and the same cells whatever the pieces the part arrives in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/spreadsheet/xlsx_workbook.h"

namespace {

using namespace vrq_documents;

// Flattens each scan to one line of text and compares it with a literal, or with the line of
// another scan of the same part. ParseSheetXml takes the shared strings that cells of type s index
// and an optional piece size; DescribeCells renders the rows it returns. The third string is
// U+4E2D in GBK bytes, the same character C1 spells as a reference, so both cells must yield the
// same two bytes.
const std::vector<std::string> kShared{"zero", "one", "\xD6\xD0"};

// Rows and cells without r take the next position: the second row becomes 2, its cells columns 1
// to 3. In C1 the reference to character 95 is decoded first, and its underscore completes the
// escape for A. In the CDATA text the escape _x005F_ yields an underscore that is not scanned
// again, so _x0041_ stays.
const char kSheet[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE x [<!ENTITY e \"expanded\"> <!-- > -->]>"
    "<x:worksheet xmlns:x=\"urn:main\"><x:dimension ref=\"A1:C3\"/><!-- <row r=\"9\"> -->"
    "<x:sheetData>"
    "<x:row r=\"1\" spans=\"1:3\"><x:c r=\"A1\" t=\"s\"><x:v>2</x:v></x:c>"
    "<x:c r=\"C1\" t=\"inlineStr\" note='a>b'><x:is><x:r><x:t>a&amp;b_x0009_&#95;x0041_ </x:t></x:r><x:r><x:t>&#x4E2D;</x:t></x:r>"
    "<x:rPh><x:t>skip</x:t></x:rPh></x:is></x:c></x:row>"
    "<x:row><x:c t=\"b\"><x:v>1</x:v></x:c><x:c><x:v> 1.5E3 </x:v><x:f>SUM(A1)</x:f></x:c>"
    "<x:c t=\"str\"><x:f>A1</x:f><x:v><![CDATA[<raw> &e;_x005F_x0041_]]></x:v></x:c></x:row>"
    "<x:row r=\"3\"><x:c r=\"B3\" s=\"1\"/><x:c r=\"C3\" t=\"e\"><x:v>#N/A</x:v></x:c></x:row>"
    "<x:row r=\"5\"/>"
    "</x:sheetData><x:mergeCells/></x:worksheet>";

std::string DescribeCells(const SheetCells& s) {
    std::string out = std::to_string(s.rowCount) + "x" + std::to_string(s.colCount) + ":";
    for (const SheetRow& r : s.rows) {
        out += " [" + std::to_string(r.number);
        for (std::size_t i = r.first; i < r.first + r.count; ++i) {
            // cells and columns share one index; a row is the slice of count entries starting at
            // first.
            const GridCell& c = s.store.cells[i];
            out += " " + std::to_string(s.columns[i]) + "/" + std::to_string(c.type) + "/";
            out += c.type == kCellNumber || c.type == kCellBoolean ? std::to_string(c.number)
                                                                   : std::string(s.store.TextOf(c));
        }
        out += "]";
    }
    return out;
}

TEST(XlsxSheetScanner, CellsAmidTheMarkupTheFormatAllows) {
    const SheetCells whole = ParseSheetXml(kSheet, kShared, "sheet");
    // The empty row 5 raises the height past the dimension's C3, while the absent row 4 gets no
    // entry. The error cell comes back as type 4 with empty text.
    EXPECT_EQ(DescribeCells(whole),
              "5x3: [1 1/4/\xD6\xD0 3/4/a&b\tA \xD6\xD0] [2 1/1/1.000000 2/5/1500.000000 3/4/<raw> &e;_x0041_]"
              " [3 2/0/ 3/4/] [5]");
}

TEST(XlsxSheetScanner, PiecesOfAnySizeGiveTheSameCells) {
    const std::string whole = DescribeCells(ParseSheetXml(kSheet, kShared, "sheet"));
    // One-byte pieces split every tag, reference and escape.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
        EXPECT_EQ(DescribeCells(ParseSheetXml(kSheet, kShared, "sheet", piece)), whole) << piece;
    }
}

TEST(XlsxSheetScanner, MalformedAndOutOfRangeInputIsRefused) {
    // The out-of-range entries miss by one: kShared ends at index 2, the format's rows at 1048576,
    // its columns at XFD.
    const char* bad[] = {
        "<worksheet><sheetData><row><c><v>1</v></c>",                         // cut off
        "<worksheet><sheetData><row><c t=\"s\"><v>3</v></c></row></sheetData></worksheet>",  // no string 3
        "<worksheet><sheetData><row r=\"1048577\"/></sheetData></worksheet>",  // past the last row
        "<worksheet><sheetData><row><c r=\"XFE1\"/></row></sheetData></worksheet>",  // past the last column
        "<worksheet><!-- open comment",
        "<worksheet><sheetData></row></sheetData></worksheet></worksheet>",   // more ends than starts
    };
    for (const char* xml : bad) {
        EXPECT_THROW(ParseSheetXml(xml, kShared, "sheet"), PackageError) << xml;
        EXPECT_THROW(ParseSheetXml(xml, kShared, "sheet", 1), PackageError) << xml;
    }
}

}  // namespace
