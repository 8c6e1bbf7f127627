/*
 * Stores and reads fields of message tables, by key and by row and field name, through both a
 * value object and its bare table. The fixture gives each test a container and a source object; a
 * setter turns a container that is no table into one. A getter's return value tells whether the
 * table or row could be reached, and the tag of the object it hands out tells whether the field
 * was there.
 */
#include "net/message_fields.h"

#include <gtest/gtest.h>

#include "net/list_objects.h"
#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/guards.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

struct Fields : ::testing::Test {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* value = VRQ_NewObject();
    TObject* src = VRQ_NewObject();
    // The guards stand after L, value and src because members are initialised in declaration order
    // and the guards take all three.
    GuardTObject value_guard{L, value, true};
    GuardTObject src_guard{L, src, true};
};

TEST_F(Fields, KeyedValueOfATable) {
    TObject* out = nullptr;
    EXPECT_EQ(VRQ_GetStrArrayData(L, value, "k", &out), 0);  // nil is no table
    EXPECT_EQ(out, nullptr);

    VRQ_SetString(L, SetMessageField(L, src, "inner"), "text");
    ASSERT_EQ(VRQ_SetStrArrayData(value, "k", src), 1);
    VRQ_SetString(L, SetMessageField(L, src, "inner"), "changed");  // the stored copy is deep
    ASSERT_EQ(VRQ_GetStrArrayData(L, value, "k", &out), 1);
    EXPECT_STREQ(VRQ_AsString(MessageField(L, out, "inner")), "text");
    // An absent key still returns 1, with a nil object in out, so a caller must look at the tag
    // too. The 0 results below are for a null container or key.
    ASSERT_EQ(VRQ_GetStrHashData(L, value->value.h, "absent", &out), 1);
    EXPECT_EQ(out->tag, VT_NIL);

    EXPECT_EQ(VRQ_GetStrHashData(L, nullptr, "k", &out), 0);
    EXPECT_EQ(VRQ_GetStrHashData(L, value->value.h, nullptr, &out), 0);
    EXPECT_EQ(VRQ_GetStrArrayData(L, nullptr, "k", &out), 0);
    EXPECT_EQ(VRQ_SetStrArrayData(nullptr, "k", src), 0);
    EXPECT_EQ(VRQ_SetStrArrayData(value, nullptr, src), 0);
    EXPECT_EQ(VRQ_SetStrArrayData(value, "k", nullptr), 0);
}

TEST_F(Fields, FieldOfAListRow) {
    TObject* out = nullptr;
    VRQ_SetInt(L, value, 7);
    VRQ_SetInt(L, src, 42);
    ASSERT_EQ(SetListTableData(L, value, 2, "id", src, true), 1);  // an int becomes a list
    ASSERT_EQ(GetListTableData(L, value, 2, "id", &out), 1);
    EXPECT_EQ(out->tag, VT_INT);
    EXPECT_EQ(VRQ_AsInt(out), 42);
    // Row 2 exists, so its missing field gives 1 and nil, while the missing row 1 further down
    // gives 0.
    ASSERT_EQ(GetListHashData(L, value->value.h, 2, "other", &out), 1);
    EXPECT_EQ(out->tag, VT_NIL);
    int count = 0;
    EXPECT_EQ(StocksObjCount(value, &count), 0);  // row 2 alone
    EXPECT_EQ(count, 1);

    // Row 0 of a row that is no table yet, through the bare table.
    VRQ_SetInt(L, VRQ_HashSetInt(L, value->value.h, 0), 1);
    EXPECT_EQ(GetListTableData(L, value, 0, "id", &out), 0);
    VRQ_SetString(L, src, "SH600000");
    ASSERT_EQ(SetListHashData(L, value->value.h, 0, "id", src, false), 1);
    ASSERT_EQ(GetListTableData(L, value, 0, "id", &out), 1);
    EXPECT_STREQ(VRQ_AsString(out), "SH600000");

    EXPECT_EQ(GetListTableData(L, value, 1, "id", &out), 0);  // no row 1
    EXPECT_EQ(GetListTableData(L, nullptr, 0, "id", &out), 0);
    EXPECT_EQ(GetListHashData(L, nullptr, 0, "id", &out), 0);
    EXPECT_EQ(SetListTableData(L, nullptr, 0, "id", src, true), 0);
    EXPECT_EQ(SetListTableData(L, value, 0, nullptr, src, true), 0);
    EXPECT_EQ(SetListTableData(L, value, 0, "id", nullptr, true), 0);
    EXPECT_EQ(SetListHashData(L, nullptr, 0, "id", src, true), 0);
}

}  // namespace
