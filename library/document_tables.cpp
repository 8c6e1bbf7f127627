#include "library/document_tables.h"

#include <atomic>
#include <stdexcept>

#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

constexpr uint64_t kDefaultMaxNodes = 2'000'000;
std::atomic<uint64_t> g_maxNodes{kDefaultMaxNodes};

void SetText(VRQ_State* L, TObject* cell, std::string_view s) {
    if (lvalue::SetStringEx(L, cell, s.data(), static_cast<int64_t>(s.size())) == 0)
        throw std::length_error("document text too long");
}

}  // namespace

uint64_t VRQ_SetMaxDocumentNodes(uint64_t n) {
    return g_maxNodes.exchange(n == 0 ? kDefaultMaxNodes : n, std::memory_order_relaxed);
}

uint64_t VRQ_GetMaxDocumentNodes(void) { return g_maxNodes.load(std::memory_order_relaxed); }

namespace doctables {

Hash* StartNode(VRQ_State* L, TObject* cell, std::string_view name, std::string_view value, int type) {
    VRQ_FreeObjectContent(L, cell);
    VRQ_ForceTable(L, cell, 8);
    Hash* t = VRQ_GetHash(cell);
    SetText(L, VRQ_HashSetSZString(L, t, "n"), name);
    SetText(L, VRQ_HashSetSZString(L, t, "v"), value);
    VRQ_SetInt(L, VRQ_HashSetSZString(L, t, "t"), type);
    return t;
}

Hash* NewSubTable(VRQ_State* L, Hash* parent, const char* key) {
    TObject* cell = VRQ_HashSetSZString(L, parent, key);
    VRQ_FreeObjectContent(L, cell);
    VRQ_ForceTable(L, cell, 4);
    return VRQ_GetHash(cell);
}

TObject* AttributeCell(VRQ_State* L, Hash* attributes, bool byName, std::int32_t index, std::string_view name) {
    if (!byName) return VRQ_HashSetInt(L, attributes, index);
    if (name.size() > static_cast<std::size_t>(VRQ_MAX_STRING_BYTES)) throw std::length_error("attribute name too long");
    return VRQ_HashSetSZStringEx(L, attributes, name.data(), static_cast<int>(name.size()));
}

void PutAttribute(VRQ_State* L, TObject* cell, std::string_view name, std::string_view value) {
    StartNode(L, cell, name, value, 2);
}

}  // namespace doctables
