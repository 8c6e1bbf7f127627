// The forms of CSV field texts that the reader and the writer share, so
// that what one writes the other reads back as the same value: what an
// unquoted field reads as, whether a text or a key must be quoted to read
// back as itself, and the text of a real.
//
// An unquoted field reads as nil ("NIL", and "<NIL>", the text nil cells
// are written as), NaN ("#DIV/0!", "NAN"), an infinity ("INF", "-INF"), an
// integer over the whole text (blanks, a sign, then decimal digits or hex
// digits after "$", "x", "X" or "0x"), a real in strtod's syntax, or else
// its own text. The words are case-sensitive; strtod also takes "nan" and
// "inf" in any case. An integer beyond int64 reads as the nearest double,
// as spreadsheets read one.
//
// Pure functions of their arguments, locale-free; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CsvFieldKind { Text, Nil, Integer, Real };

struct CsvNumber {
    int64_t integer = 0;  // Integer
    double real = 0;      // Real
};

// What the unquoted field s[0, n) reads as (n > 0; s[n] is a NUL), with
// the number in *out.
CsvFieldKind ReadUnquotedField(const char* s, size_t n, CsvNumber* out);

// Whether the unquoted field s[0, n) is an integer key (an integer within
// int64, into *key); any other unquoted field is a text key.
bool ReadIntegerKey(const char* s, size_t n, int64_t* key);

// Whether a cell's text must be quoted to read back as itself: it holds a
// comma, a double quote, CR or LF, or unquoted it would read as another
// value (a number, nil, NaN, an infinity). s[n] is a NUL.
bool CellTextNeedsQuotes(const char* s, size_t n);
// The same for a text key, which unquoted would read as an integer key.
bool KeyTextNeedsQuotes(const char* s, size_t n);

// The text of a real: the fewest significant digits that read back as the
// same double, with a point whatever the locale, laid out as the runtime's
// general form lays out its fifteen digits (an exponent "E" beyond the
// digits' own width or below 0.001: 1E15, 1.5E-5, 1.7976931348623157E308),
// so a real that fifteen digits carried is written as the runtime writes
// it. NaN is "NAN", the infinities "INF" and "-INF". Returns the length;
// out holds kCsvRealTextMax bytes.
inline constexpr size_t kCsvRealTextMax = 32;
size_t CsvRealText(double v, char* out);
