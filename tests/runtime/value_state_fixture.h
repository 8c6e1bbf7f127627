// A fresh private language state per test, torn down the way an owner does
// (collect, then free), with the value-memory counter checked to return to
// zero. Also small helpers that give cells owned, counted content.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

// A packed cell field copied out, so that a test macro can bind a
// reference to it.
template <class T>
T Copied(T v) {
    return v;
}

class ValueStateTest : public ::testing::Test {
protected:
    void SetUp() override { VRQ_SInit(&L); }

    void TearDown() override {
        VRQ_GCCollect(&L, 0);
        VRQ_SFreeAll(&L);
        EXPECT_EQ(L.memBytes, 0) << "value memory was not accounted symmetrically";
    }

    VRQ_State L{};
};

// L and a second state M, both torn down and checked, with no table left
// on either's list.
class TwoStateTest : public ValueStateTest {
protected:
    void SetUp() override {
        ValueStateTest::SetUp();
        VRQ_SInit(&M);
    }
    void TearDown() override {
        EXPECT_EQ(L.tables, nullptr) << "a table of L was left on its list";
        EXPECT_EQ(M.tables, nullptr) << "a table of M was left on its list";
        VRQ_GCCollect(&M, 0);
        VRQ_SFreeAll(&M);
        EXPECT_EQ(M.memBytes, 0);
        ValueStateTest::TearDown();
    }

    VRQ_State M{};
};

// Gives the cell an owned GBK text counted in L.
inline void SetText(VRQ_State* L, TObject* cell, std::string_view text) {
    VRQ_FreeObjectContent(L, cell);
    auto* p = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(text.size() + 1)));
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    cell->tag = VT_STRING;
    cell->value.s = p;
    cell->aux.word = 0;
    cell->aux.len = static_cast<int32_t>(text.size() + 1);
    cell->own = OWN_OWNED;
    vrqMemAdjust(L, static_cast<int64_t>(text.size() + 1));
}

// Gives the cell an owned binary block counted in L.
inline void SetBinary(VRQ_State* L, TObject* cell, std::string_view bytes) {
    VRQ_FreeObjectContent(L, cell);
    auto* p = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(bytes.size() + 1)));
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = '\0';
    cell->tag = VT_BINARY;
    cell->value.p = p;
    cell->aux.word = 0;
    cell->aux.ulen = static_cast<uint32_t>(bytes.size());
    cell->own = OWN_OWNED;
    vrqMemAdjust(L, static_cast<int64_t>(bytes.size() + 1));
}

// Gives the cell an owned UTF-16 text counted in L.
inline void SetWide(VRQ_State* L, TObject* cell, std::u16string_view text) {
    VRQ_FreeObjectContent(L, cell);
    auto* p = static_cast<char16_t*>(VRQ_Malloc(static_cast<int64_t>((text.size() + 1) * 2)));
    std::memcpy(p, text.data(), text.size() * 2);
    p[text.size()] = u'\0';
    cell->tag = VT_WSTRING;
    cell->value.ws = p;
    cell->aux.word = 0;
    cell->aux.len = static_cast<int32_t>(text.size() + 1);
    cell->own = OWN_OWNED;
    vrqMemAdjust(L, static_cast<int64_t>((text.size() + 1) * 2));
}

inline void SetInt(TObject* cell, int32_t v) {
    cell->tag = VT_INT;
    cell->value.i64 = 0;
    cell->value.i = v;
    cell->aux.word = 0;
    cell->own = OWN_OWNED;
}

// A table cell holding a new table of L.
inline void SetNewTable(VRQ_State* L, TObject* cell, uint32_t hint = 0) {
    VRQ_ForceTable(L, cell, hint);
}

// The key of a node as text: the decimal integer or the interned bytes.
inline std::string KeyText(const Node* n) {
    switch (n->key.tag) {
    case VT_INT: return std::to_string(n->key.value.i);
    case VT_INT64: return std::to_string(n->key.value.i64);
    case VT_LSTR: return std::string(n->key.value.ls->str, n->key.value.ls->len);
    default: return "?";
    }
}

// All keys of a table in iteration order, space-separated.
inline std::string IterationOrder(Hash* t) {
    std::string out;
    for (Node* n = VRQ_HashGetFirstNode(t); n; n = VRQ_HashGetNextNode(t, n)) {
        if (!out.empty()) out += ' ';
        out += KeyText(n);
    }
    return out;
}

// A state with cells that live until the test ends, made already holding a
// value, as a host hands arguments to a native member.
class ValueCellsTest : public ValueStateTest {
protected:
    void TearDown() override {
        FreeCells();
        ValueStateTest::TearDown();
    }

    // Frees the cells' content (before what their values refer to goes).
    void FreeCells() {
        for (TObject& c : cells) VRQ_FreeObjectContent(&L, &c);
        cells.clear();
    }

    // A nil cell.
    TObject* Cell() { return &cells.emplace_back(); }
    TObject* Str(std::string_view s) {
        TObject* c = Cell();
        SetText(&L, c, s);
        return c;
    }
    TObject* Wide(std::u16string_view s) {
        TObject* c = Cell();
        SetWide(&L, c, s);
        return c;
    }
    TObject* Int(int v) {
        TObject* c = Cell();
        VRQ_SetInt(&L, c, v);
        return c;
    }
    TObject* Int64(i64 v) {
        TObject* c = Cell();
        VRQ_SetInt64(&L, c, v);
        return c;
    }
    TObject* Real(double v) {
        TObject* c = Cell();
        VRQ_SetReal(&L, c, v);
        return c;
    }

    // A text cell's bytes ("" for any other cell).
    static std::string TextOf(const TObject* c) {
        const char* s = VRQ_AsString(c);
        return s ? std::string(s, static_cast<std::size_t>(VRQ_StringLen(c))) : std::string();
    }

    std::deque<TObject> cells;
};
