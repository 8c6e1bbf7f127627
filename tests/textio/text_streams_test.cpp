/*
 * Checks that strings and string lists pass through stream objects intact, and that a missing,
 * short or overstated stream gives false. The fixture puts a LimitedStream inside a script value:
 * the tests set its limits through the pointer, while the functions under test reach the same
 * object through the value. Saving and loading both start at the current position, so a test that
 * wants its own bytes back moves the position first.
 */
#include "text/text_streams.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "runtime/lany.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "text/library_seam.h"
#include "text/stringlist/string_list.h"
#include "text/stringlist/string_list_capi.h"
#include "textio/stream_classes.h"

namespace {

// A stream that gives at most `most` bytes per read, claims `claimed`
// bytes and takes at most `room` bytes in all.
class LimitedStream : public TMemoryStream {
public:
    // The defaults impose no limit, and a negative claimed means the real size is reported.
    int most = INT32_MAX;
    i64 claimed = -1;
    i64 room = INT64_MAX;
    i64 GetSize() override { return claimed < 0 ? TMemoryStream::GetSize() : claimed; }
    int Read(void* buf, int n) override { return TMemoryStream::Read(buf, std::min(n, most)); }
    int Write(const void* buf, int n) override {
        // The room is shared by successive writes and used up by them: with 70'000 left, 100'000
        // bytes store 70'000 and the next write stores none.
        const int k = static_cast<int>(std::min<i64>(n, room));
        room -= k;
        return TMemoryStream::Write(buf, k);
    }
};

// The qualified call goes past the GetSize override, so a false claim cannot make the copy run
// beyond the buffer.
std::string StreamContent(TMemoryStream& m) {
    return std::string(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.TMemoryStream::GetSize()));
}

// Script values that are stream objects (and one that only looks like one).
class StreamValues : public ::testing::Test {
protected:
    void SetUp() override {
        VRQ_SInit(&L);
        // The test never deletes the stream itself; freeTAbsStream is handed to the manager for
        // that. The lookalike gets no such function, because its data is a member of the fixture.
        streamMan = VRQ_NewAnyMan("memorystream", nullptr, &freeTAbsStream, nullptr, nullptr, nullptr);
        otherMan = VRQ_NewAnyMan("lookalikestream", nullptr, nullptr, nullptr, nullptr, nullptr);
        stream = new LimitedStream();
        VRQ_SetTypeAny(&L, &value, VRQ_NewAnyWithDataEx(&L, streamMan, stream));
        VRQ_SetTypeAny(&L, &lookalike, VRQ_NewAnyWithDataEx(&L, otherMan, &dummy));
    }
    void TearDown() override {
        // The values are released while their managers still exist, and the state goes last
        // because the releases and the collection use it.
        VRQ_FreeObjectContent(&L, &value);
        VRQ_FreeObjectContent(&L, &lookalike);
        VRQ_FreeAnyMan(streamMan);
        VRQ_FreeAnyMan(otherMan);
        VRQ_GCCollect(&L, 0);
        VRQ_SFreeAll(&L);
    }

    VRQ_State L{};
    _TAnyMan* streamMan = nullptr;
    _TAnyMan* otherMan = nullptr;
    LimitedStream* stream = nullptr;
    int dummy = 0;
    TObject value;
    TObject lookalike;
};

TEST_F(StreamValues, StringsGoInAndOut) {
    // The explicit length keeps the zero bytes: 8 + 2 + 1 + 3 characters and the literal's own
    // terminator make 15.
    std::string s("line one\r\n\0two", 15);
    EXPECT_TRUE(StrSaveToStream(&L, &value, s));
    EXPECT_EQ(StreamContent(*stream), s);
    // Saving left the position at 15. From 5 the load gives the last ten bytes, which replace
    // "old" instead of following it.
    stream->SetPosition(5);
    std::string out = "old";
    EXPECT_TRUE(StrLoadFromStream(&L, &value, out));
    EXPECT_EQ(out, s.substr(5));
    EXPECT_EQ(stream->GetPosition(), 15);
    // At the end: nothing left, which is all there is.
    EXPECT_TRUE(StrLoadFromStream(&L, &value, out));
    EXPECT_EQ(out, "");
}

