/*
 * Exercises the hash table, whose nodes sit in a power-of-two array with colliding keys chained
 * through next and string keys also listed in strIndex. The set functions return the value cell of
 * a key, adding the key if it is absent, and the test then writes into that cell; the get
 * functions return the global nil object on a miss. Tables made through the fixture are released
 * at tear-down, while a test that calls VRQ_NewHash frees its table itself. Many expectations name
 * exact slots, iteration order and changes in L.memBytes, so they pin placement and accounting
 * together.
 */
#include "runtime/ltable.h"

#include <cmath>
#include <utility>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "value_state_fixture.h"

namespace {

// Owns the tables made through NewTable, one in each cell of cells_. Tear-down releases each cell
// once, so a test that raises a table's reference count has to lower it again, or the table
// outlives its release.
class TableTest : public ValueStateTest {
protected:
    // The returned pointer is borrowed from the cell. A 17th table in one test would exceed the
    // reserved room and make the vector move its cells.
    Hash* NewTable(uint32_t hint = 0) {
        cells_.emplace_back();
        SetNewTable(&L, &cells_.back(), hint);
        return cells_.back().value.h;
    }

    // The cells are released first, because the releases still work on L and the check on L.tables
    // means something only after them; the base tear-down comes last.
    void TearDown() override {
        for (TObject& c : cells_) VRQ_FreeObjectContent(&L, &c);
        EXPECT_EQ(L.tables, nullptr) << "a table was left on the state's list";
        ValueStateTest::TearDown();
    }

    // Turns a key into the index of its node, or -1 if the key is missing, so that placement can
    // be compared with plain numbers.
    int SlotOf(Hash* t, int32_t key) {
        Node* n = VRQ_HashNodeGetInt(t, key);
        return n ? static_cast<int>(n - t->nodes) : -1;
    }

