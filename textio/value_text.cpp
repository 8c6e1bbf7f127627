// The source-text form of values.
#include "textio/value_text.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/alloc.h"
#include "runtime/fixed_matrix.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"
#include "text/float_text.h"
#include "text/format_settings.h"
#include "textio/value_escape.h"

namespace {

// Read once when a text form starts, so a change applies to later texts and not to one being
// built. Relaxed order is enough because the number guards no other data.
std::atomic<u64> MaxTextSize{u64{1} << 30};

// Ends a text form early with its status.
struct TextFailure {
    VRQ_TextStatus status;
};

// The text being built. Nothing is appended that would take it past the
// limit, and each time it is about to grow past a multiple of the poll's
// interval the poll is asked whether to go on.
class TextOut {
public:
    TextOut(uint64_t limit, const VRQ_TextPoll* poll)
        : limit_(limit), poll_(poll && poll->shouldStop ? poll : nullptr) {
        // Without a poll the mark is put out of reach, which leaves the size limit as the only
        // thing that can stop an append.
        pollAt_ = poll_ ? Every() : UINT64_MAX;
        freeUntil_ = pollAt_ < limit_ ? pollAt_ : limit_;
    }

    TextOut& operator+=(char c) {
        // Comes before the append, so a throw leaves the text as it was.
        Grow(1);
        text_ += c;
        return *this;
    }
    TextOut& operator+=(std::string_view s) {
        Grow(s.size());
        text_.append(s);
        return *this;
    }
    TextOut& operator+=(const std::string& s) { return *this += std::string_view(s); }
    TextOut& operator+=(const char* s) { return *this += std::string_view(s); }

    std::size_t size() const { return text_.size(); }
    char& back() { return text_.back(); }
    const std::string& str() const { return text_; }

private:
    // An interval of 0 becomes 1 because Check divides by it.
    uint64_t Every() const { return poll_->everyBytes ? poll_->everyBytes : 1; }

    // Appends that keep the size at or below freeUntil_ need no look.
    void Grow(uint64_t n) {
        // The size never exceeds freeUntil_, so the subtraction cannot wrap. One comparison thus
        // covers both the limit and the poll for most appends.
        if (n > freeUntil_ - text_.size()) [[unlikely]]
            Check(n);
    }

    void Check(uint64_t n) {
        const uint64_t size = text_.size();
        // Tested before the poll, so an append that is too large is reported as such even when a
        // poll is due.
        if (n > limit_ - size) throw TextFailure{VRQ_TEXT_TOO_LARGE};
        const uint64_t after = size + n;
        if (after > pollAt_) {
            if (poll_->shouldStop(poll_->ctx)) throw TextFailure{VRQ_TEXT_STOPPED};
            // The next mark past the new size, on the grid of the interval.
            const uint64_t every = Every();
            // With an interval of 100, a mark at 100 and a new size of 350, steps is 249 / 100 + 1
            // = 3 and the next mark is 400. One large append therefore asks the poll once, however
            // many marks it crosses. A new size of exactly 200 gives the mark 200, since only
            // growth past a mark counts.
            const uint64_t steps = (after - pollAt_ - 1) / every + 1;
            // If the next mark would not fit in 64 bits it becomes UINT64_MAX; a wrapped sum would
            // land below the current size and break the subtraction in Grow.
            pollAt_ = steps > (UINT64_MAX - pollAt_) / every ? UINT64_MAX : pollAt_ + steps * every;
        }
        freeUntil_ = pollAt_ < limit_ ? pollAt_ : limit_;
    }

    std::string text_;
    const uint64_t limit_;
    const VRQ_TextPoll* const poll_;
    uint64_t pollAt_;     // the size past which the poll is asked again
    uint64_t freeUntil_;  // min(pollAt_, limit_)
};

// Null text becomes an empty pair of quotes. The escapes go through TextOut piece by piece, so the
// limit and the poll also act in the middle of a long string.
void QuotedESC(const char* text, uint64_t n, TextOut& out) {
    out += '"';
    if (text) vrqesc::Append(text, n, out);
    out += '"';
}

// Writes one value by recursion: Value picks the form for the tag, and the container methods call
// Value again for their parts. All text goes to out_, and a limit, a stop or too much nesting
// leaves by exception, so no method has to pass a status back. An object serves a single text, as
// its output is never reset.
class SourceText {
public:
    SourceText(int precision, const VRQ_TextPoll* poll, const TFormatSettings* settings)
        : precision_(precision),
          settings_(settings),
          out_(MaxTextSize.load(std::memory_order_relaxed), poll) {}

