// The value stream reader: one value from bytes that a peer may have written,
// every length and count checked before it is used.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "runtime/fixed_matrix.h"
#include "runtime/lany.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/runtime_log.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"
#include "runtime/value_stream_internal.h"

namespace {

using vstream::LoadF64;
using vstream::LoadI32;
using vstream::LoadI64;
using vstream::Remaining;
using vstream::Take;
using vstream::TakeCount;

// Added to the input size when a session opens, to bound entries that take no bytes of their own.
// A session copies the sum, so a change here reaches only sessions opened later.
std::atomic<u64> MaxEmptyItems{65536};

// Nesting level of the values being read on this thread, moved only by ReadDepth.
thread_local int t_readDepth = 0;
// The innermost open session of this thread, or null. The body readers open one of their own only
// when this is null, so nested reads draw on the same allowances.
thread_local vstream::ReadSession* t_session = nullptr;

// Smallest table pair: an int32 key (5 bytes) and a nil value (1 byte).
constexpr uint64_t kMinPairBytes = 6;

constexpr size_t kReadLogLineMax = 1024;
constexpr const char* kInvalidBuf = "MemToObj Error: invalid buf";

// ---- Scalars and texts -------------------------------------------------------------

void read_double(TObject* out, TStream& in) {
    vstream::MakeNil(out);
    out->tag = VT_DOUBLE;
    out->value.d = LoadF64(Take(in, 8));
}

void read_int64(TObject* out, TStream& in) {
    vstream::MakeNil(out);
    out->tag = VT_INT64;
    out->value.i64 = LoadI64(Take(in, 8));
}

void set_or_throw(int ok) {
    if (!ok) throw VRQ_EXC_ALLOC;
}

void read_string(VRQ_State* L, TObject* out, TStream& in) {
    // The cell is a plain integer that owns nothing while the length and bytes are still being
    // checked; the setter replaces it at the end.
    vstream::MakeInt(out, 0);
    const uint64_t n = TakeCount(in);
    CheckResultToException(n <= static_cast<uint64_t>(VRQ_MAX_STRING_BYTES));
    // A text is followed by one terminator byte, which is consumed with it: length 3 takes 4 bytes
    // after the count, and an empty text still takes 1.
    const unsigned char* p = Take(in, n + 1);
    set_or_throw(lvalue::SetStringEx(L, out, reinterpret_cast<const char*>(p), static_cast<int64_t>(n)));
}

void read_interned(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeInt(out, 0);
    const uint64_t n = TakeCount(in);
    CheckResultToException(n <= static_cast<uint64_t>(VRQ_MAX_STRING_BYTES));
    const unsigned char* p = Take(in, n + 1);
    set_or_throw(lvalue::SetStringIndexEx(L, out, reinterpret_cast<const char*>(p), static_cast<int64_t>(n)));
}

void read_wide(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeInt(out, 0);
    const uint64_t n = TakeCount(in);
    CheckResultToException(n <= static_cast<uint64_t>(VRQ_MAX_WSTRING_UNITS));
    const unsigned char* p = Take(in, 2 * (n + 1));
    // The units may sit at any address: they are copied as bytes into a
    // block the setter makes (its last unit already zero).
    set_or_throw(lvalue::SetWStringEx2(L, out, nullptr, static_cast<int64_t>(n), 2));
    if (n) std::memcpy(out->value.ws, p, 2 * n);
}

void read_binary(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeInt(out, 0);
    const uint64_t n = TakeCount(in);
    CheckResultToException(n <= static_cast<uint64_t>(VRQ_MAX_STRING_BYTES));
    // Unlike the texts, binary data has no terminator, so exactly n bytes are taken.
    const unsigned char* p = Take(in, n);
    set_or_throw(lvalue::SetBin(L, out, p, static_cast<int64_t>(n)));
}

// ---- Containers ----------------------------------------------------------------------

void read_value(VRQ_State* L, TObject* out, TStream& in);

// Whether n bytes are equal; names are short, too short for a call to pay.
bool same_bytes(const char* a, const unsigned char* b, uint64_t n) {
    // Short names are compared without an early exit: differing bits gather in diff, which stays 0
    // only if every byte pair matches. Zero bytes count as equal.
    if (n > 32) return std::memcmp(a, b, n) == 0;
    unsigned char diff = 0;
    for (uint64_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A table key into out (nil). An interned key whose bytes are those of
// *cached (the key last met at its position) is that record, as interning
// the bytes again would give; another one is interned and becomes *cached.
// Keys of other kinds read as any value. The checks, and their order, are
// those of read_value.
void read_key(VRQ_State* L, TObject* out, TStream& in, TLstr** cached) {
    // The tag is only looked at here, not consumed, so read_value can still start from it. Five
    // bytes are the tag plus the int32 length; a shorter rest is left to read_value to judge.
    if (!cached || Remaining(in) < 5 || in.data[in.position] != VT_LSTR) {
        read_value(L, out, in);
        return;
    }
    // The shortcut bypasses read_value, so it counts the level itself; otherwise a key at the
    // depth limit would pass here and fail there.
    vstream::ReadDepth level;
    ++in.position;
    vstream::MakeInt(out, 0);
    const uint64_t n = TakeCount(in);
    CheckResultToException(n <= static_cast<uint64_t>(VRQ_MAX_STRING_BYTES));
    const unsigned char* p = Take(in, n + 1);
    TLstr* s = *cached;
    // The cache belongs to the session, not to a state, so the record's owner is compared too.
    // Lengths are compared before bytes, which keeps same_bytes within the cached text.
    if (s && s->L == L && s->len == n && same_bytes(s->str, p, n)) {
        out->tag = VT_LSTR;
        out->value.ls = s;
        return;
    }
    set_or_throw(lvalue::SetStringIndexEx(L, out, reinterpret_cast<const char*>(p), static_cast<int64_t>(n)));
    *cached = out->value.ls;
}

void read_table(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeInt(out, 0);
    CheckResultToException(Remaining(in) >= 4);
    // The count is read in place without moving the position, because VRQ_StreamToTable takes it
    // again as the start of the body.
    const int32_t n = LoadI32(in.data + in.position);
    // Ten pairs need at least 6 * 10 + 4 = 64 bytes, the 4 being the count itself. The sign test
    // comes first, so the cast cannot turn a negative count into a huge one.
    CheckResultToException(n >= 0 && kMinPairBytes * static_cast<uint64_t>(n) + 4 <= Remaining(in));
    const uint32_t hint = vstream::PresizeHint(static_cast<uint64_t>(n), kMinPairBytes);
    // A record (its first key a string) gets room for its names as well.
    const bool named = n > 0 && Remaining(in) > 4 && in.data[in.position + 4] == VT_LSTR;
    // The extra room is one more than the hint, so a hint of 10 asks for 11. The INT32_MAX test
    // keeps that sum within int.
    Hash* t = VRQ_NewHashEx(L, hint, named && hint && hint < INT32_MAX ? static_cast<int>(hint) + 1 : 0);
    // The table is attached to out before it is filled. If a pair fails to decode, the half-filled
    // table is still reachable through out, and the caller's cleanup can release it.
    out->tag = VT_TABLE;
    out->value.h = t;
    VRQ_StreamToTable(L, in, t);
}

void read_graph(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeNil(out);
    TGraph* g = VRQ_NewGraph(L, nullptr, 0);
    out->tag = VT_GRAPH;
    out->value.p = g;
    VRQ_StreamToGraph(L, in, g);
}

void read_graph_group(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeNil(out);
    TBIGGraph* g = VRQ_NewBGraph(L);
    out->tag = VT_GRAPHGROUP;
    out->value.p = g;
    VRQ_StreamToBigGraph(L, in, g);
}

// Releases a table of column names on every way out.
class NamesTable {
public:
    NamesTable(VRQ_State* L, uint32_t hint) : L_(L), t(VRQ_NewHash(L, hint)) {}
    ~NamesTable() {
        // An exception leaving a destructor would end the process, particularly while a failed
        // read is already unwinding.
        try {
            VRQ_GCFreeTable(L_, t);
        } catch (...) {
        }
    }
    // A copy would release the same table a second time.
    NamesTable(const NamesTable&) = delete;
    NamesTable& operator=(const NamesTable&) = delete;

private:
    VRQ_State* L_;

public:
    Hash* t;
};

// Reads the column and row counts, then one value per column as its name, then the data cells. The
// names go through a temporary table because VRQ_CreateMatrix takes them in that form.
void read_matrix(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeInt(out, 0);
    const unsigned char* head = Take(in, 8);
    const int32_t cols = LoadI32(head);
    const int32_t rows = LoadI32(head + 4);
    CheckResultToException(rows >= 0 && cols >= 1);
    // Every cell is a complete value of at least its tag byte.
    const uint64_t cells = (static_cast<uint64_t>(rows) + 1) * static_cast<uint64_t>(cols);
    // With 3 columns and 2 rows, (2 + 1) * 3 = 9 values must follow, hence at least 9 bytes. Both
    // factors are at most 2^31, so the 64-bit product cannot wrap.
    CheckResultToException(cells <= Remaining(in));

    NamesTable names(L, static_cast<uint32_t>(cols));
    for (int32_t c = 0; c < cols; ++c) read_value(L, VRQ_HashSetInt(L, names.t, c), in);
    CheckResultToException(VRQ_CreateMatrix(L, out, cols, rows, names.t) == 1);

    auto* m = static_cast<TMatrix*>(out->value.p);
    const uint64_t dataCells = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    // The first cols cells are the row of names, so with 3 columns the data starts at cell 3.
    TObject* first = m->cells + cols;
    for (uint64_t i = 0; i < dataCells; ++i) read_value(L, first + i, in);
}

void read_typed_array(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeNil(out);
    const unsigned char* head = Take(in, 8);
    const uint32_t type = vstream::LoadU32(head);
    const uint32_t ndims = vstream::LoadU32(head + 4);
    CheckResultToException(type == FM_INT || type == FM_DOUBLE || type == FM_INT64);
    // The limit must hold before the extents are read, since dims has room for kFMMaxDims entries
    // only.
    CheckResultToException(ndims >= 1 && ndims <= kFMMaxDims);
    const unsigned char* ext = Take(in, 8 * uint64_t{ndims});

    uint64_t dims[kFMMaxDims];
    int64_t count = 1;
    for (uint32_t k = 0; k < ndims; ++k) {
        const int64_t d = LoadI64(ext + 8 * k);
        CheckResultToException(d >= 0);
        // The running product is checked at each step: extents 2^32 and 2^32 are refused instead
        // of wrapping to 0 and passing the size check below.
        CheckResultToException(!__builtin_mul_overflow(count, d, &count));
        dims[k] = static_cast<uint64_t>(d);
    }
    const uint64_t elem = vrqFMElementSize(type);
    // Dividing the remaining bytes avoids overflow in count * elem, so the product on the next
    // line is bounded by the input. With 100 bytes left, elements of 8 bytes allow a count of 12
    // at most.
    CheckResultToException(static_cast<uint64_t>(count) <= Remaining(in) / elem);
    const uint64_t bytes = static_cast<uint64_t>(count) * elem;

    TFixedMatrix* fm = VRQ_CreateFixedMatrix(L, ndims, dims, static_cast<int32_t>(type), nullptr, 0, 0);
    CheckResultToException(fm != nullptr);
    // The array belongs to out before its bytes are taken, so a later failure leaves it to the
    // caller's cleanup.
    out->tag = VT_FMARRAY;
    out->value.p = fm;
    const unsigned char* p = Take(in, bytes);
    if (bytes) std::memcpy(VRQ_FMGetBuffer(fm), p, bytes);
}

void read_packed(VRQ_State* L, TObject* out, TStream& in) {
    vstream::MakeInt(out, 0);
    // Sized for the declared rows while the input can back them.
    uint32_t hint = 4;
    if (Remaining(in) >= 4) {
        // This only looks at the row count, for sizing. VRQ_StreamToPackedTable takes it again and
        // does the real checks, so an implausible count here just keeps the small default.
        const int32_t rows = LoadI32(in.data + in.position);
        if (rows > 0 && static_cast<uint64_t>(rows) <= Remaining(in)) hint = vstream::PresizeHint(rows, 1);
    }
    Hash* t = VRQ_NewHash(L, hint < 4 ? 4 : hint);
    out->tag = VT_TABLE;
    out->value.h = t;
    VRQ_StreamToPackedTable(L, in, t);
}

// Decodes one tagged value and is the point through which containers recurse. It writes out
// without releasing earlier content, which is why VRQ_StrmToObj and mem_to_obj release the cell
// first.
void read_value(VRQ_State* L, TObject* out, TStream& in) {
    // Held until the value is complete, so nested values count on top of it.
    vstream::ReadDepth level;
    const uint8_t tag = *Take(in, 1);
    switch (tag) {
    case VT_INT: vstream::MakeInt(out, LoadI32(Take(in, 4))); return;
    case VT_DOUBLE: read_double(out, in); return;
    case VT_INT64: read_int64(out, in); return;
    case VT_STRING: read_string(L, out, in); return;
    case VT_LSTR: read_interned(L, out, in); return;
    case VT_WSTRING: read_wide(L, out, in); return;
    case VT_BINARY: read_binary(L, out, in); return;
    case VT_TABLE: read_table(L, out, in); return;
    case VT_GRAPH: read_graph(L, out, in); return;
    case VT_GRAPHGROUP: read_graph_group(L, out, in); return;
    case VT_MATRIX: read_matrix(L, out, in); return;
    case VT_FMARRAY: read_typed_array(L, out, in); return;
    case VT_STREAM_PACKED: read_packed(L, out, in); return;
    case VT_STREAM_ANY:
        vstream::MakeNil(out);
        VRQ_ReadStrmToAny(L, out, in);
        return;
    case VT_STREAM_COMPACT:
        vstream::MakeInt(out, 0);
        VRQ_QuickStreamToTable(L, in, out);
        return;
    // Such a tag is not an error: one byte is consumed and the next read starts right behind it.
    default:
        // Nil, and every kind that has no stream form.
        vstream::MakeNil(out);
        return;
    }
}

// For cleanup around a failed read: a second exception is swallowed so it cannot replace the
// first, and out ends as nil either way.
void release_quietly(VRQ_State* L, TObject* out) {
    try {
        VRQ_FreeObjectContent(L, out);
    } catch (...) {
    }
    vstream::MakeNil(out);
}

void log_quietly(const std::string& line) {
    try {
        // The shortened copy lives until the call returns, so its c_str() stays valid for the log.
        // Making the copy can throw too, hence its place inside the try.
        WriteToLog(line.size() > kReadLogLineMax ? line.substr(0, kReadLogLineMax).c_str() : line.c_str());
    } catch (...) {
    }
}

}  // namespace

// ---- Depth and allowances -------------------------------------------------------------

vstream::ReadDepth::ReadDepth() {
    if (++t_readDepth > VRQ_GetMaxStreamDepth()) {
        // A constructor that throws never gets its destructor run, so the count is put back by
        // hand. With a limit of 3, the fourth level raises it to 4, restores 3 and throws.
        --t_readDepth;
        CheckResultToException(false);
    }
}

vstream::ReadDepth::~ReadDepth() { --t_readDepth; }

// Inlined into a caller that holds the session on its stack (another file
// of the same unity batch), GCC takes the registration, which the destructor
// undoes, for a dangling pointer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
// Sessions form a stack through previous_, so they must end in reverse order on the thread that
// opened them. The presize allowance equals the input size.
vstream::ReadSession::ReadSession(uint64_t n) : presize_(n), previous_(t_session) {
    const u64 extra = MaxEmptyItems.load(std::memory_order_relaxed);
    // The sum saturates instead of wrapping. With the initial setting, 100 bytes of input allow
    // 65636 empty entries.
    empty_ = n > UINT64_MAX - extra ? UINT64_MAX : n + extra;
    t_session = this;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

vstream::ReadSession::~ReadSession() { t_session = previous_; }

bool vstream::ReadSession::None() { return t_session == nullptr; }

// A refusal is not an error and charges nothing: from 100, a claim of 60 leaves 40, and a
// following claim of 50 returns false with 40 still there.
bool vstream::ReadSession::ClaimPresize(uint64_t bytes) {
    ReadSession* s = t_session;
    if (!s) return false;
    if (bytes > s->presize_) return false;
    s->presize_ -= bytes;
    return true;
}

// All tables read in one session share this array, so a nested table may replace entries its
// parent cached.
TLstr** vstream::ReadSession::CachedKeys() {
    ReadSession* s = t_session;
    return s ? s->keys_ : nullptr;
}

void vstream::ReadSession::ClaimEmpty(uint64_t n) {
    ReadSession* s = t_session;
    // Unlike ClaimPresize, going over the allowance, or having no session, fails the read. A
    // packed table of 1000 rows with two fields that take no bytes claims 1000 * 2 + 1000 = 3000.
    CheckResultToException(s != nullptr && n <= s->empty_);
    s->empty_ -= n;
}

void VRQ_SetMaxStreamEmptyItems(u64 n) { MaxEmptyItems.store(n, std::memory_order_relaxed); }
u64 VRQ_GetMaxStreamEmptyItems() { return MaxEmptyItems.load(std::memory_order_relaxed); }

// ---- Entry points ---------------------------------------------------------------------------

void VRQ_ReadStrmToObj(VRQ_State* L, TObject* out, TStream& in) {
    // A nested call joins the open session, since a new one would renew the allowances at each
    // level. Exceptions pass to the caller, with out left as the read had it.
    if (vstream::ReadSession::None()) {
        vstream::ReadSession session(Remaining(in));
        read_value(L, out, in);
    } else {
        read_value(L, out, in);
    }
}

int VRQ_MemToObj(VRQ_State* L, TObject* out, const void* buf, int len) {
    // Refused before the cast, which would turn a negative length into a huge size_t.
    if (len < 0) {
        release_quietly(L, out);
        log_quietly(kInvalidBuf);
        return 0;
    }
    return VRQ_MemToObjS(L, out, buf, static_cast<size_t>(len));
}

namespace {

// VRQ_MemToObjS; with whole set, bytes left after the value fail it.
int mem_to_obj(VRQ_State* L, TObject* out, const void* buf, size_t len, bool whole) {
    release_quietly(L, out);
    vstream::BorrowedStream in(buf, len);
    std::string line;
    try {
        // Opened even inside another session, so the allowances follow this buffer alone; the
        // outer session is restored at the end.
        vstream::ReadSession session(in.size);
        read_value(L, out, in);
        // Inside the try, so leftover bytes take the common failure path and the decoded value is
        // released.
        if (whole) CheckResultToException(Remaining(in) == 0);
        return 1;
    } catch (int) {
        line = kInvalidBuf;
    } catch (const std::exception& e) {
        // Saved first, because formatting the message may change errno.
        const int err = errno;
        try {
            line = fmtstring::format("MemToObj Error:%s,LastError:%d", e.what(), err);
        } catch (...) {
            line = "MemToObj Error:unknown error";
        }
    } catch (...) {
        line = "MemToObj Error:unknown error";
    }
    // The read may have stopped halfway, so whatever out already holds is released before 0 is
    // returned.
    release_quietly(L, out);
    log_quietly(line);
    return 0;
}

}  // namespace

int VRQ_MemToObjS(VRQ_State* L, TObject* out, const void* buf, size_t len) {
    return mem_to_obj(L, out, buf, len, false);
}

int VRQ_MemToObjWhole(VRQ_State* L, TObject* out, const void* buf, size_t len) {
    return mem_to_obj(L, out, buf, len, true);
}

// Reads from the start of the handle's data and leaves the handle's own position alone. A handle
// that fails the check gives 0 with out already released; a decode failure is thrown on, not
// turned into 0.
int VRQ_StrmToObj(VRQ_State* L, TObject* out, TStream* handle) {
    VRQ_FreeObjectContent(L, out);
    if (!VRQ_CheckStrm(handle)) return 0;
    vstream::BorrowedStream in(handle->data, handle->size);
    try {
        vstream::ReadSession session(in.size);
        read_value(L, out, in);
    } catch (...) {
        release_quietly(L, out);
        throw;
    }
    return 1;
}

// ---- Bodies -------------------------------------------------------------------------------------

void VRQ_StreamToTable(VRQ_State* L, TStream& in, Hash* t) {
    std::optional<vstream::ReadSession> session;
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));
    const uint64_t n = TakeCount(in);
    // Checked here as well because graphs and direct callers arrive without read_table's test. The
    // count is already consumed, so no 4 is added.
    CheckResultToException(kMinPairBytes * n <= Remaining(in));
    vstream::ScratchCell key(L);
    TLstr** cachedKeys = vstream::ReadSession::CachedKeys();
    for (uint64_t i = 0; i < n; ++i) {
        // Integer and interned keys own nothing.
        if (key.cell.tag != VT_INT && key.cell.tag != VT_LSTR) key.Reset();
        // Keys are cached by position because records of the same shape repeat their names in the
        // same order. Later positions pass null and take the ordinary path.
        read_key(L, &key.cell, in, cachedKeys && i < vstream::ReadSession::kCachedKeys ? cachedKeys + i : nullptr);
        const uint8_t kt = key.cell.tag;
        if (kt == VT_INT || kt == VT_LSTR || kt == VT_INT64 || kt == VT_STRING || kt == VT_WSTRING) {
            // A plain or UTF-16 text keys the table as its interned (GBK)
            // text, as the table's setter makes of it.
            TObject* slot = kt == VT_LSTR ? VRQ_HashSetString(L, t, key.cell.value.ls) : VRQ_HashSet(L, t, &key.cell);
            // A filled slot means the key came before, possibly in another form: the same text as
            // a plain and as an interned string meets in one slot. A key that t held before the
            // call fails too.
            if (slot->tag != VT_NIL) throw VRQ_EXC_DUPLICATE_KEY;
            read_value(L, slot, in);
        } else {
            // Keys of other kinds do not index a table here: the pair is
            // dropped.
            vstream::ScratchCell dropped(L);
            // The value still has to be decoded to move the position to the next pair.
            read_value(L, &dropped.cell, in);
        }
    }
}

void VRQ_StreamToGraph(VRQ_State* L, TStream& in, TGraph* g) {
    std::optional<vstream::ReadSession> session;
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));
    // The head is a 4-byte style and 32 bytes of name.
    const unsigned char* head = Take(in, 36);
    g->style = vstream::LoadU32(head);
    // The record keeps a terminated name whose unused bytes are zero.
    const size_t n = strnlen(reinterpret_cast<const char*>(head + 4), VRQ_GRAPH_NAME_MAX);
    // Clearing first makes the tail zero whatever follows the terminator in the input: only the
    // bytes before the first zero are copied.
    std::memset(g->name, 0, sizeof g->name);
    std::memcpy(g->name, head + 4, n);
    VRQ_StreamToTable(L, in, g->prop);
    VRQ_StreamToPackedTable(L, in, g->data);
}