    // Table cells released at tear-down; reserved so they never move.
    std::vector<TObject> cells_;

public:
    TableTest() { cells_.reserve(16); }
};

// ---- Creation ---------------------------------------------------------------------

TEST_F(TableTest, SlotCountsFromHints) {
    struct Case {
        uint32_t hint;
        uint32_t size;
    };
    // Hints are rounded up to a power of two, with 4 as the least: 5 gives 8, 9 gives 16 and 1000
    // gives 1024.
    for (Case c : {Case{0, 4}, Case{4, 4}, Case{5, 8}, Case{8, 8}, Case{9, 16}, Case{1000, 1024}}) {
        int64_t before = L.memBytes;
        Hash* t = VRQ_NewHash(&L, c.hint);
        EXPECT_EQ(t->size, c.size) << c.hint;
        // The search for a free node starts at the last node and moves down from there.
        EXPECT_EQ(t->lastFree, t->nodes + c.size - 1);
        // A table costs 128 bytes plus 44 per node, so the smallest one takes 128 + 176 = 304.
        EXPECT_EQ(L.memBytes - before, 128 + 44 * int64_t{c.size});
        EXPECT_EQ(L.tables, t);
        EXPECT_EQ(t->L, &L);
        // With no integer key the bounds are inverted, so the first key put in lowers one and
        // raises the other.
        EXPECT_EQ(t->minKey, INT64_MAX);
        EXPECT_EQ(t->maxKey, INT64_MIN);
        for (uint32_t i = 0; i < t->size; ++i) {
            EXPECT_EQ(t->nodes[i].key.tag, VT_NIL);
            EXPECT_EQ(t->nodes[i].val.tag, VT_NIL);
            EXPECT_EQ(t->nodes[i].val.own, OWN_OWNED);
            // The unary plus hands the macro a copy of the field's value instead of a reference to
            // the field.
            EXPECT_EQ(+t->nodes[i].next, nullptr);
        }
        VRQ_GCFreeTable(&L, t);
        EXPECT_EQ(L.memBytes, before);
    }
    int64_t before = L.memBytes;
    Hash* t = VRQ_NewHashEx(&L, 0, 3);
    EXPECT_EQ(t->strCapacity, 3u);
    // The last argument reserves string index entries at 8 bytes each: 128 + 176 + 24 = 328.
    EXPECT_EQ(L.memBytes - before, 128 + 44 * 4 + 8 * 3);
    VRQ_GCFreeTable(&L, t);
}

TEST_F(TableTest, SizesBeyondThirtyTwoBitsAreRefused) {
    EXPECT_EQ(vrqO_power2(0x80000000u), 0x80000000u);
    // Rounding 0x80000001 up would need 2^32, which does not fit 32 bits, so the result is 0.
    // VRQ_NewHash answers such a hint with an exception, and neither the memory count nor the
    // table list may have changed by then.
    EXPECT_EQ(vrqO_power2(0x80000001u), 0u);
    EXPECT_EQ(vrqO_power2(0xFFFFFFFFu), 0u);
    int64_t before = L.memBytes;
    try {
        VRQ_NewHash(&L, 0x80000001u);
        ADD_FAILURE() << "created";
    } catch (int e) {
        EXPECT_EQ(e, VRQ_EXC_ALLOC);
    }
    EXPECT_EQ(L.memBytes, before);
    EXPECT_EQ(L.tables, nullptr);
}

TEST_F(TableTest, NewestTableHeadsTheList) {
    Hash* a = NewTable();
    Hash* b = NewTable();
    Hash* c = NewTable();
    EXPECT_EQ(L.tables, c);
    EXPECT_EQ(c->nextTable, b);
    EXPECT_EQ(b->prevTable, c);
    EXPECT_EQ(b->nextTable, a);
    EXPECT_EQ(a->nextTable, nullptr);
    // Releasing a middle table joins its neighbours.
    VRQ_FreeObjectContent(&L, &cells_[1]);
    // Both directions have to be joined: a prevTable still naming the released table would be
    // followed when a itself is taken off the list.
    EXPECT_EQ(c->nextTable, a);
    EXPECT_EQ(a->prevTable, c);
}

// ---- Placement and growth ----------------------------------------------------------

TEST_F(TableTest, FourthKeyOfFourSlotsGrowsTheTable) {
    Hash* t = NewTable();
    for (int k = 1; k <= 3; ++k) SetInt(VRQ_HashSetInt(&L, t, k), k * 10);
    EXPECT_EQ(t->size, 4u);
    int64_t before = L.memBytes;
    // Keys 1 to 3 leave node 0 free and key 4 takes it. That uses up the last free node, so the
    // table doubles within this call, and the cell returned must be the one in the new node array.
    TObject* v = VRQ_HashSetInt(&L, t, 4);
    EXPECT_EQ(v->tag, VT_NIL);
    SetInt(v, 40);
    EXPECT_EQ(t->size, 8u);
    // An integer key needs no memory of its own, so the difference is the four added nodes, 176
    // bytes.
    EXPECT_EQ(L.memBytes - before, 44 * 4);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(+VRQ_HashGetInt(t, k)->value.i, k * 10);
    EXPECT_EQ(IterationOrder(t), "1 2 3 4");
    EXPECT_EQ(t->count, 4u);
}

// With four nodes the main position of an integer key is key & 3. A newcomer that collides goes to
// the free node if the occupant is at its own main position; otherwise the occupant is moved away
// and the newcomer takes its place. Integer keys iterate by node index, so the expected order
// follows from the slots.
TEST_F(TableTest, CollidingKeysTakeTheSlotsOfTheChainRules) {
    struct Case {
        std::vector<int32_t> keys;
        std::vector<std::pair<int32_t, int>> slots;
        const char* order;
    };
    const Case cases[] = {
        // 1 collides with 5 at its own main position: it takes the last free node.
        {{5, 1}, {{5, 1}, {1, 3}}, "5 1"},
        // The free node lies below, the occupant is at home: 7 is linked after 3.
        {{3, 7}, {{3, 3}, {7, 2}}, "7 3"},
        // 6 sits in 3's main position: 6 moves to the free node below.
        {{2, 6, 3}, {{6, 1}, {2, 2}, {3, 3}}, "6 2 3"},
    };
    for (const Case& c : cases) {
        Hash* t = VRQ_NewHash(&L, 4);
        // For 2, 6, 3: key 2 takes node 2; key 6 also wants node 2 and gets the free node 3; key 3
        // wants node 3, finds 6 away from home and sends it to node 1.
        for (int32_t k : c.keys) SetInt(VRQ_HashSetInt(&L, t, k), k);
        for (auto [key, slot] : c.slots) {
            EXPECT_EQ(SlotOf(t, key), slot) << "key " << key;
            EXPECT_EQ(+VRQ_HashGetInt(t, key)->value.i, key);
        }
        EXPECT_EQ(IterationOrder(t), c.order);
        VRQ_GCFreeTable(&L, t);
    }
}

TEST_F(TableTest, ChainLinksAndDeletionMoveTheSuccessor) {
    Hash* t = NewTable(4);
    for (int32_t k : {2, 6, 3}) SetInt(VRQ_HashSetInt(&L, t, k), k);
    // Chain of main position 2: node 2 (key 2) -> node 1 (key 6).
    EXPECT_EQ(+t->nodes[2].next, &t->nodes[1]);
    EXPECT_EQ(VRQ_GetPrevNode(t, &t->nodes[1]), &t->nodes[2]);
    EXPECT_EQ(VRQ_GetPrevNode(t, &t->nodes[2]), nullptr);
    // Nodes 3, 2 and 1 have been taken in turn, so the search has come down to node 0.
    EXPECT_EQ(t->lastFree, &t->nodes[0]);

    // Deleting the head moves its successor into it.
    TObject key;
    SetInt(&key, 2);
    EXPECT_TRUE(VRQ_DeleteIndex(&L, t, &key, nullptr));
    // A chain is entered at its main position, so node 2 cannot simply be emptied: key 6 would no
    // longer be found.
    EXPECT_EQ(SlotOf(t, 6), 2);
    EXPECT_EQ(t->nodes[1].key.tag, VT_NIL);
    EXPECT_EQ(+t->nodes[2].next, nullptr);
    EXPECT_EQ(IterationOrder(t), "6 3");
    EXPECT_EQ(t->lastFree, &t->nodes[0]);  // deletion leaves it in place
    EXPECT_FALSE(VRQ_DeleteIndex(&L, t, &key, nullptr));
    EXPECT_EQ(t->count, 2u);
}

// A rebuild takes its size from the keys still present, not from how many were ever added: with 16
// slots, 1 key halves the table to 8, 6 keys keep it at 16 and 12 keys double it to 32.
TEST_F(TableTest, RebuildSizeFollowsTheKeyCount) {
    struct Case {
        int keep;
        uint32_t size;
        const char* order;
    };
    for (Case c : {Case{0, 8, "0"}, Case{5, 16, "0 11 12 13 14 15"}, Case{11, 32, "0 5 6 7 8 9 10 11 12 13 14 15"}}) {
        int64_t before = L.memBytes;
        Hash* t = VRQ_NewHash(&L, 16);
        // Each key takes the node the free-node search sits on, so the search
        // runs out at key 0 whatever was deleted behind it.
        for (int k = 15; k >= 0; --k) {
            SetInt(VRQ_HashSetInt(&L, t, k), k * 10);
            // The highest keys are the ones kept: with keep at 5, keys 1 to 10 are deleted as soon
            // as they are added and 11 to 15 stay. Key 0 comes last and brings the count to keep +
            // 1.
            if (k > 0 && k < 16 - c.keep) {
                EXPECT_TRUE(VRQ_DeleteNode(&L, t, VRQ_HashNodeGetInt(t, k), nullptr, -1));
            }
        }
        EXPECT_EQ(t->size, c.size) << c.keep;
        EXPECT_EQ(IterationOrder(t), c.order);
        EXPECT_EQ(t->count, static_cast<uint64_t>(c.keep + 1));
        for (int k : {0, 15}) {
            if (k == 15 && c.keep == 0) continue;
            EXPECT_EQ(+VRQ_HashGetInt(t, k)->value.i, k * 10);
        }
        EXPECT_EQ(L.memBytes - before, 128 + 44 * int64_t{c.size});
        VRQ_GCFreeTable(&L, t);
    }
}

TEST_F(TableTest, StringIndexGrowsAndKeepsInsertionOrderThroughRebuilds) {
    Hash* t = NewTable();
    std::string expected;
    // The index doubles when the number of string keys reaches its capacity, so one entry stays
    // unused: 4 becomes 8 on the fourth key and 8 becomes 16 on the eighth.
    const uint32_t capacityAfter[] = {4, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 40; ++i) {
        // 17 and 40 share no factor, so each of the 40 keys comes up once, as k0, k17, k34, k11
        // and so on. The order is not a sorted one, so iteration cannot match it by accident.
        std::string k = "k" + std::to_string((i * 17) % 40);
        int64_t before = L.memBytes;
        uint32_t capacity = t->strCapacity;
        uint32_t size = t->size;
        SetInt(VRQ_HashSetSZString(&L, t, k.c_str()), i);
        if (i < 8) {
            EXPECT_EQ(t->strCapacity, capacityAfter[i]) << i;
        }
        // Each insertion is accounted for to the byte: 8 per added index entry, 44 per added node
        // and the record of the new key. The fourth key, "k11", takes the index from 4 to 8
        // entries for 32 bytes, and its record costs 3 + 37 = 40.
        int64_t grown = 8 * (int64_t{t->strCapacity} - capacity) + 44 * (int64_t{t->size} - size) +
                        static_cast<int64_t>(vrqLstrBytes(k.size()));
        EXPECT_EQ(L.memBytes - before, grown) << i;
        // Added halfway to show that an integer key does not disturb the order of the strings;
        // iteration still lists it after the last of them.
        if (i == 20) SetInt(VRQ_HashSetInt(&L, t, 7), 7);
        expected += (expected.empty() ? "" : " ") + k;
    }
    EXPECT_GE(t->size, 64u);
    EXPECT_EQ(IterationOrder(t), expected + " 7");
    // The link runs both ways: strIndex points at the node, and the node's key keeps its place in
    // strIndex in aux.ulen. Rebuilds move nodes, so both sides have to be brought into line again.
    for (uint32_t i = 0; i < t->strCount; ++i) EXPECT_EQ(+t->strIndex[i]->key.aux.ulen, i);
    for (int i = 0; i < 40; ++i) {
        std::string k = "k" + std::to_string((i * 17) % 40);
        EXPECT_EQ(+VRQ_HashGetSZString(&L, t, k.c_str())->value.i, i) << k;
    }
}

// ---- Keys ----------------------------------------------------------------------------

TEST_F(TableTest, StringKeysIterateInInsertionOrderThenIntegers) {
    Hash* t = NewTable();
    SetInt(VRQ_HashSetSZString(&L, t, "b"), 1);
    SetInt(VRQ_HashSetSZString(&L, t, "a"), 2);
    SetInt(VRQ_HashSetInt(&L, t, 1), 3);
    SetInt(VRQ_HashSetSZString(&L, t, "c"), 4);
    EXPECT_EQ(IterationOrder(t), "b a c 1");

    TObject key;
    key.tag = VT_LSTR;
    key.value.ls = VRQ_SNew(&L, "a");
    uint32_t pos = 99;
    EXPECT_TRUE(VRQ_DeleteIndex(&L, t, &key, &pos));
    // Reports where the removed string stood in the index. The entries behind it move down, so "c"
    // goes from place 2 to 1, and the place stored in its key has to follow.
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(IterationOrder(t), "b c 1");
    Node* c = VRQ_HashNodeGetSZString(t, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(+c->key.aux.ulen, 1u);
    EXPECT_EQ(t->strIndex[1], c);
    EXPECT_EQ(t->strIndex[2], nullptr);
    EXPECT_EQ(t->strCount, 2u);
    // A hint that does not point at the node is a miss.
    EXPECT_FALSE(VRQ_RemoveStringIndex(&L, t, c, nullptr, 0));
    // Three string keys leave the index with 4 entries, so 5 lies outside it and has to be turned
    // down without reading an entry.
    EXPECT_FALSE(VRQ_RemoveStringIndex(&L, t, c, nullptr, 5));
    EXPECT_EQ(t->strCount, 2u);
}

TEST_F(TableTest, DeletingAChainHeadKeepsTheSuccessorsStringKeyIndexed) {
    Hash* t = NewTable(4);
    uint32_t h = 0;
    // This lookup misses but still writes the hash, 128 for "a", and 128 & 3 is 0. The rest of the
    // test depends on that collision.
    VRQ_SGetLstr(&L, "a", 1, &h);
    ASSERT_EQ(h & 3, 0u);  // "a" has main position 0, as the int key 0
    SetInt(VRQ_HashSetInt(&L, t, 0), 0);
    SetText(&L, VRQ_HashSetSZString(&L, t, "a"), "value of a");
    EXPECT_EQ(+t->nodes[0].next, &t->nodes[3]);
    EXPECT_EQ(t->strIndex[0], &t->nodes[3]);

    EXPECT_TRUE(VRQ_DeleteNode(&L, t, &t->nodes[0], nullptr, -1));
    EXPECT_EQ(VRQ_HashNodeGetSZString(t, "a"), &t->nodes[0]);
    // The deletion moved "a" from node 3 to node 0, so its index entry has to be pointed anew; the
    // old pointer would lead to the emptied node 3.
    EXPECT_EQ(t->strIndex[0], &t->nodes[0]);
    EXPECT_EQ(t->nodes[3].key.tag, VT_NIL);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, t, "a")), "value of a");
    EXPECT_EQ(IterationOrder(t), "a");
}

