// VRQ values in memory as Python objects.
#include "client/convert/value_to_python.h"

#include <absl/container/flat_hash_map.h>

#include <cstring>
#include <stdexcept>

#include "client/convert/signal_poll.h"
#include "client/convert/stream_to_python_decoder.h"
#include "client/convert/stream_to_python_text.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace util {

namespace py = pybind11;
using stm::DictSet;
using stm::NewDict;
using stm::Steal;

namespace {

bool IsUsed(const Node& n) { return n.key.tag != VT_NIL; }

// The list length of a table with integer keys only, or -1 when it is a
// dict: every used slot must hold the int32 key of its own index, slot 0
// included.
int64_t SequenceLength(const Hash* t) {
    // An empty or null table counts as a list of length 0, so it converts to [] and not to {}.
    if (!t || t->count == 0) return 0;
    if (t->strCount != 0) return -1;
    const Node* nodes = t->nodes;
    // Slot 0 cannot be a hole: without the key 0 there, the table is a dict even if the other keys
    // run in order.
    if (!nodes || nodes[0].key.tag != VT_INT || nodes[0].key.value.i != 0) return -1;
    int64_t last = 0;
    for (uint32_t s = 1; s < t->size; ++s) {
        const Node& n = nodes[s];
        // Later holes are allowed. Keys 0, 1 and 3 give length 4, and Table puts None at position
        // 2.
        if (n.key.tag == VT_NIL) continue;
        // An int64 key (or any other) has no list position of its own.
        if (n.key.tag != VT_INT || n.key.value.i != static_cast<int32_t>(s)) return -1;
        last = s;
    }
    return last + 1;
}

// The first used row of a table of rows, when it is a table.
Hash* FirstRow(const Hash* t) {
    if (!t || !t->nodes) return nullptr;
    for (uint32_t s = 0; s < t->size; ++s) {
        const Node& n = t->nodes[s];
        if (!IsUsed(n)) continue;
        // Only the first used slot decides: if it holds no table, the answer is null even when
        // later slots hold some.
        return n.val.tag == VT_TABLE ? n.val.value.h : nullptr;
    }
    return nullptr;
}

// The string keys of a table in insertion order.
template <class Fn>
void ForEachStringKey(const Hash* t, Fn&& fn) {
    if (!t || !t->strIndex) return;
    for (uint32_t i = 0; i < t->strCount; ++i) {
        Node* n = t->strIndex[i];
        // Entries that are null or whose key is no interned string are passed over, so fn may run
        // fewer times than strCount.
        if (n && n->key.tag == VT_LSTR && n->key.value.ls) fn(*n);
    }
}

// Holds the state of one conversion: the nesting depth, the text converters, the str objects made
// for keys and the signal count. Value is the way in for each nested value, so depth and signals
// are checked there; Properties and Columns can also be called directly on a table.
class ValueConverter {
public:
    ValueConverter() = default;
    ~ValueConverter() {
        // The map holds plain pointers with one owned reference each, so they are given back here,
        // which needs an attached thread state. Copying is ruled out below because two maps would
        // release the same references.
        for (auto& entry : keys_) Py_DECREF(entry.second);
    }
    ValueConverter(const ValueConverter&) = delete;
    ValueConverter& operator=(const ValueConverter&) = delete;

    py::object Value(const TObject* v, int* hasSlotItems) {
        if (!v) return py::none();
        signals_.Count();
        Depth level(*this);
        switch (v->tag) {
        case VT_INT: return Steal(PyLong_FromLong(v->value.i));
        case VT_DOUBLE: return Steal(PyFloat_FromDouble(v->value.d));
        case VT_INT64: return Steal(PyLong_FromLongLong(v->value.i64));
        case VT_LSTR: return Interned(v->value.ls);
        case VT_STRING: {
            const char* s = VRQ_AsString(v);
            const int64_t n = VRQ_StringLen(v);
            // A null text becomes an empty str, and its length is then not used.
            return Steal(text_.FromGBK(s ? s : "", s ? static_cast<std::size_t>(n) : 0));
        }
        case VT_WSTRING: {
            const char16_t* s = VRQ_AsWString(v);
            return Steal(text_.FromUTF16(s, s ? static_cast<std::size_t>(VRQ_WStringLen(v)) : 0));
        }
        case VT_BINARY: {
            const uint32_t n = v->aux.ulen;
            const char* p = static_cast<const char*>(v->value.p);
            // A null pointer is passed with size 0, for which Python returns empty bytes; with a
            // larger size it would return uninitialized ones.
            return Steal(PyBytes_FromStringAndSize(p, p ? n : 0));
        }
        // Nested values are converted with a null flag, so hasSlotItems tells of the outermost
        // table alone.
        case VT_TABLE: return Table(v->value.h, hasSlotItems);
        case VT_MATRIX: return Matrix(static_cast<const TMatrix*>(v->value.p));
        case VT_GRAPH: return Graph(static_cast<const TGraph*>(v->value.p));
        case VT_GRAPHGROUP: {
            const auto* g = static_cast<const TBIGGraph*>(v->value.p);
            py::object d = Steal(PyDict_New());
            DictSet(d, py::str("prop"), Properties(g ? g->prop : nullptr));
            DictSet(d, py::str("data"), Properties(g ? g->data : nullptr));
            return d;
        }
        default: return py::none();
        }
    }

