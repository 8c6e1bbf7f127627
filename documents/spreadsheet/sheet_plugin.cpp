// The sheet plug-in class (numbers 33 to 160): rows, columns and the sheet,
// cell values and flags, and cell formats, on the workbook model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "documents/spreadsheet/plugin_args.h"
#include "documents/spreadsheet/plugin_classes.h"
#include "documents/spreadsheet/sheet_table.h"
#include "text/charset.h"

namespace {

using namespace vrq_plugin;
using vrq_documents::BorderSide;
using vrq_documents::CellFormat;
using vrq_documents::CellKind;
using vrq_documents::CellRange;
using vrq_documents::SheetCell;
using vrq_documents::WorkbookError;
using vrq_documents::Worksheet;

// These two stand in when the sheet has no default size of its own. The getters give whole
// numbers, so they read back as 15 and 8.
constexpr double kDefaultRowHeight = 15.0;
constexpr double kDefaultColumnWidth = 8.43;

// Throws instead of returning false, so a property that is not set stays distinct from a call
// whose arguments do not fit.
[[noreturn]] void Missing(const char* what) { throw WorkbookError(std::string("invalid attribute: ") + what); }

// The answer of one call: the kind of a get's default when no sheet is
// attached.
enum class Answer { None, Int, Real, Text };

// The context of one call, handed by const reference to the handlers below. It borrows its
// pointers and owns none of them. A null ws does not end a call at once: the handlers mostly check
// the arguments first and only then answer with Default, so a detached sheet still refuses bad
// arguments.
struct Call {
    VRQ_State* L;
    Worksheet* ws;  // null: detached
    TObject** args;
    std::int32_t argc;
    TObject* result;
    bool isSet;

    TObject* A(int i) const { return Arg(args, i); }
    // Clamped before the narrowing cast, so 3000000000 comes out as 2147483647 instead of wrapping
    // to a negative number.
    void Int(std::int64_t v) const { VRQ_SetInt(L, result, static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX))); }
    void Real(double v) const { VRQ_SetReal(L, result, v); }
    void Text(const std::string& s) const {
        lvalue::SetStringEx(L, result, s.data(), static_cast<std::int64_t>(s.size()));
    }
    // The default of a detached sheet; true (handled).
    bool Default(Answer a) const {
        // A set on a detached sheet leaves the result untouched. So does a get with Answer::None,
        // which matches none of the three kinds.
        if (!isSet) {
            if (a == Answer::Int) Int(0);
            if (a == Answer::Real) Real(0.0);
            if (a == Answer::Text) Text({});
        }
        return true;
    }
};