TEST_F(TableTest, KeyCellsNormaliseToTheThreeKeyKinds) {
    Hash* t = NewTable();
    SetInt(VRQ_HashSetInt(&L, t, 2), 20);
    SetInt(VRQ_HashSetSZString(&L, t, "ab"), 30);

    auto get = [&](const TObject& key) { return VRQ_HashGet(&L, t, &key); };
    TObject d;
    d.tag = VT_DOUBLE;
    d.value.d = 2.9;
    // The double is cut to 2, and the int64 below fits 32 bits and becomes an int32 key, so both
    // reach the entry set under 2.
    EXPECT_EQ(+get(d)->value.i, 20);
    TObject i64;
    i64.tag = VT_INT64;
    i64.value.i64 = 2;
    EXPECT_EQ(+get(i64)->value.i, 20);

    // An int64 beyond the int32 range stays an int64 key.
    i64.value.i64 = int64_t{1} << 40;
    SetInt(VRQ_HashSet(&L, t, &i64), 40);
    Node* big = VRQ_HashNodeGetInt64(t, int64_t{1} << 40);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->key.tag, VT_INT64);
    // The low 32 bits of 2^40 are 0, so an entry under key 0 would mean that the key had been
    // narrowed.
    EXPECT_EQ(VRQ_HashGetInt(t, 0), VRQ_GetGlobalNilObj());

    // NaN truncates as the hardware does.
    d.value.d = std::nan("");
    SetInt(VRQ_HashSet(&L, t, &d), 50);
    EXPECT_EQ(+VRQ_HashGetInt64(t, INT64_MIN)->value.i, 50);

    // Every string kind addresses the same entry.
    TObject text, unknownLength, bin, wide, wideMeasured, interned;
    SetText(&L, &text, "ab");
    char raw[] = "ab";
    unknownLength.tag = VT_STRING;
    unknownLength.value.s = raw;
    unknownLength.own = OWN_BORROWED;
    SetBinary(&L, &bin, "ab");
    SetWide(&L, &wide, u"ab");
    // With no length set this is measured up to its NUL and reads as "ab". Given a length of 6
    // units further down, it also takes in the NUL, "cd" and the terminator, which makes it a
    // different key.
    char16_t wraw[] = u"ab\0cd";
    wideMeasured.tag = VT_WSTRING;
    wideMeasured.value.ws = wraw;
    wideMeasured.own = OWN_BORROWED;
    VRQ_State other{};
    VRQ_SInit(&other);
    interned.tag = VT_LSTR;
    // This record belongs to another state, so its address differs from that of the record L holds
    // for "ab"; the match has to come from the text.
    interned.value.ls = VRQ_SNew(&other, "ab");
    for (const TObject* k : {&text, &unknownLength, &bin, &wide, &wideMeasured, &interned}) {
        EXPECT_EQ(+get(*k)->value.i, 30) << int(k->tag);
        EXPECT_EQ(+VRQ_HashSet(&L, t, k)->value.i, 30) << int(k->tag);
    }
    // Counted in units, the same UTF-16 text is another key.
    wideMeasured.aux.len = 6;
    EXPECT_EQ(get(wideMeasured), VRQ_GetGlobalNilObj());
    // The four keys are 2, "ab", 2^40 and INT64_MIN; setting through the other string kinds added
    // none.
    EXPECT_EQ(t->count, 4u);

    // UTF-16 keys are stored as their GBK text.
    SetInt(VRQ_HashSetWStringEx(&L, t, u"\u4e2d", 0), 60);
    EXPECT_EQ(+VRQ_HashGetSZString(&L, t, "\xD6\xD0")->value.i, 60);
    // A length of 1 stops after the first of the two characters, while the length of 0 used for
    // setting means up to the terminator.
    EXPECT_EQ(+VRQ_HashGetWStringEx(&L, t, u"\u4e2d\u6587", 1)->value.i, 60);

    // Node lookup maps binaries by payload, not by bytes.
    EXPECT_EQ(VRQ_HashNodeGet(t, &bin), nullptr);
    EXPECT_EQ(VRQ_HashNodeGet(t, &interned), VRQ_HashNodeGetSZString(t, "ab"));
    d.value.d = 2.9;
    EXPECT_EQ(VRQ_HashNodeGet(t, &d), VRQ_HashNodeGetInt(t, 2));

    for (TObject* c : {&text, &bin, &wide}) VRQ_FreeObjectContent(&L, c);
    // The table refers to L's own record of "ab", so the other state can be emptied while the
    // table is still in use.
    VRQ_GCCollect(&other, 0);
    VRQ_SFreeAll(&other);
    EXPECT_EQ(other.memBytes, 0);
}

