// The value stream writer: one value, tag by tag, appended to a TStream.
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <string>

#include "runtime/alloc.h"
#include "runtime/cache_cells.h"
#include "runtime/fixed_matrix.h"
#include "runtime/grid_compute.h"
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

// Set at configuration time and read on every value; relaxed atomics keep
// the reads plain loads.
std::atomic<u64> MaxStrmSize{u64{1} << 30};
// The setter keeps this at 1 or more, so a lone value at the outermost level fits under any limit
// set through it.
std::atomic<int> MaxStrmDepth{200};

// Number of WriteDepth guards now alive on this thread. It belongs to the thread and not to a
// stream, so an encode started inside another one on the same thread counts on from the outer
// depth.
thread_local int t_writeDepth = 0;

// Longest text, binary or UTF-16 string whose length a reader accepts.
constexpr uint64_t kMaxWireLength = INT32_MAX;

constexpr size_t kWriteLogLineMax = 1024;

// Looks at the size the stream has already reached, so it is a check made between values. A size
// equal to the limit passes.
void check_size(const TStream& out) {
    if (out.size > MaxStrmSize.load(std::memory_order_relaxed)) throw VRQ_EXC_STREAM_TOO_LARGE;
}

// Must run before a length is narrowed to 32 bits; once it has passed, the cast in the callers
// loses nothing.
void check_wire_length(uint64_t n) {
    if (n > kMaxWireLength) throw VRQ_EXC_STREAM_TOO_LARGE;
}

// Tag byte and a 32-bit length in one append.
void put_tag_length(TStream& out, uint8_t tag, uint32_t n) {
    // The length starts at offset 1, which is not aligned for a 32-bit store, hence the memcpy. It
    // goes out in the byte order of the machine.
    unsigned char head[5];
    head[0] = tag;
    std::memcpy(head + 1, &n, 4);
    vstream::Put(out, head, 5);
}

// Text of n bytes and its NUL (a missing text counts as empty).
void put_text(TStream& out, uint8_t tag, const char* s, uint64_t n) {
    // The length field leaves out the closing NUL: "abc" is stored as length 3 but takes 1 + 4 + 3
    // + 1 = 9 bytes. A null s forces n to 0, whatever length the caller passed.
    if (!s) n = 0;
    check_wire_length(n);
    put_tag_length(out, tag, static_cast<uint32_t>(n));
    if (n) vstream::Put(out, s, n);
    vstream::PutU8(out, 0);
}

// The pointer is tested before VRQ_StringLen is called, so a null string is never measured and
// goes out as empty text.
void write_string(TStream& out, const TObject* value) {
    const char* s = value->value.s;
    put_text(out, VT_STRING, s, s ? static_cast<uint64_t>(VRQ_StringLen(value)) : 0);
}

void write_interned(TStream& out, const TObject* value) {
    const TLstr* s = value->value.ls;
    put_text(out, VT_LSTR, s ? s->str : nullptr, s ? s->len : 0);
}

// The length counts 16-bit units, not bytes, and so does the limit check. Two units take 5 bytes
// of head, 4 of text and 2 of terminator, 11 in all.
void write_wide(TStream& out, const TObject* value) {
    const char16_t* s = value->value.ws;
    uint64_t n = s ? static_cast<uint64_t>(VRQ_WStringLen(value)) : 0;
    check_wire_length(n);
    put_tag_length(out, VT_WSTRING, static_cast<uint32_t>(n));
    if (n) vstream::Put(out, s, 2 * n);
    const uint16_t zero = 0;
    vstream::Put(out, &zero, 2);
}

// The length comes from the value's aux field and no terminator follows the bytes. A null pointer
// gives length 0 even when aux holds something else.
void write_binary(TStream& out, const TObject* value) {
    const void* p = value->value.p;
    uint64_t n = p ? value->aux.ulen : 0;
    check_wire_length(n);
    put_tag_length(out, VT_BINARY, static_cast<uint32_t>(n));
    if (n) vstream::Put(out, p, n);
}

