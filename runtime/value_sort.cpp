// In-place sorts of tables, matrix rows and typed arrays.
//
// Tables: the int32-keyed entries are ordered by their sort keys and their
// values dealt out to the integer keys in ascending key order (the set of
// keys stays); the string-keyed entries are ordered by value and the string
// index takes that order. Value cells move as whole cells, so ownership
// moves with them.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/fixed_matrix.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/stable_merge_sort.h"
#include "runtime/value_sort.h"
#include "runtime/vrqv2g.h"

namespace {

// Scratch memory of one sort: one block, handed out in pieces. Each thread
// keeps its last block (up to kKeepBytes) for its next sort: a sort writes
// nearly every byte of its scratch, and fresh pages from the system, taken
// one fault at a time, can cost more than the sort itself (on a loaded
// virtual machine a first touch took about 0.1 ms a page). A sort that runs
// while the thread's block is in use takes a block of its own.
struct KeptScratch {
    unsigned char* block = nullptr;
    size_t bytes = 0;
    bool busy = false;
    ~KeptScratch() { VRQ_Free(block); }
};
thread_local KeptScratch keptScratch;

class SortScratch {
public:
    explicit SortScratch(size_t bytes) : bytes_(bytes ? bytes : 1) {
        KeptScratch& kept = keptScratch;
        if (!kept.busy) {
            if (kept.bytes < bytes_) {
                VRQ_Free(kept.block);
                kept.block = nullptr;
                kept.bytes = 0;
                kept.block = static_cast<unsigned char*>(VRQ_Malloc(static_cast<int64_t>(bytes_)));
                if (!kept.block) throw VRQ_EXC_ALLOC;
                kept.bytes = bytes_;
            }
            kept.busy = true;
            base_ = kept.block;
            own_ = false;
            return;
        }
        base_ = static_cast<unsigned char*>(VRQ_Malloc(static_cast<int64_t>(bytes_)));
        if (!base_) throw VRQ_EXC_ALLOC;
    }
    ~SortScratch() {
        if (own_) {
            VRQ_Free(base_);
            return;
        }
        KeptScratch& kept = keptScratch;
        kept.busy = false;
        if (kept.bytes > kKeepBytes) {
            VRQ_Free(kept.block);
            kept.block = nullptr;
            kept.bytes = 0;
        }
    }
    SortScratch(const SortScratch&) = delete;
    SortScratch& operator=(const SortScratch&) = delete;

