// Copying a zip package into a new one, entry by entry and in order, with
// the first start tag of one element edited in chosen entries: every other
// entry is copied as stored (never inflated), and an edited entry is
// inflated and deflated again piece by piece, never held whole. The .xlsx
// writer uses it to add what its library does not write to the parts it
// made.
//
// For packages the module has just written, not for input from elsewhere:
// entries are read without the inflate caps of zip_entries.h. A start tag is
// taken from its name to the first '>' after it (attribute values holding a
// raw '>' are not looked for), and may span at most 64 KiB.
//
// Threads: none; any thread. Every file is closed when the call returns.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vrq_documents {

struct StartTagEdit {
    // The element's name as the part writes it, prefix included
    // ("sheetFormatPr", "cp:coreProperties").
    std::string element;
    // The start tag as written ("<name ...>" or "<name .../>") into the text
    // written in its place; none fails the copy.
    std::function<std::optional<std::string>(std::string_view tag)> edit;
};

// Writes the package at from anew at to, with the edits keyed by entry
// name. False when a file cannot be read or written, or an entry named in
// edits is missing, lacks its element or is refused by its edit; what was
// written to `to` then stays for the caller to remove.
bool CopyZipEditingStartTags(const std::string& from, const std::string& to,
                             const std::map<std::string, StartTagEdit>& edits);

}  // namespace vrq_documents