TEST_F(TableTest, PointerKindsKeyByTheirPointers) {
    Hash* t = NewTable();
    int object = 0;
    // A native object and its weak record: {uses, kind, target, state}; the
    // target keeps its data pointer in its third word.
    void* anyObject[5] = {nullptr, nullptr, &object, nullptr, nullptr};
    void* weakRecord[4] = {nullptr, nullptr, anyObject, &L};

    TObject any;
    any.tag = VT_ANY;
    any.value.p = &object;
    any.own = OWN_BORROWED;
    TObject self;
    self.tag = VT_SELF;
    self.aux.p = &object;
    self.own = OWN_BORROWED;
    TObject weak;
    weak.tag = VT_WEAKANY;
    // The weak cell reaches the same pointer in two steps: the third word of the record leads to
    // anyObject, and the third word of that leads to object.
    weak.aux.p = weakRecord;
    weak.own = OWN_BORROWED;

    SetInt(VRQ_HashSet(&L, t, &any), 1);
    EXPECT_EQ(+VRQ_HashGetIntPtr(t, reinterpret_cast<intptr_t>(&object))->value.i, 1);
    EXPECT_EQ(+VRQ_HashGet(&L, t, &self)->value.i, 1);
    EXPECT_EQ(+VRQ_HashGet(&L, t, &weak)->value.i, 1);
    // Once the target is gone the record itself is the key.
    weakRecord[2] = nullptr;
    SetInt(VRQ_HashSet(&L, t, &weak), 2);
    EXPECT_EQ(+VRQ_HashGetIntPtr(t, reinterpret_cast<intptr_t>(weakRecord))->value.i, 2);

    // Other tags key by the low 32 bits of the payload.
    TObject table;
    table.tag = 3;
    table.value.i64 = 0x100000007;
    // 0x100000007 cut to 32 bits is 7. Whichever of the two calls runs first adds the key, and the
    // other has to return the same cell.
    EXPECT_EQ(VRQ_HashSet(&L, t, &table), VRQ_HashSetInt(&L, t, 7));
}

