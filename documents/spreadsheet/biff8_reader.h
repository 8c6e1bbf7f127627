// A reader of Excel 97-2003 workbooks (BIFF8): the "Workbook" stream of the
// compound file (read with libgsf), its globals (sheet list with names in
// GBK, the active sheet, the shared strings across CONTINUE records), and
// one sheet's cells at a time: numbers (NUMBER, RK, MULRK), texts (LABEL,
// LABELSST, RSTRING), BOOLERR, FORMULA with its cached result (a text from
// the STRING record after it), and the blanks (BLANK, MULBLANK) that only
// reach out the sheet's extent. DIMENSIONS is not trusted: the extent is
// that of the cell records found.
//
// Input is hostile: the stream is read under a size cap (the per-entry
// inflate cap of documents/spreadsheet/zip_entries.h), every record length
// and offset is checked against what remains, counts never reserve beyond
// what the bytes can hold, and a sheet keeps at most GetMaxSheetCells()
// cells. Failures throw PackageError with a short text.
//
// Threads: one object per thread. Lifetime: the stream is held in memory
// until the object is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "documents/spreadsheet/xlsx_workbook.h"

namespace vrq_documents {

// The named stream of a compound file, whole; throws PackageError when the
// file is not a compound file, lacks the stream, or the stream is longer
// than maxBytes.
std::string ReadCompoundStream(const char* path, const char* name, std::uint64_t maxBytes);
// The same from a compound file held in memory.
std::string ReadCompoundStreamFromMemory(std::string_view bytes, const char* name, std::uint64_t maxBytes);

class Biff8Workbook {
public:
    // Opens the "Workbook" stream of the file at path.
    static Biff8Workbook Open(const char* path);
    // Reads the globals of a workbook stream held in memory.
    explicit Biff8Workbook(std::string stream);

    std::size_t SheetCount() const { return sheets_.size(); }
    // Names in GBK, in workbook order.
    const std::string& SheetName(std::size_t i) const { return sheets_.at(i).name; }
    // The sheet marked active when the file was saved (0 when the mark is
    // missing or names no sheet).
    std::size_t ActiveSheet() const { return active_ < sheets_.size() ? active_ : 0; }
    std::size_t SharedStringCount() const { return sstStarts_.size(); }
    std::string_view SharedString(std::size_t i) const;

    // The cells of sheet i (from 0): rows and columns from 1, texts in GBK;
    // rowCount and colCount give the extent of every cell record, blanks
    // included. Throws PackageError when the sheet does not parse.
    SheetCells ReadSheet(std::size_t i) const;

private:
    struct Sheet {
        std::string name;
        std::uint32_t offset;
    };
    void ReadGlobals();

    std::string stream_;
    std::vector<Sheet> sheets_;
    std::size_t active_ = 0;
    std::string sstTexts_;                  // GBK, each text followed by a NUL
    std::vector<std::uint64_t> sstStarts_;  // where each shared text starts
};

}  // namespace vrq_documents
