"""DecodeStream's direct reader held against the runtime route on a table of
streams: the same value (type for type, NaN for NaN) or the same error, and
the reader taking on exactly the forms it is meant to."""

import math
import struct

import pytest

import pyVRQ
from stream_bytes import NIL, i32, ptext, tbin, tint, tint64, tlist, tpacked, traw, treal, trecord, ttable, ttext, twide

direct = pyVRQ._testing.decode_stream_direct
through_values = pyVRQ._testing.decode_stream_through_values


NULL_INT, NULL_DOUBLE, NULL_INT64 = i32(0x5774ECB9), struct.pack("<d", 1467280569.0), struct.pack("<q", 7212392671467280569)
PACKED_FIELDS = [(0, b"i"), (1, b"d"), (20, b"q"), (2, b"s"), (6, "名".encode("gbk")), (5, b"t"), (10, b"n")]
PACKED = tpacked(PACKED_FIELDS, [
    [i32(7), struct.pack("<d", 1.5), struct.pack("<q", 2**40), ptext("中文".encode("gbk")), ptext(b"")],
    [NULL_INT, NULL_DOUBLE, NULL_INT64, i32(-1), i32(-7)],
    [i32(-(2**31)), struct.pack("<d", math.nan), struct.pack("<q", -(2**63)), ptext(b"\xff\xfe"), ptext(b"a\x00b")],
])


def nested(depth):
    """A list in a list ... depth values deep, a number at the bottom."""
    value = tint(7)
    for _ in range(depth - 1):
        value = tlist([value])
    return value


ROWS = tlist([trecord([(f"f{j}", treal(i + j / 2) if j % 2 else tint(i * 10 + j)) for j in range(10)])
              for i in range(50)])
COLUMNS = trecord([(f"c{j}", tlist([treal(i * 0.25 + j) for i in range(200)])) for j in range(3)])
TEXTS = tlist([ttext("行情数据" + chr(0x4E00 + i) + str(i), 2) for i in range(100)])

MAX_DEPTH = 200  # the runtime's default nesting limit

