// Copying a zip package into a new one, entry by entry and in order, with
// elements edited in chosen entries: every other entry is copied as stored
// (never inflated), and an edited entry is inflated and deflated again piece
// by piece, never held whole. The .xlsx writer uses it to add what its
// library does not write to the parts it made, and to write its numbers.
//
// For packages the module has just written, not for input from elsewhere:
// entries are read without the inflate caps of zip_entries.h. A start tag is
// taken from its name to the first '>' after it (attribute values holding a
// raw '>' are not looked for), and may span at most 64 KiB; a whole element
// runs from its start tag to the first end tag of its name (elements of one
// name are not looked for inside each other), and may span at most 16 MiB.
//
// Threads: none; any thread. Every file is closed when the call returns.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrq_documents {

struct ElementEdit {
    // The element's name as the part writes it, prefix included
    // ("sheetFormatPr", "cp:coreProperties").
    std::string element;
    // The text edited, as written, into the text written in its place; none
    // fails the copy. It is given the start tag ("<name ...>" or
    // "<name .../>"), or with whole set the element from its start tag to
    // its end tag (a start tag closed by "/>" being the whole element).
    std::function<std::optional<std::string>(std::string_view text)> edit;
    bool whole = false;
    // Every such element is edited, and a part without one is no failure;
    // else the first, which the part must have.
    bool every = false;
};

// Writes the package at from anew at to, with the edits keyed by entry name
// (the edits of one entry each take what the one before gave). False when a
// file cannot be read or written, or an entry named in edits is missing,
// lacks an element it must have or has one refused by its edit; what was
// written to `to` then stays for the caller to remove.
bool CopyZipEditingElements(const std::string& from, const std::string& to,
                            const std::map<std::string, std::vector<ElementEdit>>& edits);

}  // namespace vrq_documents
