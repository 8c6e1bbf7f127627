/*
 * Checks the bodies of client messages without a connection: encoders are compared with expected
 * bytes or key positions, and decoders are fed bodies built with MessageBuilder or spelled out by
 * hand. take() turns what an encoder or builder produced into Bytes, whose pointer and length then
 * go to the decoder. Decoders return 1 or 0 and write through out pointers; strings and arrays
 * obtained that way are released with VRQ_Free, and objects with VRQ_FreeObj on the state they
 * were decoded under. That state comes from VRQ_GetGlobalL and differs between threads, so a test
 * keeps its objects on one thread.
 */
#include "net/client_messages.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/message_values.h"
#include "net/thread_state.h"
#include "net_test_support.h"
#include "stream_bytes.h"
#include "runtime/alloc.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"

namespace {

using nettest::Bytes;
using nettest::take;

// Spells a string as the stream holds it: tag, four-byte length, characters, closing zero. The
// length leaves out the zero, so text(2, "u1") stores length 2 and takes 1 + 4 + 2 + 1 = 8 bytes.
// Keys use tag 6 and string values tag 2.
Bytes text(uint8_t tag, const std::string& t) {
    Bytes b(1, static_cast<char>(tag));
    const auto n = static_cast<u32>(t.size());
    b.append(reinterpret_cast<const char*>(&n), 4);
    return b + t + Bytes(1, '\0');
}


int decode_error(const Bytes& body, int* errorno, char** errormsg) {
    return c_vrqDecodeProtocolReturnError(body.data(), static_cast<int>(body.size()), errorno, errormsg);
}

// Compares the whole body byte for byte, so a change in key order, tags or number width fails
// here.
TEST(ClientMessages, LoginBodyHoldsThreeKeysInOrder) {
    const double zero = 0.0;
    // Tag 5 opens a table and the next four bytes are its entry count, 3, lowest byte first. The
    // explicit length 4 is needed because the literal contains zero bytes.
    Bytes expected = Bytes(1, 5) + Bytes("\x03\0\0\0", 4);
    expected += text(6, "username") + text(2, "u1") + text(6, "password") + text(2, "p w");
    // The value of "ver" is a real: tag 1 and the eight bytes of a double, here 0.0.
    expected += text(6, "ver") + Bytes(1, 1) + Bytes(reinterpret_cast<const char*>(&zero), 8);
    EXPECT_EQ(take(c_vrqEncodeProtocolLogin("u1", "p w")), expected);
}

TEST(ClientMessages, EnvelopeAndLoginReplies) {
    MessageBuilder full;
    full.put_int("errorno", 5).put_text("errormsg", "refused").put_text("usercfg", "cfg");
    const Bytes full_body = take(full.finish());
    int code = -1;
    char* message = nullptr;
    char* cfg = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolLoginReturnEx(full_body.data(), static_cast<int>(full_body.size()), &code, &message,
                                               &cfg),
              1);
    EXPECT_EQ(code, 5);
    EXPECT_STREQ(message, "refused");
    EXPECT_STREQ(cfg, "cfg");
    // The decoder hands out separate strings for message and cfg, so each needs its own free.
    VRQ_Free(message);
    VRQ_Free(cfg);

