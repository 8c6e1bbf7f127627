/*
 * Builds tables of rows, reads them back by index and checks the count, then checks the setter and
 * getter of the compute option. Each table goes through create, add, get and finally VRQ_FreeObj.
 * Strings fetched with true as the last argument belong to the test, which releases them with
 * VRQ_Free.
 */
#include "net/list_objects.h"

#include <gtest/gtest.h>

#include "net/thread_state.h"
#include "runtime/alloc.h"

namespace {

TEST(ListObjects, RowsCountOnlyWhenTheyRunFromZero) {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* stocks = StocksObjCreate();
    for (int i = 0; i < 3; ++i) StocksObjAdd(stocks, i, "SH600000", "bank", i);
    int count = -1;
    EXPECT_EQ(StocksObjCount(stocks, &count), 1);
    EXPECT_EQ(count, 3);
    char* id = nullptr;
    char* name = nullptr;
    int act = -1;
    ASSERT_EQ(StocksObjGet(stocks, 2, &id, &name, &act, true), 1);
    EXPECT_STREQ(id, "SH600000");
    EXPECT_STREQ(name, "bank");
    EXPECT_EQ(act, 2);
    VRQ_Free(id);
    VRQ_Free(name);
    EXPECT_EQ(StocksObjGet(stocks, 3, &id, &name, &act, false), 0);
    VRQ_FreeObj(L, stocks);

    TObject* gapped = StocksObjCreate();
    StocksObjAdd(gapped, 1, "a", "b", 0);
    StocksObjAdd(gapped, 2, "c", "d", 0);
    // Rows 1 and 2 exist but row 0 does not, so the call returns 0 while count still receives 2.
    EXPECT_EQ(StocksObjCount(gapped, &count), 0);
    EXPECT_EQ(count, 2);
    StockIDsObjSetGroup(gapped, "g");
    VRQ_FreeObj(L, gapped);

    TObject* types = FuncTypeObjCreate();
    FuncTypeObjAdd(types, 0, 7, 8, "caption");
    int fid = 0, ftype = 0;
    char* caption = nullptr;
    ASSERT_EQ(FuncTypeObjGet(types, 0, &fid, &ftype, &caption, false), 1);
    EXPECT_EQ(fid, 7);
    EXPECT_EQ(ftype, 8);
    EXPECT_STREQ(caption, "caption");
    VRQ_FreeObj(L, types);
}

TEST(ListObjects, ComputeOptionKeepsTheLastValue) {
    // The setter returns the value it replaces, so this line needs the option to be 0 beforehand;
    // the last call puts that 0 back.
    EXPECT_EQ(c_vrqSetComputeBitsOption(3), 0);
    EXPECT_EQ(c_vrqGetComputeBitsOption(), 3);
    EXPECT_EQ(c_vrqSetComputeBitsOption(0), 3);
}

}  // namespace
