// The VRQ program text that call and query generate. A call becomes a small
// program that sets the market parameters with SetSysParam statements and
// returns the named function's result, its positional arguments read from
// the system parameter "Paras"; a query adds the declaration of a generated
// function that selects fields of a market table between two dates.
//
// Caller data is spliced into that text: the function name as it stands,
// the cycle between single quotes, field names between ['...']. The checks
// here say whether a piece can stand in its place without changing the
// program around it; the builders refuse the request otherwise (error -2,
// client/requests/request_checks.h).
//
// Texts are GBK unless a name says otherwise. Pure functions: any thread, no
// Python.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// Refusals of the generated text's pieces, and of a positional argument
// that does not convert.
inline constexpr const char* kArgsTypeMessage = "args type error.";
inline constexpr const char* kFunctionNameMessage = "function name is not a name.";
inline constexpr const char* kCycleQuoteMessage = "cycle contains a quote, a backslash or a line break.";
inline constexpr const char* kFieldNulMessage = "field name contains a NUL character.";
inline constexpr const char* kFieldQuoteMessage = "field name contains a quote, a backslash or a line break.";
inline constexpr const char* kBeginTimeNotFiniteMessage = "begin_time is not a finite number.";
inline constexpr const char* kEndTimeNotFiniteMessage = "end_time is not a finite number.";

// True when the GBK text can stand between quotes without ending them or
// escaping anything: no quote (' or "), backslash, CR or LF outside its
// double-byte characters (a trail byte 0x5C is part of its character).
bool QuotesSafely(std::string_view gbk);
// message when the text cannot stand between quotes.
inline const char* QuoteRefusal(std::string_view gbk, const char* message) {
    return QuotesSafely(gbk) ? nullptr : message;
}

// A number as it stands in a statement: an int in decimal; a double in the
// shortest form that reads back to the same double, in fixed notation for
// decimal exponents from -4 to 15 and in exponent notation ("1e+16",
// "1e-05") beyond.
std::string FormatNumber(double value);
std::string FormatNumber(int value);

// Settings statements, one per market keyword.
std::string CycleSetting(std::string_view gbk_cycle);  // SetSysParam("Cycle", '<cycle>');
std::string NumberSetting(std::string_view key, double value);
std::string NumberSetting(std::string_view key, int value);

// The program of a call of `name` with argc positional arguments:
// - no argument, no declarations: "<settings> return <name>();"
// - otherwise a program with the declarations before BEGIN and, with
//   arguments, "Paras:=GetSysParam("Paras");" and "return <name>(Paras[0],...);".
std::string CallProgram(std::string_view settings, std::string_view declarations, std::string_view name,
                        std::size_t argc);

// One field of a query's field list: "['<name>']".
std::string FieldItem(std::string_view name);
// The declaration of a query function `name`(begT, endT, stks) that selects
// `fields` from `table` between the two dates for the stocks.
std::string QueryDeclarations(std::string_view name, std::string_view fields, std::string_view table);
// The table a query of the period reads: "tradetable" for tick detail,
// "markettable" for every other period. Period names in UTF-8.
const char* QueryTable(std::string_view cycle);

namespace util {

// The fields a query of a period of a day or longer selects when none are
// given.
extern const char* const day_data_fields;
// The periods of a day or longer, "日线" to "年线" (UTF-8), each mapped to 1:
// a query of one of them selects day_data_fields by default.
extern const std::map<std::string_view, int> day_field_map;
// 32 distinct characters of [0-9A-Za-z], freshly drawn on each call from
// the calling thread's own engine.
std::string random_string();

}  // namespace util
