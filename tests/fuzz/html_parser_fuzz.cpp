// Fuzz target of the HTML parser: the input, read as UTF-8 (or, when the
// first byte is odd, as 32-bit characters), parsed into a tree with and
// without the xml mode under a small cap on open elements; the tree is then
// normalized, searched, copied into another document and destroyed. Every
// step must end without a crash or a leak.
#include <cstdint>
#include <cstring>
#include <string>

#include "documents/dom/dom_node.h"
#include "documents/html/html_parser.h"
#include "text/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::wstring text;
    if (data[0] & 1) {
        for (std::size_t i = 1; i + 4 <= size; i += 4) {
            std::uint32_t c;
            std::memcpy(&c, data + i, 4);
            text += static_cast<wchar_t>(c & 0x1FFFFF);
        }
    } else {
        text = UTF8ToUnicode(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    }
    for (bool xmlMode : {false, true}) {
        HtmlParser::THtmlParser parser;
        parser.MaxOpenElements = 64;
        parser.Reader.XmlMode = xmlMode;
        HtmlParser::TDocument* doc = parser.parseString(text);
        try {
            if (HtmlParser::TElement* root = doc->GetDocumentElement()) {
                root->normalize();
                root->getElementById(L"a");
                HtmlParser::TDocument other(nullptr);
                other.appendChild(other.importNode(root, true));
                HtmlParser::TNode::Destroy(root->cloneNode(true));
            }
            delete doc->cloneNode(true);
        } catch (int) {
        }
        delete doc;
    }
    return 0;
}