TEST_F(TableTest, LookupsNeverIntern) {
    Hash* t = NewTable();
    SetInt(VRQ_HashSetSZString(&L, t, "present"), 1);
    // Taken once the only stored key is in, so a miss that interned its text would raise the count
    // and show at the end.
    uint32_t used = L.strUsed;
    EXPECT_EQ(VRQ_HashGetSZString(&L, t, "absent"), VRQ_GetGlobalNilObj());
    EXPECT_EQ(VRQ_HashGetSZStringEx(&L, t, "absent", -1), VRQ_GetGlobalNilObj());
    // The length of 7 leaves out the X, so the text need not end where the key ends.
    EXPECT_EQ(VRQ_HashNodeGetSZStringEx(t, "presentX", 7), VRQ_HashNodeGetSZString(t, "present"));
    TObject key;
    char absent[] = "absent";
    key.tag = VT_STRING;
    key.value.s = absent;
    key.own = OWN_BORROWED;
    EXPECT_EQ(VRQ_HashGet(&L, t, &key), VRQ_GetGlobalNilObj());
    EXPECT_FALSE(VRQ_DeleteIndex(&L, t, &key, nullptr));
    EXPECT_EQ(L.strUsed, used);
}

// ---- Sizes and bounds -------------------------------------------------------------

TEST_F(TableTest, ArrayLengthFromTheLargestIntegerKey) {
    Hash* t = NewTable();
    SetInt(VRQ_HashSetSZString(&L, t, "x"), 0);
    EXPECT_EQ(VRQ_HashGetN64(t), 0);
    EXPECT_EQ(t->maxValid, 0);  // no scan for a table of string keys
    SetInt(VRQ_HashSetInt(&L, t, -5), 0);
    // The length is the largest integer key plus one but not less than 0, so -5 gives 0 rather
    // than -4, and 9 gives 10.
    EXPECT_EQ(VRQ_HashGetN64(t), 0);
    SetInt(VRQ_HashSetInt(&L, t, 9), 0);
    EXPECT_EQ(VRQ_HashGetN64(t), 10);
    EXPECT_EQ(VRQ_HashGetN(t), 10);
    EXPECT_TRUE(VRQ_DeleteNode(&L, t, VRQ_HashNodeGetInt(t, 9), nullptr, -1));
    // Deleting the largest key only marks the cached maximum as stale. The next size query does
    // the scan, finds -5 and marks the cache valid again.
    EXPECT_EQ(t->maxValid, 0);
    EXPECT_EQ(VRQ_HashGetN64(t), 0);
    EXPECT_EQ(t->maxValid, 1);
    EXPECT_EQ(t->maxKey, -5);
    // The raw count is of entries whatever their key, here "x" and -5.
    EXPECT_EQ(VRQ_HashRawGetN(t), 2);
}

TEST_F(TableTest, BoundsAreCachedUntilADeletionInvalidatesThem) {
    Hash* t = NewTable();
    int64_t lo = 0, hi = 0;
    EXPECT_EQ(VRQ_HashGetBounds64(t, &lo, &hi), 0u);
    // With no integer key the lower bound is above the upper one, so a caller has to look at the
    // returned count first.
    EXPECT_EQ(lo, INT64_MAX);
    EXPECT_EQ(hi, INT64_MIN);
    for (int32_t k : {3, -7, 100}) SetInt(VRQ_HashSetInt(&L, t, k), k);
    SetInt(VRQ_HashSetSZString(&L, t, "s"), 0);
    // The result counts the integer keys, so "s" is left out.
    EXPECT_EQ(VRQ_HashGetBounds64(t, &lo, &hi), 3u);
    EXPECT_EQ(lo, -7);
    EXPECT_EQ(hi, 100);
    SetInt(VRQ_HashSetInt64(&L, t, int64_t{1} << 33), 0);
    EXPECT_EQ(VRQ_HashGetBounds64(t, &lo, &hi), 4u);
    EXPECT_EQ(hi, int64_t{1} << 33);
    EXPECT_TRUE(VRQ_DeleteNode(&L, t, VRQ_HashNodeGetInt(t, -7), nullptr, -1));
    // -7 was the smallest key but not the largest, so only the lower bound has to be found again;
    // the upper one is still good.
    EXPECT_EQ(t->minValid, 0);
    EXPECT_EQ(t->maxValid, 1);
    int32_t lo32 = 0, hi32 = 0;
    // The three keys left are 3, 100 and 2^33. The caller of the 32-bit form gets only the low
    // half of each bound.
    EXPECT_EQ(VRQ_HashGetBounds(t, &lo32, &hi32), 3u);
    EXPECT_EQ(lo32, 3);
    EXPECT_EQ(hi32, 0);  // 2^33 narrowed to 32 bits
}

