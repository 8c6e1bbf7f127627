/*
 * Parses XML with pugixml and rebuilds the tree as nested tables. Each conversion first runs Fits
 * over the whole subtree, then Convert, which calls Fill for each node. Fill makes the node's
 * table with its attributes and returns the table for its children, which Convert fills under keys
 * 0, 1, 2 in document order. The text and file conversions record their outcome in a per-thread
 * status that VRQ_XMLParseError returns. Exceptions are caught in the conversion entry points and
 * become a false result.
 */
#include "library/xml_tables.h"

#include <sys/stat.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "library/document_tables.h"
#include "runtime/ltable.h"
#include "runtime/value_stream.h"
#include "text/text_files.h"

namespace {

// Written by the text and file conversions and read back by VRQ_XMLParseError on the same thread;
// a later conversion overwrites it.
thread_local int32_t g_status = 0;

// Whether the subtree of root keeps within the node cap and the nesting
// limit. Walks by first child, next sibling and parent: no stack at all.
bool Fits(const pugi::xml_node& root) {
    const uint64_t maxNodes = VRQ_GetMaxDocumentNodes();
    const int maxDepth = VRQ_GetMaxStreamDepth();
    uint64_t count = 0;
    std::int64_t depth = 0;
    pugi::xml_node n = root;
    for (;;) {
        bool attributes = false;
        // Attributes count toward the same cap as nodes: an element with two attributes uses
        // three.
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            attributes = true;
            if (++count > maxNodes) return false;
        }
        if (++count > maxNodes || !doctables::DepthFits(depth, attributes, maxDepth)) return false;
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        // Climbs until a node has a sibling left. Testing for root first matters when root sits
        // inside a larger document: its own siblings are not part of the subtree.
        while (n != root && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n == root) return true;
        n = n.next_sibling();
    }
}

// Fills cell with the node's table and its attributes; returns the table
// its children go in, or null when it has none.
Hash* Fill(VRQ_State* L, TObject* cell, pugi::xml_node n, bool byName) {
    // Counted first because StartNode and NewSubTable are given the numbers before any attribute
    // or child is stored.
    uint64_t attributes = 0, children = 0;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) ++attributes;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) ++children;
    Hash* t = doctables::StartNode(L, cell, GetXMLNodeName(&n), n.value(), GetXMLNodeType(&n),
                                   (attributes > 0) + (children > 0));
    if (attributes > 0) {
        Hash* attrs = doctables::NewSubTable(L, t, "a", attributes, byName);
        int32_t i = 0;
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
            doctables::PutAttribute(L, doctables::AttributeCell(L, attrs, byName, i++, a.name()), a.name(), a.value());
    }
    return children > 0 ? doctables::NewSubTable(L, t, "c", children, false) : nullptr;
}

// Builds the tables of the subtree; the caller has checked it with Fits.
void Convert(VRQ_State* L, pugi::xml_node root, TObject* out, bool byName) {
    // One level of open tables: the child to convert next, the table it goes in and its key there.
    // This explicit stack stands in for recursion, so deep nesting does not use up the call stack.
    struct Level {
        pugi::xml_node next;
        Hash* children;
        int32_t key;
    };
    std::vector<Level> stack;
    if (Hash* c = Fill(L, out, root, byName)) stack.push_back({root.first_child(), c, 0});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (!top.next) {
            stack.pop_back();
            continue;
        }
        pugi::xml_node n = top.next;
        // Advances the level before the push below, which may reallocate the vector and leave
        // `top` dangling.
        top.next = n.next_sibling();
        Hash* c = Fill(L, VRQ_HashSetInt(L, top.children, top.key++), n, byName);
        if (c != nullptr) stack.push_back({n.first_child(), c, 0});
    }
}

bool ConvertChecked(VRQ_State* L, pugi::xml_node root, TObject* out, bool byName) {
    // Checked in full before Convert touches out; a refusal replaces the success status the parse
    // has just stored.
    if (!Fits(root)) {
        g_status = pugi::status_out_of_memory;
        return false;
    }
    Convert(L, root, out, byName);
    return true;
}

}  // namespace

bool VRQ_XMLToObjEx(VRQ_State* L, const char* text, TObject* out, bool attrsByName) {
    try {
        if (text == nullptr || out == nullptr) {
            g_status = pugi::status_no_document_element;
            return false;
        }
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_string(text, pugi::parse_default);
        g_status = r.status;
        if (!r) return false;
        return ConvertChecked(L, doc, out, attrsByName);
    } catch (...) {
        // Any exception, such as a failed allocation during Convert, is reported as out of memory;
        // out may be partly filled by then.
        g_status = pugi::status_out_of_memory;
        return false;
    }
}

bool VRQ_XMLToObj(VRQ_State* L, const char* text, TObject* out) { return VRQ_XMLToObjEx(L, text, out, false); }

bool VRQ_XMLFileToObjEx(VRQ_State* L, const char* path, TObject* out, bool attrsByName) {
    try {
        if (path == nullptr || out == nullptr) {
            g_status = pugi::status_file_not_found;
            return false;
        }
        struct stat st{};
        if (::stat(path, &st) != 0) {
            g_status = pugi::status_file_not_found;
            return false;
        }
        std::string bytes;
        // The size test comes first, so a file reported as over the limit is never read.
        if (static_cast<uint64_t>(st.st_size) > VRQ_GetMaxStreamSize() || !StrLoadFromFile(path, bytes)) {
            // An empty file is pugixml's "no document element".
            g_status = st.st_size == 0 ? pugi::status_no_document_element : pugi::status_io_error;
            return false;
        }
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
        g_status = r.status;
        if (!r) return false;
        return ConvertChecked(L, doc.document_element(), out, attrsByName);
    } catch (...) {
        g_status = pugi::status_out_of_memory;
        return false;
    }
}

bool VRQ_XMLFileToObj(VRQ_State* L, const char* path, TObject* out) {
    return VRQ_XMLFileToObjEx(L, path, out, false);
}

// Works on a node the caller already has and leaves g_status alone, as there is no parse here to
// report.
bool VRQ_XMLNodeToObj(VRQ_State* L, pugi::xml_node* node, TObject* out, bool attrsByName) {
    if (node == nullptr || out == nullptr) return false;
    try {
        if (!Fits(*node)) return false;
        Convert(L, *node, out, attrsByName);
        return true;
    } catch (...) {
        return false;
    }
}

int32_t VRQ_XMLParseError(void) { return g_status; }

int32_t GetXMLNodeType(pugi::xml_node* node) {
    // A null pointer is treated as node_null, so it shares the default answer 0.
    switch (node == nullptr ? pugi::node_null : node->type()) {
        case pugi::node_document:
            return 9;
        case pugi::node_element:
            return 1;
        case pugi::node_pcdata:
            return 3;
        case pugi::node_cdata:
            return 4;
        case pugi::node_comment:
            return 8;
        case pugi::node_pi:
            return 7;
        case pugi::node_declaration:
            return 13;
        case pugi::node_doctype:
            return 10;
        default:
            return 0;
    }
}

const char* GetXMLNodeName(pugi::xml_node* node) {
    if (node == nullptr) return "";
    // pugixml gives these four kinds an empty name, so fixed names stand in. The default pointer
    // belongs to the node's document and must not be used after that is gone.
    switch (node->type()) {
        case pugi::node_pcdata:
            return "#text";
        case pugi::node_cdata:
            return "#cdata-section";
        case pugi::node_comment:
            return "#comment";
        case pugi::node_document:
            return "#document";
        default:
            return node->name();
    }
}
