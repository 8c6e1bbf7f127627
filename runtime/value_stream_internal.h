// Helpers shared by the value stream writer and reader sources: little-endian
// field access, the nesting depth guards and the per-decode allowance for
// items that occupy no bytes. Not part of the C API.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/le_fields.h"
#include "runtime/lobject.h"
#include "runtime/tstream.h"
#include "runtime/value_stream.h"

namespace vstream {

// ---- Writing ----------------------------------------------------------------------

// Appends n bytes at the cursor; a buffer with room takes them without a call.
inline void Put(TStream& out, const void* p, uint64_t n) {
    if (out.ownsData && out.data && n <= out.capacity - out.position) [[likely]] {
        std::memcpy(out.data + out.position, p, n);
        out.position += n;
        if (out.position > out.size) out.size = out.position;
        return;
    }
    out.Write(p, static_cast<unsigned long>(n));
}

inline void PutU8(TStream& out, uint8_t v) { Put(out, &v, 1); }
inline void PutU32(TStream& out, uint32_t v) { Put(out, &v, 4); }
inline void PutI32(TStream& out, int32_t v) { Put(out, &v, 4); }
inline void PutI64(TStream& out, int64_t v) { Put(out, &v, 8); }
inline void PutF64(TStream& out, double v) { Put(out, &v, 8); }

// Stores v at a byte offset inside the content (a reserved header field).
inline void PokeU32(TStream& out, uint64_t at, uint32_t v) { std::memcpy(out.data + at, &v, 4); }

// ---- Reading ----------------------------------------------------------------------

inline uint64_t Remaining(const TStream& in) { return in.position < in.size ? in.size - in.position : 0; }

using le_fields::LoadF64;
using le_fields::LoadI32;
using le_fields::LoadI64;
using le_fields::LoadU32;

// Takes n bytes at the cursor (256 when fewer remain) and returns them.
inline const unsigned char* Take(TStream& in, uint64_t n) {
    CheckResultToException(n <= Remaining(in));
    const unsigned char* p = in.data + in.position;
    in.position += n;
    return p;
}

// A 32-bit length or count as the format stores it: negative as i32 is 256.
inline uint64_t TakeCount(TStream& in) {
    int32_t v = LoadI32(Take(in, 4));
    CheckResultToException(v >= 0);
    return static_cast<uint64_t>(v);
}

// A read-only view of a caller's bytes; the bytes stay the caller's.
struct BorrowedStream : TStream {
    BorrowedStream(const void* p, u64 n) {
        data = static_cast<unsigned char*>(const_cast<void*>(p));
        size = p ? n : 0;
        ownsData = 0;
    }
};

// ---- Nesting depth ----------------------------------------------------------------

// One level of the writer: throws 103 beyond the depth limit.
class WriteDepth {
public:
    WriteDepth();
    ~WriteDepth();
    WriteDepth(const WriteDepth&) = delete;
    WriteDepth& operator=(const WriteDepth&) = delete;
};

// One level of the reader: throws 256 beyond the depth limit.
class ReadDepth {
public:
    ReadDepth();
    ~ReadDepth();
    ReadDepth(const ReadDepth&) = delete;
    ReadDepth& operator=(const ReadDepth&) = delete;
};

// ---- Allowances of one decode ----------------------------------------------------

// Limits of one decode on this thread. Tables are pre-sized for their
// declared counts only while the declared pairs fit the input (6 bytes each,
// across all tables of the decode), and items without bytes of their own are
// limited to one per input byte plus VRQ_GetMaxStreamEmptyItems.
class ReadSession {
public:
    // A fresh session for an input of n bytes; the previous one is restored
    // on exit.
    explicit ReadSession(uint64_t n);
    ~ReadSession();
    ReadSession(const ReadSession&) = delete;
    ReadSession& operator=(const ReadSession&) = delete;

    // True when no session is active on this thread.
    static bool None();
    // Whether a table may be pre-sized for this many declared bytes.
    static bool ClaimPresize(uint64_t bytes);
    // n items without bytes: 256 when the allowance is spent.
    static void ClaimEmpty(uint64_t n);

    // The interned string keys met so far in this decode, by their position
    // in their table (the first kCachedKeys positions): the rows of a table
    // of records repeat their names, which are then matched by their bytes
    // instead of being hashed and looked up again. An entry is only a hint:
    // a user compares it with the bytes read. Null without a session.
    static constexpr uint32_t kCachedKeys = 64;
    static TLstr** CachedKeys();

private:
    uint64_t presize_;
    uint64_t empty_;
    ReadSession* previous_;
    TLstr* keys_[kCachedKeys] = {};
};

// Slot hint for a table of n declared entries taking at least perEntry bytes
// each: n while the session's allowance holds, else a small table that grows
// as entries arrive.
inline uint32_t PresizeHint(uint64_t n, uint64_t perEntry) {
    if (n == 0) return 0;
    if (n <= 0x80000000u && ReadSession::ClaimPresize(n * perEntry)) return static_cast<uint32_t>(n);
    return 8;
}

// ---- Deferred values --------------------------------------------------------------

// Computes a deferred value (tag 19) into result for the writer (flag 0).
// On failure logs "GridComputeError" (with the error text when one came back)
// and throws 101.
void ComputeDeferred(VRQ_State* L, TObject* cell, TObject* result);

// ---- Cells ------------------------------------------------------------------------

inline void MakeNil(TObject* c) {
    c->tag = VT_NIL;
    c->value.i64 = 0;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

inline void MakeInt(TObject* c, int32_t v) {
    c->tag = VT_INT;
    c->value.i64 = 0;
    c->value.i = v;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

// Releases a scratch cell on every way out of a scope.
class ScratchCell {
public:
    explicit ScratchCell(VRQ_State* L) : L_(L) {}
    ~ScratchCell() {
        try {
            VRQ_FreeObjectContent(L_, &cell);
        } catch (...) {
        }
    }
    ScratchCell(const ScratchCell&) = delete;
    ScratchCell& operator=(const ScratchCell&) = delete;

    void Reset() { VRQ_FreeObjectContent(L_, &cell); }

    TObject cell;

private:
    VRQ_State* L_;
};

}  // namespace vstream
