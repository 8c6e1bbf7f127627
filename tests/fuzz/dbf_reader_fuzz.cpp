// Fuzz target of the DBF reader: the input is written to a file, opened
// with the file class (every record read, every field taken as text) and
// imported as a table. The import must give a table or false with the
// value nil, and releasing it must bring the state's value memory back to
// zero.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/dbf_file.h"
#include "library/dbf_files.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/dbf_reader_fuzz_" + std::to_string(getpid()) + ".dbf";
    }();
    return path;
}

void WalkFile(const char* path) {
    TDBF dbf;
    if (dbf.Open(path, kDbfReadOnly | kDbfNoStreamLock) != kDbfOk) return;
    char text[300];
    const uint32_t records = dbf.RecordsInFile();
    for (uint32_t n = 1; n <= records && n <= 64; ++n) {
        if (dbf.ReadRecord(static_cast<int32_t>(n)) != kDbfOk) break;
        for (uint32_t i = 0; i < dbf.FieldCount(); ++i) {
            dbf.GetField(i, text, sizeof text);
            double d;
            dbf.GetField(dbf.Fields()[i].Name, d);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool capped = (VRQ_SetMaxDbfCells(1 << 16), true);
    (void)capped;
    const std::string& path = InputPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    WalkFile(path.c_str());
    VRQ_State L{};
    VRQ_SInit(&L);
    TObject cell;
    const bool ok = ReadDBF(&L, path.c_str(), &cell);
    if (ok ? cell.tag != VT_TABLE : cell.tag != VT_NIL) {
        std::fprintf(stderr, "dbf_reader_fuzz: result %d with tag %d\n", ok, cell.tag);
        std::abort();
    }
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    std::remove(path.c_str());
    if (L.memBytes != 0) {
        std::fprintf(stderr, "dbf_reader_fuzz: %lld bytes of value memory left\n",
                     static_cast<long long>(L.memBytes));
        std::abort();
    }
    return 0;
}