// ---- Locks and references ----------------------------------------------------------

std::string g_tableError;
// Serves as the host's callback: it copies the error text for the test to compare and returns 0,
// which lets the operation go on instead of throwing.
int64_t TableErrorHost(VRQ_State*, int code, void* p, void*) {
    if (code == VRQ_CB_ERROR) g_tableError = static_cast<const char*>(p);
    return 0;
}

TEST_F(TableTest, LockedTableRefusesNewKeys) {
    Hash* t = NewTable();
    SetInt(VRQ_HashSetInt(&L, t, 1), 1);
    EXPECT_EQ(VRQ_HashLock(t), 1);
    EXPECT_EQ(+VRQ_HashSetInt(&L, t, 1)->value.i, 1);  // existing keys stay writable
    // With no callback set, the error text goes to stderr and an exception follows, so the output
    // is captured around the call.
    testing::internal::CaptureStderr();
    try {
        VRQ_HashSetInt(&L, t, 2);
        ADD_FAILURE() << "key added";
    } catch (int e) {
        EXPECT_EQ(e, VRQ_EXC_LANGUAGE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: try set new index to protected node\n");
    // The refused key must not have been counted before the exception left the call.
    EXPECT_EQ(t->count, 1u);

    // A host that lets the error pass gets the key added.
    L.callback = TableErrorHost;
    SetInt(VRQ_HashSetInt(&L, t, 2), 2);
    EXPECT_EQ(g_tableError, "try set new index to protected node");
    EXPECT_EQ(t->count, 2u);
    L.callback = nullptr;
    // Lock and unlock both return the number of locks still held; at 0 new keys are accepted again
    // without an error.
    EXPECT_EQ(VRQ_HashUnLock(t), 0);
    EXPECT_EQ(VRQ_HashLocked(t), 0);
    SetInt(VRQ_HashSetInt(&L, t, 3), 3);
}

TEST_F(TableTest, ReferenceCounts) {
    Hash* t = NewTable();
    // The count starts at 0 although a cell already holds the table: it covers the holders beyond
    // the first.
    EXPECT_EQ(VRQ_HashAddRef(t), 1);
    EXPECT_EQ(VRQ_HashAddRefs(t, true), 2);
    EXPECT_EQ(t->innerRefs, 1);
    // Passing true counts the reference as an inner one as well, and this result leaves inner ones
    // out: 2 - 1 = 1.
    EXPECT_EQ(VRQ_HashCheckRefs(t), 1u);
    EXPECT_EQ(VRQ_HashDecRefs(t, true), 1);
    // Reaching 0 through this call does not free the table; the cell in the fixture still holds
    // it.
    EXPECT_EQ(VRQ_HashDecRef(t), 0);
    EXPECT_EQ(VRQ_HashRefs(t), 0);
    EXPECT_EQ(VRQ_HashCheckRefs(t), 0u);
}

TEST_F(TableTest, SharedTableSurvivesOneReleaseAndFreesItsValuesWithTheLast) {
    int64_t start = L.memBytes;
    Hash* t = VRQ_NewHash(&L, 4);
    SetText(&L, VRQ_HashSetInt64(&L, t, int64_t{1} << 40), "under an int64 key");
    SetBinary(&L, VRQ_HashSetSZString(&L, t, "bin"), "xyz");
    VRQ_HashAddRef(t);
    // With refs at 1 this release only lowers the count. The next one finds no other holder, takes
    // the table off the list and frees it with both values.
    VRQ_GCFreeTable(&L, t);
    EXPECT_EQ(t->refs, 0);
    EXPECT_EQ(L.tables, t);
    VRQ_GCFreeTable(&L, t);
    EXPECT_EQ(L.tables, nullptr);
    // Only the interned key remains.
    EXPECT_EQ(L.memBytes - start, static_cast<int64_t>(vrqLstrBytes(3)));
}

// ---- Clones, swaps and forcing ------------------------------------------------------

TEST_F(TableTest, StructuralCloneThenDeepCopyGivesAnIndependentTable) {
    Hash* src = NewTable(4);
    SetText(&L, VRQ_HashSetSZString(&L, src, "s"), "text");
    SetInt(VRQ_HashSetInt(&L, src, 1), 5);
    SetBinary(&L, VRQ_HashSetInt(&L, src, 5), "bin");
    VRQ_HashAddRef(src);
    VRQ_HashLock(src);

    int64_t before = L.memBytes;
    // Copies the nodes and the index but not the memory behind the values: the text and binary
    // cells point at the source's bytes and are marked borrowed. Until the deep copy below, src
    // has to stay alive for the clone to be readable. The source's reference and lock are not
    // carried over.
    Hash* clone = VRQ_NewHashFromHash(&L, src);
    EXPECT_EQ(L.tables, clone);
    EXPECT_EQ(clone->refs, 0);
    EXPECT_EQ(clone->locks, 0);
    EXPECT_EQ(clone->setCount, 0u);
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqHashBytes(src->size, src->strCapacity)));
    EXPECT_EQ(VRQ_HashGetInt(clone, 1)->own, OWN_OWNED);
    EXPECT_EQ(VRQ_HashGetInt(clone, 5)->own, OWN_BORROWED);
    EXPECT_EQ(+VRQ_HashGetSZString(&L, clone, "s")->value.p, +VRQ_HashGetSZString(&L, src, "s")->value.p);
    EXPECT_EQ(clone->lastFree - clone->nodes, src->lastFree - src->nodes);
    for (uint32_t i = 0; i < src->size; ++i)
        if (src->nodes[i].next) {
            // Links are compared as offsets because the clone's must point into its own node
            // array; a pointer copied as it stands would lead into src.
            EXPECT_EQ(clone->nodes[i].next - clone->nodes, src->nodes[i].next - src->nodes);
        }

    VRQ_DupNewHashFromHash(&L, src, clone);
    // The private copies cost one byte more than their contents: 4 + 1 for "text" and 3 + 1 for
    // "bin".
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqHashBytes(src->size, src->strCapacity)) + 5 + 4);
    TObject* text = VRQ_HashGetSZString(&L, clone, "s");
    EXPECT_NE(+text->value.p, +VRQ_HashGetSZString(&L, src, "s")->value.p);
    EXPECT_EQ(text->own, OWN_OWNED);
    EXPECT_EQ(As<std::string>(text), "text");
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(clone, 5)), "bin");
    EXPECT_EQ(IterationOrder(clone), IterationOrder(src));

    VRQ_GCFreeTable(&L, clone);
    EXPECT_EQ(L.memBytes, before);
    // The lock and the extra reference are taken back; otherwise the single release at tear-down
    // would only lower the count and leave src on the state's list.
    VRQ_HashUnLock(src);
    VRQ_HashDecRef(src);
}

