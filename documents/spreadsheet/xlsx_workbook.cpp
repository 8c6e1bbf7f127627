#include "documents/spreadsheet/xlsx_workbook.h"

#include <cstring>
#include <pugixml.hpp>

#include "text/charset.h"

namespace vrq_documents {

namespace {

// Whitespace-only text is kept when it is an element's only child: a cell or
// a shared string may be a single blank.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Element names compare without their namespace prefix.
bool Named(const pugi::xml_node& n, const char* local) {
    const char* name = n.name();
    const char* colon = std::strrchr(name, ':');
    return std::strcmp(colon ? colon + 1 : name, local) == 0;
}

pugi::xml_node Child(const pugi::xml_node& n, const char* local) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && Named(c, local)) return c;
    }
    return {};
}

// An attribute by local name ("r:id" and "id" in any prefix).
pugi::xml_attribute Attribute(const pugi::xml_node& n, const char* local) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        const char* colon = std::strrchr(name, ':');
        if (std::strcmp(colon ? colon + 1 : name, local) == 0) return a;
    }
    return {};
}

bool EndsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void Parse(pugi::xml_document& doc, std::string& bytes, const std::string& part) {
    const pugi::xml_parse_result r = doc.load_buffer_inplace(bytes.data(), bytes.size(), kParseOptions);
    if (!r) throw PackageError("malformed part " + part + ": " + r.description());
}

// A relationship target against the directory of its source part; an
// absolute target names the part from the package root.
std::string ResolveTarget(const std::string& sourceDir, const std::string& target) {
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : sourceDir + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string seg = joined.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string DirectoryOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string RelationsOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    return dir + "_rels/" + part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
}

// The text of a string item: its t, or its runs' t joined.
std::string ItemText(const pugi::xml_node& si) {
    std::string text;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (Named(c, "t")) {
            text += c.text().get();
        } else if (Named(c, "r")) {
            text += Child(c, "t").text().get();
        }
    }
    return text;
}



}  // namespace

XlsxWorkbook::XlsxWorkbook(const char* path) : zip_(path) {
    std::string workbookPart = "xl/workbook.xml";
    if (zip_.Has("_rels/.rels")) {
        std::string bytes = zip_.Read("_rels/.rels");
        pugi::xml_document doc;
        Parse(doc, bytes, "_rels/.rels");
        for (pugi::xml_node rel = Child(doc, "Relationships").first_child(); rel; rel = rel.next_sibling()) {
            if (EndsWith(rel.attribute("Type").value(), "/officeDocument")) {
                workbookPart = ResolveTarget("", rel.attribute("Target").value());
                break;
            }
        }
    }

    std::string relBytes = zip_.Read(RelationsOf(workbookPart));
    pugi::xml_document rels;
    Parse(rels, relBytes, RelationsOf(workbookPart));
    const std::string dir = DirectoryOf(workbookPart);
    struct Target {
        std::string id, part, type;
    };
    std::vector<Target> targets;
    std::string sharedPart;
    for (pugi::xml_node rel = Child(rels, "Relationships").first_child(); rel; rel = rel.next_sibling()) {
        Target t{rel.attribute("Id").value(), ResolveTarget(dir, rel.attribute("Target").value()),
                 rel.attribute("Type").value()};
        if (EndsWith(t.type, "/sharedStrings")) sharedPart = t.part;
        targets.push_back(std::move(t));
    }

    std::string wbBytes = zip_.Read(workbookPart);
    pugi::xml_document wb;
    Parse(wb, wbBytes, workbookPart);
    for (pugi::xml_node s = Child(Child(Child(wb, "workbook"), "sheets"), "sheet"); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || !Named(s, "sheet")) continue;
        const std::string id = Attribute(s, "id").value();
        const Target* found = nullptr;
        for (const Target& t : targets) {
            if (t.id == id) found = &t;
        }
        if (!found) throw PackageError("sheet without a part");
        sheets_.push_back({s.attribute("name").value(), found->part, EndsWith(found->type, "/worksheet")});
    }
    if (!sharedPart.empty() && zip_.Has(sharedPart)) LoadSharedStrings(sharedPart);
}

XlsxWorkbook::~XlsxWorkbook() = default;

void XlsxWorkbook::LoadSharedStrings(const std::string& part) {
    std::string bytes = zip_.Read(part);
    pugi::xml_document doc;
    Parse(doc, bytes, part);
    for (pugi::xml_node si = Child(doc, "sst").first_child(); si; si = si.next_sibling()) {
        if (si.type() == pugi::node_element && Named(si, "si")) shared_.push_back(UTF8ToANSI(ItemText(si)));
    }
}

std::size_t XlsxWorkbook::FindWorksheet(const std::string& name) const {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].worksheet && sheets_[i].name == name) return i;
    }
    throw PackageError("no worksheet named " + name);
}

SheetCells XlsxWorkbook::ReadSheet(std::size_t i) {
    const Sheet& sheet = sheets_.at(i);
    if (!sheet.worksheet) throw PackageError("sheet " + sheet.name + " is not a worksheet");
    return ReadSheetPart(zip_, sheet.part, shared_);
}

}  // namespace vrq_documents
