#include "documents/html/html_tables.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "documents/dom/dom_node.h"
#include "documents/dom/entity_table.h"
#include "documents/html/html_parser.h"
#include "library/document_tables.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "text/byte_strings.h"
#include "text/charset.h"
#include "text/hz_decode.h"
#include "text/text_files.h"
#include "text/utf8_check.h"

using HtmlParser::TNode;

namespace {

std::string Gbk(const std::wstring& w) {
    if (w.empty()) return std::string();
    if (w.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long");
    return WideToString(w.data(), static_cast<int>(w.size()));
}

// Whether the subtree of root keeps within the node cap and the nesting
// limit. Attributes count but are not entered: their children never become
// tables.
bool Fits(TNode* root) {
    const uint64_t maxNodes = VRQ_GetMaxDocumentNodes();
    const int maxDepth = VRQ_GetMaxStreamDepth();
    struct Level {
        TNode* node;
        std::size_t next;
    };
    std::vector<Level> stack;
    uint64_t count = 0;
    TNode* n = root;
    for (;;) {
        const bool attributes = n->GetNodeType() != 2 && n->hasAttributes();
        if (attributes) count += n->Attributes->size();
        if (++count > maxNodes || !doctables::DepthFits(static_cast<std::int64_t>(stack.size()), attributes, maxDepth))
            return false;
        if (n->GetNodeType() != 2 && n->hasChildNodes()) stack.push_back({n, 0});
        n = nullptr;
        while (!stack.empty() && n == nullptr) {
            Level& top = stack.back();
            if (top.next < top.node->ChildNodes.size())
                n = top.node->ChildNodes[top.next++];
            else
                stack.pop_back();
        }
        if (n == nullptr) return true;
    }
}

// Fills cell with the node's table and its attributes; returns the table
// its children go in, or null when they are not converted.
Hash* Fill(VRQ_State* L, TObject* cell, TNode* n, bool byName) {
    Hash* t = doctables::StartNode(L, cell, GetHTMLNodeName(n), GetHTMLNodeValue(n), n->GetNodeType());
    if (n->GetNodeType() != 2 && n->hasAttributes()) {
        Hash* attrs = doctables::NewSubTable(L, t, "a");
        int32_t i = 0;
        for (TNode* a : *n->Attributes) {
            // The key by name is the untrimmed name.
            TObject* slot = doctables::AttributeCell(L, attrs, byName, i++, byName ? Gbk(a->GetNodeName()) : "");
            doctables::PutAttribute(L, slot, GetHTMLNodeName(a), GetHTMLNodeValue(a));
        }
    }
    if (n->GetNodeType() == 2 || !n->hasChildNodes()) return nullptr;
    return doctables::NewSubTable(L, t, "c");
}

void PutText(VRQ_State* L, Hash* children, int32_t key, const std::string& text) {
    doctables::StartNode(L, VRQ_HashSetInt(L, children, key), "#text", text, 3);
}

// Builds the tables of the subtree; the caller has checked it with Fits.
void Convert(VRQ_State* L, TNode* root, TObject* out, bool byName) {
    struct Level {
        TNode* node;
        std::size_t next;
        Hash* children;
        int32_t key;
        std::string pending;
    };
    std::vector<Level> stack;
    if (Hash* c = Fill(L, out, root, byName)) stack.push_back({root, 0, c, 0, {}});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.node->ChildNodes.size()) {
            if (!top.pending.empty()) PutText(L, top.children, top.key, top.pending);
            stack.pop_back();
            continue;
        }
        TNode* n = top.node->ChildNodes[top.next++];
        const int type = n->GetNodeType();
        if (type == 1 && n->NameIs(L"br")) {
            top.pending += "\r\n";
        } else if (type == 3) {
            top.pending += trim_copy(Gbk(static_cast<HtmlParser::TTextNode*>(n)->GetData()));
        } else if (type == 5) {
            if (n->NameIs(L"nbsp")) {
                top.pending += ' ';
            } else if (std::int32_t code = HtmlParser::GetEntValue(n->GetLocalName()); code > 0) {
                top.pending += Gbk(std::wstring(1, static_cast<wchar_t>(code)));
            }
        } else {
            if (!top.pending.empty()) {
                PutText(L, top.children, top.key++, top.pending);
                top.pending.clear();
            }
            Hash* c = Fill(L, VRQ_HashSetInt(L, top.children, top.key++), n, byName);
            if (c != nullptr) stack.push_back({n, 0, c, 0, {}});
        }
    }
}

