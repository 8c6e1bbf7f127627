// The vocabulary that both workbook file formats share with the workbook
// model's cell formats: the built-in number formats (by number), whether a
// number format shows dates, the standard colour palette, the names the
// .xlsx format gives to border styles, fill patterns, alignments and
// underlines (indexed by the model's numbers), and the error values as the
// model keeps them and as the formats write them.
//
// Constant tables and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/workbook_model.h"

namespace vrq_documents {

// The built-in number format of that number (0 to 49), or null when the
// number has none.
const char* BuiltinNumberFormat(int id);
// The number of a built-in number format; -1 when the text is none.
int BuiltinNumberFormatId(std::string_view format);
// The format shows a date or a time (day, month, year, hour or second
// codes outside quoted text, escapes and colour or locale brackets).
bool IsDateFormat(std::string_view format);

// The standard palette: colours 0 to 63 (0 to 7 repeat 8 to 15), as the
// model's 0x00BBGGRR. Numbers past 63 name system colours: none.
std::optional<Colour> PaletteColour(int index);
inline constexpr int kPaletteSize = 64;
inline constexpr int kPaletteFirstEditable = 8;

// Names by the model's numbers; null past the table.
const char* BorderStyleName(int style);  // 0 none ... 13 slantDashDot
const char* PatternName(int pattern);    // 0 none ... 18 gray0625
const char* HorizontalName(int align);   // 0 general ... 7 distributed
const char* VerticalName(int align);     // 0 top ... 4 distributed
const char* UnderlineName(int underline);  // 0 none ... 4 doubleAccounting
// The model's number of a name; -1 when it is none of them.
int BorderStyleOf(std::string_view name);
int PatternOf(std::string_view name);
int HorizontalOf(std::string_view name);
int VerticalOf(std::string_view name);
int UnderlineOf(std::string_view name);

// A text that two formats share exactly when they are equal.
std::string FormatKey(const CellFormat& f);

// A column width as the model keeps it (characters of the widest digit)
// into the width the files store (with the cell's padding of 5 pixels, at
// 7 pixels a character, in 256ths), and back.
double FileColumnWidth(double width);
double ModelColumnWidth(double stored);
// The default column width a save writes for a sheet: its own when that
// lies within 0 to kMaxDefaultColumnWidth, else none.
std::optional<double> SavedDefaultColumnWidth(const Worksheet& sheet);
// That width in whole characters, as both formats can write it: cut to a
// whole number, or kStandardColumnChars when there is none.
int DefaultColumnChars(const Worksheet& sheet);

// An error cell's text as the model keeps it (the table of cell_item.h:
// "#N/A" becomes "#N/A!"); other texts unchanged.
std::string ModelErrorText(std::string_view text);
// The code of an error text ("#N/A" and "#N/A!" alike); kXlsErrNone for a
// text that is no error value.
XlsErr ErrorCodeOf(std::string_view text);
// The error value the file formats write for a model's error text
// ("#N/A!" as "#N/A"); empty for a text that is no error value.
std::string_view FileErrorText(std::string_view text);

}  // namespace vrq_documents