// Cuts towards zero: 8.43 gives 8 and -2.7 gives -2. Infinity and NaN give 0. The clamp has to
// come before the cast, because converting a double outside the target's range is undefined in
// C++.
std::int64_t Truncated(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

std::string NumberText(double v) {
    char buf[32];
    // Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 prints as 0.3. Large
    // values turn to exponent form, 1e20 as 1e+20. The longest result, with sign, point and a
    // three-digit exponent, stays well under 32 characters.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// ---- Rows, columns and the sheet -------------------------------------------------

bool MergeUsedColumns(const Call& c, bool merge) {
    std::int32_t first, last;
    if (c.argc < 2 || !RowOf(c.A(0), first) || !RowOf(c.A(1), last)) return false;
    if (!c.ws) return c.Default(Answer::Int);
    // The two rows may come in either order: 5 and 2 give rows 2 to 5. The columns are taken from
    // the used area at the time of the call, so cells added further right later do not widen the
    // merge.
    const CellRange r{c.ws->LowestColumn(), std::min(first, last), c.ws->HighestColumn(), std::max(first, last)};
    merge ? c.ws->Merge(r) : c.ws->Unmerge(r);
    c.Int(1);
    return true;
}

// Handles the numbers that TSheetPluginMethod has not sent to FormatMethod or ValueMethod. False
// means the arguments or the number were not accepted; trouble with the workbook itself, such as a
// title in use, is thrown as WorkbookError. Several numbers are accepted without any effect, so
// true does not prove that something changed.
bool SheetMethod(const Call& c, std::int32_t number) {
    Worksheet* ws = c.ws;
    std::int32_t a, b;
    switch (number) {
        case 33:
        case 34:
        case 35:
        case 36: {
            // Four methods share this branch: 33 is a row's size, 34 its hidden flag, 35 a
            // column's size and 36 its hidden flag.
            const bool isRow = number <= 34;
            const bool flag = number == 34 || number == 36;
            if (c.argc < (c.isSet ? 2 : 1) || !(isRow ? RowOf(c.A(0), a) : ColumnOf(c.A(0), a))) return false;
            double v = 0;
            if (c.isSet && !DoubleOf(c.A(1), v)) return false;
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // refused too. Flags skip the limits because only zero or not zero matters for them.
            if (c.isSet && !flag && !(v >= 0.0 && v <= (isRow ? 409.0 : 255.0))) return false;
            if (!ws) return c.Default(Answer::Int);
            if (c.isSet) {
                auto& p = isRow ? ws->Row(a) : ws->Column(a);
                // Rows and columns share one property type, so for a column the member height
                // holds its width.
                flag ? (void)(p.hidden = v != 0.0) : (void)(p.height = v);
                return true;
            }
            // Reading goes through the Find calls, which may give null, and not through Row or
            // Column as the set does.
            const auto* p = isRow ? ws->FindRow(a) : ws->FindColumn(a);
            if (flag) {
                c.Int(p && p->hidden ? 1 : 0);
            } else {
                const double fallback = isRow ? ws->defaultRowHeight.value_or(kDefaultRowHeight)
                                              : ws->defaultColumnWidth.value_or(kDefaultColumnWidth);
                // A stored size of 0 is still a size and is returned as 0. The fallback applies
                // only when no size was stored: first the sheet's own default, then the constant.
                c.Int(Truncated(p && p->height ? *p->height : fallback));
            }
            return true;
        }
        case 38:
        case 39: {
            std::string title;
            // The title is the second argument; the first is not looked at. An empty title, one
            // that TextOf refuses under the length limit, or one with any of the listed characters
            // gives false, while a title already taken throws further down.
            if (c.isSet && (c.argc < 2 || !TextOf(c.A(1), title, vrq_documents::kMaxSheetTitle) || title.empty() ||
                            title.find_first_of("[]:*?/\\") != std::string::npos)) {
                return false;
            }
            if (!ws) return c.Default(Answer::Text);
            if (c.isSet && !ws->TitleFree(title)) throw WorkbookError("sheet title already in use");
            c.isSet ? ws->SetTitle(title) : c.Text(ws->Title());
            return true;
        }
        case 41: {
            if (c.argc < 1) return false;
            if (!IsText(c.A(0))) {  // the answer says whether a text was given
                if (!c.isSet) c.Int(0);
                return true;
            }
            if (!ws) return c.Default(Answer::Int);
            std::string text;
            CellRange r;
            // Once a text has been given, a reference that cannot be parsed is an error and
            // throws, unlike the plain 0 for an argument that is not a text.
            if (!TextOf(c.A(0), text, 64) || !vrq_documents::ParseRangeText(text, r)) {
                throw WorkbookError("invalid range reference");
            }
            ws->Merge(r);
            c.Int(1);
            return true;
        }
        case 46:
        case 47:
        case 48:
        case 49: {
            std::int32_t c1, r1, c2, r2;
            // Number 46 puts up with extra arguments; 47, 48 and 49 need exactly four. The corners
            // are read as column and row pairs, starting at arguments 0 and 2.
            if (c.argc < 4 || (number != 46 && c.argc != 4) || !CellOf(c.args, 0, c1, r1) || !CellOf(c.args, 2, c2, r2)) {
                return false;
            }
            if (!ws) return c.Default(Answer::None);
            if (number <= 47) {
                // Merging and unmerging accept the corners in any order: (4,5) and (2,1) become
                // columns 2 to 4, rows 1 to 5.
                const CellRange r{std::min(c1, c2), std::min(r1, r2), std::max(c1, c2), std::max(r1, r2)};
                number == 46 ? ws->Merge(r) : ws->Unmerge(r);
                return true;
            }
            // From here on 48 and 49 read a block of cells into a table. Here swapped corners are
            // not put in order: the call counts as handled and the result stays as it was.
            if (r1 > r2 || c1 > c2) return true;
            const std::size_t cols = static_cast<std::size_t>(c2 - c1) + 1, rows = static_cast<std::size_t>(r2 - r1) + 1;
            // Tested before the grid is allocated, since two far corners can span a huge block.
            // The product is taken in 64 bits so that it does not wrap where size_t is narrower.
            if (static_cast<std::uint64_t>(cols) * rows > vrq_documents::GetMaxSheetCells()) return false;
            vrq_documents::SheetGrid grid;
            grid.cells.resize(cols * rows);
            const auto& cells = ws->Cells();
            // The cell keys hold the row in the upper 32 bits, so the map runs row by row.
            // Starting at r1 shifted up skips the earlier rows, and the loop can stop at the first
            // row past r2. Columns outside the block still turn up within a row and are passed
            // over one at a time.
            for (auto it = cells.lower_bound(static_cast<std::uint64_t>(r1) << 32); it != cells.end(); ++it) {
                const std::int32_t row = Worksheet::RowOf(it->first), col = Worksheet::ColumnOf(it->first);
                if (row > r2) break;
                if (col < c1 || col > c2) continue;
                const SheetCell& s = it->second;
                // Row-major position inside the block. With c1 = 2, c2 = 4 and r1 = 3 there are 3
                // columns, and the cell in column 3 of row 4 lands at 1 * 3 + 1 = 4. Positions
                // with no stored cell keep the empty value from the resize.
                vrq_documents::GridCell& g = grid.cells[static_cast<std::size_t>(row - r1) * cols + (col - c1)];
                switch (s.kind) {
                    case CellKind::Boolean:
                        g.type = vrq_documents::kCellBoolean;
                        g.number = s.number != 0.0 ? 1.0 : 0.0;
                        break;
                    case CellKind::Number:  // a date gives its day number too
                        g.type = vrq_documents::kCellNumber;
                        g.number = s.number;
                        break;
                    case CellKind::Error:
                        g = grid.Text(vrq_documents::kCellError, s.text);
                        break;
                    case CellKind::Text:
                    case CellKind::FormulaText:
                        // The model keeps text as UTF-8, and the grid gets it converted to the
                        // multibyte charset. Error texts above go in unconverted.
                        g = grid.Text(s.kind == CellKind::Text ? vrq_documents::kCellText : vrq_documents::kCellFormulaText,
                                      UTF8ToMulti(s.text.c_str(), static_cast<int>(s.text.size())));
                        break;
                    case CellKind::Empty:
                        break;
                }
            }
            Data2VrTable(c.L, c.result, grid, rows, cols, false, false, false);
            return true;
        }
        case 50:
            if (!ws) return true;
            // Drops the rows from the highest used one on and clears row 1.
            ws->DeleteRows(ws->HighestRow(), ws->HighestRow() - 1);
            ws->ClearRows(1, 1);
            return true;
        case 51:
            // Changes nothing: the answer is only whether the first argument is a 32-bit integer.
            return c.argc >= 1 && IsInt32(c.A(0));
        case 53:
            if (ws) ws->freeze.reset();
            return true;
        case 54:
            if (c.argc < 2 || !IsInt32(c.A(0)) || !IsInt32(c.A(1)) || !CellOf(c.args, 0, a, b)) return false;
            // The pair is stored column first, then row, in the order CellOf delivers them.
            if (ws) ws->freeze = std::make_pair(a, b);
            return true;
        case 65:
        case 66:
        case 67:
        case 70:
        case 72: {
            const bool rows = number <= 67;
            // The first argument is a row for 65 to 67 and a column for 70 and 72. The second only
            // has to be an integer here.
            if (c.argc < 2 || !(rows ? RowOf(c.A(0), a) : ColumnOf(c.A(0), a)) || !IntOf(c.A(1), b)) return false;
            if (!ws) return true;
            if (number == 65) ws->DeleteRows(a, b);
            // For 66 the second argument is the last row to clear, not a count, so it is read
            // again with the stricter row check. If that fails nothing is cleared, and the call
            // still returns true.
            if (number == 66 && RowOf(c.A(1), b)) ws->ClearRows(a, b);
            if (number == 67) ws->InsertRows(a, b);
            if (number == 70) ws->DeleteColumns(a, b);
            if (number == 72) ws->InsertColumns(a, b);
            return true;
        }
        case 77:
        case 78:
        case 79:
            return MergeUsedColumns(c, number != 79);
        case 80: {
            if (c.argc < 2 || !ColumnOf(c.A(0), a) || !ColumnOf(c.A(1), b)) return false;
            if (!ws) return c.Default(Answer::Int);
            // The counterpart of MergeUsedColumns for columns: they may come in either order, and
            // the rows span the used area at the time of the call.
            ws->Unmerge({std::min(a, b), ws->LowestRow(), std::max(a, b), ws->HighestRow()});
            c.Int(1);
            return true;
        }
        case 83:
            return true;
        case 84:
        case 88:
        case 85:
        case 86:
        case 87:
        case 89:
            if (!ws) return c.Default(Answer::Int);
            // 84 and 88 give the same value, and so do 87 and 89, which both end in the last
            // branch.
            c.Int(number == 84 || number == 88 ? ws->LowestColumn()
                  : number == 85             ? ws->HighestColumn()
                  : number == 86             ? ws->LowestRow()
                                             : ws->HighestRow());
            return true;
        case 90:
        case 91: {
            double v = 0;
            // The limits match those for single columns and rows, 255 and 409, and NaN is refused
            // in the same way.
            if (c.isSet && (c.argc < 1 || !DoubleOf(c.A(0), v) || !(v >= 0.0 && v <= (number == 90 ? 255.0 : 409.0)))) {
                return false;
            }
            if (!ws) return c.Default(Answer::Int);
            auto& prop = number == 90 ? ws->defaultColumnWidth : ws->defaultRowHeight;
            if (c.isSet) {
                // The fraction is dropped on storing, so 8.9 becomes 8. Sizes set for a single row
                // or column keep theirs.
                prop = static_cast<double>(static_cast<std::int32_t>(v));
            } else if (prop) {
                c.Int(Truncated(*prop));
            } else if (number == 90) {
                // The two defaults differ when unset: the column width throws, while the row
                // height falls back to 15.
                Missing("default column width");
            } else {
                c.Int(Truncated(kDefaultRowHeight));
            }
            return true;
        }
        case 75:
            c.Int(0);
            return true;
        case 71:
        case 120:
            // Both arguments must be integers, but their values are not used. A get of 120 answers
            // 0, and 71 leaves the result alone.
            if (c.argc < 2 || !IntOf(c.A(0), a) || !IntOf(c.A(1), b)) return false;
            if (number == 120 && !c.isSet) c.Int(0);
            return true;
        case 37:
        case 40:
        case 52:
        case 68:
        case 69:
        case 73:
        case 74:
        case 92:
        case 129:
            return true;
        default:
            if ((number >= 55 && number <= 64) || (number >= 113 && number <= 116)) return true;
            return false;
    }
}

// ---- Cell values and flags -----------------------------------------------------------

// The value of a cell as a script value.
void CellToObj(const Call& c, const SheetCell* s) {
    // A cell that is not stored and a stored one without a value both read as nil, so a script
    // cannot tell them apart here.
    if (!s) return VRQ_SetType(c.L, c.result, VT_NIL);
    switch (s->kind) {
        case CellKind::Empty:
            VRQ_SetType(c.L, c.result, VT_NIL);
            break;
        case CellKind::Boolean:
            c.Int(s->number != 0.0 ? 1 : 0);
            break;
        case CellKind::Number:
            c.Real(s->number);
            break;
        case CellKind::Error:
            ErrToObj(c.L, c.result, CellToError(s->text));
            break;
        case CellKind::Text:
        case CellKind::FormulaText:
            c.Text(s->text);
            break;
    }
}

// Sets the value fields together, so that no text or date mark from an earlier value survives. The
// formula, comment, link and format of the cell are left as they are. SetText works the same way.
void SetNumber(SheetCell& s, double v, bool date = false) {
    s.kind = CellKind::Number;
    s.number = v;
    s.date = date;
    s.text.clear();
}

void SetText(SheetCell& s, std::string text, CellKind kind = CellKind::Text) {
    s.kind = kind;
    s.number = 0.0;
    s.date = false;
    s.text = std::move(text);
}

// A script value into a cell; false for a text above the cell limit. Other
// kinds change nothing.
bool ObjToCell(Worksheet& ws, std::int32_t col, std::int32_t row, const TObject* v) {
    std::string text;
    switch (v->tag) {
        case VT_INT:
            SetNumber(ws.At(col, row), v->value.i);
            return true;
        case VT_INT64:
            // A double holds integers exactly only up to 2^53, so 9007199254740993 is stored as
            // 9007199254740992.
            SetNumber(ws.At(col, row), static_cast<double>(v->value.i64));
            return true;
        case VT_DOUBLE: {
            const double d = v->value.d;
            if (std::isfinite(d)) {
                SetNumber(ws.At(col, row), d);
            } else {
                // A cell cannot hold infinity or NaN as a number, so they are stored as an error
                // cell with the matching error text.
                SetText(ws.At(col, row), xlsErrString[NonFiniteToErr(d)], CellKind::Error);
            }
            return true;
        }
        case VT_STRING:
        case VT_LSTR:
        case VT_WSTRING:
            if (!CellTextOf(v, text)) return false;
            SetText(ws.At(col, row), std::move(text));
            return true;
        case VT_NIL:
            ws.ClearValue(col, row);
            return true;
        default:
            return true;
    }
}

// The cell type numbers of method 119.
int TypeNumber(const SheetCell* s) {
    if (!s) return 1;
    // A formula shifts the number for the same kind of value: number 5 to 6, boolean 2 to 8, error
    // 3 to 9, and text 4 to 7. An empty cell with a formula also counts as 7.
    const bool f = s->formula.has_value();
    switch (s->kind) {
        case CellKind::Empty:
            return f ? 7 : 1;
        case CellKind::Boolean:
            return f ? 8 : 2;
        case CellKind::Number:
            return f ? 6 : 5;
        case CellKind::Error:
            return f ? 9 : 3;
        case CellKind::Text:
            return f ? 7 : 4;
        case CellKind::FormulaText:
            return 7;
    }
    return 1;
}

// Changes the kind alone. Number and text keep what they held, so a number cell switched to type 4
// has an empty text, because SetNumber cleared it. The formula is not touched either: type 6 on a
// cell without one reads back as 5. Numbers outside 2 to 9 make the cell empty.
void SetTypeNumber(SheetCell& s, std::int32_t t) {
    switch (t) {
        case 2:
        case 8:
            s.kind = CellKind::Boolean;
            break;
        case 3:
        case 9:
            s.kind = CellKind::Error;
            break;
        case 4:
            s.kind = CellKind::Text;
            break;
        case 5:
        case 6:
            s.kind = CellKind::Number;
            break;
        case 7:
            s.kind = CellKind::FormulaText;
            break;
        default:
            s.kind = CellKind::Empty;
            break;
    }
}

// Throws for a null pointer as well as for another kind of cell, so callers may pass the result of
// Find directly and use the reference without a test.
const SheetCell& ErrorCell(const SheetCell* s) {
    if (!s || s->kind != CellKind::Error) throw WorkbookError("the cell holds no error");
    return *s;
}

// Works in three stages: check the cell and the new value, look the cell up, then act on the
// number. Values are checked even when no sheet is attached, and a refused one leaves the sheet
// unchanged. New set methods should have their checks in the first switch to keep that order.
bool ValueMethod(const Call& c, std::int32_t number) {
    std::int32_t col, row;
    const bool int32Cell = number == 42 || number == 43;
    if (c.argc < 2 || !CellOf(c.args, 0, col, row) || (int32Cell && (!IsInt32(c.A(0)) || !IsInt32(c.A(1))))) {
        return false;
    }
    // Sets of the value kinds take the value after the cell.
    const bool takesValue = c.isSet && number != 42 && number != 43 && number != 81 && number != 110 &&
                            number != 117 && number != 118 && number != 121 && number != 122 && number != 82;
    if (takesValue && c.argc < 3) return false;
    // The value follows column and row, so it is argument 2. Methods that take none in their set
    // form keep a null v and must not read it.
    TObject* v = takesValue ? c.A(2) : nullptr;
    std::string text;
    std::int32_t n = 0;
    double d = 0.0;
    // Checks the new value before anything is stored.
    if (takesValue) {
        switch (number) {
            case 44:
            case 45:
            case 111:
            case 112:
                if (!CellTextOf(v, text)) return false;
                break;
            case 96: case 97: case 98: case 99: case 100: case 101: case 102: case 103: case 104: case 105:
                if (!CellTextOf(v, text)) return false;
                break;
            case 93:
            case 106:
            case 107:
            case 119:
            case 123:
                if (!IntOf(v, n)) return false;
                // The number becomes an index into xlsErrString below, so this check has to stay
                // ahead of that use.
                if (number == 107 && (n < 1 || n > 7)) return false;
                break;
            case 94:
            case 95:
                if (!DoubleOf(v, d) || !std::isfinite(d)) return false;
                break;
            case 108:
            case 109:
                // Only texts can be refused by ObjToCell, so testing them here is what allows the
                // set further down to ignore its return value.
                if (IsText(v) && !CellTextOf(v, text)) return false;
                break;
            default:
                break;
        }
    }
    Worksheet* ws = c.ws;
    // Find may give null, and the reads below treat that as an empty cell. Writes go through At
    // instead, which gives a reference to fill in.
    const SheetCell* s = ws ? ws->Find(col, row) : nullptr;
    switch (number) {
        case 42:
            if (!ws) return c.Default(Answer::Int);
            c.Int(s && s->comment ? 1 : 0);
            return true;
        case 43:
            // Testing s first keeps At from being called for a cell that is not there just to
            // remove a comment it cannot have.
            if (ws && s) {
                ws->At(col, row).comment.reset();
                ws->Tidy(col, row);
            }
            return true;
        case 44:
        case 45:
            if (!ws) return c.Default(Answer::Text);
            if (c.isSet) {
                std::string author = "Quorvane User";
                // The author is optional and is checked before At is called, so a refused author
                // leaves the cell and its old comment as they were.
                if (c.argc >= 4 && !TextOf(c.A(3), author, 255)) return false;
                SheetCell& cell = ws->At(col, row);
                cell.comment = std::move(text);
                cell.commentAuthor = std::move(author);
            } else {
                c.Text(s && s->comment ? *s->comment : std::string());
            }
            return true;
        case 81:
            if (!ws) return c.Default(Answer::Int);
            c.Int(s && s->HasValue() ? 1 : 0);
            return true;
        case 82: {
            // With fewer than four arguments the call is accepted and does nothing. Otherwise both
            // texts are checked before the cell is touched, so a link is not stored without its
            // shown text.
            if (c.argc < 4) return true;
            std::string address, shown;
            if (!TextOf(c.A(2), address, 2079) || !CellTextOf(c.A(3), shown)) return false;
            if (!ws) return true;
            SheetCell& cell = ws->At(col, row);
            cell.link = std::move(address);
            SetText(cell, std::move(shown));
            return true;
        }
        case 93:
        case 94:
        case 95:
            if (!ws) return c.Default(number == 93 ? Answer::Int : Answer::Real);
            if (c.isSet) {
                // The three setters differ only in source and mark: 93 stores the integer, 94 the
                // double, and 95 the double marked as a date.
                SetNumber(ws->At(col, row), number == 93 ? n : d, number == 95);
            } else {
                // Texts, errors and cells that are not there read as 0. Number 93 then cuts the
                // fraction, so 2.9 gives 2, while 94 and 95 return it whole.
                const double x = s && (s->kind == CellKind::Number || s->kind == CellKind::Boolean) ? s->number : 0.0;
                number == 93 ? c.Int(Truncated(x)) : c.Real(x);
            }
            return true;
        case 96: case 97: case 98: case 99: case 100: case 101: case 102: case 103: case 104: case 105:
            if (!ws) return c.Default(Answer::Text);
            if (c.isSet) {
                SetText(ws->At(col, row), std::move(text));
            } else if (!s || s->kind == CellKind::Empty) {
                c.Text({});
            } else if (s->kind == CellKind::Number) {
                c.Text(NumberText(s->number));
            } else if (s->kind == CellKind::Boolean) {
                c.Text(s->number != 0.0 ? "TRUE" : "FALSE");
            } else {
                c.Text(s->text);
            }
            return true;
        case 106:
            if (!ws) return c.Default(Answer::Int);
            if (c.isSet) {
                SheetCell& cell = ws->At(col, row);
                SetNumber(cell, n != 0 ? 1.0 : 0.0);
                // SetNumber has just made this a number cell, so the kind must be set after it.
                // Going through SetNumber also clears an old text and date mark.
                cell.kind = CellKind::Boolean;
            } else {
                c.Int(s && s->number != 0.0 && (s->kind == CellKind::Boolean || s->kind == CellKind::Number) ? 1 : 0);
            }
            return true;
        case 107:
            if (!ws) return c.Default(Answer::Int);
            if (c.isSet) {
                SetText(ws->At(col, row), xlsErrString[n], CellKind::Error);
            } else {
                c.Int(CellToError(ErrorCell(s).text));
            }
            return true;
        case 108:
        case 109:
            if (!ws) return c.Default(Answer::None);
            if (c.isSet) {
                ObjToCell(*ws, col, row, v);
            } else {
                CellToObj(c, s);
            }
            return true;
        case 110:
            if (!ws) return c.Default(Answer::Int);
            ws->ClearValue(col, row);
            c.Int(1);
            return true;
        case 111:
        case 112:
            if (!ws) return c.Default(Answer::Text);
            if (c.isSet) {
                SheetCell& cell = ws->At(col, row);
                // One leading equals sign is dropped, so "=A1+B1" and "A1+B1" are stored alike;
                // "==A1" keeps its second one.
                if (!text.empty() && text[0] == '=') text.erase(0, 1);
                cell.formula = std::move(text);
                // A cell that already has a value keeps it and its kind beside the new formula.
                // Only an empty one changes kind, and TypeNumber then gives 7 for it.
                if (cell.kind == CellKind::Empty) cell.kind = CellKind::FormulaText;
            } else {
                if (!s || !s->formula) Missing("formula");
                c.Text(*s->formula);
            }
            return true;
        case 117:
            if (!ws) return c.Default(Answer::Int);
            c.Int(s && s->kind == CellKind::Number && s->date ? 1 : 0);
            return true;
        case 118:
            if (!ws) return c.Default(Answer::Int);
            c.Int(ErrorCell(s).text.empty() ? 0 : 1);
            return true;
        case 119:
            if (!ws) return c.Default(Answer::Int);
            if (c.isSet) {
                SetTypeNumber(ws->At(col, row), n);
                ws->Tidy(col, row);
            } else {
                c.Int(TypeNumber(s));
            }
            return true;
        case 121:
            // Replaces an existing format with a fresh default one, in the get form too. Number
            // 123 below creates a format only where there is none.
            if (ws) ws->At(col, row).format.emplace();
            return true;
        case 122:
            if (!ws) return c.Default(Answer::Int);
            c.Int(s && s->format ? 1 : 0);
            return true;
        case 123:
            if (!ws) return c.Default(Answer::Int);
            if (c.isSet) {
                SheetCell& cell = ws->At(col, row);
                if (!cell.format) cell.format.emplace();
                // Only the two lowest bits are kept, so 5 is stored as 1. A cell without a format
                // reads as 1.
                cell.format->protection = n & 3;
            } else {
                c.Int(s && s->format ? s->format->protection : 1);
            }
            return true;
        default:
            return false;
    }
}

// ---- Cell formats ----------------------------------------------------------------------

enum class Prop { Int, Real, Text, Colour, Style };

// One row per format method, telling FormatMethod how to read the value and how many arguments to
// ask for. TSheetPluginMethod also uses the table to decide which numbers go there. A new number
// that is not a border one needs a case in both the get and the set switch, or the call ends in
// false.
struct FormatEntry {
    std::int32_t number;
    Prop kind;
    bool extraArg;  // one argument more in both forms
};

constexpr FormatEntry kFormats[] = {
    {124, Prop::Int, false},    {125, Prop::Int, false},    {126, Prop::Int, false},    {127, Prop::Int, false},
    {128, Prop::Int, false},    {130, Prop::Colour, true},  {153, Prop::Colour, true},  {131, Prop::Colour, true},
    {154, Prop::Colour, true},  {132, Prop::Int, false},    {133, Prop::Text, false},   {134, Prop::Text, false},
    {135, Prop::Colour, false}, {155, Prop::Colour, true},  {136, Prop::Style, true},   {137, Prop::Colour, true},
    {156, Prop::Colour, true},  {138, Prop::Style, true},   {139, Prop::Colour, true},  {157, Prop::Colour, true},
    {140, Prop::Style, true},   {141, Prop::Colour, true},  {158, Prop::Colour, true},  {142, Prop::Style, true},
    {143, Prop::Colour, true},  {159, Prop::Colour, true},  {144, Prop::Style, true},   {145, Prop::Text, false},
    {146, Prop::Text, false},   {147, Prop::Int, false},    {148, Prop::Colour, false}, {160, Prop::Colour, false},
    {149, Prop::Real, false},   {150, Prop::Int, false},    {151, Prop::Int, false},    {152, Prop::Int, false},
};

// The border side of a border method, or -1.
int BorderSideOf(std::int32_t number) {
    switch (number) {
        case 135: case 136: case 155: return vrq_documents::kBorderTop;
        case 137: case 138: case 156: return vrq_documents::kBorderLeft;
        case 139: case 140: case 157: return vrq_documents::kBorderRight;
        case 141: case 142: case 158: return vrq_documents::kBorderBottom;
        case 143: case 144: case 159: return vrq_documents::kBorderDiagonal;
        default: return -1;
    }
}

template <typename T>
T Need(const std::optional<T>& v, const char* what) {
    // Turns a property that was never set into an error, so that a script does not take a made-up
    // default for a stored value.
    if (!v) Missing(what);
    return *v;
}

bool FormatMethod(const Call& c, const FormatEntry& e) {
    // A get needs column and row, a set the value as well, and extraArg adds one: for 130 that is
    // 3 and 4, for 124 it is 2 and 3. The extra argument is counted but its value is not used.
    const int needed = (c.isSet ? 3 : 2) + (e.extraArg ? 1 : 0);
    std::int32_t col, row;
    if (c.argc < needed || !CellOf(c.args, 0, col, row)) return false;
    std::int32_t n = 0;
    double d = 0.0;
    std::string text;
    if (c.isSet) {
        TObject* v = c.A(2);
        const bool ok = e.kind == Prop::Text ? TextOf(v, text, 255)
                        : e.kind == Prop::Real ? DoubleOf(v, d) && std::isfinite(d)
                                               : IntOf(v, n);
        if (!ok) return false;
    }
    Worksheet* ws = c.ws;
    if (!ws) {
        return c.Default(e.kind == Prop::Text ? Answer::Text : e.kind == Prop::Real ? Answer::Real : Answer::Int);
    }
    const int side = BorderSideOf(e.number);
    if (!c.isSet) {
        const SheetCell* s = ws->Find(col, row);
        const CellFormat plain;
        // A cell without a format reads from the default one. The reference points at plain or
        // into the cell, so plain has to live as long as f.
        const CellFormat& f = s && s->format ? *s->format : plain;
        if (side >= 0) {
            const auto& b = f.borders[side];
            // A side that was never set throws. One that exists may still lack a colour, which
            // throws separately, while its style can always be read.
            if (!b) Missing("border side");
            if (e.kind == Prop::Style) {
                c.Int(b->style);
            } else {
                c.Int(Need(b->colour, "border colour"));
            }
            return true;
        }
        switch (e.number) {
            case 124: c.Int(Need(f.horizontal, "horizontal alignment")); break;
            case 125: c.Int(Need(f.vertical, "vertical alignment")); break;
            case 126: c.Int(Need(f.indent, "indent")); break;
            case 127: c.Int(Need(f.rotation, "text rotation")); break;
            case 128: c.Int(f.wrap ? 1 : 0); break;
            case 130: case 153: c.Int(Need(f.foreground, "fill foreground colour")); break;
            case 131: case 154: c.Int(Need(f.background, "fill background colour")); break;
            case 132: c.Int(0); break;  // pattern fills only
            case 133: case 134: c.Text(f.numberFormat); break;
            case 145: case 146: c.Text(f.fontName); break;
            case 147: c.Int(f.fontFamily); break;
            case 148: case 160: c.Int(Need(f.fontColour, "font colour")); break;
            case 149: c.Real(f.fontSize); break;
            case 150: c.Int(f.fontStyle); break;
            case 151: c.Int(f.script); break;
            case 152: c.Int(f.underline); break;
            default: return false;
        }
        return true;
    }
    SheetCell& s = ws->At(col, row);
    // Cell and format are created before the range checks below. A number out of range is ignored
    // and the call still returns true, but the cell then has a format.
    if (!s.format) s.format.emplace();
    CellFormat& f = *s.format;
    // Keeps the low 24 bits, so -1 becomes 0xFFFFFF. It is computed for the other kinds too, but
    // used only by the colour methods.
    const vrq_documents::Colour colour = static_cast<vrq_documents::Colour>(n) & 0xFFFFFFu;
    if (side >= 0) {
        auto& b = f.borders[side];
        if (!b) b.emplace();
        if (e.kind == Prop::Style) {
            if (n >= 0 && n <= 13) b->style = n;
        } else {
            b->colour = colour;
        }
        return true;
    }
    switch (e.number) {
        case 124: if (n >= 0 && n <= 7) f.horizontal = n; break;
        case 125: if (n >= 0 && n <= 4) f.vertical = n; break;
        case 126: if (n >= 0 && n <= 250) f.indent = n; break;
        case 127: if (n >= -90 && n <= 255) f.rotation = n; break;
        case 128: f.wrap = n != 0; break;
        case 130: case 153: f.foreground = colour; break;
        case 131: case 154: f.background = colour; break;
        case 132:
            // A new pattern drops both fill colours, so a caller has to set the pattern first and
            // the colours after it.
            if (n >= 0 && n <= 18) {  // a new pattern fill
                f.pattern = n;
                f.foreground.reset();
                f.background.reset();
            }
            break;
        case 133: case 134: f.numberFormat = std::move(text); break;
        // An empty font name is ignored and the old one stays, whereas an empty number format is
        // stored.
        case 145: case 146: if (!text.empty()) f.fontName = std::move(text); break;
        case 147: if (n >= 0 && n <= 255) f.fontFamily = n; break;
        case 148: case 160: f.fontColour = colour; break;
        case 149: if (d >= 1.0 && d <= 409.0) f.fontSize = d; break;
        // Bits above the lowest five are dropped: 33 is stored as 1.
        case 150: f.fontStyle = n & 31; break;
        case 151: if (n >= 0 && n <= 2) f.script = n; break;
        case 152: if (n >= 0 && n <= 4) f.underline = n; break;
        default: return false;
    }
    return true;
}

}  // namespace

// Entry point of the class: turns the method name into its number and passes the call to one of
// three handlers. False means not handled or bad arguments. A WorkbookError thrown by a handler is
// not caught here, so the caller must deal with it. Null args are accepted only together with a
// count of 0.
bool TSheetPluginMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int32_t argc, TObject* result,
                        int32_t isSet) {
    auto* sheet = static_cast<TSheet*>(DataOf(self));
    const std::int32_t number = getdefine("sheet::", name);
    if (!sheet || !result || number < 33 || number > 160 || argc < 0 || (argc > 0 && !args)) return false;
    const Call c{L, sheet->sheet.get(), args, argc, result, isSet != 0};
    // The format table is searched first, so a number listed there never reaches the other two
    // handlers.
    for (const FormatEntry& e : kFormats) {
        if (e.number == number) return FormatMethod(c, e);
    }
    if (number == 42 || number == 43 || number == 44 || number == 45 || number == 81 || number == 82 ||
        (number >= 93 && number <= 112 && number != 92) || (number >= 117 && number <= 123 && number != 120)) {
        return ValueMethod(c, number);
    }
    return SheetMethod(c, number);
}
