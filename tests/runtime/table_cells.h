// Building tables from short C++ descriptions and showing cells as compact
// text, for the tests of the table operations (sorting, deletion,
// reshaping, reindexing).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/lvalue_access.h"
#include "tests/runtime/value_state_fixture.h"

// Empty alternative that stands for nil. Assign has no branch for it, so writing a Nil comes down
// to releasing what the cell held.
struct Nil {};
// A wrapper, so that a 64-bit integer has to be asked for by name: 2 becomes an int32_t, I64{2}
// the wide kind.
struct I64 {
    int64_t v;
};
using Val = std::variant<Nil, int32_t, double, I64, std::string>;
using Key = std::variant<int32_t, I64, std::string>;

// The old content goes first, then one setter is picked by the alternative held, so a cell can be
// refilled again and again.
inline void Assign(VRQ_State* L, TObject* cell, const Val& v) {
    VRQ_FreeObjectContent(L, cell);
    if (std::holds_alternative<int32_t>(v)) SetInt(cell, std::get<int32_t>(v));
    else if (std::holds_alternative<double>(v)) VRQ_SetReal(L, cell, std::get<double>(v));
    else if (std::holds_alternative<I64>(v)) VRQ_SetInt64(L, cell, std::get<I64>(v).v);
    else if (std::holds_alternative<std::string>(v)) SetText(L, cell, std::get<std::string>(v));
}

inline TObject* Slot(VRQ_State* L, Hash* t, const Key& k) {
    if (std::holds_alternative<int32_t>(k)) return VRQ_HashSetInt(L, t, std::get<int32_t>(k));
    if (std::holds_alternative<I64>(k)) return VRQ_HashSetInt64(L, t, std::get<I64>(k).v);
    // Passed as a C string, so a key with a NUL inside is cut there.
    return VRQ_HashSetSZString(L, t, std::get<std::string>(k).c_str());
}

// Slot runs before Assign, so a key given Nil still asks for its slot.
inline void Put(VRQ_State* L, Hash* t, const Key& k, const Val& v) { Assign(L, Slot(L, t, k), v); }

// A table cell filled with the entries, in this order.
inline void MakeTable(VRQ_State* L, TObject* cell, const std::vector<std::pair<Key, Val>>& entries) {
    VRQ_FreeObjectContent(L, cell);
    SetNewTable(L, cell);
    for (const auto& [k, v] : entries) Put(L, cell->value.h, k, v);
}

// A table cell with the values under the keys 0, 1, ...
inline void MakeArray(VRQ_State* L, TObject* cell, const std::vector<Val>& values) {
    VRQ_FreeObjectContent(L, cell);
    SetNewTable(L, cell);
    // The cast makes the index match the int32_t alternative of Key.
    for (size_t i = 0; i < values.size(); ++i) Put(L, cell->value.h, static_cast<int32_t>(i), values[i]);
}

// nil, 3, 1.5, i64:7, 'text', {key:value,...} in iteration order.
inline std::string Show(const TObject* c, int depth = 0) {
    switch (c->tag) {
    case VT_NIL: return "nil";
    case VT_INT: return std::to_string(c->value.i);
    case VT_INT64: return "i64:" + std::to_string(c->value.i64);
    case VT_DOUBLE: {
        char buf[32];
        // Six significant digits: 2.0 shows as 2, just like the integer, and 2.9999999 as 3.
        std::snprintf(buf, sizeof buf, "%g", c->value.d);
        return buf;
    }
    case VT_STRING:
    // The length is passed along, so NULs inside the text are kept.
    case VT_LSTR: return "'" + std::string(VRQ_AsString(c), static_cast<size_t>(VRQ_StringLen(c))) + "'";
    case VT_TABLE: {
        // Ends the output for tables that reach themselves: the outermost has depth 0, and a table
        // at depth 9 is cut.
        if (depth > 8) return "{...}";
        Hash* t = c->value.h;
        std::string out = "{";
        for (Node* n = VRQ_HashGetFirstNode(t); n; n = VRQ_HashGetNextNode(t, n)) {
            // Size 1 is the opening brace alone, so commas start with the second entry.
            if (out.size() > 1) out += ',';
            out += KeyText(n) + ":" + Show(&n->val, depth + 1);
        }
        return out + "}";
    }
    default: return "tag" + std::to_string(c->tag);
    }
}

// Records the language errors of a state instead of throwing.
struct ErrorRecorder {
    // Shared by all states, since the callback is static; Install empties it.
    static inline std::vector<std::string> texts;
    static int64_t Callback(VRQ_State*, int code, void* p, void*) {
        if (code == VRQ_CB_ERROR) texts.emplace_back(static_cast<const char*>(p));
        return 0;
    }
    static void Install(VRQ_State* L) {
        texts.clear();
        L->callback = &Callback;
    }
};
