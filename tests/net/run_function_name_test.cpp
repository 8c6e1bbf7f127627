#include "net/run_function_name.h"

#include <gtest/gtest.h>

#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace {

TEST(RunFunctionName, PlainAndUserFormsAndUnknown) {
    EXPECT_EQ(RunFunctionName("return myfunc(1);"), "myfunc");
    EXPECT_EQ(RunFunctionName("a:=1; RETURN user(a).f(2);"), "user(a).f");
    EXPECT_EQ(RunFunctionName("x := 1;"), "Unknown");
    EXPECT_EQ(RunFunctionName("returned(1)"), "Unknown");
}

TEST(RunFunctionName, DecodedFromARunRequest) {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* obj = c_vrqCreateExecuteFuncObjEx(L, "return close(0);");
    TStream* s = VRQ_ObjToStrm(L, obj, 0, -1);
    char* name = nullptr;
    char* code = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolExecuteFunctionName(s->data, static_cast<int>(s->size), name, code, false), 1);
    EXPECT_STREQ(name, "close");
    EXPECT_STREQ(code, "return close(0);");
    VRQ_Free(name);
    VRQ_Free(code);
    VRQ_DelStrm(s);
    VRQ_FreeObj(L, obj);
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionName("\0\1\0\0\0", 5, name, code, false), 0);
}

}  // namespace
