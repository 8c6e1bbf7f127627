#include "documents/html/html_tables.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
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

// Children that join the pending text instead of becoming entries of their
// own: line breaks, texts and entity references.
bool IsInline(TNode* n) {
    const int type = n->GetNodeType();
    return type == 3 || type == 5 || (type == 1 && n->NameIs(L"br"));
}

// The entries the children of n become: one for each child that is not
// inline and one for each run of inline children (at most: a run of blank
// texts makes none).
uint64_t ChildEntries(TNode* n) {
    uint64_t entries = 0;
    bool run = false;
    for (TNode* c : n->ChildNodes) {
        if (IsInline(c)) {
            run = true;
            continue;
        }
        entries += run ? 2 : 1;
        run = false;
    }
    return entries + (run ? 1 : 0);
}

// Fills cell with the node's table and its attributes; returns the table
// its children go in, or null when they are not converted.
Hash* Fill(VRQ_State* L, TObject* cell, TNode* n, bool byName) {
    const bool attributes = n->GetNodeType() != 2 && n->hasAttributes();
    const bool children = n->GetNodeType() != 2 && n->hasChildNodes();
    Hash* t = doctables::StartNode(L, cell, GetHTMLNodeName(n), GetHTMLNodeValue(n), n->GetNodeType(),
                                   attributes + children);
    if (attributes) {
        Hash* attrs = doctables::NewSubTable(L, t, "a", n->Attributes->size(), byName);
        int32_t i = 0;
        for (TNode* a : *n->Attributes) {
            // The key by name is the untrimmed name.
            TObject* slot = doctables::AttributeCell(L, attrs, byName, i++, byName ? Gbk(a->GetNodeName()) : "");
            doctables::PutAttribute(L, slot, GetHTMLNodeName(a), GetHTMLNodeValue(a));
        }
    }
    return children ? doctables::NewSubTable(L, t, "c", ChildEntries(n), false) : nullptr;
}

void PutText(VRQ_State* L, Hash* children, int32_t key, const std::string& text) {
    doctables::StartNode(L, VRQ_HashSetInt(L, children, key), "#text", text, 3);
}

// The text that a run of inline children becomes. Each text is trimmed at
// the run's ends and beside line breaks, while the blanks between a text
// and a reference stay, as a browser shows them; a reference gives its
// character (nbsp a space), an unknown one stays as written; a line break
// gives CR LF.
class InlineText {
public:
    void Text(std::string_view gbk) {
        std::size_t lead = 0, end = gbk.size();
        while (lead < end && IsBlankByte(gbk[lead])) ++lead;
        if (lead == end) {
            if (kept_) held_.append(gbk);
            return;
        }
        while (IsBlankByte(gbk[end - 1])) --end;
        if (kept_) text_.append(held_).append(gbk.substr(0, lead));
        text_.append(gbk.substr(lead, end - lead));
        held_.assign(gbk.substr(end));
        kept_ = true;
    }
    void Reference(std::string_view gbk) {
        if (kept_) text_.append(held_);
        held_.clear();
        text_.append(gbk);
        kept_ = true;
    }
    void LineBreak() {
        held_.clear();
        text_.append("\r\n");
        kept_ = false;
    }
    bool Empty() const { return text_.empty(); }
    std::string Take() {
        held_.clear();
        kept_ = false;
        return std::exchange(text_, {});
    }

private:
    std::string text_;
    std::string held_;   // blanks that stay only if something follows on the line
    bool kept_ = false;  // something was kept since the run or the line began
};

void AddInline(InlineText& text, TNode* n) {
    if (n->GetNodeType() == 1) {
        text.LineBreak();
    } else if (n->GetNodeType() == 3) {
        text.Text(Gbk(static_cast<HtmlParser::TTextNode*>(n)->GetData()));
    } else if (n->NameIs(L"nbsp")) {
        text.Reference(" ");
    } else {
        text.Reference(Gbk(HtmlParser::ReferenceText(n->GetLocalName())));
    }
}

