// The workbook properties that both file formats keep outside the cells: the
// document's version (a whole int32 written as text: the core properties'
// version of an .xlsx package, the document version of the
// DocumentSummaryInformation property set of an Excel 97-2003 compound
// file), and the calculation id (an unsigned 32-bit number in both formats,
// kept by the model as an int32 of the same bits).
//
// Input is hostile: a property set is read only within its stream, every
// count and offset checked against what remains; a text that is not a whole
// int32, and a property set that does not hold one, give no value.
//
// Pure functions; any thread. Nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vrq_documents {

// The stream name of the property set in a compound file.
inline constexpr const char* kDocumentSummaryStream = "\005DocumentSummaryInformation";
// The most bytes of that stream a load reads; a longer one is not looked at.
inline constexpr std::uint64_t kMaxDocumentSummaryBytes = 1 << 20;

// A decimal int32, optionally signed, with blanks around it allowed; none
// for anything else.
std::optional<std::int32_t> VersionFromText(std::string_view text);
// The version as the files write it.
std::string VersionText(std::int32_t version);

// A calculation id from a file's decimal unsigned 32-bit text; none for
// anything else.
std::optional<std::int32_t> CalcIdFromText(std::string_view text);
std::string CalcIdText(std::int32_t calcId);

// The DocumentSummaryInformation stream holding the code page and the
// document version.
std::string DocumentSummaryWithVersion(std::int32_t version);
// The document version a DocumentSummaryInformation stream holds; none when
// it holds none, or not as a whole int32 text.
std::optional<std::int32_t> DocumentVersionOf(std::string_view stream);

}  // namespace vrq_documents
