"""DecodeStream and DecodeStreamV2 as Python sees them: errors, date parsing,
the shapes only the direct decoder gives, and decoding on many threads."""

import threading

import pytest

import pyVRQ
from stream_bytes import NIL, i32, tint, tlist, tmatrix, tpacked, treal, treply, trecord, ttable, ttext


ROWS = ttable([(tint(0), ttable([(ttext("date"), treal(45322.395833333336)), (ttext("close"), treal(2.0))]))])


@pytest.mark.parametrize(
    "data",
    [b"", b"\x02" + i32(10) + b"abc", b"\x05" + i32(1_000_000) + tint(0)],
    ids=["empty", "text past the end", "table count past the end"],
)
def test_malformed_bytes_raise_each_decoders_error(data):
    with pytest.raises(RuntimeError, match=r"^stream decode error$"):
        pyVRQ.DecodeStreamV2(data)
    with pytest.raises(RuntimeError, match=r"^Unable decode stream!$"):
        pyVRQ.DecodeStream(data)


COMPACT = b"\x90" + i32(3) + i32(0) + i32(0) + i32(0) + i32(1) + i32(40) + i32(40) + i32(1) + i32(2) + i32(3)


@pytest.mark.parametrize(
    "name",
    [tlist([tint(1)]), trecord([("k", tint(1))]), ttable([]), COMPACT, tpacked([(0, b"a")], [[i32(1)]])],
    ids=["list", "record", "empty table", "compact array", "packed table"],
)
@pytest.mark.parametrize("rows", [0, 2])
def test_a_matrix_with_a_table_for_a_column_name_does_not_decode(name, rows):
    good = tmatrix([ttext("a", 2), ttext("b", 2)], [[tint(r), NIL] for r in range(rows)])
    assert pyVRQ.DecodeStream(good) == pyVRQ.DecodeStreamV2(good) == [{"a": r, "b": None} for r in range(rows)]
    data = tmatrix([ttext("a", 2), name], [[tint(r), NIL] for r in range(rows)])
    with pytest.raises(RuntimeError, match=r"^stream decode error$"):
        pyVRQ.DecodeStreamV2(data)
    with pytest.raises(RuntimeError, match=r"^stream decode error$"):
        pyVRQ._testing.result_from_reply(0, 0, treply(data), [], "").value()
    with pytest.raises(RuntimeError, match=r"^Unable decode stream!$"):
        pyVRQ.DecodeStream(data)


def graph(field):
    """A graph of style 1 whose 32-byte name field is field, NUL-padded."""
    return b"\x08" + i32(1) + field.ljust(32, b"\x00") + i32(0) + i32(0)


def graph_name_readers(data):
    reply = pyVRQ._testing.result_from_reply(0, 0, treply(data), [], "")
    return [
        lambda: pyVRQ.DecodeStream(data)["name"],
        lambda: pyVRQ.DecodeStreamV2(data)["name"],
        lambda: reply.value()["name"],
        lambda: reply.dataframe()[0]["name"],
    ]


@pytest.mark.parametrize(
    "field, name",
    [
        ("均线MA".encode(), "均线MA"),
        ("均线MA".encode("gbk"), "均线MA"),
        (b"\xaa\xa1\xd6\xd0", "\ue000中"),
        (b"\x80", "€"),
        # cut by the writer inside the last character: by the field's end,
        # or one byte earlier, before a NUL
        ("均线".encode() * 5 + b"\xe5\x9d", "均线" * 5),
        ("均线".encode("gbk") * 7 + b"ab\xbe", "均线" * 7 + "ab"),
        ("均线".encode("gbk") * 7 + b"abc\xbe", "均线" * 7 + "abc"),
    ],
    ids=["UTF-8", "GBK", "user-defined pair", "euro sign", "UTF-8 cut", "GBK cut", "GBK cut at the end"],
)
def test_a_graph_name_reads_as_utf8_where_it_is_utf8_else_as_gbk(field, name):
    for read in graph_name_readers(graph(field)):
        assert read() == name


