/*
 * Checks the server's side of the messages: its decoders read requests made by the client encoders
 * or put together field by field, and its encoders' replies are read back with the client
 * decoders. Outputs are mostly set beforehand to values the right answer can't have, so a decoder
 * that forgets to write one is noticed. Strings and objects handed out by a decoder are freed by
 * the test.
 */
#include "net/server_messages.h"

#include <string>

#include <gtest/gtest.h>

#include "net/client_messages.h"
#include "net/message_values.h"
#include "net/thread_state.h"
#include "net_test_support.h"
#include "stream_bytes.h"
#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"

namespace {

using nettest::Bytes;
using nettest::take;

int size_of(const Bytes& b) { return static_cast<int>(b.size()); }

TEST(ServerMessages, LoginRequestDecoder) {
    const Bytes good = take(c_vrqEncodeProtocolLoginEx("u", "p", 2.5));
    char* user = nullptr;
    char* password = nullptr;
    double ver = 0;
    ASSERT_EQ(c_vrqDecodeProtocolLoginEx(good.data(), size_of(good), &user, &password, &ver), 1);
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(password, "p");
    EXPECT_EQ(ver, 2.5);
    VRQ_Free(user);
    VRQ_Free(password);

    // A body that is not a table, or does not decode, is a failure with the
    // outputs untouched.
    char* untouched = reinterpret_cast<char*>(1);
    // Address 1 is never read, only compared; it stands for a pointer the decoder must not touch.
    // The lengths 5 and 2 are given because the first body contains zero bytes.
    for (const Bytes& bad : {Bytes("\0\x07\0\0\0", 5), Bytes("\x05\xff", 2), Bytes()}) {
        EXPECT_EQ(c_vrqDecodeProtocolLogin(bad.data(), size_of(bad), &untouched, &untouched), 0);
        EXPECT_EQ(untouched, reinterpret_cast<char*>(1));
    }

    // Unlike the bodies above, this one is a proper table with a password of the wrong type. Both
    // outputs are then set to null, even the user name, which was valid.
    MessageBuilder wrong;
    wrong.put_text("username", "u").put_int("password", 5);
    const Bytes body = take(wrong.finish());
    user = password = reinterpret_cast<char*>(1);
    EXPECT_EQ(c_vrqDecodeProtocolLogin(body.data(), size_of(body), &user, &password), 0);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(password, nullptr);
}

// The expected values fit a number cut to an integer and compared with zero: 0.5 becomes 0 and is
// false, 1.2 becomes 1 and is true, and -1 is true as well.
TEST(ServerMessages, UploadRequestReadsAutoSaveAsATruthValue) {
    struct Case {
        const char* name;
        double real;
        bool use_real;
        bool present;
        bool expected;
    } cases[] = {
        {"0.5", 0.5, true, true, false},  {"1.2", 1.2, true, true, true},  {"-1", -1, false, true, true},
        {"absent", 0, false, false, false}, {"0", 0, false, true, false},
    };
    for (const Case& c : cases) {
        MessageBuilder b;
        b.put_int("type", 3).put_text("keyname", "k").put_binary("data", "xyz", 3);
        if (c.present) {
            if (c.use_real)
                b.put_real("AutoSaveVersion", c.real);
            else
                b.put_int("AutoSaveVersion", static_cast<int>(c.real));
        }
        b.put_int("oldver", 4);
        const Bytes body = take(b.finish());
        int type = 0, datalen = 0, oldver = 0;
        char* name = nullptr;
        char* data = nullptr;
        // autosave starts as true, so the "absent" case passes only if the decoder writes false
        // for a missing field.
        bool autosave = true, has_oldver = false;
        double when = -1;
        ASSERT_EQ(c_vrqDecodeProtocolUploadKeyEx3(body.data(), size_of(body), &type, &name, &data, &datalen,
                                                  &autosave, &when, &has_oldver, &oldver),
                  1)
            << c.name;
        EXPECT_EQ(autosave, c.expected) << c.name;
        EXPECT_EQ(type, 3);
        EXPECT_STREQ(name, "k");
        EXPECT_EQ(Bytes(data, static_cast<std::size_t>(datalen)), "xyz");
        // The request carries no time, so the -1 set above must have been replaced by 0.
        EXPECT_EQ(when, 0.0);
        EXPECT_TRUE(has_oldver);
        EXPECT_EQ(oldver, 4);
        VRQ_Free(name);
        VRQ_Free(data);
    }
}

TEST(ServerMessages, RepliesReadBackWithTheClientDecoders) {
    const Bytes empty_list = take(c_vrqEncodeProtocolListReturnEx(7, 0, nullptr, nullptr, nullptr));
    int code = -1, type = 0, count = -1;
    ASSERT_EQ(c_vrqDecodeProtocolListReturn(empty_list.data(), size_of(empty_list), &code, nullptr, &type, &count,
                                            nullptr, nullptr),
              1);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(count, 0);

    const Bytes plain = take(c_vrqEncodeProtocolUploadKeyReturnEx2(1, 2, "k", 0.0, false, "d", 1, "m"));
    EXPECT_EQ(plain.find("errorno"), std::string::npos);
    EXPECT_EQ(plain.find("data"), std::string::npos);
    // The arguments differ from the plain reply's in the flag alone. None of them is -10, so that
    // code comes from the encoder.
    const Bytes flagged = take(c_vrqEncodeProtocolUploadKeyReturnEx2(1, 2, "k", 0.0, true, "d", 1, "m"));
    char* message = nullptr;
    EXPECT_EQ(c_vrqDecodeProtocolReturnError(flagged.data(), size_of(flagged), &code, &message), 1);
    EXPECT_EQ(code, -10);
    EXPECT_STREQ(message, "m");
    VRQ_Free(message);

    VRQ_State* L = VRQ_GetGlobalL();
    TObject value;
    VRQ_SetString(L, &value, "answer");
    const Bytes run = take(c_vrqEncodeProtocolExecuteFuncReturn(L, &value, nullptr, 0, -1));
    // The content is released before the reply is decoded, so the answer read below has to come
    // from the encoded bytes. value itself is a local variable, hence only its content is freed.
    VRQ_FreeObjectContent(L, &value);
    TObject* data = nullptr;
    TObject* env = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolExecuteFuncReturn(run.data(), size_of(run), &code, nullptr, &data, &env), 1);
    EXPECT_STREQ(VRQ_AsString(data), "answer");
    VRQ_FreeObj(L, data);
    VRQ_FreeObj(L, env);
}

}  // namespace