// A matrix without columns cannot be read back (a reader needs at least one
// column), so it is written as nil.
void write_matrix(VRQ_State* L, TStream& out, const TObject* value, int precision, int flags) {
    auto* m = static_cast<TMatrix*>(value->value.p);
    if (!m || m->cols < 1 || m->rows < 0 || !m->cells) {
        vstream::PutU8(out, VT_NIL);
        return;
    }
    // Both counts are known to be non-negative here. Widening them to 64 bits keeps the product
    // below from overflowing 32-bit arithmetic.
    const uint64_t cols = static_cast<uint32_t>(m->cols);
    const uint64_t rows = static_cast<uint32_t>(m->rows);
    unsigned char head[9];
    head[0] = VT_MATRIX;
    std::memcpy(head + 1, &m->cols, 4);
    std::memcpy(head + 5, &m->rows, 4);
    vstream::Put(out, head, 9);
    // The cell block holds one row more than the rows field says: 3 columns and 2 rows give (2 +
    // 1) * 3 = 9 cells, and 0 rows still give 3. The head carries the plain rows value, so a
    // reader has to add the same extra row.
    const uint64_t cells = (rows + 1) * cols;
    for (uint64_t i = 0; i < cells; ++i) VRQ_WriteObjToStrm(L, m->cells + i, out, 0, precision, flags);
}

// A null graph needs no test here, because VRQ_GraphToStream writes a complete empty body for it.
void write_graph(VRQ_State* L, TStream& out, TGraph* g, int precision) {
    vstream::PutU8(out, VT_GRAPH);
    VRQ_GraphToStream(L, g, out, precision);
}

void write_graph_group(VRQ_State* L, TStream& out, TBIGGraph* g, int precision) {
    vstream::PutU8(out, VT_GRAPHGROUP);
    VRQ_BigGraphToStream(L, g, out, precision);
}

// Null has to be caught before the tag is written, since VRQ_FIXEDMATRIXToStream reads fm without
// testing it.
void write_typed_array(VRQ_State* L, TStream& out, TFixedMatrix* fm) {
    if (!fm) {
        vstream::PutU8(out, VT_NIL);
        return;
    }
    vstream::PutU8(out, VT_FMARRAY);
    VRQ_FIXEDMATRIXToStream(L, fm, out);
}

// VRQ_WriteAnyToStrm follows this same chain of pointers untested, so a value must pass here
// before it is handed over.
bool has_serialiser(const TObject* value) {
    auto* a = static_cast<TAny*>(value->value.p);
    return a && a->man && a->man->op;
}

// An empty table body: the pair count 0.
void put_empty_table_body(TStream& out) { vstream::PutU32(out, 0); }

std::string cut(std::string s) {
    if (s.size() > kWriteLogLineMax) s.resize(kWriteLogLineMax);
    return s;
}

// Logs the failure of an encode; never throws.
void report_int_failure(int code, u64 size, u64 capacity) {
    // Building the text allocates, so an exception can still come out of here; the outer catch in
    // VRQ_ObjToStrmEx takes it.
    std::string line;
    switch (code) {
    case VRQ_EXC_STREAM_TOO_LARGE:
        line = fmtstring::format("Error:ObjToStrm size too large:%lu", static_cast<unsigned long>(size));
        break;
    case VRQ_EXC_DEFERRED_VALUE: line = "Error:ObjToStrm Grid compute error"; break;
    case VRQ_EXC_DUPLICATE_KEY: line = "Error:ObjToStrm Duplicate index found"; break;
    case VRQ_EXC_STREAM_TOO_DEEP:
        line = fmtstring::format("Error:ObjToStrm nesting too deep:%d", MaxStrmDepth.load(std::memory_order_relaxed));
        break;
    case VRQ_EXC_BUFFER:
        line = fmtstring::format("Error:ObjToStrm memory not enough,size:%ld want:%zu", static_cast<long>(size),
                                 static_cast<size_t>(capacity));
        break;
    default: line = fmtstring::format("Error:ObjToStrm unknown err %d", code); break;
    }
    WriteToLog(cut(std::move(line)).c_str());
}