void VRQ_StreamToBigGraph(VRQ_State* L, TStream& in, TBIGGraph* g) {
    std::optional<vstream::ReadSession> session;
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));
    // Both parts are ordinary tables here, whereas a single graph keeps its data in packed form.
    VRQ_StreamToTable(L, in, g->prop);
    VRQ_StreamToTable(L, in, g->data);
}

void VRQ_ReadStrmToAny(VRQ_State* L, TObject* out, TStream& in) {
    std::optional<vstream::ReadSession> session;
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));
    // Owns the description until the function ends; name and content point into it and are used
    // down to the last line.
    vstream::ScratchCell desc(L);
    read_value(L, &desc.cell, in);
    CheckResultToException(desc.cell.tag == VT_TABLE && desc.cell.value.h);
    Hash* t = desc.cell.value.h;
    TObject* type = VRQ_HashGetSZString(L, t, VRQ_STREAM_ANY_TYPE);
    CheckResultToException(type->tag == VT_STRING && type->value.s && type->aux.len != 0);
    const char* name = type->value.s;
    TObject* content = VRQ_HashGetSZString(L, t, VRQ_STREAM_ANY_CONTENT);

    _TAnyMan* man = VRQ_FindAnyMan(name);
    // The type's handler builds the value straight into out, and a nonzero result means it is
    // done. An unknown type, one without a handler, or a refusal falls through to the text below.
    if (man && man->op && man->op(L, VRQ_ANYOP_REBUILD, content, nullptr, out)) return;
    // A handler that refused may have left something in out, so it is released before the text is
    // set.
    VRQ_FreeObjectContent(L, out);
    set_or_throw(VRQ_SetString(L, out, fmtstring::format("<type:%s>", name).c_str()));
}
