#include "library/document_tables.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

// About 770 bytes a node for the tables of the smallest nodes (an element
// holding one short text), so some 400 MB at most, and pages of several MB
// of dense markup.
constexpr uint64_t kDefaultMaxNodes = 500'000;
std::atomic<uint64_t> g_maxNodes{kDefaultMaxNodes};

// The empty text (the value of every element) is a shared constant.
void SetText(VRQ_State* L, TObject* cell, std::string_view s) {
    const int ok = s.empty() ? VRQ_SetConstStringEx(L, cell, "", 0)
                             : lvalue::SetStringEx(L, cell, s.data(), static_cast<int64_t>(s.size()));
    if (ok == 0) throw std::length_error("document text too long");
}

// Initial sizes beyond this are left to growth.
constexpr std::uint64_t kMostPresized = std::uint64_t{1} << 24;

}  // namespace

uint64_t VRQ_SetMaxDocumentNodes(uint64_t n) {
    return g_maxNodes.exchange(n == 0 ? kDefaultMaxNodes : n, std::memory_order_relaxed);
}

uint64_t VRQ_GetMaxDocumentNodes(void) { return g_maxNodes.load(std::memory_order_relaxed); }

namespace doctables {

Hash* StartNode(VRQ_State* L, TObject* cell, std::string_view name, std::string_view value, int type, int more) {
    VRQ_FreeObjectContent(L, cell);
    const uint32_t keys = 3 + static_cast<uint32_t>(std::clamp(more, 0, 2));
    VRQ_ForceTableForKeys(L, cell, keys, keys);
    Hash* t = VRQ_GetHash(cell);
    SetText(L, VRQ_HashSetSZString(L, t, "n"), name);
    SetText(L, VRQ_HashSetSZString(L, t, "v"), value);
    VRQ_SetInt(L, VRQ_HashSetSZString(L, t, "t"), type);
    return t;
}

Hash* NewSubTable(VRQ_State* L, Hash* parent, const char* key, std::uint64_t entries, bool textKeys) {
    TObject* cell = VRQ_HashSetSZString(L, parent, key);
    VRQ_FreeObjectContent(L, cell);
    const auto n = static_cast<uint32_t>(std::min(entries, kMostPresized));
    VRQ_ForceTableForKeys(L, cell, n, textKeys ? n : 0);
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