// For exceptions that are not int codes, such as std::bad_alloc. The first tag is that of the
// value the encode began with, the second that of the last value begun before the failure.
void report_other_failure(u64 size, uint8_t tag, uint8_t lastTag) {
    // The two tags print differently: the first goes through int8_t, so 255 shows as -1, while the
    // second shows as 255.
    WriteToLog(cut(fmtstring::format("Error:ObjToStrm size too large:%lld ObjType:%d LastObjType:%d",
                                     static_cast<long long>(size), static_cast<int>(static_cast<int8_t>(tag)),
                                     static_cast<int>(lastTag)))
                   .c_str());
}

}  // namespace

// ---- Depth guard -------------------------------------------------------------------

vstream::WriteDepth::WriteDepth() {
    // With a limit of 200, the 200th nested level passes and the 201st throws. A constructor that
    // throws gets no destructor call, so the count is taken back by hand first; otherwise the
    // thread would stay one level too deep for good.
    if (++t_writeDepth > MaxStrmDepth.load(std::memory_order_relaxed)) {
        --t_writeDepth;
        throw VRQ_EXC_STREAM_TOO_DEEP;
    }
}

vstream::WriteDepth::~WriteDepth() { --t_writeDepth; }

// ---- Limits ------------------------------------------------------------------------

void VRQ_SetMaxStreamSize(u64 n) { MaxStrmSize.store(n, std::memory_order_relaxed); }
u64 VRQ_GetMaxStreamSize() { return MaxStrmSize.load(std::memory_order_relaxed); }
// True means too large. A size equal to the limit is still accepted, as in check_size.
bool VRQ_CheckMaxStreamSize(i64 n) { return n > static_cast<i64>(MaxStrmSize.load(std::memory_order_relaxed)); }

void VRQ_SetMaxStreamDepth(int n) { MaxStrmDepth.store(n < 1 ? 1 : n, std::memory_order_relaxed); }
int VRQ_GetMaxStreamDepth() { return MaxStrmDepth.load(std::memory_order_relaxed); }

// ---- Deferred values ------------------------------------------------------------------

namespace vstream {

// On success result holds the computed value and the caller goes on owning the cell. On failure
// its content is freed, a line is logged and VRQ_EXC_DEFERRED_VALUE is thrown, so a normal return
// means the cell can be used.
void ComputeDeferred(VRQ_State* L, TObject* cell, TObject* result) {
    auto* rec = static_cast<TGridCompute*>(cell->value.p);
    int32_t code = 0;
    char* err = nullptr;
    int32_t ok = 0;
    // A missing record, descriptor or compute function leaves ok at 0 and so ends as a failure
    // with no message text.
    if (rec && rec->desc && rec->desc->compute) ok = rec->desc->compute(L, rec, result, 0, &code, &err);
    if (ok) return;
    std::string line = "GridComputeError";
    if (err) {
        line += ':';
        line += err;
        // The message is released with VRQ_Free, so a compute function must allocate it to match.
        // Its text has been copied into line by now.
        VRQ_Free(err);
    }
    VRQ_FreeObjectContent(L, result);
    WriteToLog(cut(std::move(line)).c_str());
    throw VRQ_EXC_DEFERRED_VALUE;
}

}  // namespace vstream

// ---- One value ------------------------------------------------------------------------