    void Value(const TObject* v, bool withArray) {
        // Held until Value returns, so a table that contains itself ends with a status instead of
        // exhausting the stack.
        Depth level(*this);
        // Resolved once; if the result is still a reference, it falls to the default case.
        if (v->tag == VT_GLOBALCACHE) v = VRQ_GetObjectRef(const_cast<TObject*>(v));
        switch (v->tag) {
        case VT_INT: out_ += std::to_string(v->value.i); break;
        case VT_DOUBLE: Real(v->value.d); break;
        case VT_STRING: QuotedESC(VRQ_AsString(v), static_cast<uint64_t>(VRQ_StringLen(v)), out_); break;
        case VT_LSTR: QuotedESC(v->value.ls->str, v->value.ls->len, out_); break;
        case VT_TABLE: Table(v->value.h, withArray); break;
        case VT_GRAPH: Graph(static_cast<const TGraph*>(v->value.p)); break;
        case VT_GRAPHGROUP: {
            const auto* g = static_cast<const TBIGGraph*>(v->value.p);
            out_ += "encodeGraphGroup(";
            // A null part is still written as an empty array, so the call keeps both of its
            // arguments.
            Table(g ? g->data : nullptr, true);
            out_ += ',';
            Table(g ? g->prop : nullptr, true);
            out_ += ')';
            break;
        }
        case VT_NIL: out_ += "NIL"; break;
        case VT_BINARY:
            out_ += "binary(";
            // The byte count lives beside the pointer in aux and is used only when there is a
            // pointer.
            QuotedESC(static_cast<const char*>(v->value.p), v->value.p ? v->aux.ulen : 0, out_);
            out_ += ')';
            break;
        case VT_MATRIX: Matrix(static_cast<const TMatrix*>(v->value.p)); break;
        case VT_INT64:
            out_ += std::to_string(v->value.i64);
            // The suffix keeps a 64-bit integer apart from a plain one: 5 is written 5L. A wide
            // string carries its L in front of the quotes instead.
            out_ += 'L';
            break;
        case VT_WSTRING: {
            const char16_t* s = VRQ_AsWString(v);
            const std::string gbk = s ? vrqv2g::Char16ToString(s, static_cast<int>(VRQ_WStringLen(v))) : std::string();
            out_ += 'L';
            QuotedESC(gbk.data(), gbk.size(), out_);
            break;
        }
        case VT_FMARRAY: {
            auto* fm = static_cast<TFixedMatrix*>(v->value.p);
            out_ += "fmarray";
            if (fm) TypedArray(fm);
            break;
        }
        default: out_ += "\"N/A\""; break;
        }
    }

    // Elements 5 and 7 under keys 0 and 1 give "array(5,7)" after the line break; nested tables
    // drop the word "array". Null is written like an empty table.
    void Table(const Hash* t, bool withArray) {
        out_ += "\r\n";
        if (withArray) out_ += "array";
        out_ += '(';
        // Remembers where the content starts, to tell at the end whether anything was written.
        const std::size_t start = out_.size();
        if (t) {
            int64_t min = 0, max = 0;
            const uint64_t n = VRQ_HashGetIntIndex64(t, &min, &max, -1);
            Hash* table = const_cast<Hash*>(t);
            // Distinct integer keys with minimum 0 and maximum n - 1 must be exactly 0..n-1, so
            // the position alone can stand for the key. Keys 0, 1, 2 pass (3 == 2 + 1); keys 0, 1,
            // 3 do not (3 against 4) and are written as key:value pairs.
            if (n >= 1 && min == 0 && static_cast<int64_t>(n) == max + 1) {
                for (uint64_t k = 0; k < n; ++k) {
                    Value(VRQ_HashGetInt64(table, static_cast<int64_t>(k)), false);
                    out_ += ',';
                }
            } else {
                // Pairs come in the order of the node array, not sorted by key. String keys are
                // left to the loop below, which would otherwise write them a second time.
                for (uint32_t s = 0; s < t->size; ++s) {
                    const Node& node = t->nodes[s];
                    if (node.key.tag == VT_INT || node.key.tag == VT_INT64) Entry(node);
                }
            }
            for (uint32_t i = 0; i < t->strCount; ++i)
                if (const Node* node = t->strIndex[i]; node && node->key.tag == VT_LSTR) Entry(*node);
        }
        // Each element leaves a comma behind it, and the last comma is overwritten: "(5,7,"
        // becomes "(5,7)". An empty table has no comma to replace, so the bracket is appended.
        if (out_.size() > start)
            out_.back() = ')';
        else
            out_ += ')';
    }