// Builds the tables of the subtree; the caller has checked it with Fits.
// With consume set, every node below root is destroyed as soon as its table
// is built, so that the tree and its tables are not both held whole (the
// tree's memory goes to the tables as they grow).
void Convert(VRQ_State* L, TNode* root, TObject* out, bool byName, bool consume) {
    struct Level {
        TNode* node;
        std::size_t next;
        Hash* children;
        int32_t key;
        InlineText pending;
    };
    const auto converted = [consume](TNode* parent, std::size_t i) {
        if (!consume) return;
        TNode* child = std::exchange(parent->ChildNodes.Raw()[i], nullptr);
        TNode::Destroy(child);
    };
    std::vector<Level> stack;
    if (Hash* c = Fill(L, out, root, byName)) stack.push_back({root, 0, c, 0, {}});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.node->ChildNodes.size()) {
            if (!top.pending.Empty()) PutText(L, top.children, top.key, top.pending.Take());
            stack.pop_back();
            if (!stack.empty()) converted(stack.back().node, stack.back().next - 1);
            continue;
        }
        const std::size_t i = top.next++;
        TNode* n = top.node->ChildNodes[i];
        if (IsInline(n)) {
            AddInline(top.pending, n);
            converted(top.node, i);
            continue;
        }
        if (!top.pending.Empty()) PutText(L, top.children, top.key++, top.pending.Take());
        if (Hash* c = Fill(L, VRQ_HashSetInt(L, top.children, top.key++), n, byName))
            stack.push_back({n, 0, c, 0, {}});
        else
            converted(top.node, i);
    }
}

struct DeleteDocument {
    void operator()(HtmlParser::TDocument* doc) const { delete doc; }
};
using DocumentPtr = std::unique_ptr<HtmlParser::TDocument, DeleteDocument>;

// The parsed document (null when the text cannot be converted); complete
// tells whether the parse read the whole text.
DocumentPtr Parse(const char* text, bool xmlMode, bool* complete) {
    *complete = false;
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
        DocumentPtr doc(parser.parseString(std::move(wide)));
        *complete = parser.Complete;
        return doc;
    } catch (...) {
        return nullptr;
    }
}

// A document that the parse did not read to the end is converted only
// when partial is set.
bool FromText(VRQ_State* L, const char* text, std::size_t size, TObject* out, bool byName, bool xmlMode,
              bool partial) {
    if (out == nullptr || size > VRQ_GetMaxStreamSize()) return false;
    bool complete = false;
    DocumentPtr doc = Parse(text, xmlMode, &complete);
    if (doc == nullptr || (!complete && !partial)) return false;
    try {
        if (!Fits(doc.get())) return false;
        Convert(L, doc.get(), out, byName, true);
        return true;
    } catch (...) {
        return false;
    }
}

bool FromFile(VRQ_State* L, const char* path, TObject* out, bool byName, bool xmlMode, bool partial) {
    if (path == nullptr || out == nullptr) return false;
    try {
        struct stat st{};
        if (::stat(path, &st) != 0 || static_cast<uint64_t>(st.st_size) > VRQ_GetMaxStreamSize()) return false;
        std::string bytes;
        if (!StrLoadFromFile(path, bytes)) return false;
        // The text ends at its first NUL, as a text given directly does.
        return FromText(L, bytes.c_str(), std::strlen(bytes.c_str()), out, byName, xmlMode, partial);
    } catch (...) {
        return false;
    }
}

}  // namespace

HtmlParser::TDocument* VRQHtmlToDOM(const char* text, bool xmlMode) {
    bool complete = false;
    return Parse(text, xmlMode, &complete).release();
}

bool VRQ_HTMLToObjEx(VRQ_State* L, const char* text, TObject* out, bool attrsByName, bool xmlMode) {
    if (text == nullptr) return false;
    return FromText(L, text, std::strlen(text), out, attrsByName, xmlMode, false);
}

bool VRQ_HTMLToObj(VRQ_State* L, const char* text, TObject* out, bool xmlMode) {
    return VRQ_HTMLToObjEx(L, text, out, false, xmlMode);
}

bool VRQ_HTMLToObjPartial(VRQ_State* L, const char* text, TObject* out, bool attrsByName, bool xmlMode) {
    if (text == nullptr) return false;
    return FromText(L, text, std::strlen(text), out, attrsByName, xmlMode, true);
}

bool VRQ_HTMLFileToObjEx(VRQ_State* L, const char* path, TObject* out, bool attrsByName, bool xmlMode) {
    return FromFile(L, path, out, attrsByName, xmlMode, false);
}

bool VRQ_HTMLFileToObj(VRQ_State* L, const char* path, TObject* out, bool xmlMode) {
    return VRQ_HTMLFileToObjEx(L, path, out, false, xmlMode);
}

bool VRQ_HTMLFileToObjPartial(VRQ_State* L, const char* path, TObject* out, bool attrsByName, bool xmlMode) {
    return FromFile(L, path, out, attrsByName, xmlMode, true);
}

bool VRQ_HTMLNodeToObj(VRQ_State* L, TNode* node, TObject* out, bool attrsByName) {
    if (node == nullptr || out == nullptr) return false;
    try {
        if (!Fits(node)) return false;
        Convert(L, node, out, attrsByName, false);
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