void VRQ_WriteObjToStrm(VRQ_State* L, TObject* value, TStream& out, int packed, int precision, int flags) {
    // Held until this call returns, so every container, cache reference or deferred value that
    // re-enters here adds a level. Both checks come before the first byte of the value.
    vstream::WriteDepth level;
    check_size(out);
    if (!value) {
        // No value at all travels as nil.
        out.lastObjType = VT_NIL;
        vstream::PutU8(out, VT_NIL);
        return;
    }
    if (value->tag == VT_GLOBALCACHE) {
        // A cache reference is written as the value it refers to.
        TObject* cached = cachecell::Value(static_cast<VRGlobalCache*>(value->value.p));
        // The reference itself leaves no bytes in the stream. The nested call takes a depth level
        // of its own, so references that lead back to themselves end in VRQ_EXC_STREAM_TOO_DEEP
        // instead of recursing without end.
        if (cached) return VRQ_WriteObjToStrm(L, cached, out, packed, precision, flags);
        out.lastObjType = VT_NIL;
        vstream::PutU8(out, VT_NIL);
        return;
    }
    const uint8_t tag = value->tag;
    // Set before the bytes are written, so that after a failure the log can name the value being
    // worked on. Nested values overwrite it.
    out.lastObjType = tag;
    switch (tag) {
    case VT_INT: {
        unsigned char b[5];
        b[0] = VT_INT;
        const int32_t v = value->value.i;
        std::memcpy(b + 1, &v, 4);
        vstream::Put(out, b, 5);
        return;
    }
    case VT_INT64: {
        unsigned char b[9];
        b[0] = VT_INT64;
        const int64_t v = value->value.i64;
        std::memcpy(b + 1, &v, 8);
        vstream::Put(out, b, 9);
        return;
    }
    case VT_DOUBLE: {
        unsigned char b[9];
        b[0] = VT_DOUBLE;
        const double v = VRQ_SetRealPrecision(precision, value->value.d);
        std::memcpy(b + 1, &v, 8);
        vstream::Put(out, b, 9);
        return;
    }
    case VT_STRING: write_string(out, value); return;
    case VT_LSTR: write_interned(out, value); return;
    case VT_WSTRING: write_wide(out, value); return;
    case VT_BINARY: write_binary(out, value); return;
    case VT_TABLE: VRQ_TableObjToStream(L, value, out, packed, precision, flags); return;
    case VT_GRIDCOMPUTE: {
        // The result is computed in full before anything is written, so a failed computation adds
        // no bytes for this value. The stream then holds the result as an ordinary value, with no
        // sign that it was deferred.
        vstream::ScratchCell result(L);
        vstream::ComputeDeferred(L, value, &result.cell);
        VRQ_WriteObjToStrm(L, &result.cell, out, packed, precision, flags);
        return;
    }
    case VT_ANY:
        if (has_serialiser(value))
            VRQ_WriteAnyToStrm(L, value, out);
        else
            vstream::PutU8(out, VT_ANY);
        return;
    case VT_MATRIX: write_matrix(L, out, value, precision, flags); return;
    case VT_FMARRAY: write_typed_array(L, out, static_cast<TFixedMatrix*>(value->value.p)); return;
    case VT_GRAPH: write_graph(L, out, static_cast<TGraph*>(value->value.p), precision); return;
    case VT_GRAPHGROUP: write_graph_group(L, out, static_cast<TBIGGraph*>(value->value.p), precision); return;
    default:
        // Kinds without a stream form travel as their bare tag; the reader
        // makes them nil.
        vstream::PutU8(out, tag);
        return;
    }
}

// ---- Tables -----------------------------------------------------------------------------

void VRQ_TableObjToStream(VRQ_State* L, TObject* value, TStream& out, int packed, int precision, int flags) {
    Hash* t = value->value.h;
    // packed wins over flags: when it is set, the compact form is not considered.
    if (packed) {
        vstream::PutU8(out, VT_STREAM_PACKED);
        if (t)
            VRQ_PackedTableToStream(L, t, out, precision);
        else
            put_empty_table_body(out);
        return;
    }
    // Bit 0 of flags asks for the compact form, but only a table that VRQ_CheckArrayQuickStream
    // accepts gets it. What that check finds is handed to the writer; a refused table falls
    // through to the plain form.
    if ((flags & 1) && t) {
        bool uniform = false, columnsUniform = false, twoDimensional = false;
        unsigned char type = 0;
        if (VRQ_CheckArrayQuickStream(L, t, uniform, type, columnsUniform, twoDimensional)) {
            vstream::PutU8(out, VT_STREAM_COMPACT);
            VRQ_WriteQuickArrayToStream(L, t, out, uniform, type, columnsUniform, twoDimensional, precision, flags);
            return;
        }
    }
    vstream::PutU8(out, VT_TABLE);
    if (t)
        VRQ_TableToStream(L, t, out, precision);
    else
        put_empty_table_body(out);
}

