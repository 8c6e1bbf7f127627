// VRQ values in memory as Python objects: the table, matrix and graph rules,
// and DecodeStream next to DecodeStreamV2 over streams the runtime wrote.
#include <cstring>
#include <stdexcept>
#include <string>

#include "client/convert/stream_to_python.h"
#include "client/convert/value_to_python.h"
#include "python_fixture.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"
#include "tests/runtime/stream_test_support.h"
#include "tests/runtime/value_state_fixture.h"

namespace {

// Builds VRQ values in one shared cell, converts them to Python objects and compares their repr
// with a literal, so that list against dict, int against float and str against bytes all show as
// differences. Tests fill the cell through the runtime's own setters and free its old content
// before they put in something new. The derived fixture further down writes the same cell as a
// stream and reads that back through two decoders, which must agree except where a test states the
// difference. Streams built by hand cover a failing decode and the choice of which numbers become
// dates.
class ValueToPython : public ValueStateTest {
protected:
    // The cell's content is freed through L, so this has to come before the base fixture's own
    // teardown.
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &cell);
        ValueStateTest::TearDown();
    }

    std::string Convert(int* hasSlotItems = nullptr) { return Repr(util::ObjToPy(&L, &cell, hasSlotItems)); }

    // Frees what the cell held before making the table, so a test can call it repeatedly. The
    // returned Hash belongs to the cell: the pointer is good only until the cell is freed or
    // refilled.
    Hash* NewTable() {
        VRQ_FreeObjectContent(&L, &cell);
        SetNewTable(&L, &cell);
        return cell.value.h;
    }

    // Shared by the helpers and freed in TearDown, so a test that puts something into it that
    // cannot be freed normally must undo that first.
    TObject cell;
};

TEST_F(ValueToPython, ScalarsAndTexts) {
    // Each setter fills the freshly freed cell. A boolean is expected as the int 1, not as True,
    // and GBK and UTF-16 text both end as str while binary stays bytes.
    struct {
        const char* name;
        void (*set)(VRQ_State*, TObject*);
        const char* repr;
    } cases[] = {
        {"int32", [](VRQ_State* L, TObject* c) { VRQ_SetInt(L, c, -3); }, "-3"},
        {"boolean", [](VRQ_State* L, TObject* c) { VRQ_SetBool(L, c, 1); }, "1"},
        {"double", [](VRQ_State* L, TObject* c) { VRQ_SetReal(L, c, 0.25); }, "0.25"},
        {"int64", [](VRQ_State* L, TObject* c) { VRQ_SetInt64(L, c, int64_t{1} << 40); }, "1099511627776"},
        {"GBK string", [](VRQ_State* L, TObject* c) { SetText(L, c, "\xD6\xD0x"); }, "'中x'"},
        {"interned string", [](VRQ_State* L, TObject* c) { VRQ_SetStringIndex(L, c, "\xCE\xC4"); }, "'文'"},
        {"UTF-16 AB", [](VRQ_State* L, TObject* c) { SetWide(L, c, u"AB"); }, "'AB'"},
        {"UTF-16 Chinese", [](VRQ_State* L, TObject* c) { SetWide(L, c, u"\u4E2D"); }, "'中'"},
        {"binary", [](VRQ_State* L, TObject* c) { SetBinary(L, c, std::string("\xFF\x00", 2)); }, "b'\\xff\\x00'"},
        {"nil", [](VRQ_State*, TObject*) {}, "None"},
        {"function",
         [](VRQ_State*, TObject* c) {
             // Only the tag and the ownership are set, as there is no function behind the value.
             // Marking it borrowed keeps the next free of the cell from releasing something that
             // was never made.
             c->tag = VT_FUNCTION;
             c->own = OWN_BORROWED;
         },
         "None"},
        {"a tag above 24",
         [](VRQ_State*, TObject* c) {
             // Borrowed for the same reason as the function case: the tag alone decides the
             // result, and no array exists to be freed.
             c->tag = VT_FMARRAY;
             c->own = OWN_BORROWED;
         },
         "None"},
    };
    for (const auto& c : cases) {
        // The nil case has an empty setter, so its None depends on this call leaving the cell nil
        // after the previous case.
        VRQ_FreeObjectContent(&L, &cell);
        c.set(&L, &cell);
        EXPECT_EQ(Convert(), c.repr) << c.name;
    }
    // A null object pointer is accepted and converts to None, like nil.
    EXPECT_EQ(Repr(util::ObjToPy(&L, nullptr, nullptr)), "None");
}

