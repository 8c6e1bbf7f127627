// Reading CSV text into a VRQ table. Any text is accepted: fields that do
// not read as numbers stay text. A double quote at a field's start opens a
// quoted part (elsewhere it is a character of the field). Quoted fields stay
// text; unquoted ones become nil, NaN, infinities, integers, reals (an
// integer beyond int64 too) or text, as csv_fields.h says. A text starting
// with the UTF-8 byte-order mark is converted to GBK first; otherwise it is
// GBK and ends at its first NUL byte.
//
// The table has at most VRQ_GetMaxCsvCells() cells (records times the
// fields of the first record) and takes at most VRQ_GetMaxCsvBytes() of
// memory (its tables, texts and text keys as the heap rounds them): a text
// with more cells, or whose rows alone would take more, is refused before
// any cell is made, and one whose texts pass the cap while it is read is
// refused then. Empty texts share one constant. Any thread, on the caller's
// state and value.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <string>
#include <vector>

// One record of the splitter: fields as (offset, length, quoted) into a
// shared byte buffer where each field's text is followed by a NUL.
struct CsvField {
    size_t offset;
    uint32_t length;
    bool quoted;
};

struct CsvRecords {
    std::string bytes;
    std::vector<CsvField> fields;
    std::vector<size_t> starts;  // index of each record's first field; one more entry marks the end

    size_t RecordCount() const { return starts.empty() ? 0 : starts.size() - 1; }
    size_t FieldCount(size_t r) const { return starts[r + 1] - starts[r]; }
    const CsvField* Field(size_t r, size_t c) const {
        return c < FieldCount(r) ? &fields[starts[r] + c] : nullptr;
    }
    const char* Text(const CsvField& f) const { return bytes.data() + f.offset; }
};

// Splits text (length bytes, or up to a NUL) into records; a record keeps
// at most as many fields as the first one has. False when records times the
// first record's field count pass maxCells.
bool DeQuotedCSVStr(const char* text, size_t length, CsvRecords& out, uint64_t maxCells);

// Replaces result's content with the table read from the text. False (the
// result nil) when the text has too many cells, the table would take too
// much memory or a value cannot be made.
bool ImportFromCSV(VRQ_State* L, TObject* result, const char* text, size_t length, bool index, bool header,
                   bool single);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// The most cells a CSV text may give (default 50,000,000); 0 restores the
// default. Returns the previous cap.
VRQ_API uint64_t VRQ_SetMaxCsvCells(uint64_t cells);
VRQ_API uint64_t VRQ_GetMaxCsvCells(void);
// The most memory the table of a CSV text may take, in bytes (default
// 1 GiB); 0 restores the default. Returns the previous cap.
VRQ_API uint64_t VRQ_SetMaxCsvBytes(uint64_t bytes);
VRQ_API uint64_t VRQ_GetMaxCsvBytes(void);

VRQ_EXTERN_C_END