void VRQ_TableToStream(VRQ_State* L, Hash* t, TStream& out, int precision) {
    // The count is filled in once the pairs are written, so it always
    // matches them.
    const u64 at = out.position;
    // Holds the place of the 32-bit count. Its position is kept as an offset, which stays right
    // even if the stream's block moves while the pairs are appended.
    out.Append(4);
    uint64_t pairs = 0;
    for (uint32_t i = 0; i < t->strCount; ++i) {
        Node* n = t->strIndex[i];
        VRQ_WriteObjToStrm(L, &n->key, out, 0, precision, 0);
        VRQ_WriteObjToStrm(L, &n->val, out, 0, precision, 0);
        ++pairs;
    }
    for (uint32_t i = 0; i < t->size; ++i) {
        Node* n = &t->nodes[i];
        // This pass takes integer keys only; the nodes listed in strIndex went out in the first
        // one. Two of those and three integer keys give a count of 5.
        if (n->key.tag != VT_INT && n->key.tag != VT_INT64) continue;
        VRQ_WriteObjToStrm(L, &n->key, out, 0, precision, 0);
        VRQ_WriteObjToStrm(L, &n->val, out, 0, precision, 0);
        ++pairs;
    }
    vstream::PokeU32(out, at, static_cast<uint32_t>(pairs));
}

// ---- Graphs ---------------------------------------------------------------------------------

void VRQ_GraphToStream(VRQ_State* L, TGraph* g, TStream& out, int precision) {
    // Zeroed so that a null graph still has a full fixed part: 4 bytes of style, 32 of name and
    // two empty bodies of 4 bytes, 44 in all. For a real graph all 32 name bytes are copied, with
    // no search for a NUL.
    char name[32] = {};
    uint32_t style = 0;
    if (g) {
        style = g->style;
        std::memcpy(name, g->name, sizeof name);
    }
    vstream::PutU32(out, style);
    vstream::Put(out, name, sizeof name);
    if (g && g->prop)
        VRQ_TableToStream(L, g->prop, out, precision);
    else
        put_empty_table_body(out);
    // The two bodies carry no tag of their own, so their order and form are fixed: prop plain,
    // data packed.
    if (g && g->data)
        VRQ_PackedTableToStream(L, g->data, out, precision);
    else
        put_empty_table_body(out);
}

void VRQ_BigGraphToStream(VRQ_State* L, TBIGGraph* g, TStream& out, int precision) {
    if (g && g->prop)
        VRQ_TableToStream(L, g->prop, out, precision);
    else
        put_empty_table_body(out);
    // Here data uses the plain table form, unlike the packed data of a single graph.
    if (g && g->data)
        VRQ_TableToStream(L, g->data, out, precision);
    else
        put_empty_table_body(out);
}

// ---- Native objects ----------------------------------------------------------------------------

void VRQ_WriteAnyToStrm(VRQ_State* L, TObject* value, TStream& out) {
    auto* a = static_cast<TAny*>(value->value.p);
    vstream::ScratchCell content(L);
    a->man->op(L, VRQ_ANYOP_SERIALISE, value, nullptr, &content.cell);

    // Laid out exactly as the table {type: name, content: ...} written with
    // packed 0, precision -1 and flags 0.
    vstream::PutU8(out, VT_STREAM_ANY);
    // Stands in for the level, size check and lastObjType that VRQ_WriteObjToStrm would have
    // applied to a real table, so the limits act as if one had been written.
    vstream::WriteDepth table;
    check_size(out);
    out.lastObjType = VT_TABLE;
    vstream::PutU8(out, VT_TABLE);
    vstream::PutU32(out, 2);
    const char* name = a->man->name;
    // The lengths 4 and 7 are written out by hand and must be kept in step with the two key
    // constants.
    put_text(out, VT_LSTR, VRQ_STREAM_ANY_TYPE, 4);
    put_text(out, VT_STRING, name, name ? std::strlen(name) : 0);
    put_text(out, VT_LSTR, VRQ_STREAM_ANY_CONTENT, 7);
    VRQ_WriteObjToStrm(L, &content.cell, out, 0, -1, 0);
}