    const std::string& Text() const { return out_.str(); }

private:
    // One level of nesting; too many end the text form.
    class Depth {
    public:
        explicit Depth(SourceText& t) : t_(t) {
            if (++t_.depth_ > VRQ_MAX_TEXT_DEPTH) {
                // The destructor does not run for a constructor that throws, so the count is taken
                // back by hand.
                --t_.depth_;
                throw TextFailure{VRQ_TEXT_TOO_DEEP};
            }
        }
        ~Depth() { --t_.depth_; }
        // A copy would lower the count twice.
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;

    private:
        SourceText& t_;
    };

    void Entry(const Node& node) {
        Value(&node.key, true);
        out_ += ':';
        Value(&node.val, false);
        // Table relies on this trailing comma when it closes the list.
        out_ += ',';
    }

    void Real(double x) {
        // A negative precision means no rounding. Whole, infinite and NaN values are left out
        // because rounding decimals has nothing to change in them.
        if (precision_ >= 0 && std::isfinite(x) && x != std::trunc(x)) {
            // More decimals than a double holds overflow the scale: the
            // value then stays as it is.
            const double rounded = VRQ_SimpleRoundTo(-precision_, x);
            if (std::isfinite(rounded)) x = rounded;
        }
        char text[32];
        const int n = GeneralFloatText(text, sizeof text, x, *settings_);
        const std::string_view t(text, static_cast<std::size_t>(n));
        out_ += t;
        // A whole real such as 3 would be read back as an integer, so it becomes "3.0". Text with
        // a point or an exponent already reads as a real, and the last-digit test leaves the names
        // of infinity and NaN alone.
        if (t.find_first_of(".E") == std::string_view::npos && n > 0 && t.back() >= '0' && t.back() <= '9')
            out_ += ".0";
    }

    void Graph(const TGraph* g) {
        out_ += "encodeGraph(";
        if (g) {
            out_ += std::to_string(static_cast<int32_t>(g->style));
            out_ += ',';
            // The name field may be full with no NUL, so its size bounds the length.
            QuotedESC(g->name, strnlen(g->name, sizeof g->name), out_);
        } else {
            out_ += "0,\"\"";
        }
        out_ += ',';
        Table(g ? g->data : nullptr, true);
        out_ += ',';
        Table(g ? g->prop : nullptr, true);
        out_ += ')';
    }

    // The cells start with one row of cols entries, followed by rows * cols data cells. With 2
    // columns and 3 rows, cells 0 and 1 go into the inner array and cells 2 to 7 follow it. The
    // column count is written before the row count. A null matrix counts as 0 by 0, so its cells
    // are never touched.
    void Matrix(const TMatrix* m) {
        const int32_t rows = m ? m->rows : 0;
        const int32_t cols = m ? m->cols : 0;
        out_ += "CreateMatrix(" + std::to_string(cols) + "," + std::to_string(rows) + ",array(";
        for (int32_t c = 0; c < cols; ++c) {
            if (c) out_ += ',';
            Value(&m->cells[c], true);
        }
        out_ += ')';
        // Multiplied as 64-bit: 70,000 by 70,000 is 4,900,000,000, which does not fit in 32 bits.
        if (int64_t{rows} * cols > 0) {
            out_ += ",\r\n";
            const int64_t cells = int64_t{rows} * cols;
            for (int64_t i = 0; i < cells; ++i) {
                if (i) out_ += ',';
                Value(&m->cells[cols + i], true);
            }
        }
        out_ += ')';
    }

    // An array without elements (some extent 0) is "[]" whatever its other
    // extents: walking them would cost work and text for nothing it holds.
    // Otherwise every sub-array written holds at least one element.
    void TypedArray(TFixedMatrix* fm) {
        const uint8_t* data = VRQ_FMGetBuffer(fm);
        // The dimension count is checked first, because a bad one must stop the loop below from
        // reading dims at all.
        bool empty = data == nullptr || fm->ndims < 1 || fm->ndims > kFMMaxDims;
        for (uint32_t k = 0; !empty && k < fm->ndims; ++k) empty = fm->dims[k] == 0;
        if (empty) {
            out_ += "[]";
            return;
        }
        SubArray(fm, data, 0);
    }