# (id, stream, whether the direct reader takes it on)
CASES = [
    # Scalars and their edge values.
    ("int32 edges", tlist([tint(v) for v in (0, -1, 2**31 - 1, -(2**31))]), True),
    ("int64 edges", tlist([tint64(v) for v in (0, -1, 2**63 - 1, -(2**63), 2**31)]), True),
    ("doubles", tlist([treal(v) for v in (0.0, -0.0, 1e-310, 1.5e308, math.inf, -math.inf, math.nan)]), True),
    ("nil", NIL, True),
    ("nil cells", tlist([NIL, tint(1), NIL]), True),
    ("binaries", tlist([tbin(b""), tbin(b"a\x00b\xff")]), True),
    ("texts", tlist([ttext("", 2), ttext("abc", 2), ttext("中文", 2), ttext("中文", 6), traw(b"a\x00b", 2)]), True),
    ("invalid GBK", tlist([traw(b"\xff\xfe", 2), traw(b"\x81", 2), traw(b"ab\x81\x20", 6), traw(b"\x80", 2)]), True),
    # A cut GBK character whose terminator byte would complete it.
    ("cut character, no NUL after it", ttable([(b"\x06" + i32(1) + b"\xf3v", b"\x02" + i32(1) + b"\xf3v")]), True),
    ("texts as keys", trecord([("", tint(1)), ("中文", tint(2)), ("a b", NIL)]), True),
    # The benchmark's shapes.
    ("records", ROWS, True),
    ("columns", COLUMNS, True),
    ("chinese texts", TEXTS, True),
    ("empty table", ttable([]), True),
    ("empty tables nested", tlist([ttable([]), trecord([("a", ttable([]))])]), True),
    ("trailing bytes", tint(5) + b"\xff\xff", True),
    ("nested to the limit", nested(MAX_DEPTH), True),
    # Forms left to the runtime route.
    ("nested past the limit", nested(MAX_DEPTH + 1), False),
    ("keys from 1", ttable([(tint(1), tint(10)), (tint(2), tint(20))]), False),
    ("keys out of order", ttable([(tint(1), tint(10)), (tint(0), tint(20))]), False),
    ("gap in keys", ttable([(tint(0), tint(10)), (tint(2), tint(20))]), False),
    ("negative key", ttable([(tint(-1), tint(10))]), False),
    ("int64 keys", ttable([(tint64(0), tint(10)), (tint64(1), tint(20))]), False),
    ("big int64 key", ttable([(tint64(2**40), tint(10))]), False),
    ("int then text keys", ttable([(tint(0), tint(1)), (ttext("a"), tint(2))]), False),
    ("text then int keys", ttable([(ttext("a"), tint(1)), (tint(0), tint(2))]), False),
    ("plain text keys", ttable([(ttext("a", 2), tint(1)), (ttext("b"), tint(2))]), False),
    ("only plain text keys", ttable([(ttext("a", 2), tint(1))]), False),
    ("wide text keys", ttable([(twide("中"), tint(1)), (ttext("b"), tint(2))]), False),
    ("double key", ttable([(treal(0.0), tint(1))]), False),
    ("repeated key", trecord([("a", tint(1)), ("a", tint(2))]), False),
    ("repeated key after nil", trecord([("a", NIL), ("b", tint(1)), ("a", tint(2))]), False),
    ("one str of two GBK keys", ttable([(traw(b"\xff"), tint(1)), (traw(b"\xfe"), tint(2))]), False),
    ("wide text", b"\x18" + i32(2) + "中a".encode("utf-16-le") + b"\x00\x00", False),
    ("unknown tag", b"\x03", False),
    ("matrix", b"\x11" + i32(2) + i32(1) + tint(0) + tint(1) + treal(1.5) + ttext("x", 2), False),
    ("matrix with names", b"\x11" + i32(2) + i32(1) + ttext("a") + ttext("b") + tint(1) + NIL, False),
    # Packed tables.
    ("packed table", PACKED, True),
    ("packed tables in a list", tlist([PACKED, tpacked([], []), tpacked([(1, b"x")], [[NULL_DOUBLE]])]), True),
    ("packed rows without fields", tpacked([], [[], [], []]), True),
    ("packed rows of no-data fields", tpacked([(5, b"a"), (9, b"b")], [[], []]), True),
    ("packed, repeated field", tpacked([(0, b"a"), (0, b"a")], [[i32(1), i32(2)]]), False),
    ("packed, one str of two names", tpacked([(0, b"\xff"), (0, b"\xfe")], [[i32(1), i32(2)]]), False),
    ("packed, wide field", tpacked([(24, b"w")], [[i32(1) + "中".encode("utf-16-le") + b"\x00\x00"]]), False),
    ("packed, rows past the end", tpacked([(1, b"d")], [[struct.pack("<d", 1.0)]])[:1] + i32(5)
     + tpacked([(1, b"d")], [[struct.pack("<d", 1.0)]])[5:], False),
    ("packed, too many rows without bytes", b"\x85" + i32(2**31 - 1) + i32(0), False),
    ("packed, negative name length", b"\x85" + i32(1) + i32(1) + b"\x00" + i32(-1) + b"\x00" * 8, False),
    ("packed, text past the end", tpacked([(2, b"s")], [[i32(50) + b"ab"]]), False),
    ("packed one level under the limit", nested(MAX_DEPTH - 1)[: -len(tint(7))] + tpacked([(0, b"a")], [[i32(1)]]), False),
    ("compact array", b"\x90" + i32(3) + i32(0) + i32(0) + i32(0) + i32(1) + i32(40) + i32(40)
     + i32(1) + i32(2) + i32(3), False),
    ("graph group", b"\x09" + trecord([("p", tint(1))])[1:] + tlist([tint(2)])[1:], False),
    # Hostile and malformed streams.
    ("empty", b"", False),
    ("text past the end", b"\x02" + i32(10) + b"abc", False),
    ("negative text length", b"\x02" + i32(-1) + b"abc", False),
    ("huge text length", b"\x06" + i32(2**31 - 1) + b"abc", False),
    ("negative binary length", b"\x0b" + i32(-5), False),
    ("table count past the end", b"\x05" + i32(1_000_000) + tint(0), False),
    ("negative table count", b"\x05" + i32(-1) + tint(0) + tint(0), False),
    ("table count one too many", tlist([tint(1), tint(2)])[:1] + i32(3) + tlist([tint(1), tint(2)])[5:] + NIL * 6,
     False),
    ("malformed deep inside", tlist([trecord([("a", tint(1))]), trecord([("a", b"\x02" + i32(99) + b"x")])]),
     False),
    ("repeated key deep inside", tlist([trecord([("a", tint(1))]), trecord([("b", NIL), ("b", NIL)])]), False),
]


