// The source-text form of values.
#include "runtime/value_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/fixed_matrix.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"

namespace {

// A GBK lead byte, and what may follow it as the rest of its character.
bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
// Digits lie below the two-byte trail range but serve as the second byte of GB18030's four-byte
// characters. The sequence 0x81 0x30 0x81 0x30 therefore passes as two lead and trail pairs.
bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0xFE && b != 0x7F) || (b >= '0' && b <= '9'); }

// The escaped form of n bytes (no quotes). The second byte of a GBK
// character is copied as it is, so a trail byte 0x5C stays one backslash.
void EncodeESC(const char* text, uint64_t n, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        switch (b) {
        case 0: out += "\\0"; continue;
        case 7: out += "\\a"; continue;
        case 8: out += "\\b"; continue;
        case 9: out += "\\t"; continue;
        case 10: out += "\\n"; continue;
        case 11: out += "\\v"; continue;
        case 12: out += "\\f"; continue;
        case 13: out += "\\r"; continue;
        case '"': out += "\\\""; continue;
        case '\'': out += "\\'"; continue;
        case '\\': out += "\\\\"; continue;
        default: break;
        }
        // The control bytes without a short form in the switch get exactly two hex digits: byte 27
        // becomes \x1b.
        if (b < 32) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
            continue;
        }
        out += static_cast<char>(b);
        // The extra increment keeps the trail byte away from the switch on the next round. A lead
        // byte that ends the text, or is followed by something that cannot be a trail byte, is
        // copied alone. In 0x81 followed by a double quote (0x22), the quote is thus still
        // escaped.
        if (IsLeadByte(b) && i + 1 < n && IsTrailByte(p[i + 1])) out += static_cast<char>(p[++i]);
    }
}

void QuotedESC(const char* text, uint64_t n, std::string& out) {
    out += '"';
    // Null text gives an empty pair of quotes; n is then not looked at.
    if (text) EncodeESC(text, n, out);
    out += '"';
}

// The general layout of a finite real with 15 significant digits: the shortest
// plain form, scientific ("1E15", "1.5E-5") when the decimal exponent lies
// outside -3..15.
void GeneralReal(double x, std::string& out) {
    // signbit also catches negative zero, which a comparison with 0 would miss; it comes out as
    // "-0" here and as "-0.0" from Real.
    if (std::signbit(x)) out += '-';
    x = std::fabs(x);
    if (x == 0) {
        out += '0';
        return;
    }
    char buf[32];
    // One digit before the point and 14 after it make the 15 significant digits, already rounded.
    // They are gathered without the point, and trailing zeros are dropped: 1500 prints as
    // 1.50000000000000e+03 and leaves "15".
    std::snprintf(buf, sizeof buf, "%.14e", x);  // d.dddddddddddddde[+-]x
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 14);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Adding 1 moves the point in front of the first digit, so e counts the digits left of the
    // point. For 1500 the printed exponent 3 gives e = 4; for 0.00015 the exponent -4 gives e =
    // -3.
    const int e = std::atoi(std::strchr(buf, 'e') + 1) + 1;  // 0.ddd x 10^e
    if (e > 15 || e < -3) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(e - 1);
    } else if (e < 1) {
        // Here -e zeros stand between the point and the first digit: 0.00015 has e = -3 and digits
        // "15", so "0." takes "000" and then "15".
        out += "0.";
        out.append(static_cast<std::size_t>(-e), '0');
        out += digits;
    } else {
        // Digits that end before the point are filled up with zeros ("15" with e = 4 gives 1500);
        // otherwise the point goes in after e digits ("125" with e = 2 gives 12.5).
        const auto whole = static_cast<std::size_t>(e);
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    }
}

// Builds one text by appending to out_. Value picks the form by tag, and the container methods
// call Value again for their elements, so nested values follow the same rules and the same
// precision. An instance is meant for a single text, since nothing clears out_ between calls.
class SourceText {
public:
    explicit SourceText(int precision) : precision_(precision) {}

