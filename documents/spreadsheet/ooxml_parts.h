// Small helpers over the parts of an Office Open XML package, shared by the
// readers of .xlsx workbooks: element and attribute look-up by local name
// (any namespace prefix), parsing a part in place, relationship targets and
// the relations part of a part, the text of a string item and the format's
// text escapes (which the writer heeds too).
//
// Pure functions; any thread. Parse throws PackageError for a part that is
// not well-formed XML; no DTD or external entity is ever resolved.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "documents/spreadsheet/zip_entries.h"

namespace vrq_documents::ooxml {

// Element names compare without their namespace prefix.
bool Named(const pugi::xml_node& n, const char* local);
// The first child element of that local name, or an empty node.
pugi::xml_node Child(const pugi::xml_node& n, const char* local);
// An attribute by local name ("r:id" and "id" in any prefix).
pugi::xml_attribute Attribute(const pugi::xml_node& n, const char* local);
bool EndsWith(const std::string& s, const char* tail);
// Parses bytes in place (doc then refers into them); part names it in the
// error.
void Parse(pugi::xml_document& doc, std::string& bytes, const std::string& part);
// A relationship target against the directory of its source part; an
// absolute target names the part from the package root.
std::string ResolveTarget(const std::string& sourceDir, const std::string& target);
std::string DirectoryOf(const std::string& part);
// "dir/_rels/name.rels" for "dir/name".
std::string RelationsOf(const std::string& part);
// The text of a string item (si, is, a comment's text): its t, or its runs'
// t joined; phonetic runs left out. With decode, each t has its escapes
// decoded (DecodeEscapes).
std::string ItemText(const pugi::xml_node& item, bool decode = false);
// Whether text holds the escape "_xHHHH_" at at (at <= text.size()), its
// UTF-16 unit then in unit.
bool UnitEscapeAt(std::string_view text, std::size_t at, std::uint32_t& unit);
// Decodes the format's escapes in the UTF-8 text from offset from on:
// "_xHHHH_" (four hex digits, either case) is the UTF-16 unit HHHH, a pair
// of them one character beyond the BMP, so "_x005F_" is an underscore and
// "_x0001_" a control character. An escape of a lone surrogate stays as
// written.
void DecodeEscapes(std::string& text, std::size_t from = 0);
// Appends the code point in UTF-8.
void AppendUtf8(std::string& out, std::uint32_t cp);
// The workbook part named by the package's relations ("xl/workbook.xml"
// when they name none).
std::string WorkbookPart(ZipEntries& zip);

struct Relation {
    std::string id;
    std::string target;  // a part of the package, or the target as written when external
    std::string type;
    bool external = false;
};
// The relations of a part; none when the part has no relations part and
// they are optional (a missing one throws otherwise).
std::vector<Relation> ReadRelations(ZipEntries& zip, const std::string& part, bool optional);

}  // namespace vrq_documents::ooxml