    // The bytes n elements of T may take, alignment included.
    template <class T>
    static size_t Room(size_t n) {
        return n * sizeof(T) + alignof(T);
    }
    // n elements of T; the caller sized the block with Room for every piece.
    template <class T>
    T* Take(size_t n) {
        used_ = (used_ + alignof(T) - 1) & ~(alignof(T) - 1);
        T* p = reinterpret_cast<T*>(base_ + used_);
        used_ += n * sizeof(T);
        assert(used_ <= bytes_);
        return p;
    }
    // Pieces taken after Mark are given back by Rewind.
    size_t Mark() const { return used_; }
    void Rewind(size_t mark) { used_ = mark; }

private:
    static constexpr size_t kKeepBytes = size_t{32} << 20;
    unsigned char* base_ = nullptr;
    size_t bytes_;
    size_t used_ = 0;
    bool own_ = true;
};

// A sort key and the position of its entry.
struct Keyed {
    const TObject* key;
    uint32_t index;
};

// The relation of the table and matrix sorts: a fresh numeric flag per
// comparison, as each comparison may clear it.
struct LessByKey {
    bool numeric;
    bool operator()(const Keyed& a, const Keyed& b) const {
        bool n = numeric;
        return VRQ_CompObjLess(a.key, b.key, n);
    }
};

// An order-preserving integer image of a number of a sort key: int32 and
// double keys compare as doubles, NaN before every number, -0 equal to 0.
uint64_t number_image(const TObject* key) {
    double d = key->tag == VT_INT ? static_cast<double>(key->value.i) : key->value.d;
    if (std::isnan(d)) return 0;
    if (d == 0) d = 0;  // -0 sorts as 0
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // Negative numbers: all bits flipped; others: the sign bit set. 1 is
    // added so that no number meets NaN's 0.
    return (bits & (uint64_t{1} << 63) ? ~bits : bits | (uint64_t{1} << 63)) + 1;
}

struct NumberEntry {
    uint64_t image;
    uint32_t index;
};

constexpr int kRadixBits = 11;
constexpr int kRadixPasses = (64 + kRadixBits - 1) / kRadixBits;
constexpr size_t kRadixBuckets = size_t{1} << kRadixBits;

// Stable LSD radix sort of n entries by image, 11 bits a pass, with other
// (room for n) as the second buffer; a pass whose digit is the same in every
// entry is skipped. Returns the buffer that holds the sorted entries.
NumberEntry* radix_sort(NumberEntry* v, NumberEntry* other, size_t n, uint32_t* counts) {
    std::fill(counts, counts + kRadixPasses * kRadixBuckets, 0u);
    for (size_t i = 0; i < n; ++i)
        for (int p = 0; p < kRadixPasses; ++p)
            ++counts[p * kRadixBuckets + ((v[i].image >> (p * kRadixBits)) & (kRadixBuckets - 1))];
    for (int p = 0; p < kRadixPasses; ++p) {
        uint32_t* c = &counts[p * kRadixBuckets];
        const uint64_t shift = static_cast<uint64_t>(p) * kRadixBits;
        if (c[(v[0].image >> shift) & (kRadixBuckets - 1)] == n) continue;
        uint32_t sum = 0;
        for (size_t b = 0; b < kRadixBuckets; ++b) {
            const uint32_t k = c[b];
            c[b] = sum;
            sum += k;
        }
        for (size_t i = 0; i < n; ++i) other[c[(v[i].image >> shift) & (kRadixBuckets - 1)]++] = v[i];
        std::swap(v, other);
    }
    return v;
}

// The scratch sorted_order takes (and gives back) for n keys.
size_t sorted_order_room(size_t n) {
    static_assert(sizeof(Keyed) <= sizeof(NumberEntry) && alignof(Keyed) <= alignof(NumberEntry));
    return 2 * SortScratch::Room<NumberEntry>(n) + SortScratch::Room<uint32_t>(kRadixPasses * kRadixBuckets);
}

// Writes into order the positions of the n keys in stable sorted order,
// reversed when descending (equal keys then come in reverse order). When
// every key is an int32 or a double, whose order is that of their values,
// the keys are radix-sorted by integer images instead of merged by
// VRQ_CompObjLess. keyAt(i) is asked once per key, twice for every key
// before the first that is no such number.
template <class KeyAt>
void sorted_order(size_t n, KeyAt keyAt, bool numeric, bool ascending, uint32_t* order, SortScratch& scratch) {
    const size_t mark = scratch.Mark();
    NumberEntry* images = scratch.Take<NumberEntry>(n);
    NumberEntry* other = scratch.Take<NumberEntry>(n);
    size_t numbers = 0;
    for (; numbers < n; ++numbers) {
        const TObject* key = keyAt(numbers);
        if (key->tag != VT_DOUBLE && key->tag != VT_INT) break;
        images[numbers] = {number_image(key), static_cast<uint32_t>(numbers)};
    }
    if (numbers == n) {
        const NumberEntry* sorted = radix_sort(images, other, n, scratch.Take<uint32_t>(kRadixPasses * kRadixBuckets));
        for (size_t i = 0; i < n; ++i) order[i] = sorted[i].index;
    } else {
        Keyed* entries = reinterpret_cast<Keyed*>(images);
        Keyed* work = reinterpret_cast<Keyed*>(other);
        for (size_t i = 0; i < n; ++i) entries[i] = {keyAt(i), static_cast<uint32_t>(i)};
        vrqsort::StableSortWith(entries, n, LessByKey{numeric}, work);
        for (size_t i = 0; i < n; ++i) order[i] = entries[i].index;
    }
    if (!ascending) std::reverse(order, order + n);
    scratch.Rewind(mark);
}

// The scratch gather_cells takes (and gives back) for n cells.
size_t gather_room(size_t n) { return SortScratch::Room<TObject>(n); }

// Rearranges the value cells of the listed nodes so that cell j becomes the
// old cell gather[j] (gather is a permutation): the cells are read out in
// their new order, whose loads do not wait on each other, then written back
// in slot order. Cells move whole, with their ownership.
void gather_cells(Node* nodes, const uint32_t* slots, const uint32_t* gather, size_t n, SortScratch& scratch) {
    const size_t mark = scratch.Mark();
    TObject* aside = scratch.Take<TObject>(n);
    for (size_t k = 0; k < n; ++k)
        std::memcpy(static_cast<void*>(&aside[k]), &nodes[slots[gather[k]]].val, sizeof(TObject));
    for (size_t k = 0; k < n; ++k)
        std::memcpy(static_cast<void*>(&nodes[slots[k]].val), &aside[k], sizeof(TObject));
    scratch.Rewind(mark);
}

// How the rows of a table are keyed.
struct SortField {
    enum Kind { kValue, kInt, kString } kind = kValue;
    int32_t index = 0;
    TLstr* name = nullptr;
};

// The entry's sort key: its value, or the row's value under the field (nil
// for a value that is no table).
const TObject* sort_key(const SortField& f, TObject* value) {
    if (f.kind == SortField::kValue) return value;
    if (value->tag != VT_TABLE) return VRQ_GetGlobalNilObj();
    Hash* row = value->value.h;
    if (!row) return VRQ_GetGlobalNilObj();
    return f.kind == SortField::kInt ? VRQ_HashGetInt(row, f.index) : VRQ_HashGetString(row, f.name);
}

// Reads the field; false when it is a text no row (nor the table) has a
// non-nil value under, so that there is nothing to sort by.
bool read_sort_field(VRQ_State* L, Hash* t, const TObject* field, SortField& f) {
    if (!field) return true;
    if (VRQ_NumberCheck(field)) {
        f.kind = SortField::kInt;
        f.index = VRQ_AsInt(field);
        return true;
    }
    std::string text;
    switch (field->tag) {
    case VT_STRING:
    case VT_LSTR:
    case VT_BINARY: {
        const char* s = VRQ_AsString(field);
        if (s) text.assign(s, static_cast<size_t>(std::max<int64_t>(VRQ_StringLen(field), 0)));
        break;
    }
    case VT_WSTRING: {
        const int64_t units = VRQ_WStringLen(field);
        const char16_t* s = VRQ_AsWString(field);
        if (s && units > 0) text = vrqv2g::Char16ToString(s, static_cast<int>(std::min<int64_t>(units, INT32_MAX)));
        break;
    }
    default: return true;  // entries sort by their values
    }
    f.name = VRQ_SGetLstr(L, text.data(), text.size(), nullptr);
    if (!f.name) return false;
    f.kind = SortField::kString;
    if (VRQ_HashGetString(t, f.name)->tag != VT_NIL) return true;
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node* n = &t->nodes[i];
        if (n->key.tag == VT_NIL || n->val.tag != VT_TABLE) continue;
        Hash* row = n->val.value.h;
        if (row && VRQ_HashGetString(row, f.name)->tag != VT_NIL) return true;
    }
    return false;
}

