// Fuzz target of the document conversions: the first byte picks XML or HTML
// (bit 0), attributes by name (bit 1), the HTML reader's xml mode (bit 2)
// and, for HTML, partial pages taken (bit 3); the rest, up to its first NUL,
// is the document. Small caps on
// nodes, nesting and open elements keep each run short. A conversion must
// answer with a table or leave the cell nil, and releasing the cell must
// bring the state's value memory back to zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "documents/html/html_parser.h"
#include "documents/html/html_tables.h"
#include "library/document_tables.h"
#include "library/xml_tables.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/value_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool capped = (VRQ_SetMaxDocumentNodes(4096), VRQ_SetMaxStreamDepth(40),
                                HtmlParser::SetMaxOpenElements(64), true);
    (void)capped;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint8_t flags = data[0];
    VRQ_State L{};
    VRQ_SInit(&L);
    TObject cell;
    const auto html = (flags & 8) ? VRQ_HTMLToObjPartial : VRQ_HTMLToObjEx;
    const bool ok = (flags & 1) ? html(&L, text.c_str(), &cell, flags & 2, flags & 4)
                                : VRQ_XMLToObjEx(&L, text.c_str(), &cell, flags & 2);
    if (ok ? cell.tag != VT_TABLE : cell.tag != VT_NIL) {
        std::fprintf(stderr, "xml_tables_fuzz: result %d with tag %d\n", ok, cell.tag);
        std::abort();
    }
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    if (L.memBytes != 0) {
        std::fprintf(stderr, "xml_tables_fuzz: %lld bytes of value memory left\n", static_cast<long long>(L.memBytes));
        std::abort();
    }
    return 0;
}