TEST_F(StreamValues, OnlyStreamObjectsAreStreams) {
    std::string s = "x";
    TObject nil;
    // The lookalike wraps a plain int, so taking it for a stream would call methods on something
    // that is no object.
    EXPECT_FALSE(StrSaveToStream(&L, &lookalike, s));
    EXPECT_FALSE(StrLoadFromStream(&L, &lookalike, s));
    EXPECT_FALSE(StrSaveToStream(&L, &nil, s));
    EXPECT_FALSE(StrSaveToStream(&L, nullptr, s));
    TAbsStream* found = nullptr;
    EXPECT_TRUE(LibraryIsStream(&L, &value, &found));
    EXPECT_EQ(found, stream);
}

TEST_F(StreamValues, ShortReadsAndWritesAreReported) {
    const std::string s(100'000, 'q');
    stream->room = 70'000;
    EXPECT_FALSE(StrSaveToStream(&L, &value, const_cast<std::string&>(s)));
    stream->room = INT64_MAX;
    stream->SetPosition(0);
    // At 999 bytes a read, 70'000 bytes need at least 71 reads.
    stream->most = 999;
    std::string out;
    EXPECT_TRUE(StrLoadFromStream(&L, &value, out)) << "short reads are read on";
    EXPECT_EQ(out.size(), 70'000u);
    // A stream that claims more than it has: only the bytes read are kept.
    stream->SetPosition(0);
    stream->claimed = 90'000;
    EXPECT_FALSE(StrLoadFromStream(&L, &value, out));
    EXPECT_EQ(out, std::string(70'000, 'q'));
    // A position beyond the claimed size, and a remainder above 4 GiB that
    // 32-bit arithmetic would wrap to a small count.
    stream->claimed = 10;
    // The buffer does hold bytes at position 20, so the empty result shows that the claimed size
    // decides.
    stream->SetPosition(20);
    EXPECT_FALSE(StrLoadFromStream(&L, &value, out));
    EXPECT_EQ(out, "");
    stream->SetPosition(0);
    // Cut to 32 bits the remainder would be 5, and five bytes are there to read, so a wrapped
    // count would give "qqqqq" and true.
    stream->claimed = (i64{1} << 32) + 5;
    EXPECT_FALSE(StrLoadFromStream(&L, &value, out));
    EXPECT_EQ(out, "");
}

TEST(StringListStreams, LoadAndSave) {
    TStringList list(nullptr);
    list.SetText("alpha\r\n\xD6\xD0\xCE\xC4\r\ngamma");
    TMemoryStream m;
    m.Write("head:", 5);
    EXPECT_TRUE(list.SaveToStream(&m));
    EXPECT_EQ(StreamContent(m), "head:alpha\r\n\xD6\xD0\xCE\xC4\r\ngamma");
    TStringList back(nullptr);
    // A load replaces the list, so the count below is 3 and not 4.
    back.Add("stale");
    m.SetPosition(5);
    EXPECT_TRUE(back.LoadFromStream(&m));
    EXPECT_EQ(back.Text(), list.Text());
    EXPECT_EQ(back.Count(), 3);

    LimitedStream liar;
    liar.Write("a\r\nb", 4);
    liar.SetPosition(0);
    liar.claimed = 1000;
    EXPECT_FALSE(back.LoadFromStream(&liar));
    EXPECT_EQ(back.Text(), "a\r\nb");
    // A null stream fails and also empties the list, which still held the lines of the load
    // before.
    EXPECT_FALSE(back.LoadFromStream(nullptr));
    EXPECT_EQ(back.Count(), 0);

    void* handle = VRQ_StringListCreate(nullptr);
    TAbsStream* s = VRQ_StreamMemCreate(nullptr);
    s->Write("x\r\ny", 4);
    s->SetPosition(0);
    EXPECT_TRUE(VRQ_StringListLoadFromStream(handle, s));
    EXPECT_EQ(VRQ_StringListCount(handle), 2);
    EXPECT_TRUE(VRQ_StringListSaveToStream(handle, s));
    // The load left the position at the end, so the save adds its four bytes behind the first
    // four.
    EXPECT_EQ(VRQ_StreamGetSize(s), 8);
    EXPECT_FALSE(VRQ_StringListSaveToStream(nullptr, s));
    EXPECT_FALSE(VRQ_StringListSaveToStream(handle, nullptr));
    VRQ_StreamFree(s);
    VRQ_StringListFree(handle);
}

}  // namespace
