// Fuzz target of the CSV reader: the first byte picks the header, index and
// single flags, the rest is the text. The table must be a table (or the
// import refused with the value nil), and releasing it must bring the
// state's value memory back to zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "library/csv_import.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"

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
    const bool ok = ImportFromCSV(&L, &cell, reinterpret_cast<const char*>(data + 1), size - 1, flags & 1,
                                  flags & 2, flags & 4);
    if (ok ? cell.tag != VT_TABLE : cell.tag != VT_NIL) {
        std::fprintf(stderr, "csv_reader_fuzz: result %d with tag %d\n", ok, cell.tag);
        std::abort();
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