    void Value(const TObject* v, bool withArray) {
        // The reference is resolved before the switch, so the text shows the value referred to and
        // the cache tag itself leaves no trace.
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
            // A null group still writes both arguments, each as an empty array, so the call keeps
            // its shape.
            Table(g ? g->data : nullptr, true);
            out_ += ',';
            Table(g ? g->prop : nullptr, true);
            out_ += ')';
            break;
        }
        case VT_NIL: out_ += "NIL"; break;
        case VT_BINARY:
            out_ += "binary(";
            QuotedESC(static_cast<const char*>(v->value.p), v->value.p ? v->aux.ulen : 0, out_);
            out_ += ')';
            break;
        case VT_MATRIX: Matrix(static_cast<const TMatrix*>(v->value.p)); break;
        case VT_INT64:
            out_ += std::to_string(v->value.i64);
            out_ += 'L';
            break;
        case VT_WSTRING: {
            const char16_t* s = VRQ_AsWString(v);
            // The wide text is converted to GBK first because the escaping works on GBK bytes. The
            // length passed on is that of the converted bytes, not the count of wide characters.
            const std::string gbk = s ? vrqv2g::Char16ToString(s, static_cast<int>(VRQ_WStringLen(v))) : std::string();
            out_ += 'L';
            QuotedESC(gbk.data(), gbk.size(), out_);
            break;
        }
        case VT_FMARRAY: {
            auto* fm = static_cast<TFixedMatrix*>(v->value.p);
            out_ += "fmarray";
            if (fm) FixedMatrix(fm, VRQ_FMGetBuffer(fm), 0);
            break;
        }
        default: out_ += "\"N/A\""; break;
        }
    }

    // Writes a line break, the optional word and the bracketed entries. Tables directly inside
    // come out without the word "array", as their values are written with withArray false. A null
    // table gives just the empty brackets.
    void Table(const Hash* t, bool withArray) {
        out_ += "\r\n";
        if (withArray) out_ += "array";
        out_ += '(';
        const std::size_t start = out_.size();
        if (t) {
            int64_t min = 0, max = 0;
            const uint64_t n = VRQ_HashGetIntIndex64(t, &min, &max, -1);
            Hash* table = const_cast<Hash*>(t);
            // Integer keys that run from 0 without a gap are written by position, without keys.
            // Keys 0, 1, 2 give n = 3 and max = 2, so the values alone are enough; keys 0 and 2
            // give n = 2 and max = 2, fail the test and are written as 0:x,2:y.
            if (n >= 1 && min == 0 && static_cast<int64_t>(n) == max + 1) {
                for (uint64_t k = 0; k < n; ++k) {
                    Value(VRQ_HashGetInt64(table, static_cast<int64_t>(k)), false);
                    out_ += ',';
                }
            } else {
                for (uint32_t s = 0; s < t->size; ++s) {
                    const Node& node = t->nodes[s];
                    if (node.key.tag == VT_INT || node.key.tag == VT_INT64) Entry(node);
                }
            }
            // String keys follow the integer part in either case, with their names, so a table may
            // mix positional values and named ones: (1,2,"a":3).
            for (uint32_t i = 0; i < t->strCount; ++i)
                if (const Node* node = t->strIndex[i]; node && node->key.tag == VT_LSTR) Entry(*node);
        }
        // Each entry leaves a comma behind, and the last one is overwritten by the closing
        // bracket: "(1,2," becomes "(1,2)". An unchanged length means no entry was written, and
        // the bracket must be appended instead, or it would replace the opening one.
        if (out_.size() > start)
            out_.back() = ')';
        else
            out_ += ')';
    }

    std::string& Text() { return out_; }