    struct Case {
        const char* name;
        Bytes body;
        int result, errorno;
        const char* message;
    };
    // An errorno stored as text is not converted: "5" reads as code 0, and since 0 means success
    // the message "x" is not handed out either.
    MessageBuilder text_code;
    text_code.put_text("errorno", "5").put_text("errormsg", "x");
    MessageBuilder bare_code;
    bare_code.put_int("errorno", 3);
    MessageBuilder zero_code;
    zero_code.put_int("errorno", 0).put_text("errormsg", "ignored");
    // The last body is a table tag followed by the count 0x7fffffff with no entries behind it;
    // decoding must fail on it. The literals with zero bytes carry explicit lengths so that they
    // are not cut short.
    const Case cases[] = {
        {"string errorno counts as success", take(text_code.finish()), 1, 0, nullptr},
        {"errorno without message", take(bare_code.finish()), 1, 3, nullptr},
        {"message of errorno 0 is not copied", take(zero_code.finish()), 1, 0, nullptr},
        {"an int is not a table", Bytes("\0\x07\0\0\0", 5), 0, 0, nullptr},
        {"empty body", Bytes(), 0, 0, nullptr},
        {"garbage", Bytes("\x05\xff\xff\xff\x7f", 5), 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Starts at -1, a value no successful case expects, so a decoder that returned 1 without
        // writing the code would be noticed.
        int errorno = -1;
        char* msg = nullptr;
        EXPECT_EQ(decode_error(c.body, &errorno, &msg), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(errorno, c.errorno) << c.name;
        }
        EXPECT_EQ(msg, nullptr) << c.name;
    }
}

TEST(ClientMessages, RunRequestValueKeepsItsKeyOrder) {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* obj = c_vrqCreateExecuteFuncObjEx(L, "return 1;");
    c_vrqAddExecuteFuncSysParam_SZSTREx(L, obj, "stock", "SH600000");
    c_vrqAddExecuteFuncSysParam_INTEx(L, obj, "cycle", 5);
    c_vrqAddExecuteFuncSysParam_REALEx(L, obj, "rate", 1.5);
    // The key keeps its first position while its value changes from a string to an int, which is
    // why "SH600000" must be gone from the stream below.
    c_vrqAddExecuteFuncSysParam_INTEx(L, obj, "stock", 2);  // replaces, keeps its place
    const Bytes body = take(VRQ_ObjToStrm(L, obj, 0, -1));
    VRQ_FreeObj(L, obj);
    const std::size_t at_body = body.find("body");
    const std::size_t at_sys = body.find("sysparam");
    // This key is never added by the test, yet it is expected inside sysparam ahead of the added
    // parameters.
    const std::size_t at_rule = body.find("@FindRule@");
    const std::size_t at_stock = body.find("stock");
    const std::size_t at_cycle = body.find("cycle");
    const std::size_t at_rate = body.find("rate");
    EXPECT_LT(at_body, at_sys);
    EXPECT_LT(at_sys, at_rule);
    EXPECT_LT(at_rule, at_stock);
    EXPECT_LT(at_stock, at_cycle);
    EXPECT_LT(at_cycle, at_rate);
    EXPECT_EQ(body.find("SH600000"), std::string::npos);
}

TEST(ClientMessages, RunReplyDecodesItsNestedData) {
    VRQ_State* L = VRQ_GetGlobalL();
    // A complete stream of its own, tag 0 and the int 7 in four bytes. It travels as the binary
    // value "data", so the reply is decoded twice: first the outer table, then these bytes.
    const Bytes seven = Bytes(1, 0) + Bytes("\x07\0\0\0", 4);
    MessageBuilder good;
    good.put_binary("data", seven.data(), seven.size());
    const Bytes good_body = take(good.finish());
    int code = -1;
    TObject* data = nullptr;
    TObject* env = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolExecuteFuncReturn(good_body.data(), static_cast<int>(good_body.size()), &code,
                                                   nullptr, &data, &env),
              1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(VRQ_AsInt(data), 7);
    ASSERT_EQ(env->tag, VT_TABLE);
    // The value and the envelope are separate objects, and the caller frees both.
    VRQ_FreeObj(L, data);
    VRQ_FreeObj(L, env);

    // The outer table is sound, but the nested stream ends after a table tag and one byte of its
    // count. That inner failure makes the whole decode return 0.
    MessageBuilder bad;
    bad.put_binary("data", "\x05\xff", 2);
    const Bytes bad_body = take(bad.finish());
    // Starting from a non-null pointer shows that a failed decode resets both outputs itself, so a
    // caller has nothing to free.
    data = env = reinterpret_cast<TObject*>(1);
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFuncReturn(bad_body.data(), static_cast<int>(bad_body.size()), &code,
                                                   nullptr, &data, &env),
              0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(env, nullptr);

    // An error reply leaves the outputs alone.
    MessageBuilder refused;
    // The reply carries valid data next to errorno 9. The result is still 1, because the envelope
    // was readable, so callers must look at the code and not only at the return value.
    refused.put_int("errorno", 9).put_binary("data", seven.data(), seven.size());
    const Bytes refused_body = take(refused.finish());
    data = nullptr;
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFuncReturn(refused_body.data(), static_cast<int>(refused_body.size()), &code,
                                                   nullptr, &data, &env),
              1);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(data, nullptr);
}

// Unlike the run reply, a key reply with a nonzero errorno returns 0. Code and message are filled
// all the same, while the key name present in the body is not handed out.
TEST(ClientMessages, KeyRepliesRequireSuccess) {
    MessageBuilder refused;
    refused.put_int("errorno", -1).put_text("errormsg", "no key").put_int("type", 1).put_text("keyname", "k");
    const Bytes body = take(refused.finish());
    int code = 0;
    char* message = nullptr;
    int type = 0;
    int stamp = 0;
    char* name = nullptr;
    char* data = nullptr;
    int datalen = 0;
    EXPECT_EQ(c_vrqDecodeProtocolDownloadKeyReturn(body.data(), static_cast<int>(body.size()), &code, &message, &type,
                                                   &stamp, &name, &data, &datalen),
              0);
    EXPECT_EQ(code, -1);
    EXPECT_STREQ(message, "no key");
    EXPECT_EQ(name, nullptr);
    // The message belongs to the caller even though the decode returned 0.
    VRQ_Free(message);

    MessageBuilder ok;
    // A reply without any errorno counts as success.
    ok.put_int("type", 2).put_int("lastmodified", 99).put_text("keyname", "k1").put_real("datetime", 4.5);
    // The value has a zero in the middle, so its length is given here and the check below compares
    // by datalen instead of treating it as a C string.
    ok.put_binary("data", "a\0b", 3);
    const Bytes ok_body = take(ok.finish());
    double when = 0;
    ASSERT_EQ(c_vrqDecodeProtocolDownloadKeyReturnEx(ok_body.data(), static_cast<int>(ok_body.size()), &code, &message,
                                                     &type, &stamp, &name, &data, &datalen, &when),
              1);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(stamp, 99);
    EXPECT_STREQ(name, "k1");
    EXPECT_EQ(Bytes(data, static_cast<std::size_t>(datalen)), Bytes("a\0b", 3));
    EXPECT_EQ(when, 4.5);
    VRQ_Free(name);
    VRQ_Free(data);
}