TEST_F(ValueToPython, TablesAreListsOnlyWhenEachSlotHoldsItsOwnIndex) {
    using Fill = void (*)(VRQ_State*, Hash*);
    // slotItems is the expected value of the conversion's third argument. In these cases it is 1
    // for the dicts that hold an integer key and 0 for lists, for the empty table and for the dict
    // with string keys only.
    struct {
        const char* name;
        Fill fill;
        const char* repr;
        int listLength;  // -1: a dict
        int slotItems;
        bool sortItems = false;
    } cases[] = {
        {"keys 0 and 1",
         [](VRQ_State* L, Hash* t) {
             SetText(L, VRQ_HashSetInt(L, t, 0), "a");
             SetText(L, VRQ_HashSetInt(L, t, 1), "b");
         },
         "['a', 'b']", 2, 0},
        {"key 1 alone", [](VRQ_State* L, Hash* t) { SetText(L, VRQ_HashSetInt(L, t, 1), "b"); }, "{1: 'b'}", -1, 1},
        {"string keys first, then integer keys",
         [](VRQ_State* L, Hash* t) {
             // Key 0 goes in before 'x' yet comes out after it: the dict lists string keys ahead
             // of integer keys, whatever the order of insertion.
             SetInt(VRQ_HashSetInt(L, t, 0), 5);
             SetInt(VRQ_HashSetSZString(L, t, "x"), 1);
         },
         "{'x': 1, 0: 5}", -1, 1},
        {"string keys only", [](VRQ_State* L, Hash* t) { SetInt(VRQ_HashSetSZString(L, t, "y"), 2); }, "{'y': 2}", -1, 0},
        {"empty", [](VRQ_State*, Hash*) {}, "[]", 0, 0},
        {"a gap inside the list",
         [](VRQ_State* L, Hash* t) {
             // Index 1 is never set and shows as None. The list length is the highest index plus
             // one, here 3, not the number of entries, which is 2.
             SetText(L, VRQ_HashSetInt(L, t, 0), "a");
             SetText(L, VRQ_HashSetInt(L, t, 2), "c");
         },
         "['a', None, 'c']", 3, 0},
        {"an int64 key keeps the table a dict",
         [](VRQ_State* L, Hash* t) {
             // 1 << 40 does not fit in 32 bits, so this key has no place in a list; its presence
             // also turns key 0 into a dict key.
             SetText(L, VRQ_HashSetInt(L, t, 0), "a");
             SetText(L, VRQ_HashSetInt64(L, t, int64_t{1} << 40), "b");
         },
         "{0: 'a', 1099511627776: 'b'}", -1, 1, true},
        {"a key outside its own slot",
         [](VRQ_State* L, Hash* t) {
             // Key 0 alone would make a list; the negative key beside it forces the dict form.
             SetText(L, VRQ_HashSetInt(L, t, 0), "a");
             SetText(L, VRQ_HashSetInt(L, t, -1), "z");
         },
         "{0: 'a', -1: 'z'}", -1, 1, true},
    };
    for (const auto& c : cases) {
        c.fill(&L, NewTable());
        int slotItems = 0;
        py::object got = util::ObjToPy(&L, &cell, &slotItems);
        // Integer keys outside the list form come in slot order, which the
        // hash decides: compare those dicts by their sorted items.
        if (c.sortItems) {
            // The expected text is itself evaluated as Python, so both sides become sorted lists
            // of pairs, for example [(-1, 'z'), (0, 'a')].
            py::object sorted = py::eval("lambda d: sorted(d.items())");
            EXPECT_EQ(Repr(sorted(got)), Repr(sorted(py::eval(c.repr)))) << c.name;
        } else {
            EXPECT_EQ(Repr(got), c.repr) << c.name;
        }
        EXPECT_EQ(slotItems, c.slotItems) << c.name;
        // A start value that no list can have, so a list case passes only if the call really
        // stores its length.
        int length = -7;
        EXPECT_EQ(util::IsSeqenceArray(&cell, &length), c.listLength >= 0) << c.name;
        // For a dict the length is compared with itself, which leaves open what the call stores
        // there; only list cases pin the value.
        EXPECT_EQ(length, c.listLength >= 0 ? c.listLength : length) << c.name;
    }
    // An integer cell is not a table and so not a list; the length pointer may be null in this
    // call.
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_SetInt(&L, &cell, 1);
    EXPECT_FALSE(util::IsSeqenceArray(&cell, nullptr));
}