@pytest.mark.parametrize(
    "field",
    [b"a\xff", b"\xd6\xd0\x81\x7f", b"ab\xf0\x9f\x98", b"\xd6"],
    ids=["no GBK byte", "no GBK pair", "UTF-8 cut short of the field", "GBK cut short of the field"],
)
def test_a_graph_name_neither_utf8_nor_gbk_raises_each_readers_error(field):
    errors = ["Unable decode stream!", "stream decode error", "stream decode error", "stream decode error"]
    for read, error in zip(graph_name_readers(graph(field)), errors):
        with pytest.raises(RuntimeError, match=f"^{error}$"):
            read()


def test_only_bytes_are_accepted():
    for wrong in ("\x0a", bytearray(b"\x0a"), None):
        with pytest.raises(TypeError):
            pyVRQ.DecodeStreamV2(wrong)
        with pytest.raises(TypeError):
            pyVRQ.DecodeStream(wrong)


def test_decode_stream_parses_dates_only_when_asked():
    import datetime

    when = datetime.datetime(2024, 1, 31, 9, 30)
    raw = [{"date": 45322.395833333336, "close": 2.0}]
    assert pyVRQ.DecodeStream(ROWS) == raw
    for not_asked in (False, None, 1, "date"):
        assert pyVRQ.DecodeStream(ROWS, not_asked) == raw
    assert pyVRQ.DecodeStream(ROWS, parse_date=["date", 3]) == [{"date": when, "close": 2.0}]
    assert pyVRQ.DecodeStream(ROWS, ("date",)) == [{"date": when, "close": 2.0}]
    assert pyVRQ.DecodeStream(ROWS, True) == [{"date": when, "close": datetime.datetime(1900, 1, 1)}]
    # The direct decoder never parses dates.
    assert pyVRQ.DecodeStreamV2(ROWS) == raw


def test_packed_tables_and_compact_arrays():
    # A packed table: two rows of an int column and a text column, the second
    # row holding the null markers.
    packed = b"\x85" + i32(2) + i32(2)
    packed += b"\x00" + i32(1) + b"a\x00" + b"\x02" + i32(1) + b"b\x00"
    packed += i32(7) + i32(2) + "中文".encode("gbk")[:2] + b"\x00"
    packed += i32(0x5774ECB9) + i32(-1)
    assert pyVRQ.DecodeStreamV2(packed) == [{"a": 7, "b": "中"}, {"a": None, "b": None}]
    assert pyVRQ.DecodeStream(packed) == [{"a": 7, "b": "中"}, {"a": None, "b": None}]

    # A one-dimensional compact array of three int32 values: a dict to the
    # direct decoder, a list to the runtime's.
    assert pyVRQ.DecodeStreamV2(COMPACT) == {0: 1, 1: 2, 2: 3}
    assert pyVRQ.DecodeStream(COMPACT) == [1, 2, 3]

    # Two rows named "a" of one int32 column: the direct decoder keeps the
    # later row under the name, the runtime's refuses the repeated key.
    cells, names = i32(7) + i32(8), b"aa"
    area_at = 28 + 2 * 8 + 1 + len(cells)
    repeated = b"\x90" + i32(2) + i32(1) + i32(2) + i32(0) + i32(1) + i32(area_at + len(names)) + i32(area_at)
    repeated += i32(0) + i32(1) + i32(1) + i32(1) + b"\x00" + cells + names
    assert pyVRQ.DecodeStreamV2(repeated) == {"a": {0: 8}}
    with pytest.raises(RuntimeError, match="^Unable decode stream!$"):
        pyVRQ.DecodeStream(repeated)


def test_decoding_on_many_threads_gives_one_answer():
    # Texts from many GBK lead bytes, so that threads meet unconverted rows.
    texts = [chr(c) + "行情" + chr(0x4E00 + (c * 37) % 20000) for c in range(0x4E00, 0x4E00 + 3000, 3)]
    data = ttable([(tint(i), ttext(t, 2)) for i, t in enumerate(texts)])
    results = [None] * 8
    start = threading.Barrier(len(results))

    def work(slot):
        start.wait()
        results[slot] = [pyVRQ.DecodeStreamV2(data) for _ in range(5)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for per_thread in results:
        assert all(r == texts for r in per_thread)
