// Fuzz target of the value stream reader. Each input is decoded in a fresh
// state; what decodes is encoded again and decoded once more, and the state's
// value memory must come back to where it started once the values are
// released (interned strings aside, which live until the state's collection).
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/tstream.h"
#include "runtime/value_stream.h"

namespace {

int64_t interned_bytes(const VRQ_State& L) {
    int64_t bytes = 0;
    for (uint32_t i = 0; i < L.strSize; ++i)
        for (TLstr* s = L.strBuckets[i]; s; s = s->next) bytes += static_cast<int64_t>(vrqLstrBytes(s->len));
    return bytes;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "stream_reader_fuzz: %s\n", what);
    std::abort();
}

// Encodes value; values nested up to the limit may need a level or two more
// when written (a packed table's rows become tables of their own), so only
// that refusal is accepted.
bool encode(VRQ_State* L, TObject* value, TStream& out) {
    try {
        VRQ_WriteObjToStrm(L, value, out, 0, -1, 0);
        return true;
    } catch (int code) {
        if (code != VRQ_EXC_STREAM_TOO_DEEP) fail("a decoded value could not be encoded");
        return false;
    }
}

}  // namespace

// Keeps the runs fast: failed decodes write a log line each, which goes
// nowhere here (an empty data directory writes nothing), and inputs may
// declare fewer items without bytes than a real peer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VR_DATA_PATH", "", 0);
    VRQ_SetMaxStreamEmptyItems(4096);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VRQ_State L{};
    VRQ_SInit(&L);
    const int64_t start = L.memBytes;

    TObject value;
    if (VRQ_MemToObjS(&L, &value, data, size)) {
        TStream first;
        if (encode(&L, &value, first)) {
            TObject again;
            if (!VRQ_MemToObjS(&L, &again, first.data, first.size)) fail("an encoded value did not decode");
            TStream second;
            if (encode(&L, &again, second) && second.size != first.size)
                fail("a value changed size over a second round trip");
            VRQ_FreeObjectContent(&L, &again);
        }
    } else if (value.tag != VT_NIL) {
        fail("a failed decode left a value behind");
    }
    VRQ_FreeObjectContent(&L, &value);

    if (L.tables != nullptr) fail("a table outlived its value");
    if (L.memBytes - interned_bytes(L) != start) fail("value memory did not return to its start");
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    if (L.memBytes != 0) fail("the state's memory did not return to zero");
    return 0;
}