TEST_F(TableTest, SwapExchangesContentsButNotIdentity) {
    Hash* a = NewTable(4);
    Hash* b = NewTable(16);
    SetInt(VRQ_HashSetInt(&L, a, 1), 1);
    SetInt(VRQ_HashSetInt(&L, a, 2), 2);
    SetInt(VRQ_HashSetSZString(&L, b, "x"), 3);
    VRQ_HashAddRef(a);
    int64_t before = L.memBytes;
    uint32_t setA = a->setCount, setB = b->setCount;
    // Entries and sizes change places, but refs stays with each Hash, since the cells that hold it
    // still point to the same address. Each setCount goes up by one instead of being exchanged.
    VRQ_SwapHash(&L, a, b);
    EXPECT_EQ(IterationOrder(a), "x");
    EXPECT_EQ(IterationOrder(b), "1 2");
    EXPECT_EQ(a->size, 16u);
    EXPECT_EQ(b->size, 4u);
    EXPECT_EQ(a->refs, 1);
    EXPECT_EQ(b->refs, 0);
    EXPECT_EQ(a->setCount, setA + 1);
    EXPECT_EQ(b->setCount, setB + 1);
    EXPECT_EQ(L.memBytes, before);
    VRQ_HashDecRef(a);
}

TEST_F(TableTest, ForceTableReplacesContentOrUnsharesATable) {
    TObject number;
    SetInt(&number, 5);
    VRQ_ForceTable(&L, &number, 9);
    EXPECT_EQ(number.tag, VT_TABLE);
    EXPECT_EQ(number.own, OWN_OWNED);
    EXPECT_EQ(number.value.h->size, 16u);

    int64_t before = L.memBytes;
    TObject text;
    SetText(&L, &text, "released");
    VRQ_ForceTable(&L, &text, 0);
    EXPECT_EQ(text.tag, VT_TABLE);
    // Measured from before the text was set, so a text that was not released would show up: the
    // difference must be the bare table, 128 + 4 * 44 = 304.
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqHashBytes(4, 0)));

    // A cell holding a table that others share gets a private copy.
    Hash* shared = number.value.h;
    SetInt(VRQ_HashSetInt(&L, shared, 1), 11);
    VRQ_HashAddRef(shared);
    TObject holder;
    // The bytewise copy makes two cells point at one table, and the reference added just before
    // stands for the second cell. Without it either release would free the table under the other.
    std::memcpy(static_cast<void*>(&holder), &number, sizeof(TObject));
    VRQ_ForceTable(&L, &holder, 0);
    EXPECT_NE(+holder.value.h, shared);
    // The holder gave up its reference on getting its own copy, so number is the only holder of
    // the old table again.
    EXPECT_EQ(shared->refs, 0);
    EXPECT_EQ(+VRQ_HashGetInt(holder.value.h, 1)->value.i, 11);
    // An unshared table stays.
    Hash* own = holder.value.h;
    VRQ_ForceTable(&L, &holder, 0);
    EXPECT_EQ(+holder.value.h, own);

    for (TObject* c : {&number, &text, &holder}) VRQ_FreeObjectContent(&L, c);
}