TEST_F(ValueToPython, MatrixRowsFollowTheHeader) {
    // Builds a matrix of two columns, with column names only when named is set. Column 0 holds the
    // row number as an int and column 1 the row number plus 0.5 as a double, so row 1 is 1 and
    // 1.5. The lambda returns void because ASSERT_EQ leaves it with a plain return.
    auto make = [this](bool named, int32_t rows) {
        VRQ_FreeObjectContent(&L, &cell);
        TObject names;
        SetNewTable(&L, &names);
        if (named) {
            SetText(&L, VRQ_HashSetInt(&L, names.value.h, 0), "a");
            SetText(&L, VRQ_HashSetInt(&L, names.value.h, 1), "b");
        }
        ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 2, rows, named ? names.value.h : nullptr), 1);
        // The names table is gone before the matrix is converted, yet 'a' and 'b' are expected in
        // the rows: the matrix has to keep the header by itself.
        VRQ_FreeObjectContent(&L, &names);
        for (int32_t r = 0; r < rows; ++r) {
            VRQ_SetInt(&L, VRQ_Matrix_Get2(&L, &cell, r, 0), r);
            VRQ_SetReal(&L, VRQ_Matrix_Get2(&L, &cell, r, 1), r + 0.5);
        }
    };
    make(false, 2);
    EXPECT_EQ(Convert(), "[[0, 0.5], [1, 1.5]]");
    make(true, 2);
    EXPECT_EQ(Convert(), "[{'a': 0, 'b': 0.5}, {'a': 1, 'b': 1.5}]");
    // With no rows there is nothing to carry the names, so a named matrix gives the same empty
    // list as an unnamed one would.
    make(true, 0);
    EXPECT_EQ(Convert(), "[]");
}

TEST_F(ValueToPython, GraphsShowTheirPropertiesAndColumns) {
    TGraph* g = VRQ_NewGraph(&L, "MA", 2);
    // The graph is put into the cell by hand, tag and pointer together, so that freeing the cell
    // later also releases the graph.
    cell.tag = VT_GRAPH;
    cell.value.p = g;
    SetInt(VRQ_HashSetSZString(&L, g->prop, "color"), 255);
    // The comma expression first makes a table in slot 0 of data and then fetches its Hash, which
    // stays owned by data. Row 1 is made the same way.
    Hash* row0 = (SetNewTable(&L, VRQ_HashSetInt(&L, g->data, 0)), VRQ_HashGetInt(g->data, 0)->value.h);
    VRQ_SetReal(&L, VRQ_HashSetSZString(&L, row0, "close"), 1.5);
    SetInt(VRQ_HashSetSZString(&L, row0, "vol"), 2);
    Hash* row1 = (SetNewTable(&L, VRQ_HashSetInt(&L, g->data, 1)), VRQ_HashGetInt(g->data, 1)->value.h);
    // Row 1 gets no 'vol', so that column must be filled up with None to stay as long as 'close'.
    VRQ_SetReal(&L, VRQ_HashSetSZString(&L, row1, "close"), 2.5);
    // Properties whose first value is no table become the list of values.
    EXPECT_EQ(Convert(), "{'style': 2, 'name': 'MA', 'prop': [255], 'data': {'close': [1.5, 2.5], 'vol': [2, None]}}");

    const std::vector<std::string> keys = util::get_keys(g->data);
    EXPECT_EQ(keys, (std::vector<std::string>{"close", "vol"}));
    EXPECT_TRUE(util::get_keys(g->prop).empty());
    // A table of rows shown as properties keeps its keys.
    EXPECT_EQ(Repr(util::HashToPy(&L, g->data)), "{0: {'close': 1.5, 'vol': 2}, 1: {'close': 2.5}}");

    // Frees the graph before the cell's tag and pointer are overwritten by the group; afterwards
    // nothing would refer to it.
    VRQ_FreeObjectContent(&L, &cell);
    TBIGGraph* group = VRQ_NewBGraph(&L);
    cell.tag = VT_GRAPHGROUP;
    cell.value.p = group;
    SetText(&L, VRQ_HashSetInt(&L, group->data, 0), "d");
    EXPECT_EQ(Convert(), "{'prop': [], 'data': ['d']}");
}

TEST_F(ValueToPython, ATableInsideItselfRaisesInsteadOfRecursingForever) {
    Hash* t = NewTable();
    // Slot 0 of the table is made to point at the table itself. It is marked borrowed, since the
    // cell already owns that table.
    TObject* self = VRQ_HashSetInt(&L, t, 0);
    self->tag = VT_TABLE;
    self->value.h = t;
    self->own = OWN_BORROWED;
    EXPECT_THROW(util::ObjToPy(&L, &cell, nullptr), std::runtime_error);
    // Breaks the cycle before TearDown frees the cell, so that freeing the table does not come
    // upon itself again.
    self->tag = VT_NIL;
    self->value.i64 = 0;
    self->own = OWN_OWNED;
}

// The same stream through the runtime's reader and through the direct
// decoder.
class BothDecoders : public ValueToPython {
protected:
    // Returns the runtime reader's repr first and the direct decoder's second. Date parsing is off
    // for the first, so doubles stay doubles on both sides and can be compared.
    std::pair<std::string, std::string> Decode(int packed = 0, int flags = 0) {
        const Bytes b = Encode(&L, &cell, packed, -1, flags);
        py::bytes data(reinterpret_cast<const char*>(b.data()), b.size());
        return {Repr(util::DecodeStream(data, py::bool_(false))), Repr(util::DecodeStreamV2(data))};
    }
};