void sort_int_entries(Hash* t, const SortField& f, bool numeric, bool ascending) {
    Node* nodes = t->nodes;
    // At most this many int32 keys: the others are strings or int64 keys.
    const size_t bound = static_cast<size_t>(t->count - t->strCount);
    const size_t words = SortScratch::Room<uint32_t>(bound);
    SortScratch scratch(2 * words + std::max(sorted_order_room(bound), 3 * words + gather_room(bound)));
    uint32_t* slots = scratch.Take<uint32_t>(bound);  // the int32-keyed slots, in slot order
    size_t n = 0;
    for (uint32_t i = 0; i < t->size && n < bound; ++i)
        if (nodes[i].key.tag == VT_INT) slots[n++] = i;
    if (n < 2) return;

    // order[k]: the slot-list position of the entry that sorts k-th.
    uint32_t* order = scratch.Take<uint32_t>(n);
    if (f.kind == SortField::kValue)
        sorted_order(n, [&](size_t i) -> const TObject* { return &nodes[slots[i]].val; }, numeric, ascending, order,
                     scratch);
    else
        sorted_order(n, [&](size_t i) { return sort_key(f, &nodes[slots[i]].val); }, numeric, ascending, order,
                     scratch);

    // The k-th smallest key receives the k-th value. Usually the slot list
    // is already in key order (an array whose keys sit in their main
    // positions); otherwise the key ranks of the slots are worked in.
    bool keysInOrder = true;
    for (size_t i = 1; i < n && keysInOrder; ++i)
        keysInOrder = nodes[slots[i - 1]].key.value.i < nodes[slots[i]].key.value.i;
    if (keysInOrder) {
        gather_cells(nodes, slots, order, n, scratch);
        return;
    }
    auto keyBelow = [nodes, slots](uint32_t a, uint32_t b) {
        return nodes[slots[a]].key.value.i < nodes[slots[b]].key.value.i;
    };
    uint32_t* gather = scratch.Take<uint32_t>(n);
    const size_t mark = scratch.Mark();
    uint32_t* rank = scratch.Take<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) rank[i] = static_cast<uint32_t>(i);
    vrqsort::StableSortWith(rank, n, keyBelow, scratch.Take<uint32_t>(n));  // rank[k]: position of the k-th smallest key
    for (size_t k = 0; k < n; ++k) gather[rank[k]] = order[k];
    scratch.Rewind(mark);
    gather_cells(nodes, slots, gather, n, scratch);
}