bool FromText(VRQ_State* L, const char* text, std::size_t size, TObject* out, bool byName, bool xmlMode) {
    if (out == nullptr || size > VRQ_GetMaxStreamSize()) return false;
    HtmlParser::TDocument* doc = VRQHtmlToDOM(text, xmlMode);
    if (doc == nullptr) return false;
    const bool ok = VRQ_HTMLNodeToObj(L, doc, out, byName);
    delete doc;
    return ok;
}

}  // namespace

HtmlParser::TDocument* VRQHtmlToDOM(const char* text, bool xmlMode) {
    if (text == nullptr) return nullptr;
    try {
        const std::string gbk = VR_IsUTF8(text) ? UTF8ToANSI(text) : UnHZCode(text);
        if (gbk.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
        std::wstring wide = gbk.empty() ? std::wstring() : MultiToWString(gbk.data(), static_cast<int>(gbk.size()));
        HtmlParser::THtmlParser parser;
        // The document node is the one table the parser does not count.
        parser.MaxNodes = static_cast<std::int64_t>(std::min<uint64_t>(VRQ_GetMaxDocumentNodes() - 1, INT64_MAX));
        parser.Reader.XmlMode = xmlMode;
        // A parse that ends early leaves its code; one that does not, none.
        HtmlParser::ClearDomException();
        return parser.parseString(std::move(wide));
    } catch (...) {
        return nullptr;
    }
}

bool VRQ_HTMLToObjEx(VRQ_State* L, const char* text, TObject* out, bool attrsByName, bool xmlMode) {
    if (text == nullptr) return false;
    return FromText(L, text, std::strlen(text), out, attrsByName, xmlMode);
}

bool VRQ_HTMLToObj(VRQ_State* L, const char* text, TObject* out, bool xmlMode) {
    return VRQ_HTMLToObjEx(L, text, out, false, xmlMode);
}

bool VRQ_HTMLFileToObjEx(VRQ_State* L, const char* path, TObject* out, bool attrsByName, bool xmlMode) {
    if (path == nullptr || out == nullptr) return false;
    try {
        struct stat st{};
        if (::stat(path, &st) != 0 || static_cast<uint64_t>(st.st_size) > VRQ_GetMaxStreamSize()) return false;
        std::string bytes;
        if (!StrLoadFromFile(path, bytes)) return false;
        // The text ends at its first NUL, as a text given directly does.
        return FromText(L, bytes.c_str(), std::strlen(bytes.c_str()), out, attrsByName, xmlMode);
    } catch (...) {
        return false;
    }
}

bool VRQ_HTMLFileToObj(VRQ_State* L, const char* path, TObject* out, bool xmlMode) {
    return VRQ_HTMLFileToObjEx(L, path, out, false, xmlMode);
}

bool VRQ_HTMLNodeToObj(VRQ_State* L, TNode* node, TObject* out, bool attrsByName) {
    if (node == nullptr || out == nullptr) return false;
    try {
        if (!Fits(node)) return false;
        Convert(L, node, out, attrsByName);
        return true;
    } catch (...) {
        return false;
    }
}

int32_t VRQ_HTMLParseError(void) {
    const char* message = nullptr;
    return HtmlParser::GetDomException(message);
}

std::string GetHTMLNodeName(TNode* node) { return node == nullptr ? std::string() : trim_copy(Gbk(node->GetNodeName())); }

std::string GetHTMLNodeValue(TNode* node) {
    return node == nullptr ? std::string() : trim_copy(Gbk(node->GetNodeValue()));
}

std::string wstos(std::wstring text) { return Gbk(text); }
