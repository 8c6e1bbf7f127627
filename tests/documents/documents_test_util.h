// Helpers of the document tests: UTF-8 <-> wide text, a recorder of the
// reader's events as short lines, and a one-line picture of a tree.
#pragma once

#include <string>
#include <vector>

#include "documents/dom/dom_node.h"
#include "documents/dom/entity_table.h"
#include "documents/html/html_parser.h"
#include "documents/html/html_reader.h"
#include "text/charset.h"

namespace doctest_util {

inline std::wstring W(const std::string& utf8) { return UTF8ToUnicode(utf8); }
inline std::string U(const std::wstring& wide) { return UnicodeToUTF8(wide); }

// Every event of a reader as one line: "start NAME" (with "?" for node type
// 7), "attr NAME", "text VALUE", "ref NAME", "attrend", "tail" or "tail/"
// (with "?" for node type 7), "end NAME", "comment VALUE", "cdata VALUE",
// "doctype NAME|PUBLIC|SYSTEM".
struct EventRecorder {
    std::vector<std::string> events;

    static void Push(void* self, const std::string& line) { static_cast<EventRecorder*>(self)->events.push_back(line); }

    void Attach(HtmlParser::THtmlReader& r) {
        using HtmlParser::THtmlReader;
        r.OnElementStart = {this, [](void* t, THtmlReader* rd) {
                                Push(t, std::string("start") + (rd->NodeType == 7 ? "? " : " ") + U(rd->GetNodeName()));
                            }};
        r.OnAttributeStart = {this, [](void* t, THtmlReader* rd) { Push(t, "attr " + U(rd->GetNodeName())); }};
        r.OnTextNode = {this, [](void* t, THtmlReader* rd) { Push(t, "text " + U(rd->NodeValue)); }};
        r.OnEntityReference = {this, [](void* t, THtmlReader* rd) { Push(t, "ref " + U(rd->GetNodeName())); }};
        r.OnAttributeEnd = {this, [](void* t, THtmlReader*) { Push(t, "attrend"); }};
        r.OnElementEnd = {this, [](void* t, THtmlReader* rd) {
                              Push(t, std::string("tail") + (rd->IsEmptyElement ? "/" : "") + (rd->NodeType == 7 ? "?" : ""));
                          }};
        r.OnEndElement = {this, [](void* t, THtmlReader* rd) { Push(t, "end " + U(rd->GetNodeName())); }};
        r.OnComment = {this, [](void* t, THtmlReader* rd) { Push(t, "comment " + U(rd->NodeValue)); }};
        r.OnCDataSection = {this, [](void* t, THtmlReader* rd) { Push(t, "cdata " + U(rd->NodeValue)); }};
        r.OnDocType = {this, [](void* t, THtmlReader* rd) {
                           Push(t, "doctype " + U(rd->GetNodeName()) + "|" + U(rd->PublicId) + "|" + U(rd->SystemId));
                       }};
    }
};

inline std::vector<std::string> ReadEvents(const std::string& html, bool xmlMode = false) {
    HtmlParser::THtmlReader reader;
    EventRecorder rec;
    rec.Attach(reader);
    reader.XmlMode = xmlMode;
    reader.SetHtmlStr(W(html));
    while (reader.read()) {
    }
    return rec.events;
}

// A tree as one line: an element is its name, "[a=v,...]" for attributes,
// and "(...)" around its children; text is "'...'", an entity reference
// "&name", a comment "<!...>", a CDATA section "[[...]]"; a processing
// instruction element is marked "?". Written without recursion.
inline std::string Picture(const HtmlParser::TNode* node) {
    using namespace HtmlParser;
    std::string out;
    struct Item {
        const TNode* node;
        bool close;
    };
    std::vector<Item> stack;
    auto pushChildren = [&](const TNode* n) {
        stack.push_back({n, true});
        for (std::size_t i = n->ChildNodes.size(); i-- > 0;) stack.push_back({n->ChildNodes[i], false});
    };
    if (node->GetNodeType() == 9) {
        for (std::size_t i = node->ChildNodes.size(); i-- > 0;) stack.push_back({node->ChildNodes[i], false});
    } else {
        stack.push_back({node, false});
    }
    bool first = true;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (it.close) {
            out += ")";
            continue;
        }
        if (!first && !out.empty() && out.back() != '(') out += " ";
        first = false;
        const TNode* n = it.node;
        switch (n->GetNodeType()) {
            case 3: out += "'" + U(n->NodeValue) + "'"; break;
            case 4: out += "[[" + U(n->NodeValue) + "]]"; break;
            case 5: out += "&" + U(n->GetNodeName()); break;
            case 8: out += "<!" + U(n->NodeValue) + ">"; break;
            case 1:
            case 7: {
                out += U(n->GetNodeName());
                if (n->GetNodeType() == 7) out += "?";
                if (n->hasAttributes()) {
                    out += "[";
                    for (std::size_t i = 0; i < n->Attributes->size(); ++i) {
                        const TNode* a = (*n->Attributes)[i];
                        out += (i ? "," : "") + U(a->GetNodeName()) + "=" + U(a->GetNodeValue());
                    }
                    out += "]";
                }
                if (n->hasChildNodes()) {
                    out += "(";
                    pushChildren(n);
                }
                break;
            }
            default: out += "#" + std::to_string(n->GetNodeType()); break;
        }
    }
    return out;
}

inline std::string ParsePicture(const std::string& html, bool xmlMode = false) {
    HtmlParser::THtmlParser parser;
    parser.Reader.XmlMode = xmlMode;
    HtmlParser::TDocument* doc = parser.parseString(W(html));
    std::string picture = Picture(doc);
    delete doc;
    return picture;
}

}  // namespace doctest_util
