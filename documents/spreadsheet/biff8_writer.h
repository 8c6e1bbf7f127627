// Writing a grid as an Excel 97-2003 workbook: the BIFF8 "Workbook" stream
// (workbook globals with fonts, cell formats, the sheet directory and the
// shared-string table, then one worksheet) inside a compound file written
// with libgsf.
//
// Numbers become NUMBER cells, texts (GBK in the grid, UTF-16 in the file)
// LABELSST cells referring to the shared-string table, booleans BOOLERR
// cells; error cells are written as BOOLERR errors only when asked. Empty
// cells and empty texts are not written. A grid beyond the format's limits
// (65,536 rows, 256 columns, 32,767 UTF-16 units in one text) is refused
// before anything is written.
//
// Pure functions over their arguments; any thread, each call on its own
// grid and buffers. Nothing throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/spreadsheet/biff8_out.h"
#include "documents/spreadsheet/biff8_records.h"
#include "documents/spreadsheet/cell_item.h"

namespace vrq_documents {

inline constexpr std::size_t kBiff8MaxRows = 65536;
inline constexpr std::size_t kBiff8MaxColumns = 256;
inline constexpr std::size_t kBiff8MaxTextUnits = 32767;
// The most data bytes one record carries; longer data goes on in CONTINUE
// records.
inline constexpr std::size_t kBiff8MaxRecordData = biff8::kMaxRecordBody;

struct Biff8SheetOptions {
    std::u16string_view name = u"sheet1";
    bool errorCells = false;  // write error cells (kind 3) as BOOLERR errors
};

// Where a bucket of the shared-string table starts (for EXTSST): the
// string's stream position and its offset in the record holding it,
// counted from the record's header.
struct Biff8SstBucket {
    std::uint32_t streamPosition = 0;
    std::uint16_t recordOffset = 0;
};

// Appends the SST record, and the CONTINUE records it needs, for strings
// (each at most kBiff8MaxTextUnits units) to out, whose first byte is at
// stream position base. total is the number of cells referring to the
// table. A string is stored in one byte per unit when every unit fits, else
// in two; a string header is never split, a string that goes on in the next
// record starts it with its option byte, and a surrogate pair stays in one
// record. Every bucketSize-th string's start goes to buckets.
void AppendSstRecords(std::string& out, std::uint64_t base, const std::vector<std::u16string>& strings,
                      std::uint32_t total, std::size_t bucketSize, std::vector<Biff8SstBucket>& buckets);

// The sixteen style formats every workbook starts its XF records with
// (fonts 0 to 2), and the STYLE record of "Normal" that follows the XFs.
inline constexpr std::uint16_t kBiff8StyleXfCount = 16;
void AppendStyleXfs(std::string& out);
void AppendNormalStyle(std::string& out);
// The SST record (and its CONTINUEs) and the EXTSST index for the strings
// gathered; out must start at stream position 0.
void AppendSharedStringTable(std::string& out, const biff8::SharedStrings& sst);

// The whole Workbook stream for one sheet of grid (rows x cols cells). False
// (stream emptied) when the grid passes the format's limits.
bool BuildBiff8Stream(const SheetGrid& grid, std::size_t rows, std::size_t cols, const Biff8SheetOptions& options,
                      std::string& stream);

// Writes stream as the "Workbook" stream of a new compound file at path
// (created or truncated). False when the file cannot be written; what was
// written then stays for the caller to remove.
bool WriteBiff8File(const std::string& stream, const char* path);
// The same with more streams after it, each a name and its bytes.
bool WriteBiff8File(const std::string& stream, const char* path,
                    const std::vector<std::pair<std::string, std::string>>& more);

// BuildBiff8Stream, then WriteBiff8File.
bool WriteXls(const SheetGrid& grid, std::size_t rows, std::size_t cols, const char* path,
              const Biff8SheetOptions& options = {});

}  // namespace vrq_documents
