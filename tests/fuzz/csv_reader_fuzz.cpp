// Fuzz target of the CSV reader: the first byte picks the header, index and
// single flags, the rest is the text. The table must be a table (or the
// import refused with the value nil), and releasing it must bring the
// state's value memory back to zero. A table read is then written as CSV
// with the same flags and read again: the second table must hold the same
// values (a real written without a fraction comes back as the integer of
// its value).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/csv_export.h"
#include "library/csv_import.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "textio/stream_classes.h"

namespace {

bool IsNumber(const TObject* v) { return v->tag == VT_INT || v->tag == VT_INT64 || v->tag == VT_DOUBLE; }

double AsNumber(const TObject* v) {
    return v->tag == VT_INT ? v->value.i : v->tag == VT_INT64 ? static_cast<double>(v->value.i64) : v->value.d;
}

bool SameValue(VRQ_State* L, const TObject* a, const TObject* b);

// Every key of a has the same value in b (a key b lacks reads as nil).
bool Covers(VRQ_State* L, Hash* a, Hash* b) {
    for (uint32_t i = 0; i < a->size; ++i) {
        const Node& n = a->nodes[i];
        if (n.key.tag != VT_NIL && !SameValue(L, &n.val, VRQ_HashGet(L, b, &n.key))) return false;
    }
    return true;
}

bool SameValue(VRQ_State* L, const TObject* a, const TObject* b) {
    if (IsNumber(a) && IsNumber(b)) {
        if (a->tag == VT_INT64 && b->tag == VT_INT64) return a->value.i64 == b->value.i64;
        const double x = AsNumber(a), y = AsNumber(b);
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a->tag != b->tag) return false;
    switch (a->tag) {
    case VT_NIL: return true;
    case VT_TABLE: return Covers(L, a->value.h, b->value.h) && Covers(L, b->value.h, a->value.h);
    case VT_STRING:
    case VT_LSTR:
        return VRQ_StringLen(a) == VRQ_StringLen(b) &&
               std::memcmp(VRQ_AsString(a), VRQ_AsString(b), static_cast<size_t>(VRQ_StringLen(a))) == 0;
    default: return false;
    }
}

void Fail(const char* what) {
    std::fprintf(stderr, "csv_reader_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Caps small enough that both the cell cap and the byte cap (before and
    // while building) are reached by inputs of a few kilobytes.
    static const bool capped = (VRQ_SetMaxCsvCells(1 << 16), VRQ_SetMaxCsvBytes(1 << 20), true);
    (void)capped;
    VRQ_State L{};
    VRQ_SInit(&L);
    TObject cell;
    const std::uint8_t flags = data[0];
    const bool index = flags & 1, header = flags & 2, single = flags & 4;
    const bool ok = ImportFromCSV(&L, &cell, reinterpret_cast<const char*>(data + 1), size - 1, index, header, single);
    if (ok ? cell.tag != VT_TABLE : cell.tag != VT_NIL) {
        std::fprintf(stderr, "csv_reader_fuzz: result %d with tag %d\n", ok, cell.tag);
        std::abort();
    }
    if (ok) {
        TMemoryStream text;
        if (!ExportToCSV(&L, &cell, &text, nullptr, index, header)) Fail("the table read cannot be written");
        TObject again;
        if (!ImportFromCSV(&L, &again, static_cast<const char*>(text.Memory()), static_cast<size_t>(text.GetSize()),
                           index, header, single))
            Fail("the table written cannot be read");
        if (!SameValue(&L, &cell, &again)) Fail("the table written reads back as another");
        VRQ_FreeObjectContent(&L, &again);
    }
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    if (L.memBytes != 0) {
        std::fprintf(stderr, "csv_reader_fuzz: %lld bytes of value memory left\n",
                     static_cast<long long>(L.memBytes));
        std::abort();
    }
    return 0;
}
