// The run-reply envelope: which fields it sets, what it leaves alone, and
// the data and env blobs decoded on demand.
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/convert/stream_to_python.h"
#include "python_fixture.h"

namespace {

// The fields the envelope reader fills, as the result object has them.
struct Reply {
    int32_t errorno = 0;
    std::string errormsg;
    // Both views borrow the bytes of the stream they were read from, so that stream has to outlive
    // every use of them.
    std::string_view data_view;
    std::string_view env_view;
};

// True when the stream holds a table, false when it holds another kind of value. Malformed input
// leaves by exception instead, and r keeps what was already written.
bool ReadEnvelope(const StreamBytes& s, Reply& r) {
    return stm::StreamDecodeProtocolExecuteFuncReturnEx(s.data(), static_cast<int>(s.size()), &r);
}

std::string View(const StreamBytes& s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

TEST(StreamReply, EnvelopeFieldsPointIntoTheReply) {
    const StreamBytes data = StreamBytes().Table(2).Int(0).Int(1).Int(1).Text("\xD6\xD0");
    const StreamBytes env = StreamBytes().Table(1).Text("k", 6).Real(0.5);
    StreamBytes reply = StreamBytes().Table(6);
    // Passing over a value has to consume all of it, or the next key would be read from its
    // middle. The last pair asks the same for a nested table.
    reply.Int(3).Text("an int key: its value is passed over");
    reply.Text("errorno", 6).Int(-4);
    reply.Text("errormsg", 6).Text("\xB4\xED");  // GBK bytes, kept unconverted
    reply.Text("data", 6).Binary(View(data));
    reply.Text("env", 6).Binary(View(env));
    reply.Text("other", 6).Table(1).Int(0).Nil();

    Reply r;
    ASSERT_TRUE(ReadEnvelope(reply, r));
    EXPECT_EQ(r.errorno, -4);
    EXPECT_EQ(r.errormsg, "\xB4\xED");
    EXPECT_EQ(std::string(r.data_view), View(data));
    EXPECT_EQ(std::string(r.env_view), View(env));
    // The view has to start inside the reply's own buffer, at or after its first byte and before
    // its end; a copied blob would not.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(r.data_view.data()), reply.data());
    EXPECT_LT(reinterpret_cast<const uint8_t*>(r.data_view.data()), reply.data() + reply.size());

    py::object d, e;
    // Text is converted only here: the two GBK bytes in the data blob become one character, while
    // errormsg above stayed raw.
    stm::StreamDecodeExecuteFuncReturnData(&r, &d, &e);
    EXPECT_EQ(Repr(d), "[1, '中']");
    EXPECT_EQ(Repr(e), "{'k': 0.5}");
}

TEST(StreamReply, AbsentAndEmptyFieldsChangeNothing) {
    Reply r;
    r.errorno = 7;
    r.errormsg = "before";
    // Not a table: false, nothing touched.
    EXPECT_FALSE(ReadEnvelope(StreamBytes().Int(1), r));
    // An empty message and a nil data blob leave the message and an empty
    // view; no data decodes to None.
    ASSERT_TRUE(ReadEnvelope(StreamBytes().Table(2).Text("errormsg", 6).Text("").Text("data", 6).Nil(), r));
    EXPECT_EQ(r.errorno, 7);
    EXPECT_EQ(r.errormsg, "before");
    EXPECT_TRUE(r.data_view.empty());
    // Both start as strings so that None afterwards shows they were overwritten. The stream never
    // named env, and its empty view decodes just like that of the nil data.
    py::object d = py::str("x"), e = py::str("y");
    stm::StreamDecodeExecuteFuncReturnData(&r, &d, &e);
    EXPECT_TRUE(d.is_none());
    EXPECT_TRUE(e.is_none());
}

TEST(StreamReply, MalformedEnvelopesRaise) {
    struct {
        const char* name;
        StreamBytes stream;
    } cases[] = {
        {"empty", StreamBytes()},
        {"pair count beyond the bytes", StreamBytes().Table(50).Text("errorno", 6).Int(1)},
        {"errormsg that is no string", StreamBytes().Table(1).Text("errormsg", 6).Int(1)},
        {"data that is no binary", StreamBytes().Table(1).Text("data", 6).Text("x")},
        {"env cut short", StreamBytes().Table(1).Text("env", 6).U8(11).I32(20).Raw("abc")},
    };
    for (const auto& c : cases) {
        Reply r;
        // The inner catch compares the message and rethrows, so that EXPECT_THROW still sees the
        // exception. The message matters because py::cast_error is a runtime_error too.
        EXPECT_THROW(
            {
                try {
                    ReadEnvelope(c.stream, r);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "stream decode error") << c.name;
                    throw;
                }
            },
            std::runtime_error)
            << c.name;
    }
    // Fields read before the failure stay set.
    Reply r;
    // Pairs are applied in stream order: errorno is already 9 when the integer under data is
    // rejected.
    EXPECT_THROW(ReadEnvelope(StreamBytes().Table(2).Text("errorno", 6).Int(9).Text("data", 6).Int(0), r),
                 std::runtime_error);
    EXPECT_EQ(r.errorno, 9);
    // An errorno that is no number fails in the conversion to int.
    EXPECT_THROW(ReadEnvelope(StreamBytes().Table(1).Text("errorno", 6).Text("x"), r), py::cast_error);
}

TEST(StreamReply, MustReadersCheckTheTag) {
    auto run = [](void (*fn)(TStream&, std::string_view*), StreamBytes s) {
        TStream in;
        in.data = s.bytes.data();
        in.size = s.size();
        in.ownsData = 0;
        // Preset so that a reader which returned without writing the view would be noticed in the
        // nil case.
        std::string_view out = "unset";
        fn(in, &out);
        EXPECT_EQ(in.position, s.size());
        return std::string(out);
    };
    // Nil counts as an empty binary but not as a string, as the last check shows; the string
    // reader also accepts tag 6.
    EXPECT_EQ(run(stm::MustStreamDecodeBinary, StreamBytes().Nil()), "");
    EXPECT_EQ(run(stm::MustStreamDecodeBinary, StreamBytes().Binary("ab")), "ab");
    EXPECT_EQ(run(stm::MustStreamDecodeGBKString, StreamBytes().Text("cd", 6)), "cd");
    EXPECT_THROW(run(stm::MustStreamDecodeBinary, StreamBytes().Text("x")), std::runtime_error);
    EXPECT_THROW(run(stm::MustStreamDecodeGBKString, StreamBytes().Nil()), std::runtime_error);
}

}  // namespace
