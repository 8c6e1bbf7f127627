// Decoding value streams straight into Python objects: every tag of the
// format, the table, matrix, packed-table and compact-array rules, and the
// checks that turn malformed or hostile input into "stream decode error".
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "client/convert/stream_to_python.h"
#include "python_fixture.h"
#include "runtime/value_stream.h"

namespace {

py::object DecodeToPython(const StreamBytes& s) { return stm::DecodeStreamBytes(s.data(), s.size()); }

std::string DecodeRepr(const StreamBytes& s) { return Repr(DecodeToPython(s)); }

// The message of the error a decode raises, or "" when it succeeds.
std::string DecodeError(const StreamBytes& s) {
    try {
        DecodeToPython(s);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (py::error_already_set& e) {
        // A Python exception comes back with its own text, so a case that expects "stream decode
        // error" fails if Python raised instead.
        return e.what();
    }
    return "";
}

// The GBK bytes of 中 and 文.
constexpr std::string_view kZhong = "\xD6\xD0";
constexpr std::string_view kWen = "\xCE\xC4";

TEST(StreamToPython, ScalarsAndTexts) {
    struct {
        const char* name;
        // Payloads with a zero inside are built with an explicit length, since a plain literal
        // would end at the zero. The int64 value is larger than 2^53, so a detour through double
        // would change its digits.
        StreamBytes stream;
        const char* repr;
    } cases[] = {
        {"int32", StreamBytes().Int(-5), "-5"},
        {"double", StreamBytes().Real(2.5), "2.5"},
        {"int64", StreamBytes().Int64(7212392671467280569), "7212392671467280569"},
        {"nil", StreamBytes().Nil(), "None"},
        {"function tag", StreamBytes().U8(7), "None"},
        {"tag 255", StreamBytes().U8(255), "None"},
        {"ascii string", StreamBytes().Text("abc"), "'abc'"},
        {"empty string", StreamBytes().Text(""), "''"},
        {"GBK string", StreamBytes().Text(std::string(kZhong) + "x" + std::string(kWen)), "'中x文'"},
        {"interned string", StreamBytes().Text(kZhong, 6), "'中'"},
        {"UTF-16 string", StreamBytes().Wide(u"AB"), "'AB'"},
        {"UTF-16 Chinese", StreamBytes().Wide(u"\u4E2D"), "'中'"},
        {"UTF-16 ends at its first NUL unit", StreamBytes().Wide(std::u16string(u"A\0B", 3)), "'A'"},
        {"binary", StreamBytes().Binary(std::string("\xFF\x00", 2)), "b'\\xff\\x00'"},
        {"native instance: the table that follows",
         StreamBytes().U8(135).Table(2).Text("type", 6).Text("Foo").Text("content", 6).Int(1),
         "{'type': 'Foo', 'content': 1}"},
        {"bytes after the value are ignored", StreamBytes().Int(42).U8(0xFF).U8(0x01), "42"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeRepr(c.stream), c.repr) << c.name;
}

TEST(StreamToPython, TablesAreListsWhileTheKeysCountFromZero) {
    // The third key comes as ready-made stream bytes, so one layout serves integer and text keys
    // alike.
    auto abc = [](int32_t k0, int32_t k1, StreamBytes k2) {
        return StreamBytes().Table(3).Int(k0).Text("a").Int(k1).Text("b").Append(k2).Text("c");
    };
    // A table stays a list while each integer key equals the number of items so far. With keys 0,
    // 1, 5 the third pair finds two items and expects 2; the 5 turns the list into a dict, where
    // 'a' and 'b' take the keys 0 and 1. The typed array decodes to None, yet its two four-byte
    // elements must be consumed for key 1 to be found.
    struct {
        const char* name;
        StreamBytes stream;
        const char* repr;
    } cases[] = {
        {"keys 0, 1, 2", abc(0, 1, StreamBytes().Int(2)), "['a', 'b', 'c']"},
        {"keys 0, 1, 'k'", abc(0, 1, StreamBytes().Text("k", 6)), "{0: 'a', 1: 'b', 'k': 'c'}"},
        {"keys 0, 1, 5: earlier items stay", abc(0, 1, StreamBytes().Int(5)), "{0: 'a', 1: 'b', 5: 'c'}"},
        {"keys 1, 2", StreamBytes().Table(2).Int(1).Text("b").Int(2).Text("c"), "{1: 'b', 2: 'c'}"},
        {"no pairs", StreamBytes().Table(0), "[]"},
        {"int64 keys in order", StreamBytes().Table(2).Int64(0).Int(7).Int64(1).Int(8), "[7, 8]"},
        {"a text key first: a dict from the start", StreamBytes().Table(2).Text("x", 6).Int(1).Int(0).Int(5),
         "{'x': 1, 0: 5}"},
        {"a key of another kind keeps the list place", StreamBytes().Table(2).Int(0).Int(1).Nil().Int(2), "[1, 2]"},
        {"... and is dropped from a dict", StreamBytes().Table(3).Text("k").Int(1).Real(1.5).Int(2).Int(3).Int(4),
         "{'k': 1, 3: 4}"},
        {"a UTF-16 value of 3 units takes 4 + 8 bytes",
         StreamBytes().Table(2).Int(0).Wide(u"xyz").Int(1).Int(9), "['xyz', 9]"},
        {"a UTF-16 key", StreamBytes().Table(1).Wide(u"w").Int(1), "{'w': 1}"},
        {"a typed array is passed over as None",
         StreamBytes().Table(2).Int(0).U8(27).U32(0).U32(1).I64(2).I32(5).I32(6).Int(1).Int(3), "[None, 3]"},
        {"nested", StreamBytes().Table(1).Int(0).Table(1).Text("a", 6).Table(0), "[{'a': []}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeRepr(c.stream), c.repr) << c.name;
}

TEST(StreamToPython, MatrixRowsAreListsOrDictsByTheirHeader) {
    // The first count is the columns and the second the rows. One header value per column comes
    // next, then the cells row by row: 1 and "x" fill the first row, 2.5 and nil the second.
    auto matrix = [](StreamBytes header) {
        return StreamBytes().U8(17).U32(2).U32(2).Append(header).Int(1).Text("x").Real(2.5).Nil();
    };
    EXPECT_EQ(DecodeRepr(matrix(StreamBytes().Int(0).Int(1))), "[[1, 'x'], [2.5, None]]");
    EXPECT_EQ(DecodeRepr(matrix(StreamBytes().Text("a").Text("b"))), "[{'a': 1, 'b': 'x'}, {'a': 2.5, 'b': None}]");
    // The header has to count up from 0 to give lists; the same two integers in the other order
    // make every row a dict.
    EXPECT_EQ(DecodeRepr(matrix(StreamBytes().Int(1).Int(0))), "[{1: 1, 0: 'x'}, {1: 2.5, 0: None}]");
    // Two columns and no rows is a valid empty matrix, while a matrix without columns, as in the
    // next check, is an error.
    EXPECT_EQ(DecodeRepr(StreamBytes().U8(17).U32(2).U32(0).Text("a").Text("b")), "[]");
    EXPECT_EQ(DecodeError(StreamBytes().U8(17).U32(0).U32(0)), "stream decode error");
}

// A packed-table body: rows, then the columns (type, name).
StreamBytes Packed(int32_t rows, std::initializer_list<std::pair<uint8_t, std::string_view>> columns) {
    StreamBytes s;
    s.I32(rows);
    // A table without rows ends after its row count: neither a column count nor any columns
    // follow.
    if (rows == 0) return s;
    s.I32(static_cast<int32_t>(columns.size()));
    // The zero byte after each name is not part of the stated name length.
    for (const auto& [type, name] : columns) s.U8(type).I32(static_cast<int32_t>(name.size())).Raw(name).U8(0);
    return s;
}

TEST(StreamToPython, PackedTablesAreListsOfRowDicts) {
    // The columns cover types 0 (int32), 1 (double), 20 (int64), 2 (text), 24 (UTF-16) and 10
    // (nil). Cells carry no tags, so the column type alone decides how many bytes a cell takes,
    // and a type 10 cell takes none.
    StreamBytes table = StreamBytes().U8(133).Append(
        Packed(2, {{0, "i"}, {1, "d"}, {20, "l"}, {2, "s"}, {24, "w"}, {10, "n"}}));
    // Texts are followed by a terminator outside their length: one zero byte after "a", and one
    // zero unit after the single UTF-16 unit "B", which makes four bytes.
    table.I32(1).F64(2.5).I64(3).I32(1).Raw("a").U8(0).I32(1).Raw("B\0\0\0", 4);
    // Numbers mark null with a reserved value, texts with length -1, after which neither
    // characters nor a terminator follow.
    table.I32(VRQ_PACKED_NULL_INT).F64(VRQ_PACKED_NULL_DOUBLE).I64(VRQ_PACKED_NULL_INT64).I32(-1).I32(-1);
    EXPECT_EQ(DecodeRepr(table), "[{'i': 1, 'd': 2.5, 'l': 3, 's': 'a', 'w': 'B', 'n': None}, "
                                 "{'i': None, 'd': None, 'l': None, 's': None, 'w': None, 'n': None}]");

    // An ordinary NaN is not the null marker for doubles, so the cell has to come out as nan and
    // not as None. The column name is GBK and is converted like any other text.
    StreamBytes nan = StreamBytes().U8(133).Append(Packed(1, {{1, kZhong}}));
    nan.F64(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(DecodeRepr(nan), "[{'中': nan}]");

    EXPECT_EQ(DecodeRepr(StreamBytes().U8(133).Append(Packed(0, {}))), "[]");
}

TEST(StreamToPython, GraphsAndGraphGroups) {
    StreamBytes graph;
    // The name fills a fixed field of 32 bytes, here one letter and 31 zeros, and the text stops
    // before the padding.
    graph.U8(8).I32(3).Raw("K").Raw(std::string(31, '\0'));
    // Properties and data are bare payloads: a pair count without a table tag, and a packed body
    // without its 133.
    graph.I32(1).Text("color", 6).Int(255);                // properties
    graph.Append(Packed(1, {{0, "close"}})).I32(12);       // data
    EXPECT_EQ(DecodeRepr(graph), "{'style': 3, 'name': 'K', 'prop': {'color': 255}, 'data': [{'close': 12}]}");

    StreamBytes group;
    // Two untagged tables in a row. The first has two pairs with keys 0 and 1 and becomes a list;
    // the second has one text key and becomes a dict.
    group.U8(9).I32(2).Int(0).Int(1).Int(1).Int(2).I32(1).Text("k", 6).Nil();
    EXPECT_EQ(DecodeRepr(group), "{'prop': [1, 2], 'data': {'k': None}}");
}

// A compact-array body laid out from its parts: the header words are filled
// in from the parts' sizes.
StreamBytes Compact(int32_t rows, int32_t cols, int32_t names, int32_t word3, int32_t word4, const StreamBytes& refs,
                    const StreamBytes& cells, const StreamBytes& area) {
    // Offsets count from just after the tag. The 28 bytes are the seven four-byte header words, so
    // three int cells and no refs put the area at 28 + 0 + 12 = 40.
    const uint32_t areaAt = static_cast<uint32_t>(28 + refs.size() + cells.size());
    StreamBytes s;
    s.U8(144).I32(rows).I32(cols).I32(names).I32(word3).I32(word4);
    // The end of the whole value is written before the start of the area.
    s.U32(areaAt + static_cast<uint32_t>(area.size())).U32(areaAt);
    return s.Append(refs).Append(cells).Append(area);
}

TEST(StreamToPython, CompactArraysAreDicts) {
    // With word4 at 1 all cells share the type in word3; at 0 each cell has its own type byte; at
    // 2 the refs list one type per column. Names, texts and nested values are an offset and a byte
    // length into the area: in "r1r2abz" offset 4 with length 1 is "a", and offset 6 is the cell
    // "z". The nested table takes 17 bytes: 5 for its header, 5 for the key and 7 for the text
    // with its terminator.
    struct {
        const char* name;
        StreamBytes stream;
        const char* repr;
    } cases[] = {
        {"one dimension, shared int type: int keys, not a list",
         Compact(3, 0, 0, 0, 1, {}, StreamBytes().I32(1).I32(2).I32(3), {}), "{0: 1, 1: 2, 2: 3}"},
        {"one dimension, mixed types with texts in the area",
         Compact(4, 0, 0, 0, 0, {},
                 StreamBytes().U8(0).I32(1).U8(2).U32(0).I32(1).U8(24).U32(1).I32(4).U8(11).U32(5).I32(2),
                 StreamBytes().Raw("aX\0Y\0\xFF\x01", 7)),
         "{0: 1, 1: 'a', 2: 'XY', 3: b'\\xff\\x01'}"},
        {"one dimension with names",
         Compact(2, 0, 2, 1, 1, StreamBytes().U32(0).I32(1).U32(1).I32(2),
                 StreamBytes().F64(0.5).F64(1.5), StreamBytes().Raw("a").Raw(kZhong)),
         "{'a': 0.5, '中': 1.5}"},
        {"two dimensions, named rows and columns, each cell typed",
         Compact(2, 2, 2, 2, 0, StreamBytes().U32(0).I32(2).U32(2).I32(2).U32(4).I32(1).U32(5).I32(1),
                 StreamBytes().U8(0).I32(1).U8(10).U8(20).I64(5).U8(2).U32(6).I32(1), StreamBytes().Raw("r1r2abz")),
         "{'r1': {'a': 1, 'b': None}, 'r2': {'a': 5, 'b': 'z'}}"},
        {"two dimensions, column types, index keys",
         Compact(2, 2, 0, 0, 2, StreamBytes().U8(0).U8(1),
                 StreamBytes().I32(1).F64(1.5).I32(2).F64(2.5), {}),
         "{0: {0: 1, 1: 1.5}, 1: {0: 2, 1: 2.5}}"},
        {"a nested value stored whole in the area",
         Compact(1, 0, 0, 5, 1, {}, StreamBytes().U32(0).I32(17),
                 StreamBytes().Table(1).Int(0).Text("q")),
         "{0: ['q']}"},
        {"names alone: elements that are empty tables",
         Compact(2, 0, 2, 0, 0, StreamBytes().U32(0).I32(1).U32(1).I32(1), {}, StreamBytes().Raw("ab")),
         "{'a': [], 'b': []}"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeRepr(c.stream), c.repr) << c.name;

    // The position moves to the end of the value, whatever the cells took.
    StreamBytes twoValues = Compact(1, 0, 0, 0, 1, {}, StreamBytes().I32(7), StreamBytes().Raw("pad"));
    TStream in;
    StreamBytes all = StreamBytes().Table(2).Int(0).Append(twoValues).Int(1).Int(8);
    in.data = all.bytes.data();
    in.size = all.size();
    // The bytes belong to the vector in all, so the stream must not own them, and all has to live
    // until decoding is done.
    in.ownsData = 0;
    py::object out;
    stm::StreamToPyObj(in, &out);
    EXPECT_EQ(Repr(out), "[{0: 7}, 8]");
    EXPECT_EQ(in.position, all.size());
}

TEST(StreamToPython, KeyTextsAreSharedAcrossRows) {
    StreamBytes rows = StreamBytes().Table(2);
    for (int r = 0; r < 2; ++r) rows.Int(r).Table(2).Text("open", 6).Real(1.0).Text(kZhong, 6).Int(r);
    py::object list = DecodeToPython(rows);
    // A list made from a dict holds its key objects in insertion order, so equal positions in both
    // rows can be compared.
    py::list keys0 = py::list(list[py::int_(0)]), keys1 = py::list(list[py::int_(1)]);
    // This tests identity, not equality: both rows must hold the very same string object, for the
    // ASCII key and for the converted GBK key.
    EXPECT_TRUE(keys0[0].is(keys1[0]));
    EXPECT_TRUE(keys0[1].is(keys1[1]));
    EXPECT_EQ(Repr(list), "[{'open': 1.0, '中': 0}, {'open': 1.0, '中': 1}]");
}

TEST(StreamToPython, MalformedStreamsRaiseTheDecodeError) {
    // Counts are checked against the bytes that remain, but nil cells take no bytes, so the
    // largest int32 row count has to be stopped by a separate allowance. Sums count as well: three
    // references of 2 bytes each fit a 2-byte area one by one, but together claim 6. The sharing
    // flag 2 is wrong there because the array has no columns.
    struct {
        const char* name;
        StreamBytes stream;
    } cases[] = {
        {"empty", StreamBytes()},
        {"string past the end", StreamBytes().U8(2).I32(10).Raw("abcde")},
        {"string of negative length", StreamBytes().U8(2).I32(-1)},
        {"UTF-16 without its terminator", StreamBytes().U8(24).I32(1).Raw("A\0", 2)},
        {"binary past the end", StreamBytes().U8(11).I32(3).Raw("ab")},
        {"table count beyond the bytes", StreamBytes().Table(1000000).Int(0).Int(1)},
        {"table of negative count", StreamBytes().Table(-1)},
        {"matrix cells beyond the bytes", StreamBytes().U8(17).U32(1000).U32(1000).Int(0)},
        {"graph shorter than its name", StreamBytes().U8(8).I32(0).Raw("abc")},
        {"packed columns beyond the bytes", StreamBytes().U8(133).I32(1).I32(1000)},
        {"packed rows beyond the bytes", StreamBytes().U8(133).Append(Packed(100, {{1, "d"}})).F64(1.0)},
        {"packed rows that take no bytes, beyond the allowance",
         StreamBytes().U8(133).Append(Packed(std::numeric_limits<int32_t>::max(), {{10, "n"}}))},
        {"typed array of element type 2", StreamBytes().U8(27).U32(2).U32(1).I64(1).I32(0)},
        {"typed array of 65 dimensions", StreamBytes().U8(27).U32(0).U32(65)},
        {"compact header cut short", StreamBytes().U8(144).I32(1).I32(0)},
        {"compact without rows", Compact(0, 0, 0, 0, 1, {}, {}, {})},
        {"compact sharing flag 2", Compact(1, 0, 0, 0, 2, {}, StreamBytes().I32(1), {})},
        {"compact names for some rows only",
         Compact(2, 0, 1, 0, 1, StreamBytes().U32(0).I32(1), StreamBytes().I32(1).I32(2), StreamBytes().Raw("a"))},
        {"compact reference beyond the area", Compact(1, 0, 0, 2, 1, {}, StreamBytes().U32(0).I32(9), StreamBytes().Raw("ab"))},
        {"compact references reusing the area",
         Compact(3, 0, 0, 2, 1, {}, StreamBytes().U32(0).I32(2).U32(0).I32(2).U32(0).I32(2), StreamBytes().Raw("ab"))},
        {"compact nil cells beyond the allowance", Compact(std::numeric_limits<int32_t>::max(), 0, 0, 10, 1, {}, {}, {})},
        {"compact cells beyond their area", Compact(3, 0, 0, 0, 1, {}, StreamBytes().I32(1), {})},
        {"compact columns beyond their cells", Compact(1, std::numeric_limits<int32_t>::max(), 0, 0, 0, {},
                                                       StreamBytes().U8(0).I32(1), {})},
        {"native instance with nothing after it", StreamBytes().U8(135)},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeError(c.stream), "stream decode error") << c.name;
}

TEST(StreamToPython, NestingIsBoundedByTheStreamDepthLimit) {
    // The innermost integer counts as a level: depth 3 is two tables around a 1. The limit itself
    // must therefore decode, and one level more must fail.
    auto nested = [](int depth) {
        StreamBytes s;
        for (int i = 1; i < depth; ++i) s.Table(1).Int(0);
        return s.Int(1);
    };
    const int limit = VRQ_GetMaxStreamDepth();
    EXPECT_EQ(DecodeError(nested(limit)), "");
    EXPECT_EQ(DecodeError(nested(limit + 1)), "stream decode error");
    // Each native-instance wrapper is a level of its own.
    StreamBytes wrapped;
    // As many wrappers as the limit allows plus the integer inside them make limit + 1 levels.
    for (int i = 0; i < limit; ++i) wrapped.U8(135);
    EXPECT_EQ(DecodeError(wrapped.Int(1)), "stream decode error");
}

// A stream with every kind of container, for the robustness checks below.
StreamBytes RichStream() {
    // The first key is a text, so the outer table is a dict from the start and the later integer
    // key 7 stays a plain key.
    StreamBytes s = StreamBytes().Table(6);
    s.Text("name", 6).Text(std::string(kZhong) + "abc");
    s.Text("rows", 6).U8(133).Append(Packed(2, {{0, "a"}, {2, "b"}, {24, "c"}}));
    // The first row ends with an empty UTF-16 text, which is length 0 and still a two-byte
    // terminator; it decodes to '' while the -1 lengths in the second row decode to None.
    s.I32(1).I32(1).Raw("x").U8(0).I32(0).Raw("\0\0", 2).I32(2).I32(-1).I32(-1);
    s.Text("grid", 6).U8(17).U32(2).U32(1).Text("a").Text("b").Real(1.5).Wide(u"w");
    // Four self-typed cells: the int 1, a text in area bytes 0 and 1, a nested table at offset 2
    // that takes 15 bytes (header, key and value at 5 each), and a nil.
    s.Text("quick", 6).Append(Compact(2, 2, 0, 0, 0, {},
                                      StreamBytes().U8(0).I32(1).U8(2).U32(0).I32(2).U8(5).U32(2).I32(15).U8(10),
                                      StreamBytes().Raw(kZhong).Table(1).Int(0).Int(9)));
    s.Text("graph", 6).U8(8).I32(1).Raw(std::string(32, '\0')).I32(0).Append(Packed(0, {}));
    s.Int(7).Binary("bin");
    return s;
}

TEST(StreamToPython, EveryTruncationFailsCleanly) {
    const StreamBytes full = RichStream();
    // The whole stream has to decode first; otherwise the failures below could come from a mistake
    // in the stream and not from the cut.
    EXPECT_EQ(DecodeRepr(full),
              "{'name': '中abc', 'rows': [{'a': 1, 'b': 'x', 'c': ''}, {'a': 2, 'b': None, 'c': None}], "
              "'grid': [{'a': 1.5, 'b': 'w'}], 'quick': {0: {0: 1, 1: '中'}, 1: {0: [9], 1: None}}, "
              "'graph': {'style': 1, 'name': '', 'prop': [], 'data': []}, 7: b'bin'}");
    // Runs from the empty prefix to one byte short of the end. The last value ends exactly on the
    // last byte, so no prefix is complete, and each must give the decode error and no other
    // exception.
    for (std::size_t n = 0; n < full.size(); ++n) {
        StreamBytes cut;
        cut.bytes.assign(full.bytes.begin(), full.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(DecodeError(cut), "stream decode error") << "cut at " << n;
    }
}

TEST(StreamToPython, CorruptedBytesNeverCrash) {
    const StreamBytes full = RichStream();
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 rng(20240131);
    for (int round = 0; round < 3000; ++round) {
        StreamBytes bad = full;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Overwrites a byte with a random one. It may hit the same place twice or write the value
        // already there, and some damage only alters a number, so a round that decodes without
        // error is accepted.
        for (int i = 0; i < flips; ++i) bad.bytes[rng() % bad.size()] = static_cast<uint8_t>(rng());
        // Only these two kinds of exception are expected; one of another type escapes the loop and
        // fails the test.
        try {
            DecodeToPython(bad);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "stream decode error");
        } catch (py::error_already_set& e) {
            // Text that is no UTF-8 after conversion, or an unhashable key.
            EXPECT_TRUE(e.matches(PyExc_UnicodeDecodeError) || e.matches(PyExc_TypeError)) << e.what();
        }
    }
}

TEST(StreamToPython, FailureLeavesThePositionWhereItHappened) {
    StreamBytes s = StreamBytes().Table(2).Int(0).Int(1).Int(1).U8(2).I32(50);
    TStream in;
    in.data = s.bytes.data();
    in.size = s.size();
    in.ownsData = 0;
    // The preset string shows that the result is stored only after a successful decode, even
    // though the first pair had already been read.
    py::object out = py::str("kept");
    EXPECT_THROW(stm::StreamToPyObj(in, &out), std::runtime_error);
    EXPECT_EQ(Repr(out), "'kept'");
    // Table tag and count (1 + 4), key 0, its value and key 1 (5 each), then the text's tag and
    // length (1 + 4) make 25. The missing 50 bytes of text are not counted as read.
    EXPECT_EQ(in.position, 1u + 4 + 5 + 5 + 5 + 1 + 4);
}

TEST(StreamToPython, PayloadEntryPointsStartAfterTheTag) {
    auto run = [](int (*fn)(TStream&, py::object*), StreamBytes s) {
        TStream in;
        in.data = s.bytes.data();
        in.size = s.size();
        in.ownsData = 0;
        py::object out;
        fn(in, &out);
        // The payload has to be used up exactly, which also catches a reader that tries to read a
        // tag of its own first.
        EXPECT_EQ(in.position, s.size());
        return Repr(out);
    };
    // The leading 1 is the pair count; the table tag before it is what the caller would already
    // have consumed.
    EXPECT_EQ(run(stm::StreamTableToPyObj, StreamBytes().I32(1).Int(0).Int(4)), "[4]");
    EXPECT_EQ(run(stm::StreamPackedTableToPyObj, Packed(1, {{0, "a"}}).I32(3)), "[{'a': 3}]");
    EXPECT_EQ(run(stm::StreamGraphToPyObj, StreamBytes().I32(0).Raw(std::string(32, '\0')).I32(0).I32(0)),
              "{'style': 0, 'name': '', 'prop': [], 'data': []}");
    // Two zero counts are two empty tables, one for prop and one for data, and an empty table is a
    // list.
    EXPECT_EQ(run(stm::StreamBigGraphToPyObj, StreamBytes().I32(0).I32(0)), "{'prop': [], 'data': []}");
    // The exception in this group: it reads the tag itself, so its input is a complete tagged
    // value.
    EXPECT_EQ(run(stm::StreamAnyToPyObj, StreamBytes().Int(3)), "3");
}

}  // namespace