    py::object Properties(const Hash* t) {
        Hash* first = FirstRow(t);
        // The first row decides the shape for the whole table. {5: {"a": 1}} stays a dict keyed by
        // 5, while {5: 7} becomes the list [7] and loses its key.
        const bool byKeys = first && first->strCount > 0 && HasStringKey(first);
        if (!byKeys) {
            py::object list = Steal(PyList_New(0));
            ForEachUsedSlot(t, [&](const Node& n) {
                // The append takes a reference of its own, and the temporary from Value drops its
                // one at the end of the statement.
                if (PyList_Append(list.ptr(), Value(&n.val, nullptr).ptr()) < 0) throw py::error_already_set();
            });
            return list;
        }
        py::object d = NewDict();
        ForEachUsedSlot(t, [&](const Node& n) { DictSet(d, Value(&n.key, nullptr), Value(&n.val, nullptr)); });
        return d;
    }

    py::object Columns(const Hash* t) {
        py::object d = Steal(PyDict_New());
        Hash* first = FirstRow(t);
        if (!first) return d;
        // The first row's string keys name the columns, so a key found only in later rows is left
        // out. Rows {"a": 1, "b": 2} and {"a": 3} give {"a": [1, 3], "b": [2, None]}.
        ForEachStringKey(first, [&](const Node& name) {
            const TLstr* key = name.key.value.ls;
            py::object column = Steal(PyList_New(0));
            ForEachUsedSlot(t, [&](const Node& row) {
                py::object cell;
                if (row.val.tag == VT_TABLE) {
                    const Node* n = VRQ_HashNodeGetSZStringEx(row.val.value.h, key->str, static_cast<int>(key->len));
                    cell = n ? Value(&n->val, nullptr) : py::none();
                } else {
                    // A row that is no table still adds a cell, which keeps the columns equally
                    // long and their positions matched to the rows.
                    cell = py::none();
                }
                if (PyList_Append(column.ptr(), cell.ptr()) < 0) throw py::error_already_set();
            });
            DictSet(d, Interned(key), column);
        });
        return d;
    }

private:
    // Counts one level for as long as a Value call runs, and gives it back on return or exception.
    // The limit stops deep or self-containing tables before the C++ stack runs out.
    class Depth {
    public:
        explicit Depth(ValueConverter& c) : c_(c) {
            if (++c_.depth_ > kMaxValueDepth) {
                // The destructor does not run for an object whose constructor throws, so the level
                // must be given back here.
                --c_.depth_;
                throw std::runtime_error("value nested too deeply");
            }
        }
        ~Depth() { --c_.depth_; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;

    private:
        ValueConverter& c_;
    };

    static bool HasStringKey(const Hash* t) {
        bool any = false;
        ForEachStringKey(t, [&](const Node&) { any = true; });
        return any;
    }

    template <class Fn>
    static void ForEachUsedSlot(const Hash* t, Fn&& fn) {
        if (!t || !t->nodes) return;
        for (uint32_t s = 0; s < t->size; ++s) {
            const Node& n = t->nodes[s];
            if (IsUsed(n)) fn(n);
        }
    }

    // An interned string: one object per record and conversion.
    py::object Interned(const TLstr* s) {
        if (!s) return Steal(PyUnicode_New(0, 0));
        // The lookup goes by the record's address, not its text, so the records must stay in place
        // during the conversion. The borrow adds a reference for the caller, and the map keeps its
        // own.
        if (auto it = keys_.find(s); it != keys_.end()) return py::reinterpret_borrow<py::object>(it->second);
        py::object str = Steal(text_.FromGBK(s->str, static_cast<std::size_t>(s->len)));
        // The copy adds a reference that release hands to the map, while str keeps the one that is
        // returned.
        keys_.emplace(s, py::object(str).release().ptr());
        return str;
    }

    py::object Table(const Hash* t, int* hasSlotItems) {
        const int64_t length = SequenceLength(t);
        // A null table has length 0, so the loop below does not run and t is not dereferenced.
        if (length >= 0) {
            py::object list = Steal(PyList_New(static_cast<Py_ssize_t>(length)));
            for (int64_t s = 0; s < length; ++s) {
                const Node& n = t->nodes[s];
                py::object item = IsUsed(n) ? Value(&n.val, nullptr) : py::none();
                // The list takes over the released reference; its slots start out null, so nothing
                // old needs dropping.
                PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(s), item.release().ptr());
            }
            return list;
        }
        py::object d = NewDict();
        // String keys go in first, in insertion order, and the remaining keys follow in slot
        // order. Python dicts keep that order, so swapping the two passes would change what
        // callers see.
        ForEachStringKey(t, [&](const Node& n) { DictSet(d, Interned(n.key.value.ls), Value(&n.val, nullptr)); });
        ForEachUsedSlot(t, [&](const Node& n) {
            // The pass above has already converted these.
            if (n.key.tag == VT_LSTR) return;
            DictSet(d, Value(&n.key, nullptr), Value(&n.val, nullptr));
            // The flag is set but not cleared here, and a table that converts to a list leaves it
            // alone, so the caller has to start it at 0.
            if (hasSlotItems) *hasSlotItems = 1;
        });
        return d;
    }