TEST(ClientMessages, UploadRequestWritesItsDateLastAndOnlyWhenSet) {
    // A date of 0.0 means not set, and the key is then left out entirely.
    const Bytes without = take(c_vrqEncodeProtocolUploadKeyEx(1, "k", "xy", 2, 1, 0.0));
    EXPECT_EQ(without.find("datetime"), std::string::npos);
    const Bytes with = take(c_vrqEncodeProtocolUploadKeyEx(1, "k", "xy", 2, 1, 3.25));
    // A missing key gives npos, the largest size_t, which would pass this comparison; the check
    // after it rules that out.
    EXPECT_GT(with.find("datetime"), with.find("AutoSaveVersion"));
    EXPECT_NE(with.find("datetime"), std::string::npos);
}

TEST(ClientMessages, ListsStopAtTheFirstBrokenRow) {
    VRQ_State* L = VRQ_GetGlobalL();
    MessageBuilder list;
    list.put_int("type", 1);
    // A row table is filled before the next key is added: adding a key may
    // move the cells of the outer table.
    for (const char* column : {"lastmodified", "key"}) {
        TObject* cell = list.put(column);
        VRQ_ForceTable(L, cell, 0);
        // Index 2 is left out, so reading stops there: rows 0 and 1 count, and row 3 is dropped
        // although it is complete in both columns.
        for (int i : {0, 1, 3}) {
            TObject* item = VRQ_HashSetInt(L, cell->value.h, i);
            if (column[0] == 'k')
                VRQ_SetString(L, item, ("k" + std::to_string(i)).c_str());
            else
                VRQ_SetInt(L, item, 10 + i);
        }
    }
    const Bytes body = take(list.finish());
    int code = -1, type = 0, count = 0;
    int* stamps = nullptr;
    char** names = nullptr;
    double* dates = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolListReturnEx(body.data(), static_cast<int>(body.size()), &code, nullptr, &type,
                                              &count, &stamps, &names, &dates),
              1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(stamps[1], 11);
    EXPECT_STREQ(names[1], "k1");
    // The list has no date column, so the array stays null and there is nothing to free for it.
    EXPECT_EQ(dates, nullptr);
    // Each name is its own allocation, so the names go before the array that holds them.
    for (int i = 0; i < count; ++i) VRQ_Free(names[i]);
    VRQ_Free(names);
    VRQ_Free(stamps);

    MessageBuilder runs;
    for (const char* column : {"FuncHandle", "FuncName", "SubmitTime", "ElapsedTime"}) {
        TObject* cell = runs.put(column);
        VRQ_ForceTable(L, cell, 0);
        for (int i = 0; i < 3; ++i) {
            TObject* item = VRQ_HashSetInt(L, cell->value.h, i);
            const std::string name = column;
            if (name == "FuncHandle") VRQ_SetReal(L, item, i + 0.5);
            // SubmitTime is a string in row 1 and an int in rows 0 and 2. The wrong type breaks
            // row 1, and row 2 is not reached although it is well formed.
            if (name == "FuncName" || (name == "SubmitTime" && i == 1)) VRQ_SetString(L, item, "f");
            if (name == "ElapsedTime" || (name == "SubmitTime" && i != 1)) VRQ_SetInt(L, item, i);
        }
    }
    const Bytes runs_body = take(runs.finish());
    std::vector<double> handles;
    std::vector<std::string> fnames;
    std::vector<int> submit, elapsed;
    ASSERT_EQ(c_vrqDecodeProtocolListRunningBackgroundFuncReturn(runs_body.data(), static_cast<int>(runs_body.size()),
                                                                 &code, nullptr, &count, &handles, &fnames, &submit,
                                                                 &elapsed),
              1);
    EXPECT_EQ(count, 1);
    // Only row 0 survives, with the handle 0 + 0.5.
    EXPECT_EQ(handles, std::vector<double>{0.5});
}

TEST(ClientMessages, EachThreadHasItsOwnState) {
    VRQ_State* mine = VRQ_GetGlobalL();
    VRQ_State* other = nullptr;
    // The join makes the write to other visible before it is read. The pointer is only compared
    // afterwards, never followed, as its thread has ended.
    std::thread([&] { other = VRQ_GetGlobalL(); }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, VRQ_GetGlobalL());
}

}  // namespace
