/*
 * Finds and decodes the pieces of an Office Open XML package that workbook readers need.
 * WorkbookPart starts from the package's own relations, and ReadRelations turns a part's relations
 * into targets that can be read from the zip as they stand. Text takes another path: ItemText
 * gathers the runs of a string item and, on request, has DecodeEscapes rewrite the escapes as
 * UTF-8. No state is kept between calls.
 */
#include "documents/spreadsheet/ooxml_parts.h"

#include <cstring>

#include "text/hex_chars.h"

namespace vrq_documents::ooxml {

namespace {

// Whitespace-only text is kept when it is an element's only child: a cell or
// a shared string may be a single blank.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

constexpr std::size_t kUnitEscapeSize = 7;  // "_xHHHH_"

// "x:row" gives "row"; the result points into name and lives only as long as it does.
const char* LocalOf(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

}  // namespace

bool Named(const pugi::xml_node& n, const char* local) { return std::strcmp(LocalOf(n.name()), local) == 0; }

// An empty node has no children, so a look-up in a failed look-up is again empty and calls can be
// chained without checks.
pugi::xml_node Child(const pugi::xml_node& n, const char* local) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && Named(c, local)) return c;
    }
    return {};
}

pugi::xml_attribute Attribute(const pugi::xml_node& n, const char* local) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (std::strcmp(LocalOf(a.name()), local) == 0) return a;
    }
    return {};
}

bool EndsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The caller must keep bytes alive and unchanged for as long as it uses doc.
void Parse(pugi::xml_document& doc, std::string& bytes, const std::string& part) {
    const pugi::xml_parse_result r = doc.load_buffer_inplace(bytes.data(), bytes.size(), kParseOptions);
    if (!r) throw PackageError("malformed part " + part + ": " + r.description());
}

// For example, "xl/worksheets/" with "../comments1.xml" gives "xl/comments1.xml". A ".." above the
// root is dropped, so the result never starts with one.
std::string ResolveTarget(const std::string& sourceDir, const std::string& target) {
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : sourceDir + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The last segment has no slash after it: slash is then set to the size, and start moves one
    // past it, which ends the loop.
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

// The trailing slash is kept so that a name can be appended directly; a part at the root gives an
// empty string.
std::string DirectoryOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string RelationsOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return DirectoryOf(part) + "_rels/" + part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
}

std::string ItemText(const pugi::xml_node& item, bool decode) {
    std::string text;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::size_t from = text.size();
        if (Named(c, "t")) {
            text += c.text().get();
        } else if (Named(c, "r")) {
            text += Child(c, "t").text().get();
        }
        // Decoding starts at this child's own text. Text already decoded is not decoded twice, and
        // an escape cannot form across two runs, such as "_x00" followed by "41_".
        if (decode) DecodeEscapes(text, from);
    }
    return text;
}

bool UnitEscapeAt(std::string_view text, std::size_t at, std::uint32_t& unit) {
    // The subtraction is unsigned, so at must not exceed the size. The length test comes first and
    // makes the fixed offsets after it valid.
    if (text.size() - at < kUnitEscapeSize || text.compare(at, 2, "_x") != 0 || text[at + 6] != '_') return false;
    unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!IsHexChar(text[i])) return false;
        unit = unit * 16 + static_cast<std::uint32_t>(HexOrd(text[i]));
    }
    return true;
}

void DecodeEscapes(std::string& text, std::size_t from) {
    std::size_t at = text.find("_x", from);
    if (at == std::string::npos) return;
    std::string out(text, 0, from);
    std::size_t copied = from;
    for (; at != std::string::npos; at = text.find("_x", at + 1)) {
        std::uint32_t unit = 0;
        if (!UnitEscapeAt(text, at, unit)) continue;
        std::size_t end = at + kUnitEscapeSize;
        std::uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            std::uint32_t low = 0;
            // A lone surrogate has no UTF-8 form. Skipping it leaves copied where it was, so the
            // escape goes out later with the plain text around it.
            if (unit > 0xDBFF || !UnitEscapeAt(text, end, low) || low < 0xDC00 || low > 0xDFFF) continue;
            // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one character from
            // two escapes.
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            end += kUnitEscapeSize;
        }
        out.append(text, copied, at - copied);
        AppendUtf8(out, cp);
        copied = end;
        // The search resumes at end, past the escape, and never looks at decoded output:
        // "_x005F_x0041_" becomes "_x0041_" and not "A".
        at = end - 1;
    }
    out.append(text, copied, std::string::npos);
    text.swap(out);
}

// U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not checked for here;
// DecodeEscapes filters them out beforehand.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string WorkbookPart(ZipEntries& zip) {
    if (zip.Has("_rels/.rels")) {
        for (const Relation& rel : ReadRelations(zip, "", false)) {
            // Only the end of the type is compared, so the differing namespace prefixes of the
            // format's variants all match.
            if (EndsWith(rel.type, "/officeDocument")) return rel.target;
        }
    }
    return "xl/workbook.xml";
}

std::vector<Relation> ReadRelations(ZipEntries& zip, const std::string& part, bool optional) {
    const std::string relsPart = part.empty() ? "_rels/.rels" : RelationsOf(part);
    std::vector<Relation> out;
    if (optional && !zip.Has(relsPart)) return out;
    // Declared before doc, so it is destroyed after the tree that points into it.
    std::string bytes = zip.Read(relsPart);
    pugi::xml_document doc;
    Parse(doc, bytes, relsPart);
    const std::string dir = DirectoryOf(part);
    for (pugi::xml_node rel = Child(doc, "Relationships").first_child(); rel; rel = rel.next_sibling()) {
        if (rel.type() != pugi::node_element || !Named(rel, "Relationship")) continue;
        Relation r;
        r.id = rel.attribute("Id").value();
        r.type = rel.attribute("Type").value();
        r.external = std::strcmp(rel.attribute("TargetMode").value(), "External") == 0;
        // Internal targets are relative to the source part: "worksheets/sheet1.xml" in
        // "xl/workbook.xml" becomes "xl/worksheets/sheet1.xml". An external one is no package
        // path, and resolving it would damage it by dropping empty segments.
        r.target = r.external ? rel.attribute("Target").value() : ResolveTarget(dir, rel.attribute("Target").value());
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vrq_documents::ooxml