def same(a, b, path="value"):
    """Type-exact equality, recursively; NaN equals NaN."""
    assert type(a) is type(b), f"{path}: {type(a).__name__} against {type(b).__name__}"
    if isinstance(a, float) and math.isnan(a):
        assert math.isnan(b), path
    elif isinstance(a, float):
        assert a == b and math.copysign(1, a) == math.copysign(1, b), path
    elif isinstance(a, list):
        assert len(a) == len(b), path
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, f"{path}[{i}]")
    elif isinstance(a, dict):
        assert list(a) == list(b), path
        for k in a:
            same(k, next(kb for kb in b if kb == k), f"{path} key {k!r}")
            same(a[k], b[k], f"{path}[{k!r}]")
    else:
        assert a == b, path


def outcome(decode, data):
    try:
        return "value", decode(data)
    except Exception as e:  # noqa: BLE001 - the error itself is compared
        return "error", (type(e), str(e))


def assert_same_outcome(data):
    got, want = outcome(pyVRQ.DecodeStream, data), outcome(through_values, data)
    assert got[0] == want[0], (got, want)
    if got[0] == "value":
        same(got[1], want[1])
    else:
        assert got[1] == want[1]


@pytest.mark.parametrize("data, taken", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_direct_reader_matches_runtime_route(data, taken):
    assert_same_outcome(data)
    was_taken, value = direct(data)
    assert was_taken is taken
    if taken:
        same(value, through_values(data))
    else:
        assert value is None


def test_every_truncation_gives_the_runtime_routes_outcome():
    data = tlist([trecord([("a", tint(1)), ("中", treal(0.5)), ("s", ttext("行情", 2))]), tint64(3), NIL,
                  tlist([tbin(b"xy"), ttable([])]), tpacked(PACKED_FIELDS[:5], [
                      [i32(7), NULL_DOUBLE, struct.pack("<q", 5), ptext(b"ab"), i32(-1)]])])
    for end in range(len(data) + 1):
        assert_same_outcome(data[:end])
    # Every single byte damaged in turn: whatever each means, both agree.
    for at in range(len(data)):
        for byte in (0x00, 0x06, 0x7F, 0xFF):
            assert_same_outcome(data[:at] + bytes([byte]) + data[at + 1:])


def test_parse_date_applies_to_the_direct_readers_value():
    rows = tlist([trecord([("date", treal(45322.395833333336)), ("close", treal(2.0))])])
    assert direct(rows)[0]
    for parse_date in (False, True, ["date"], ("close", 1), "date"):
        same(pyVRQ.DecodeStream(rows, parse_date), through_values(rows, parse_date))


def test_encoded_python_values_round_trip_the_same_way():
    values = [
        [{f"f{j}": i * 10 + j if j % 2 else (i + j) * 0.5 for j in range(10)} for i in range(300)],
        {"c0": [0.25 * i for i in range(1000)], "c1": list(range(1000)), "c2": [2**40 + i for i in range(10)]},
        ["行情数据" + chr(0x4E00 + i % 20000) + str(i % 100) for i in range(500)],
        {"nested": {"deeper": [[1, 2], {"x": None}], "": b"raw"}, "n": None},
        [],
        {},
    ]
    for value in values:
        data = pyVRQ.EncodeStream(value)
        assert direct(data)[0]
        same(pyVRQ.DecodeStream(data), through_values(data))