void sort_string_entries(Hash* t, bool numeric, bool ascending) {
    const uint32_t n = t->strCount;
    SortScratch scratch(SortScratch::Room<uint32_t>(n) + SortScratch::Room<Node*>(n) + sorted_order_room(n));
    uint32_t* order = scratch.Take<uint32_t>(n);
    sorted_order(n, [t](size_t i) -> const TObject* { return &t->strIndex[i]->val; }, numeric, ascending, order,
                 scratch);
    Node** index = scratch.Take<Node*>(n);
    std::copy(t->strIndex, t->strIndex + n, index);
    for (uint32_t i = 0; i < n; ++i) {
        t->strIndex[i] = index[order[i]];
        t->strIndex[i]->key.aux.ulen = i;
    }
}

bool sort_table(VRQ_State* L, Hash* t, const TObject* field, bool numeric, bool ascending) {
    if (!t || t->count == 0) return true;
    if (t->locks) {
        vrqp_error(L, "sortarray locked");
        return false;
    }
    SortField f;
    if (!read_sort_field(L, t, field, f)) return true;
    if (t->count >= uint64_t{t->strCount} + 2) sort_int_entries(t, f, numeric, ascending);
    if (t->strCount >= 2) sort_string_entries(t, numeric, ascending);
    return true;
}

bool sort_matrix(VRQ_State* L, TMatrix* m, const TObject* field, bool numeric, bool ascending) {
    if (!m) return false;
    if (m->locks) {
        vrqp_error(L, "sorttable locked");
        return false;
    }
    if (!m->colIndex || !field || m->rows < 2 || m->cols <= 0) return true;
    const TObject* col = VRQ_HashGet(L, m->colIndex, field);
    if (col->tag != VT_INT || col->value.i < 0 || col->value.i >= m->cols) return true;
    const size_t cols = static_cast<size_t>(m->cols);
    const size_t c = static_cast<size_t>(col->value.i);
    const size_t rows = static_cast<size_t>(m->rows);
    TObject* data = m->cells + cols;  // data row r starts here + r * cols

    SortScratch scratch(SortScratch::Room<uint32_t>(rows) + sorted_order_room(rows));
    uint32_t* order = scratch.Take<uint32_t>(rows);
    sorted_order(rows, [data, cols, c](size_t r) -> const TObject* { return &data[r * cols + c]; }, numeric, ascending,
                 order, scratch);

    const size_t bytes = rows * cols * sizeof(TObject);
    auto* aside = static_cast<TObject*>(VRQ_Malloc(static_cast<int64_t>(bytes)));
    if (!aside) return false;
    std::memcpy(static_cast<void*>(aside), data, bytes);
    for (size_t k = 0; k < rows; ++k) {
        const size_t from = order[k];
        std::memcpy(static_cast<void*>(&data[k * cols]), &aside[from * cols], cols * sizeof(TObject));
    }
    VRQ_Free(aside);
    return true;
}