    // Writes one dimension and calls itself for the next; the last one holds the elements. A 2 by
    // 3 array gives "[[1,2,3]," and "[4,5,6]]" on two lines. TypedArray has checked the dimension
    // count, which bounds this recursion.
    void SubArray(TFixedMatrix* fm, const uint8_t* data, uint32_t dim) {
        out_ += '[';
        const uint64_t n = fm->dims[dim];
        if (dim + 1 == fm->ndims) {
            const uint32_t size = vrqFMElementSize(fm->type);
            for (uint64_t i = 0; i < n; ++i) {
                if (i) out_ += ',';
                // Each raw element is wrapped in a temporary value so that Value writes it with
                // the same suffix and rounding as any other number.
                TObject cell;
                const uint8_t* p = data + i * size;
                if (fm->type == FM_INT) {
                    cell.tag = VT_INT;
                    // Copied by bytes, which needs no alignment of the element's address.
                    std::memcpy(&cell.value.i, p, 4);
                } else if (fm->type == FM_INT64) {
                    cell.tag = VT_INT64;
                    std::memcpy(&cell.value.i64, p, 8);
                } else {
                    cell.tag = VT_DOUBLE;
                    std::memcpy(&cell.value.d, p, 8);
                }
                Value(&cell, true);
            }
        } else {
            const uint64_t line = VRQ_FMGetRawLineSize(fm, dim);
            for (uint64_t i = 0; i < n; ++i) {
                if (i) out_ += ",\r\n";
                // The line size is the distance in bytes between neighbouring sub-arrays of this
                // dimension.
                SubArray(fm, data + i * line, dim + 1);
            }
        }
        out_ += ']';
    }

    int precision_;
    const TFormatSettings* settings_;
    int depth_ = 0;
    TextOut out_;
};

char* HeapCopy(const std::string& text) {
    auto* block = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(text.size()) + 1));
    if (!block) return nullptr;
    std::memcpy(block, text.data(), text.size());
    // The NUL is a true end mark: zero bytes in strings were written as "\0" escapes, so none
    // occur inside the text.
    block[text.size()] = '\0';
    return block;
}

// The settings reals are written with. A source text is read back as code,
// so its reals take '.' whatever decimal separator the host's locale gives
// the state's format settings ("2,5" in an argument list is two numbers).
// The general layout reads nothing else of them.
const TFormatSettings& SourceTextSettings() {
    // Built on first use, which the language makes safe between threads, and only read afterwards.
    static const TFormatSettings settings = [] {
        TFormatSettings s;
        s.DecimalSeparator = '.';
        s.ThousandSeparator = ',';
        return s;
    }();
    return settings;
}

// Runs one text form (fill) and hands over its text; never throws.
template <class Fill>
char* MakeText(int precision, const VRQ_TextPoll* poll, int32_t* status, Fill&& fill) {
    VRQ_TextStatus outcome = VRQ_TEXT_OK;
    char* result = nullptr;
    try {
        SourceText text(precision, poll, &SourceTextSettings());
        fill(text);
        // The last step that can fail, so once a block exists nothing can throw and lose it.
        result = HeapCopy(text.Text());
        if (!result) outcome = VRQ_TEXT_NO_MEMORY;
    } catch (const TextFailure& f) {
        outcome = f.status;
    } catch (...) {
        // No memory for the text, or a table whose index could not be had.
        outcome = VRQ_TEXT_NO_MEMORY;
    }
    // Set on success as well as on failure; a caller that passes null learns of a failure only
    // from the null result.
    if (status) *status = outcome;
    return result;
}

}  // namespace

void VRQ_SetMaxTextSize(u64 n) { MaxTextSize.store(n, std::memory_order_relaxed); }
u64 VRQ_GetMaxTextSize() { return MaxTextSize.load(std::memory_order_relaxed); }

char* VRQ_ObjToStrPolled(VRQ_State* L, const TObject* value, bool withArray, int precision,
                         const VRQ_TextPoll* poll, int32_t* status) {
    return MakeText(precision, poll, status, [&](SourceText& text) { text.Value(value, withArray); });
}

char* VRQ_ObjToStrEx(VRQ_State* L, const TObject* value, bool withArray, int precision) {
    return VRQ_ObjToStrPolled(L, value, withArray, precision, nullptr, nullptr);
}

char* VRQ_ObjToStr(VRQ_State* L, const TObject* value, bool withArray) {
    // Precision -1 writes reals without rounding them.
    return VRQ_ObjToStrEx(L, value, withArray, -1);
}

char* VRQ_HashToStrEx(VRQ_State* L, Hash* table, bool withArray, int precision) {
    // Goes straight to Table, so the outer table uses no nesting level; only its keys and values
    // do.
    return MakeText(precision, nullptr, nullptr, [&](SourceText& text) { text.Table(table, withArray); });
}

char* VRQ_HashToStr(VRQ_State* L, Hash* table, bool withArray) { return VRQ_HashToStrEx(L, table, withArray, -1); }
