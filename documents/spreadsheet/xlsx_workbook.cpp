/*
 * Resolves a workbook's sheet list when it is opened and reads worksheet cells on demand. The
 * constructor matches sheet elements to their parts by relation id, then loads the shared strings.
 * ReadSheet hands those strings to the cell parser, which looks them up by index, and takes the
 * sheet index that FindWorksheet gives for a name.
 */
#include "documents/spreadsheet/xlsx_workbook.h"

#include <cstring>
#include <pugixml.hpp>

#include "documents/spreadsheet/ooxml_parts.h"
#include "text/charset.h"

namespace vrq_documents {

using namespace ooxml;

XlsxWorkbook::XlsxWorkbook(const char* path) : zip_(path) {
    const std::string workbookPart = WorkbookPart(zip_);
    const std::vector<Relation> targets = ReadRelations(zip_, workbookPart, false);
    std::string sharedPart;
    for (const Relation& t : targets) {
        if (EndsWith(t.type, "/sharedStrings")) sharedPart = t.target;
    }

    std::string wbBytes = zip_.Read(workbookPart);
    pugi::xml_document wb;
    Parse(wb, wbBytes, workbookPart);
    for (pugi::xml_node s = Child(Child(Child(wb, "workbook"), "sheets"), "sheet"); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || !Named(s, "sheet")) continue;
        const std::string id = Attribute(s, "id").value();
        const Relation* found = nullptr;
        for (const Relation& t : targets) {
            // There is no break, so the last of several relations with one id wins.
            if (t.id == id) found = &t;
        }
        if (!found) throw PackageError("sheet without a part");
        sheets_.push_back({s.attribute("name").value(), found->target, EndsWith(found->type, "/worksheet")});
    }
    // Without a shared strings part, shared_ stays empty and the workbook still opens.
    if (!sharedPart.empty() && zip_.Has(sharedPart)) LoadSharedStrings(sharedPart);
}

XlsxWorkbook::~XlsxWorkbook() = default;

void XlsxWorkbook::LoadSharedStrings(const std::string& part) {
    std::string bytes = zip_.Read(part);
    pugi::xml_document doc;
    Parse(doc, bytes, part);
    for (pugi::xml_node si = Child(doc, "sst").first_child(); si; si = si.next_sibling()) {
        // An si without text still takes an entry: cells refer to strings by position, so skipping
        // it would shift all later ones.
        if (si.type() == pugi::node_element && Named(si, "si")) shared_.push_back(UTF8ToANSI(ItemText(si, true)));
    }
}

std::size_t XlsxWorkbook::FindWorksheet(const std::string& name) const {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].worksheet && sheets_[i].name == name) return i;
    }
    throw PackageError("no worksheet named " + name);
}

SheetCells XlsxWorkbook::ReadSheet(std::size_t i) {
    // An index out of range throws std::out_of_range here, not PackageError.
    const Sheet& sheet = sheets_.at(i);
    if (!sheet.worksheet) throw PackageError("sheet " + sheet.name + " is not a worksheet");
    return ReadSheetPart(zip_, sheet.part, shared_);
}

}  // namespace vrq_documents