// ---- Typed arrays ----------------------------------------------------------

// The parameters of the typed-array comparators, per thread.
struct FMSortParams {
    VRQ_State* L;
    uint8_t ascending;
    TFixedMatrix* fm;
    uint8_t byColumn;
    int64_t column;
};

thread_local FMSortParams* fmSortParams = nullptr;

template <class T>
int compfixedmatrix(const void* a, const void* b) {
    const FMSortParams* p = fmSortParams;
    const size_t off = p->byColumn ? static_cast<size_t>(p->column) * sizeof(T) : 0;
    T x, y;
    std::memcpy(&x, static_cast<const char*>(a) + off, sizeof(T));
    std::memcpy(&y, static_cast<const char*>(b) + off, sizeof(T));
    const int c = x < y ? -1 : (x > y ? 1 : 0);
    return p->ascending ? c : -c;
}

int compfixedmatrixdouble(const void* a, const void* b) {
    const FMSortParams* p = fmSortParams;
    const size_t off = p->byColumn ? static_cast<size_t>(p->column) * sizeof(double) : 0;
    double x, y;
    std::memcpy(&x, static_cast<const char*>(a) + off, sizeof x);
    std::memcpy(&y, static_cast<const char*>(b) + off, sizeof y);
    const bool nx = std::isnan(x), ny = std::isnan(y);
    const int c = (nx || ny) ? (nx == ny ? 0 : (nx ? -1 : 1)) : (x < y ? -1 : (x > y ? 1 : 0));
    return p->ascending ? c : -c;
}

}  // namespace

bool VRQ_QuickSortFMEx(VRQ_State* L, TObject* value, const TObject* column, bool ascending) {
    if (!value || value->tag != VT_FMARRAY) return false;
    VRQ_StaticToVariable(L, value);
    TFixedMatrix* fm = VRQ_GetFM(L, value);
    if (!fm || value->tag != VT_FMARRAY) return false;
    FMSortParams params{L, static_cast<uint8_t>(ascending), fm, 0, 0};
    if (column) {
        if (fm->ndims != 2 || !VRQ_NumberCheck(column)) return false;
        const int64_t c = VRQ_AsInt64(column);
        if (c < 0 || static_cast<uint64_t>(c) >= fm->dims[1]) return false;
        params.byColumn = 1;
        params.column = c;
    } else if (fm->ndims != 1) {
        return false;
    }
    const uint64_t records = fm->dims[0];
    if (records < 2) return true;
    uint8_t* buf = VRQ_FMGetBuffer(fm);
    if (!buf) return true;
    const uint64_t stride = VRQ_FMGetRawLineSize(fm, 0);
    fmSortParams = &params;
    switch (fm->type) {
    case FM_INT: std::qsort(buf, records, stride, &compfixedmatrix<int32_t>); break;
    case FM_DOUBLE: std::qsort(buf, records, stride, &compfixedmatrixdouble); break;
    default: std::qsort(buf, records, stride, &compfixedmatrix<int64_t>); break;
    }
    return true;
}

bool VRQ_QuickSortArrayEx(VRQ_State* L, TObject* value, const TObject* field, bool numeric, bool ascending) {
    if (!value) return false;
    if (value->tag == VT_FMARRAY) return VRQ_QuickSortFMEx(L, value, field, ascending);
    if (value->tag != VT_TABLE) return false;
    return sort_table(L, value->value.h, field, numeric, ascending);
}

bool VRQ_QuickSortArray(VRQ_State* L, TObject* value, bool numeric, bool ascending) {
    return VRQ_QuickSortArrayEx(L, value, nullptr, numeric, ascending);
}

bool VRQ_QuickSortTableByField(VRQ_State* L, TObject* value, const TObject* field, bool numeric, bool ascending) {
    if (!value) return false;
    if (value->tag == VT_MATRIX) return sort_matrix(L, static_cast<TMatrix*>(value->value.p), field, numeric, ascending);
    return VRQ_QuickSortArrayEx(L, value, field, numeric, ascending);
}