TEST_F(BothDecoders, AgreeOnWhatTheRuntimeWrites) {
    Hash* t = NewTable();
    SetText(&L, VRQ_HashSetSZString(&L, t, "name"), "\xD6\xD0\xCE\xC4");
    VRQ_SetReal(&L, VRQ_HashSetSZString(&L, t, "price"), 12.5);
    VRQ_SetInt64(&L, VRQ_HashSetSZString(&L, t, "volume"), int64_t{1} << 33);
    SetWide(&L, VRQ_HashSetSZString(&L, t, "wide"), u"w\u4E2D");
    SetBinary(&L, VRQ_HashSetSZString(&L, t, "raw"), "\x01\x02");
    Hash* list = (SetNewTable(&L, VRQ_HashSetSZString(&L, t, "list")),
                  VRQ_HashGetSZString(&L, t, "list")->value.h);
    for (int i = 0; i < 3; ++i) VRQ_SetInt(&L, VRQ_HashSetInt(&L, list, i), i * 10);
    SetInt(VRQ_HashSetInt(&L, t, 7), 70);
    const auto [v1, v2] = Decode();
    EXPECT_EQ(v1, v2);
    // Equal results could still be wrong in the same way, so one side is also held to a literal.
    // The integer key 7 follows the string keys, and 1 << 33 shows as 8589934592.
    EXPECT_EQ(v2, "{'name': '中文', 'price': 12.5, 'volume': 8589934592, 'wide': 'w中', 'raw': b'\\x01\\x02', "
                  "'list': [0, 10, 20], 7: 70}");
}

TEST_F(BothDecoders, PackedTablesAgreeCompactArraysDoNot) {
    Hash* t = NewTable();
    for (int r = 0; r < 2; ++r) {
        Hash* row = (SetNewTable(&L, VRQ_HashSetInt(&L, t, r)), VRQ_HashGetInt(t, r)->value.h);
        SetInt(VRQ_HashSetSZString(&L, row, "a"), r);
        SetText(&L, VRQ_HashSetSZString(&L, row, "b"), r ? "y" : "x");
    }
    const auto [p1, p2] = Decode(1);
    EXPECT_EQ(p1, "[{'a': 0, 'b': 'x'}, {'a': 1, 'b': 'y'}]");
    EXPECT_EQ(p2, p1);
    // A compact array is a dict to the direct decoder, also with int keys.
    const auto [c1, c2] = Decode(0, 1);
    EXPECT_EQ(c1, "[{'a': 0, 'b': 'x'}, {'a': 1, 'b': 'y'}]");
    EXPECT_EQ(c2, "{0: {'a': 0, 'b': 'x'}, 1: {'a': 1, 'b': 'y'}}");
}

TEST_F(BothDecoders, DecodeStreamFailuresAndDates) {
    auto decode = [](const StreamBytes& s, py::object parseDate) {
        return Repr(util::DecodeStream(py::bytes(reinterpret_cast<const char*>(s.data()), s.size()), parseDate));
    };
    // Written as try and catch because the message is checked too, not only the exception type.
    try {
        decode(StreamBytes(), py::bool_(false));
        ADD_FAILURE() << "an empty stream decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable decode stream!");
    }
    // One row of two doubles. Day 45322 is 2024-01-31, and the fraction 0.395833 of 24 hours is
    // 9.5 hours, hence 09:30. Day 2 is 1900-01-01, so day 0 is 1899-12-30.
    const StreamBytes rows = StreamBytes().Table(1).Int(0).Table(2).Text("date", 6).Real(45322.395833333336)
                                 .Text("close", 6).Real(2.0);
    EXPECT_EQ(decode(rows, py::none()), "[{'date': 45322.395833333336, 'close': 2.0}]");
    // The int 1 does not count as True here: without a real bool or a sequence of names, the
    // doubles stay numbers.
    EXPECT_EQ(decode(rows, py::int_(1)), "[{'date': 45322.395833333336, 'close': 2.0}]");
    // A list or a tuple names the keys to convert. The 5 in this list is no name and is passed
    // over without an error.
    EXPECT_EQ(decode(rows, py::eval("['date', 5]")),
              "[{'date': datetime.datetime(2024, 1, 31, 9, 30), 'close': 2.0}]");
    EXPECT_EQ(decode(rows, py::eval("('close',)")),
              "[{'date': 45322.395833333336, 'close': datetime.datetime(1900, 1, 1, 0, 0)}]");
    EXPECT_EQ(decode(rows, py::bool_(true)),
              "[{'date': datetime.datetime(2024, 1, 31, 9, 30), 'close': datetime.datetime(1900, 1, 1, 0, 0)}]");
}

}  // namespace
