// A reader of Office Open XML workbooks (.xlsx): the sheet list from the
// workbook part and its relations, the shared strings (rich runs joined),
// and one worksheet's cells at a time (types s, str, inlineStr, b, e, n;
// optional r attributes, columns and rows counted by scanning).
//
// Input is hostile: zip entries inflate under counted caps
// (documents/spreadsheet/zip_entries.h), cell references beyond the format's
// 1,048,576 rows and 16,384 columns are refused, and no DTD or external
// entity is ever resolved. Failures throw PackageError with a short text.
//
// Threads: one object per thread. Lifetime: the package stays open until
// the object is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/zip_entries.h"

namespace vrq_documents {

// One cell of a sheet as stored: its column (1-based) and its value with
// texts already in GBK.
struct SheetCell {
    std::uint32_t column;
    cellItem item;
};

// A row as stored: its number (1-based) and its cells, columns increasing.
struct SheetRow {
    std::uint32_t number;
    std::vector<SheetCell> cells;
    std::uint32_t LastColumn() const { return cells.empty() ? 0 : cells.back().column; }
};

struct SheetCells {
    std::vector<SheetRow> rows;  // rows increasing; absent rows have no entry
    std::uint32_t rowCount = 0;  // the highest row number
    std::uint32_t colCount = 0;  // the highest column any row reaches
};

// The cells of one worksheet part (its bytes are parsed in place), shared
// strings by index; throws PackageError. part names the part in messages.
SheetCells ParseSheetXml(std::string& bytes, const std::vector<std::string>& shared, const std::string& part);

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
