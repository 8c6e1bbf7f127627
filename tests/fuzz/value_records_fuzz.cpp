// Fuzz target of the binary records of values (VRQ_AsBuf) and of their
// display text. The input is a type string up to its first NUL (at most 16
// bytes), an align byte, then a value in the binary stream format. Every
// record must end without a crash or a leak; the heap form must agree with
// the stream form, and the counts must match what was packed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/tstream.h"
#include "runtime/value_asbuf.h"
#include "runtime/value_stream.h"
#include "textio/value_text.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "value_records_fuzz: %s\n", what);
    std::abort();
}

void Records(VRQ_State* L, const TObject* value, const char* spec, uint8_t align) {
    int counts[2] = {-1, -1};
    int rowBytes = -1;
    TStream out;
    const bool ok = VRQ_AsBufEx(L, value, spec, align, out, counts, &rowBytes);
    int again[2] = {-1, -1};
    void* block = VRQ_AsBuf(L, value, spec, align, again, nullptr);
    if (ok != (block != nullptr)) fail("the heap form and the stream form disagree");
    if (block && out.size && std::memcmp(block, out.data, out.size) != 0) fail("the two records differ");
    VRQ_Free(block);
    if (!ok) return;
    const unsigned a = align ? align : 1;
    if (spec[0] == '1' && (counts[0] < 0 || (counts[0] == 0) != (out.size == 0))) fail("a list count is wrong");
    if (spec[0] == '2') {
        if (counts[0] < 0 || counts[1] < 0 || rowBytes < 0) fail("a grid count is negative");
        if (counts[0] == 0 && out.size != 0) fail("a grid without rows wrote bytes");
        if (static_cast<uint64_t>(rowBytes) > out.size) fail("the first row is longer than the record");
    }
    if (out.size % (a < 8 ? 1 : 8) != 0) fail("an align 8 record is not a multiple of 8");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failed decodes write a log line each, which goes nowhere here.
    setenv("VR_DATA_PATH", "", 0);
    VRQ_SetMaxStreamEmptyItems(4096);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    const std::size_t specLen = strnlen(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
    const std::string spec(reinterpret_cast<const char*>(data), specLen);
    std::size_t at = specLen < size ? specLen + 1 : size;
    const uint8_t align = at < size ? data[at++] % 10 : 1;

    VRQ_State L{};
    VRQ_SInit(&L);
    TObject value;
    if (VRQ_MemToObjS(&L, &value, data + at, size - at)) {
        Records(&L, &value, spec.c_str(), align);
        char* text = VR_ConvertObjToStr(&value, static_cast<int>(size % 17) - 1);
        if (!text) fail("a display text was null");
        VRQ_Free(text);
    }
    VRQ_FreeObjectContent(&L, &value);
    if (L.tables != nullptr) fail("a table outlived its value");
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    if (L.memBytes != 0) fail("the state's memory did not return to zero");
    return 0;
}