// ---- Typed arrays -------------------------------------------------------------------------------

void VRQ_FIXEDMATRIXToStream(VRQ_State* L, TFixedMatrix* fm, TStream& out) {
    vstream::PutU32(out, fm->type);
    vstream::PutU32(out, fm->ndims);
    // Each dimension takes 8 bytes, so a two-dimensional array has a head of 4 + 4 + 16 = 24 bytes
    // before its elements.
    vstream::Put(out, fm->dims, 8 * uint64_t{fm->ndims});
    // The elements are appended without passing through check_size, so the whole body is measured
    // here, before any of it is written.
    if (VRQ_CheckMaxStreamSize(static_cast<i64>(out.size + fm->size))) throw VRQ_EXC_STREAM_TOO_LARGE;
    VRQ_FMDIMToStream(L, fm, out);
}

void VRQ_FMDIMToStream(VRQ_State*, TFixedMatrix* fm, TStream& out) {
    // The callback captures nothing, so the stream and the running byte count reach it through the
    // context pointer.
    struct Sink {
        TStream* out;
        uint64_t written;
    } sink{&out, 0};
    VRQ_FMForEachRun(
        fm,
        [](void* ctx, const uint8_t* p, uint64_t bytes) {
            auto* s = static_cast<Sink*>(ctx);
            vstream::Put(*s->out, p, bytes);
            s->written += bytes;
            return true;
        },
        &sink);
    // An array whose elements could not be reached still yields a body of
    // the declared length, so that the stream stays readable.
    if (sink.written < fm->size) {
        // With a declared size of 100 and 60 bytes reached, 40 zero bytes follow. The offset is
        // taken before Append and out.data is read after it, so the fill lands in the block as it
        // then stands.
        const uint64_t missing = fm->size - sink.written;
        const u64 at = out.position;
        out.Append(static_cast<unsigned long>(missing));
        std::memset(out.data + at, 0, missing);
    }
}

// ---- Handles ----------------------------------------------------------------------------------------

TStream* VRQ_ObjToStrm(VRQ_State* L, TObject* value, int packed, int precision) {
    // With flags 0 the compact table form is never chosen.
    return VRQ_ObjToStrmEx(L, value, packed, precision, 0);
}

// Returns a registered handle, which VRQ_DelStrm later unregisters and deletes, or null after a
// failure has been logged. Exceptions thrown while the value is written do not leave this
// function.
TStream* VRQ_ObjToStrmEx(VRQ_State* L, TObject* value, int packed, int precision, int flags) {
    auto* s = new (std::nothrow) TStream;
    if (!s) {
        WriteToLog("Error:ObjToStrm memory not enough,size:0 want:0");
        return nullptr;
    }
    VRQ_AddStrm(s);
    try {
        try {
            VRQ_WriteObjToStrm(L, value, *s, packed, precision, flags);
            return s;
        } catch (int code) {
            // Copied before Clear, so the log gives the figures as they stood at the failure.
            const u64 size = s->size;
            const u64 capacity = s->capacity;
            s->Clear();
            report_int_failure(code, size, capacity);
        } catch (...) {
            const u64 size = s->size;
            const uint8_t last = s->lastObjType;
            s->Clear();
            report_other_failure(size, value ? value->tag : uint8_t{VT_NIL}, last);
        }
    } catch (...) {
        // Reporting failed in turn (no memory for the log line): the encode
        // still ends as a plain failure.
        try {
            WriteToLog("Error:ObjToStrm exception reoccurred");
        } catch (...) {
        }
    }
    // Only failures get here. The stream was registered before the encode began, so this one call
    // both unregisters and deletes it.
    VRQ_DelStrm(s);
    return nullptr;
}
