// A reader of Office Open XML workbooks (.xlsx): the sheet list from the
// workbook part and its relations, the shared strings (rich runs joined),
// and one worksheet's cells at a time (types s, str, inlineStr, b, e, n;
// optional r attributes, columns and rows counted by scanning). Texts have
// the format's _xHHHH_ escapes decoded.
//
// Input is hostile: zip entries inflate under counted caps
// (documents/spreadsheet/zip_entries.h), cell references beyond the format's
// 1,048,576 rows and 16,384 columns are refused, and no DTD or external
// entity is ever resolved. Failures throw PackageError with a short text.
//
// Threads: one object per thread. Lifetime: the package stays open until
// the object is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/zip_entries.h"

namespace vrq_documents {

// A sheet's cells as stored: rows in increasing number (absent rows have no
// entry), each a run of cells in increasing column (1-based); texts in GBK.
struct SheetRow {
    std::uint32_t number;
    std::uint32_t count;   // cells of the row
    std::size_t first;     // its first cell in the store
};

struct SheetCells {
    std::vector<SheetRow> rows;
    std::vector<std::uint32_t> columns;  // the column of each stored cell
    CellStore store;
    std::uint32_t rowCount = 0;  // the highest row number
    std::uint32_t colCount = 0;  // the highest column any row reaches

    std::uint32_t LastColumn(const SheetRow& r) const { return r.count ? columns[r.first + r.count - 1] : 0; }
};

// The cells of one worksheet part, shared strings by index (GBK); throws
// PackageError. The part is read in one pass without building a document
// tree, handed over in pieces of pieceSize bytes as an inflating part would
// be; part names it in messages.
SheetCells ParseSheetXml(std::string_view xml, const std::vector<std::string>& shared, const std::string& part,
                         std::size_t pieceSize = SIZE_MAX);
// The same, inflating the part piece by piece: the part is never held whole.
SheetCells ReadSheetPart(ZipEntries& zip, const std::string& part, const std::vector<std::string>& shared);

class XlsxWorkbook {
public:
    explicit XlsxWorkbook(const char* path);
    ~XlsxWorkbook();

    std::size_t SheetCount() const { return sheets_.size(); }
    // Names in UTF-8, in workbook order.
    const std::string& SheetName(std::size_t i) const { return sheets_.at(i).name; }
    bool IsWorksheet(std::size_t i) const { return sheets_.at(i).worksheet; }
    // The index of the worksheet of that UTF-8 name; throws when none.
    std::size_t FindWorksheet(const std::string& name) const;
    // The cells of sheet i (from 0); throws for a chart sheet.
    SheetCells ReadSheet(std::size_t i);

private:
    struct Sheet {
        std::string name;
        std::string part;
        bool worksheet;
    };
    void LoadSharedStrings(const std::string& part);

    ZipEntries zip_;
    std::vector<Sheet> sheets_;
    std::vector<std::string> shared_;  // GBK
};

}  // namespace vrq_documents
