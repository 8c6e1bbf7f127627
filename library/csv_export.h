// Writing a table or matrix as CSV text (GBK, CR LF line ends, no
// byte-order mark) to a stream: an optional header line of column keys, an
// optional first column of row keys, one line per row. Fields holding a
// comma, a double quote, CR or LF are quoted with inner quotes doubled, and
// so are texts that would read back as another value ("007", "NIL", " 12")
// and text keys that would read back as integers: every text, number and
// nil reads back as itself (csv_fields.h). Reals are written in the fewest
// digits that read back as the same double, with a point in every locale.
//
// The writer streams through a small buffer: it holds the key lists and one
// cell's text at a time. Any thread, on the caller's state and value.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/lobject.h"

class TAbsStream;

// True when the whole text was written. False after the first short write
// (nothing more is written), for a row order holding a position outside the
// rows, and for any exception raised while writing. rowOrder (may be null)
// holds one row position per row: output row i is the row at position
// rowOrder[i] of the sorted row keys.
bool ExportToCSV(VRQ_State* L, TObject* value, TAbsStream* out, int32_t* rowOrder, bool index, bool header);

// The CSV form of one field's text: quoted when it holds a comma, a double
// quote, CR or LF.
std::string QuotedCSVStr(const std::string& text);

// The one-line display text of a value, as CSV cells show it (before any
// quoting).
std::string CsvDisplayText(const TObject* value);
