// exec's request body is written straight into the value stream. Its bytes
// must be those the runtime's writer makes of the request table built
// through the C API, for every mix of parameters, and it must be refused
// exactly where the writer refuses that table (size and depth limits).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests/exec_args.h"
#include "client/results/result_value.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/guards.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace {

std::string CopyBytes(const void* data, std::size_t size) {
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

// The body as the request table built through the C API serialises; empty
// when the writer refuses it. Texts go in as GBK; these are ASCII or the
// GBK of what the arguments hold.
std::string TableBytes(const ExecArgs& a, const std::string& gbk_code, const std::string& gbk_stock,
                       const std::string& gbk_cycle, const std::string& gbk_resultname) {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* request = c_vrqCreateExecuteFuncObjEx(L, gbk_code.c_str());
    GuardTObject free_request(L, request, true);
    if (!a.stock.empty()) c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "StockID", gbk_stock.c_str());
    if (!a.cycle.empty()) c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "Cycle", gbk_cycle.c_str());
    if (a.time) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "CurrentDate", *a.time);
    if (a.rate) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "bRate", *a.rate);
    if (a.rateday) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "RateDay", *a.rateday);
    if (a.nday != 0) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "nDay", a.nday);
    if (a.precision) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "Precision", *a.precision);
    if (a.reportmode) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "ReportMode", *a.reportmode);
    if (a.emptymode) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "EmptyMode", *a.emptymode);
    if (a.viewpoint) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "viewpoint", *a.viewpoint);
    if (a.bgrun != 0) c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "ResultName", gbk_resultname.c_str());
    TStream* s = VRQ_ObjToStrm(L, request, 0, -1);
    if (s == nullptr) return {};
    std::string out = CopyBytes(s->data, static_cast<std::size_t>(s->size));
    VRQ_DelStrm(s);
    return out;
}

std::string TableBytes(const ExecArgs& a) { return TableBytes(a, a.code, a.stock, a.cycle, a.resultname); }

std::string BodyBytes(const ExecArgs& a) {
    const RunRequest r = BuildExecRequest(a);
    return r.refusal != nullptr ? std::string() : CopyBytes(r.data(), r.size());
}

ExecArgs Everything() {
    ExecArgs a;
    a.code = "return close();";
    a.stock = "SH600000";
    a.cycle = "day";
    a.time = 46000.5;
    a.rate = 1;
    a.rateday = 0;
    a.nday = -5;
    a.precision = 3;
    a.reportmode = 2;
    a.emptymode = 1;
    a.viewpoint = 45293.25;
    a.bgrun = 1;
    a.resultname = "r";
    return a;
}

// Restores the writer's limits at the end of a test.
class WriterLimits : public ::testing::Test {
protected:
    void TearDown() override {
        VRQ_SetMaxStreamSize(size_);
        VRQ_SetMaxStreamDepth(depth_);
    }
    const u64 size_ = VRQ_GetMaxStreamSize();
    const int depth_ = VRQ_GetMaxStreamDepth();
};

TEST(ExecRequestBody, EveryMixOfParametersWritesTheTablesBytes) {
    std::vector<ExecArgs> cases;
    cases.emplace_back();  // no code, no parameters
    ExecArgs code_only;
    code_only.code = "return 1;";
    cases.push_back(code_only);
    cases.push_back(Everything());
    // Each parameter alone, and everything but it.
    const auto set = [](ExecArgs& a, int which, bool on) {
        const ExecArgs all = Everything();
        switch (which) {
            case 0: a.stock = on ? all.stock : ""; break;
            case 1: a.cycle = on ? all.cycle : ""; break;
            case 2: a.time = on ? all.time : std::nullopt; break;
            case 3: a.rate = on ? all.rate : std::nullopt; break;
            case 4: a.rateday = on ? all.rateday : std::nullopt; break;
            case 5: a.nday = on ? all.nday : 0; break;
            case 6: a.precision = on ? all.precision : std::nullopt; break;
            case 7: a.reportmode = on ? all.reportmode : std::nullopt; break;
            case 8: a.emptymode = on ? all.emptymode : std::nullopt; break;
            case 9: a.viewpoint = on ? all.viewpoint : std::nullopt; break;
            case 10: a.bgrun = on ? 1 : 0; break;
        }
    };
    for (int which = 0; which <= 10; ++which) {
        ExecArgs alone = code_only;
        set(alone, which, true);
        cases.push_back(alone);
        ExecArgs but = Everything();
        set(but, which, false);
        cases.push_back(but);
    }
    // Edge values of each kind.
    ExecArgs edges = Everything();
    edges.rate = std::numeric_limits<int>::min();
    edges.nday = std::numeric_limits<int>::max();
    edges.precision = -1;
    edges.time = -0.0;
    edges.rateday = 1e-310;  // subnormal
    edges.viewpoint = 1.7976931348623157e308;
    edges.code = std::string(70000, 'x');
    edges.stock = std::string(300, 's');
    cases.push_back(edges);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string expected = TableBytes(cases[i]);
        ASSERT_FALSE(expected.empty()) << "case " << i;
        EXPECT_EQ(BodyBytes(cases[i]), expected) << "case " << i;
    }
}

TEST(ExecRequestBody, TextsGoAsGbkAndEndAtTheirFirstNul) {
    ExecArgs a = Everything();
    a.code = "return \"\xe6\x97\xa5\xe7\xba\xbf\";";  // 日线
    a.cycle = "\xe6\x97\xa5\xe7\xba\xbf";
    EXPECT_EQ(BodyBytes(a), TableBytes(a, "return \"\xc8\xd5\xcf\xdf\";", a.stock, "\xc8\xd5\xcf\xdf", a.resultname));
    // A NUL is refused before the body is built; the body alone cuts there,
    // as the table's texts do.
    ExecArgs nul = Everything();
    nul.code = std::string("a\0b", 3);
    nul.stock = std::string("S\0T", 3);
    EXPECT_EQ(BodyBytes(nul), TableBytes(nul, "a", "S", nul.cycle, nul.resultname));
}

TEST_F(WriterLimits, TheBodyIsRefusedExactlyWhereTheWriterRefusesTheTable) {
    const ExecArgs a = Everything();
    const std::string whole = TableBytes(a);
    VRQ_SetMaxStreamDepth(depth_);
    for (u64 limit = 0; limit <= whole.size() + 2; ++limit) {
        VRQ_SetMaxStreamSize(limit);
        const std::string expected = TableBytes(a);
        const RunRequest r = BuildExecRequest(a);
        if (expected.empty()) {
            EXPECT_STREQ(r.refusal, kNotEncodedMessage) << "limit " << limit;
        } else {
            EXPECT_EQ(r.refusal, nullptr) << "limit " << limit;
            EXPECT_EQ(CopyBytes(r.data(), r.size()), expected) << "limit " << limit;
        }
    }
    VRQ_SetMaxStreamSize(size_);
    for (int depth = 1; depth <= 4; ++depth) {
        VRQ_SetMaxStreamDepth(depth);
        const bool refused = TableBytes(a).empty();
        EXPECT_EQ(refused, depth < 3) << "depth " << depth;
        EXPECT_EQ(BuildExecRequest(a).refusal != nullptr, refused) << "depth " << depth;
    }
}

}  // namespace