TEST_F(TableTest, ForceTableSizedHoldsItsStringKeysWithoutGrowing) {
    int64_t before = L.memBytes;
    TObject row;
    SetInt(&row, 1);
    VRQ_ForceTableSized(&L, &row, 10, 10);
    Hash* t = row.value.h;
    EXPECT_EQ(t->size, 16u);
    // The index grows when its count reaches its capacity, so taking ten string keys without
    // growing needs at least eleven entries.
    const uint32_t capacity = t->strCapacity;
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqHashBytes(16, capacity)));
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (const char* name : names) SetInt(VRQ_HashSetSZString(&L, t, name), 1);
    EXPECT_EQ(t->strCapacity, capacity);
    EXPECT_EQ(IterationOrder(t), "a b c d e f g h i j");
    // One more key grows the index as usual.
    SetInt(VRQ_HashSetSZString(&L, t, "k"), 1);
    EXPECT_GT(t->strCapacity, capacity);

    // A cell already holding an unshared table keeps it.
    VRQ_ForceTableSized(&L, &row, 4, 100);
    EXPECT_EQ(+row.value.h, t);
    // Releasing it gives back what its slots and index were counted at.
    const int64_t held = L.memBytes;
    // Worked out before the release, because t is gone after it. The key texts stay interned and
    // so are not part of the difference.
    const uint64_t bytes = vrqHashBytes(t->size, t->strCapacity);
    VRQ_FreeObjectContent(&L, &row);
    EXPECT_EQ(held - L.memBytes, static_cast<int64_t>(bytes));
}

TEST_F(TableTest, TablesMadeForTheirKeysHoldThemAndGrowAsUsualAfter) {
    const std::pair<uint64_t, uint32_t> sizes[] = {{0, 2}, {1, 2}, {2, 4}, {3, 4}, {4, 8}, {7, 8}, {8, 16},
                                                   {0x7FFFFFFF, 0x80000000u}, {0x80000000u, 0}};
    // The result is the smallest power of two above the key count, and at least 2: 3 keys get 4
    // slots, but 4 keys get 8. One node has to stay free, because taking the last one makes the
    // table grow. 2^31 keys would need 2^32 slots, which does not fit, so the result is 0.
    for (auto [keys, slots] : sizes) EXPECT_EQ(vrqO_slotsForKeys(keys), slots) << keys;

    // The key texts stay interned; they are made first, outside the count.
    for (int k = 0; k < 8; ++k) VRQ_SNew(&L, std::to_string(k).c_str());
    for (uint32_t keys : {1u, 3u, 8u}) {
        const int64_t before = L.memBytes;
        TObject row;
        VRQ_ForceTableForKeys(&L, &row, keys, keys);
        Hash* t = row.value.h;
        const uint32_t size = t->size;
        const uint32_t capacity = t->strCapacity;
        EXPECT_EQ(size, vrqO_slotsForKeys(keys));
        EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqHashBytes(size, capacity)));
        for (uint32_t k = 0; k < keys; ++k) SetInt(VRQ_HashSetSZString(&L, t, std::to_string(k).c_str()), k);
        EXPECT_EQ(t->size, size) << keys;
        EXPECT_EQ(t->strCapacity, capacity) << keys;
        // More keys than it was made for: it grows, and every key stays.
        for (int32_t k = 0; k < 40; ++k) SetInt(VRQ_HashSetInt(&L, t, k), k);
        EXPECT_GT(t->size, size);
        // The integer key 0 and the string key "0" are different keys, so the strings have to keep
        // their entries beside the 40 integers.
        for (uint32_t k = 0; k < keys; ++k) EXPECT_EQ(VRQ_AsInt(VRQ_HashGetSZString(&L, t, std::to_string(k).c_str())), static_cast<int>(k));
        for (int32_t k = 0; k < 40; ++k) EXPECT_EQ(VRQ_AsInt(VRQ_HashGetInt(t, k)), k);
        VRQ_FreeObjectContent(&L, &row);
        EXPECT_EQ(L.memBytes, before);
    }
}

TEST_F(TableTest, DeepCopyFromAnotherStateInternsKeysInOrder) {
    VRQ_State other{};
    VRQ_SInit(&other);
    TObject src;
    VRQ_ForceTable(&other, &src, 4);
    SetInt(VRQ_HashSetSZString(&other, src.value.h, "b"), 1);
    SetText(&other, VRQ_HashSetSZString(&other, src.value.h, "a"), "text");
    SetInt(VRQ_HashSetInt(&other, src.value.h, 7), 2);

    TObject dst;
    int64_t before = L.memBytes;
    VRQ_DupObjectEx(&L, &other, &dst, &src, true);
    ASSERT_EQ(dst.tag, VT_TABLE);
    Hash* copy = dst.value.h;
    EXPECT_EQ(copy->L, &L);
    // The string keys have to be taken over in the order of the source's index, not of its nodes,
    // for "b" to stay ahead of "a".
    EXPECT_EQ(IterationOrder(copy), "b a 7");
    // The keys are interned anew in L; records of the other state would be gone once it is emptied
    // below.
    EXPECT_EQ(VRQ_HashNodeGetSZString(copy, "a")->key.value.ls->L, &L);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, copy, "a")), "text");
    // The two one-byte keys cost 1 + 37 = 38 each and the value "text" costs 5; the integers need
    // nothing beyond their nodes.
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqHashBytes(copy->size, copy->strCapacity) +
                                                        vrqLstrBytes(1) * 2 + 5));

    VRQ_FreeObjectContent(&L, &dst);
    VRQ_FreeObjectContent(&other, &src);
    VRQ_GCCollect(&other, 0);
    VRQ_SFreeAll(&other);
    EXPECT_EQ(other.memBytes, 0);
}

TEST_F(TableTest, IntIndexPicksTheNarrowestKind) {
    TObject c;
    SetText(&L, &c, "old");
    // The cell held a text, which the index replaces. 5 fits 32 bits and becomes a VT_INT, while
    // 2^40 does not and becomes a VT_INT64.
    VRQ_SetIntIndex(&L, &c, 5);
    EXPECT_EQ(c.tag, VT_INT);
    EXPECT_EQ(+c.value.i, 5);
    VRQ_SetIntIndex(&L, &c, int64_t{1} << 40);
    EXPECT_EQ(c.tag, VT_INT64);
    EXPECT_EQ(+c.value.i64, int64_t{1} << 40);
}

}  // namespace
