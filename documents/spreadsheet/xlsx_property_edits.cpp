/*
 * Builds, by part name, the functions that rewrite single tags of a finished .xlsx package.
 * XlsxPropertyEdits turns the model's values into text at once, and each edit holds its own copy
 * of that text, so the edits do not refer to the book when they run later. Each edit is given a
 * tag as the library wrote it and answers the text to put in its place. The calculation id is
 * edited for every workbook, the version and the column widths only where the model has them.
 */
#include "documents/spreadsheet/xlsx_property_edits.h"

#include <charconv>
#include <cmath>

#include "documents/spreadsheet/document_properties.h"
#include "documents/spreadsheet/workbook_styles.h"

namespace vrq_documents {

namespace {

// Compared as text, prefix included, because the version element is written with the cp prefix and
// would be undeclared under another one.
constexpr std::string_view kCorePropertiesNamespace =
    "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\"";

std::string ShortestNumber(double v) {
    char buf[32];
    // Without a precision to_chars gives the shortest text that reads back as v, with a point in
    // any locale. That takes at most 24 characters for a double, so the buffer suffices.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The tag with the attribute name="value" first, in place of one of that
// name it had.
std::string WithAttribute(std::string_view tag, std::string_view element, std::string_view name,
                          const std::string& value) {
    std::string out(tag);
    // The leading space keeps the key from matching the tail of a longer attribute name.
    const std::string key = " " + std::string(name) + "=\"";
    if (const std::size_t at = out.find(key); at != std::string::npos) {
        const std::size_t end = out.find('"', at + key.size());
        // Erases from the space through the closing quote, so <calcPr calcId="124519"
        // fullCalcOnLoad="1"/> becomes <calcPr fullCalcOnLoad="1"/>; a name left in twice would
        // make the XML malformed.
        if (end != std::string::npos) out.erase(at, end + 1 - at);
    }
    // Position 1 + element.size() is just behind the name, 7 for calcPr. The value goes in
    // unescaped, so it must hold no quote, '<' or '&'.
    out.insert(1 + element.size(), key + value + "\"");
    return out;
}

ElementEdit ColumnWidthEdit(double width) {
    // The cast drops the fraction: a width of 8 gives baseColWidth="8" alone, while 8.5 gives
    // baseColWidth="8" and a defaultColWidth made from 8.5.
    std::string attributes = " baseColWidth=\"" + std::to_string(static_cast<int>(width)) + "\"";
    if (width != std::trunc(width)) {
        attributes += " defaultColWidth=\"" + ShortestNumber(FileColumnWidth(width)) + "\"";
    }
    return {"sheetFormatPr", [attributes](std::string_view tag) -> std::optional<std::string> {
                std::string out(tag);
                // Unlike WithAttribute this removes nothing first, so it relies on the library's
                // tag having neither attribute.
                out.insert(std::string_view("<sheetFormatPr").size(), attributes);
                return out;
            }};
}

}  // namespace

std::map<std::string, std::vector<ElementEdit>> XlsxPropertyEdits(const WorkbookModel& book) {
    std::map<std::string, std::vector<ElementEdit>> edits;
    const std::string calcId = CalcIdText(book.calcId);
    // The text is captured by value, as the edit runs after this function has returned.
    edits["xl/workbook.xml"].push_back({"calcPr", [calcId](std::string_view tag) -> std::optional<std::string> {
                                    return WithAttribute(tag, "calcPr", "calcId", calcId);
                                }});
    if (book.version) {
        const std::string element = "<cp:version>" + VersionText(*book.version) + "</cp:version>";
        edits["docProps/core.xml"].push_back({
            "cp:coreProperties", [element](std::string_view tag) -> std::optional<std::string> {
                // Without the expected namespace declaration the edit gives no replacement, and so
                // no version is added.
                if (tag.find(kCorePropertiesNamespace) == std::string_view::npos) return std::nullopt;
                // A root without content is opened up: its "/>" becomes ">", then the version and
                // an end tag follow. Otherwise the version goes in as the root's first child and
                // the end tag further on still closes it.
                if (tag.ends_with("/>")) {
                    return std::string(tag.substr(0, tag.size() - 2)) + ">" + element + "</cp:coreProperties>";
                }
                return std::string(tag) + element;
            }});
    }
    for (std::size_t i = 0; i < book.SheetCount(); ++i) {
        if (const std::optional<double> width = SavedDefaultColumnWidth(*book.Sheet(i))) {
            // Sheets count from 0 in the model and from 1 in the package: sheet 0 is
            // xl/worksheets/sheet1.xml. A sheet without a saved width adds no entry to the map.
            edits["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"].push_back(ColumnWidthEdit(*width));
        }
    }
    return edits;
}

}  // namespace vrq_documents