    py::object Matrix(const TMatrix* m) {
        if (!m || m->rows <= 0) return Steal(PyList_New(0));
        const int32_t rows = m->rows;
        // Without cells or columns the width is 0, and the result is one empty list per row.
        const int32_t cols = m->cols > 0 && m->cells ? m->cols : 0;
        const TObject* cells = m->cells;
        // Headers that are exactly the int32 values 0, 1, 2 and so on carry no names, so rows
        // become lists. One differing header, even an int64 of equal value, turns the rows into
        // dicts.
        bool byIndex = true;
        for (int32_t c = 0; c < cols && byIndex; ++c) {
            const TObject& h = cells[c];
            byIndex = h.tag == VT_INT && h.value.i == c;
        }
        // Header cells are converted once, and the same key objects serve all rows.
        std::vector<py::object> header;
        if (!byIndex) {
            header.reserve(static_cast<std::size_t>(cols));
            for (int32_t c = 0; c < cols; ++c) header.push_back(Value(&cells[c], nullptr));
        }
        py::object result = Steal(PyList_New(rows));
        for (int32_t r = 0; r < rows; ++r) {
            // The header takes the first cols cells, so data row r begins at (r + 1) * cols: with
            // 3 columns, row 0 is at cell 3 and row 1 at cell 6.
            const TObject* row = cells + static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(cols);
            py::object line;
            if (byIndex) {
                line = Steal(PyList_New(cols));
                for (int32_t c = 0; c < cols; ++c) PyList_SET_ITEM(line.ptr(), c, Value(&row[c], nullptr).release().ptr());
            } else {
                line = NewDict();
                for (int32_t c = 0; c < cols; ++c) DictSet(line, header[c], Value(&row[c], nullptr));
            }
            PyList_SET_ITEM(result.ptr(), r, line.release().ptr());
        }
        return result;
    }

    py::object Graph(const TGraph* g) {
        py::object d = Steal(PyDict_New());
        PyObject* name = nullptr;
        // A null graph reads an empty field, which gives an empty str, so both cases share the
        // error handling below.
        const int read = g ? text_.FromGraphName(g->name, sizeof g->name, &name) : text_.FromGraphName("", 1, &name);
        if (read < 0) throw py::error_already_set();
        // A name that is neither UTF-8 nor GBK: the stream was damaged.
        if (read == 0) throw std::runtime_error("Unable decode stream!");
        py::object nameText = Steal(name);
        DictSet(d, py::str("style"), Steal(PyLong_FromLong(g ? static_cast<int32_t>(g->style) : 0)));
        DictSet(d, py::str("name"), nameText);
        DictSet(d, py::str("prop"), Properties(g ? g->prop : nullptr));
        // The data becomes a dict of column lists, while the properties keep their rows.
        DictSet(d, py::str("data"), Columns(g ? g->data : nullptr));
        return d;
    }

    // The number of Value calls now running; Depth alone changes it.
    int depth_ = 0;
    stm::PyTextMaker text_;
    // Owns one reference to each str, released in the destructor.
    absl::flat_hash_map<const TLstr*, PyObject*> keys_;
    stm::SignalPoll signals_;
};

}  // namespace

py::object ObjToPy(VRQ_State* L, TObject* value, int* has_slot_items) {
    // A new converter for each call keeps the address-keyed strings from outliving the records
    // they stand for.
    ValueConverter c;
    return c.Value(value, has_slot_items);
}

py::object HashToPy(VRQ_State* L, Hash* table) {
    ValueConverter c;
    return c.Properties(table);
}

py::object PackedTableToPy(VRQ_State* L, Hash* table) {
    ValueConverter c;
    return c.Columns(table);
}

std::vector<std::string> get_keys(Hash* table) {
    std::vector<std::string> keys;
    // The names come from the first row in insertion order, as Columns uses them, but stay the
    // runtime's raw bytes without conversion to Python text.
    ForEachStringKey(FirstRow(table), [&](const Node& n) {
        const TLstr* s = n.key.value.ls;
        keys.emplace_back(s->str, static_cast<std::size_t>(s->len));
    });
    return keys;
}

bool IsSeqenceArray(TObject* value, int* length) {
    // Set before the checks, so a false answer leaves 0 and not an old value.
    if (length) *length = 0;
    if (!value || value->tag != VT_TABLE) return false;
    const int64_t n = SequenceLength(value->value.h);
    if (n < 0) return false;
    // The length counts holes, and an empty table answers true with 0, in step with the lists that
    // Table makes.
    if (length) *length = static_cast<int>(n);
    return true;
}

}  // namespace util
