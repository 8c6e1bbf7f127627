// The native result: copies with their own reply, the one-time runtime
// decode, its values in a child forked while a thread uses them, and the
// column form of a value.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/results/interruptible_text.h"
#include "client/results/result_value.h"
#include "net/thread_state.h"
#include "client/results/vr_value.h"
#include "python_fixture.h"
#include "runtime/guards.h"
#include "runtime/value_stream.h"
#include "tests/net/forked_child.h"
#include "textio/value_text.h"

namespace {

std::string ResultView(const StreamBytes& s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// A reply {"errorno": 0, "data": data, "env": env}.
std::string ReplyStream(const StreamBytes& data, const StreamBytes& env) {
    StreamBytes reply = StreamBytes().Table(3);
    reply.Text("errorno", 6).Int(0);
    reply.Text("data", 6).Binary(ResultView(data));
    reply.Text("env", 6).Binary(ResultView(env));
    return ResultView(reply);
}

// A runtime value of the global state read from a stream, freed at scope end.
class LoadedValue {
public:
    explicit LoadedValue(const StreamBytes& stream) {
        loaded = VRQ_MemToObjS(L_, value_, stream.data(), stream.size()) == 1;
    }

    VRValue value() const { return VRValue{value_, L_}; }

    bool loaded = false;

private:
    VRQ_State* const L_ = VRQ_GetGlobalL();
    TObject* const value_ = VRQ_NewObject();
    GuardTObject guard_{L_, value_, true};
};

// A runtime table {0: first, 1: second}.
class TwoRows : public LoadedValue {
public:
    TwoRows(const StreamBytes& first, const StreamBytes& second)
        : LoadedValue(StreamBytes().Table(2).Int(0).Append(first).Int(1).Append(second)) {}
};

TEST(ResultValue, CopyHasItsOwnReplyAndNoDecodedValues) {
    const StreamBytes data = StreamBytes().Table(1).Int(0).Text("abc");
    const StreamBytes env = StreamBytes().Table(1).Text("k", 6).Int(1);
    auto original = std::make_unique<VRResultValue>();
    original->FillFromReply(0, 2, ReplyStream(data, env));
    original->task_key = "key";
    original->date_columns = {"date"};
    ASSERT_TRUE(original->decode_rv());
    ASSERT_NE(original->rv_data(), nullptr);

    VRResultValue copy(*original);
    EXPECT_EQ(copy.rv_data(), nullptr);
    EXPECT_EQ(copy.rv_env(), nullptr);
    EXPECT_EQ(copy.reply, original->reply);
    EXPECT_NE(copy.reply.data(), original->reply.data());
    EXPECT_EQ(copy.data_view.data() - copy.reply.data(), original->data_view.data() - original->reply.data());
    EXPECT_EQ(copy.env_view.data() - copy.reply.data(), original->env_view.data() - original->reply.data());
    EXPECT_EQ((std::tuple{copy.state, copy.task_key, copy.date_columns}),
              (std::tuple{2, std::string("key"), std::vector<std::string>{"date"}}));
    const py::bytes stn = original->stn(-1);
    original.reset();  // the copy reads only its own bytes
    EXPECT_EQ(Repr(copy.value(py::none())), "['abc']");
    EXPECT_EQ(Repr(copy.stn(-1)), Repr(stn));
}

TEST(ResultValue, RuntimeDecodeHappensOnceAndKeepsTheServerError) {
    StreamBytes reply = StreamBytes().Table(2);
    reply.Text("errorno", 6).Int(0);
    reply.Text("data", 6).Binary(ResultView(StreamBytes().Real(2.5)));
    VRResultValue r;
    r.FillFromReply(0, 0, ResultView(reply));
    ASSERT_TRUE(r.decode_rv());
    TObject* first = r.rv_data();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(r.rv_env()->tag, VT_TABLE);  // "env" is not decoded: an empty table
    ASSERT_TRUE(r.decode_rv());
    EXPECT_EQ(r.rv_data(), first);
    EXPECT_EQ(Repr(r.stn(-1)), "b'2.5'");
}

// A thread of the parent is in the middle of the values' text (its stn,
// stopped by a signal handler) when another thread forks. The child, where
// that thread's turn is void, finds no values that thread was using: it
// decodes the reply for values of its own. The parent's stn answers in
// full, with its values back in place.
TEST(ResultValue, AChildForkedWhileAThreadWritesTheTextDecodesItsOwnValues) {
    // A text long enough for stn to look at the signals on its way.
    StreamBytes data = StreamBytes().Table(20000);
    for (int i = 0; i < 20000; ++i) data.Int(i).Text("a text of some length");
    VRResultValue r;
    r.FillFromReply(0, 0, ReplyStream(data, StreamBytes().Table(0)));
    ASSERT_TRUE(r.decode_rv());
    TObject* const parents = r.rv_data();
    const py::bytes whole = r.stn(-1);
    ASSERT_GT(py::len(whole), kTextSignalCheckBytes);

    int handled = 0;
    int child = -2;
    const py::module_ signal = py::module_::import("signal");
    const py::object previous = signal.attr("signal")(SIGUSR1, py::cpp_function([&](py::args) {
        if (handled++) return;
        py::gil_scoped_release detached;
        std::thread([&] {
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(30);  // a child that hangs must not outlive the test
                r.decode_rv();
                TObject* const own = r.rv_data();
                _exit(own == nullptr ? 1 : own == parents ? 2 : 0);
            }
            child = nettest::ChildExitStatus(pid);
        }).join();
    }));
    raise(SIGUSR1);  // run by stn's first look at the signals
    const py::bytes text = r.stn(-1);
    signal.attr("signal")(SIGUSR1, previous);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(child, 0);
    EXPECT_TRUE(text.equal(whole));
    EXPECT_EQ(r.rv_data(), parents);
}

TEST(ResultValue, StnOverTheTextLimitRaisesAndLeavesTheResultUsable) {
    StreamBytes reply = StreamBytes().Table(1);
    reply.Text("data", 6).Binary(ResultView(StreamBytes().Text("abcdef")));  // "\"abcdef\"": 8 bytes
    VRResultValue r;
    r.FillFromReply(0, 0, ResultView(reply));
    const u64 limit = VRQ_GetMaxTextSize();
    VRQ_SetMaxTextSize(7);
    try {
        r.stn(-1);
        ADD_FAILURE() << "a text over the limit was made";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "value text longer than the limit of 7 bytes");
    }
    EXPECT_FALSE(PyErr_Occurred());
    VRQ_SetMaxTextSize(8);
    EXPECT_EQ(Repr(r.stn(-1)), "b'\"abcdef\"'");
    VRQ_SetMaxTextSize(limit);
}