private:
    void Entry(const Node& node) {
        Value(&node.key, true);
        out_ += ':';
        Value(&node.val, false);
        out_ += ',';
    }

    void Real(double x) {
        if (std::isnan(x)) {
            out_ += "NAN";
            return;
        }
        if (std::isinf(x)) {
            out_ += x < 0 ? "-INF" : "INF";
            return;
        }
        // Whole numbers skip the rounding, which could not change them. With precision 2, 2.996
        // becomes 3 and then prints as 3.0.
        if (precision_ >= 0 && x != std::trunc(x)) {
            // More decimals than a double holds overflow the scale: the
            // value then stays as it is.
            const double rounded = VRQ_SimpleRoundTo(-precision_, x);
            if (std::isfinite(rounded)) x = rounded;
        }
        const std::size_t start = out_.size();
        GeneralReal(x, out_);
        const std::string_view text(out_.data() + start, out_.size() - start);
        // Plain digits would read back as an integer, so a real without a point or exponent gets
        // ".0": 3 becomes 3.0, while 1E15 stays as it is.
        if (text.find_first_of(".E") == std::string_view::npos && !text.empty() && text.back() >= '0' &&
            text.back() <= '9')
            out_ += ".0";
    }

    void Graph(const TGraph* g) {
        out_ += "encodeGraph(";
        if (g) {
            out_ += std::to_string(static_cast<int32_t>(g->style));
            out_ += ',';
            // strnlen stops at the end of the name array, so a name that fills it without a NUL is
            // not read past its end.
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

    // The first cols cells hold the column entries and the rows * cols data cells come after them.
    // With 2 columns and 3 rows, cells 0 and 1 go into array(...) and cells 2 to 7 follow in
    // storage order. A null matrix prints as CreateMatrix(0,0,array()).
    void Matrix(const TMatrix* m) {
        const int32_t rows = m ? m->rows : 0;
        const int32_t cols = m ? m->cols : 0;
        out_ += "CreateMatrix(" + std::to_string(cols) + "," + std::to_string(rows) + ",array(";
        for (int32_t c = 0; c < cols; ++c) {
            if (c) out_ += ',';
            Value(&m->cells[c], true);
        }
        out_ += ')';
        if (int64_t{rows} * cols > 0) {
            out_ += ",\r\n";
            // Widened before multiplying, since the product of two 32-bit sizes may not fit in 32
            // bits.
            const int64_t cells = int64_t{rows} * cols;
            for (int64_t i = 0; i < cells; ++i) {
                if (i) out_ += ',';
                Value(&m->cells[cols + i], true);
            }
        }
        out_ += ')';
    }

    // Writes one dimension per call: outer dimensions recurse with data moved on by one line per
    // index, and the last one prints the elements. Dimensions 2 and 3 give two inner lists of
    // three. Without data the outer brackets still follow the dimensions, but the innermost lists
    // stay empty.
    void FixedMatrix(TFixedMatrix* fm, const uint8_t* data, uint32_t dim) {
        out_ += '[';
        const uint64_t n = fm->dims[dim];
        if (dim + 1 == fm->ndims) {
            const uint32_t size = vrqFMElementSize(fm->type);
            for (uint64_t i = 0; i < n && data; ++i) {
                if (i) out_ += ',';
                // Each element is copied into a temporary cell so that Value formats it like any
                // other number, with the L suffix for 64-bit integers and the precision for reals.
                TObject cell;
                const uint8_t* p = data + i * size;
                if (fm->type == FM_INT) {
                    cell.tag = VT_INT;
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
                FixedMatrix(fm, data ? data + i * line : nullptr, dim + 1);
            }
        }
        out_ += ']';
    }

    int precision_;
    std::string out_;
};

// The block outlives the string it is copied from, whose SourceText ends with the calling
// function. NUL bytes inside quoted strings were already escaped, so they do not cut the C string
// short.
char* HeapCopy(const std::string& text) {
    auto* block = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(text.size()) + 1));
    if (!block) return nullptr;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

}  // namespace

char* VRQ_ObjToStrEx(VRQ_State* L, const TObject* value, bool withArray, int precision) {
    SourceText text(precision);
    text.Value(value, withArray);
    return HeapCopy(text.Text());
}

char* VRQ_ObjToStr(VRQ_State* L, const TObject* value, bool withArray) {
    return VRQ_ObjToStrEx(L, value, withArray, -1);
}

// Goes straight to Table, so the table may be null: with withArray set, the result is a line break
// followed by "array()".
char* VRQ_HashToStrEx(VRQ_State* L, Hash* table, bool withArray, int precision) {
    SourceText text(precision);
    text.Table(table, withArray);
    return HeapCopy(text.Text());
}

char* VRQ_HashToStr(VRQ_State* L, Hash* table, bool withArray) { return VRQ_HashToStrEx(L, table, withArray, -1); }