TEST(VRValueTest, ColumnsOfRowsWithDates) {
    const TwoRows rows(StreamBytes().Table(2).Text("date", 6).Real(45322.0).Text("v", 6).Int(1),
                       StreamBytes().Table(2).Text("date", 6).Real(45323.5).Text("v", 6).Int(2));
    ASSERT_TRUE(rows.loaded);
    const VRValue value = rows.value();
    EXPECT_EQ(Repr(value.asDataFrame({"date"}, {})),
              "{'date': [datetime.datetime(2024, 1, 31, 0, 0), datetime.datetime(2024, 2, 1, 12, 0)], 'v': [1, 2]}");
    EXPECT_EQ(Repr(value.asDataFrame({}, {})), "{'date': [45322.0, 45323.5], 'v': [1, 2]}");
    try {
        value.asDataFrame({"v"}, {});
        ADD_FAILURE() << "an int date cell was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "value type is not float!");
    }
    EXPECT_EQ(Repr(value.asObject(std::vector<std::string>{"date"})),
              "[{'date': datetime.datetime(2024, 1, 31, 0, 0), 'v': 1}, "
              "{'date': datetime.datetime(2024, 2, 1, 12, 0), 'v': 2}]");
}

TEST(VRValueTest, RowWithoutAColumnIsATypeError) {
    const TwoRows rows(StreamBytes().Table(2).Text("a", 6).Int(1).Text("b", 6).Int(2),
                       StreamBytes().Table(1).Text("a", 6).Int(3));
    ASSERT_TRUE(rows.loaded);
    try {
        rows.value().asDataFrame({}, {});
        ADD_FAILURE() << "a missing cell was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "value type error!");
    }
    EXPECT_EQ(Repr(rows.value().asStream()).substr(0, 6), "b'\\x05");
}

// What a caller does with the columns: hands them to pandas. Column names
// come out in UTF-8 (the runtime's are GBK), a date column named in GBK is
// found and becomes datetimes, and int64 cells stay whole.
TEST(VRValueTest, ColumnsMakeAPandasFrame) {
    const std::string price = "\xBC\xDB\xB8\xF1";  // "价格" in GBK
    const TwoRows rows(
        StreamBytes().Table(3).Text("v", 6).Int(1).Text(price, 6).Real(45322.0).Text("name", 6).Text("a"),
        StreamBytes().Table(3).Text("v", 6).Int64(int64_t{1} << 53 | 1).Text(price, 6).Real(45323.5).Text(
            "name", 6).Text("\xD6\xD0"));  // "中"
    ASSERT_TRUE(rows.loaded);
    const py::object frame = py::module_::import("pandas").attr("DataFrame")(rows.value().asDataFrame({price}, {}));
    EXPECT_EQ(Repr(frame.attr("columns").attr("tolist")()), "['v', '价格', 'name']");
    EXPECT_EQ(Repr(frame.attr("__getitem__")("v").attr("tolist")()), "[1, 9007199254740993]");
    EXPECT_EQ(Repr(frame.attr("__getitem__")("价格").attr("dt").attr("strftime")("%Y-%m-%d %H:%M").attr("tolist")()),
              "['2024-01-31 00:00', '2024-02-01 12:00']");
    EXPECT_EQ(Repr(frame.attr("__getitem__")("name").attr("tolist")()), "['a', '中']");
}

// Values that are not a table of rows.
TEST(VRValueTest, ValuesWithoutRows) {
    const struct {
        StreamBytes stream;
        const char* columns;
    } cases[] = {
        {StreamBytes().Int(5), "5"},
        {StreamBytes().Text("abc"), "'abc'"},
        {StreamBytes().Table(0), "{}"},
        // The columns are the first row's: a first row that is no table has
        // none.
        {StreamBytes().Table(2).Int(0).Int(7).Int(1).Table(1).Text("a", 6).Int(1), "{}"},
    };
    for (const auto& c : cases) {
        const LoadedValue loaded(c.stream);
        ASSERT_TRUE(loaded.loaded) << c.columns;
        EXPECT_EQ(Repr(loaded.value().asDataFrame({}, {})), c.columns);
    }
    // A later row that is no table lacks every column.
    const TwoRows rows(StreamBytes().Table(1).Text("a", 6).Int(1), StreamBytes().Int(7));
    ASSERT_TRUE(rows.loaded);
    EXPECT_THROW(rows.value().asDataFrame({}, {}), std::runtime_error);
}

}  // namespace
