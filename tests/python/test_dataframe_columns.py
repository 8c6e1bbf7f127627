"""VRResultValue.dataframe() builds tables of records, packed tables and
date-indexed tables of columns straight from the reply's bytes, column by
column. Every reply here is also converted the general way (through the
data's Python objects); both must give the same frame, or the same error,
and the column path must be taken exactly where it is meant to be."""

import struct

import pandas as pd
import pytest

import pyVRQ
from pyVRQ import EncodeStream

DAY = 45322.395833333336  # 2024-01-31 09:30


def i32(v):
    return struct.pack("<i", v)


def f64(v):
    return struct.pack("<d", v)


def text(value, tag=6):
    raw = value.encode("gbk")
    return bytes([tag]) + i32(len(raw)) + raw + b"\x00"


def table(pairs):
    return b"\x05" + i32(len(pairs)) + b"".join(k + v for k, v in pairs)


def tint(v):
    return b"\x00" + i32(v)


def envelope(data):
    raw = data if isinstance(data, bytes) else EncodeStream(data)
    return table([(text("errorno"), tint(0)), (text("data"), b"\x0b" + i32(len(raw)) + raw)])


def packed(columns, rows):
    """A packed table: columns as (tag, name), rows as lists of cell bytes."""
    out = b"\x85" + i32(len(rows))
    if not rows:
        return out
    out += i32(len(columns)) + b"".join(bytes([tag]) + text(name)[1:] for tag, name in columns)
    return out + b"".join(b"".join(row) for row in rows)


NULL_INT = i32(0x5774ECB9)
NULL_REAL = f64(1467280569.0)


def compact():
    return b"\x90" + i32(3) + i32(0) + i32(0) + i32(0) + i32(1) + i32(40) + i32(40) + i32(1) + i32(2) + i32(3)


def matrix():
    cells = [text("a"), text("b"), tint(1), tint(2)]
    return b"\x11" + i32(2) + i32(1) + b"".join(cells)


def graph():
    name = b"MA" + b"\x00" * 30
    return b"\x08" + i32(1) + name + i32(0) + i32(0)


ROWS = [{"a": i, "b": i * 0.5, "c": 2**40 + i} for i in range(5)]

# (id, data, date columns, whether the column path takes it)
CASES = [
    ("records of numbers", ROWS, [], True),
    ("records ints and reals in a column", [{"a": 1}, {"a": 2.5}, {"a": 2**62}], [], True),
    ("records missing fields", [{"a": 1, "b": "x"}, {"a": 2}, {"b": "y", "c": 1.5}], [], True),
    ("records nil cells", [{"a": None, "b": 1, "c": "x"}, {"a": 2.5, "b": None, "c": None}], [], True),
    ("records keys in another order", [{"a": 1, "b": 2}, {"b": 3, "a": 4}], [], True),
    ("records GBK texts", [{"名称": "浦发银行", "代码": "SH600000"}, {"名称": "行情数据", "代码": "SZ000001"}], [], True),
    ("records with dates", [{"date": DAY + i, "close": 1.5 + i} for i in range(3)], ["date"], True),
    ("records with integer dates", [{"date": 45322, "close": 1.5}], ["date"], True),
    ("records dates not asked for", [{"date": DAY, "close": 1.5}], [], True),
    ("records nested value", [{"a": [1, 2]}, {"a": [3]}], [], False),
    ("records texts and numbers in a column", [{"a": 1}, {"a": "x"}], [], False),
    ("records column of nils only", [{"a": None, "b": 1}, {"a": None, "b": 2}], [], False),
    ("records date with a nil", [{"date": DAY}, {"date": None}], ["date"], False),
    ("records date text", [{"date": "2024-01-31"}], ["date"], False),
    ("records date before datetime64", [{"date": -100000.0}], ["date"], False),
    ("records date beyond datetime", [{"date": -700000.0}], ["date"], False),
    ("records a row by string key", {"x": {"a": 1}}, [], False),
    ("records rows by integer key from 1", {1: {"a": 1}, 2: {"a": 2}}, [], False),
    ("records an empty row", [{"a": 1}, {}], [], False),
    ("records a key twice in a row",
     table([(tint(0), table([(text("a"), tint(1)), (text("a"), tint(2))]))]), [], False),
    ("records UTF-16 text cell",
     table([(tint(0), table([(text("a"), b"\x18" + i32(1) + "中".encode("utf-16-le") + b"\x00\x00")]))]), [], False),
    ("records binary cell", table([(tint(0), table([(text("a"), b"\x0b" + i32(2) + b"\x00\x01")]))]), [], False),
    ("empty table", [], [], False),
    ("list of numbers", [1, 2, 3], [], False),
    ("packed numbers, texts and nulls",
     packed([(0, "i"), (1, "r"), (20, "l"), (2, "t"), (6, "名")],
            [[i32(7), f64(1.5), struct.pack("<q", 2**50), text("x")[1:], text("行情")[1:]],
             [NULL_INT, NULL_REAL, struct.pack("<q", 0x641790EBFB7018B9), i32(-1), i32(-1)]]), [], True),
    ("packed NaN real", packed([(1, "r")], [[f64(float("nan"))], [f64(2.0)]]), [], True),
    ("packed dates", packed([(1, "date"), (0, "v")], [[f64(DAY), i32(1)], [f64(DAY + 1), i32(2)]]), ["date"], True),
    ("packed no rows", packed([(0, "a")], []), [], False),
    ("packed UTF-16 column", packed([(24, "w")], [[i32(0) + b"\x00\x00"]]), [], False),
    ("packed column of another tag", packed([(0, "a"), (7, "f")], [[i32(1)]]), [], False),
    ("packed name twice", packed([(0, "a"), (0, "a")], [[i32(1), i32(2)]]), [], False),
    ("columns with date index", {"date": [DAY, DAY + 1], "close": [1.5, 2.5], "vol": [10, 20],
                                 "name": ["行情", None], "n": [1, None]}, ["date"], True),
    ("columns date index of integers", {"date": [45322, 45323], "close": [1.5, 2.5]}, ["date"], True),
    ("columns indexed by another date name", {"date": [1.0, 2.0], "time": [DAY, DAY + 1]}, ["time"], True),
    ("columns without date columns", {"date": [DAY], "close": [1.5]}, [], False),
    ("columns without a date entry", {"close": [1.5]}, ["date"], False),
    ("columns of unequal length", {"date": [DAY, DAY + 1], "close": [1.5]}, ["date"], False),
    ("columns one empty", {"date": [], "close": []}, ["date"], False),
    ("columns with a nested cell", {"date": [DAY], "x": [[1]]}, ["date"], False),
    ("compact array", compact(), [], False),
    ("matrix", matrix(), [], False),
    ("graph", graph(), [], False),
    ("truncated records", EncodeStream(ROWS)[:-3], [], False),
    ("truncated packed", packed([(0, "a")], [[i32(1)], [i32(2)]])[:-2], [], False),
]


def result(data, date_columns):
    return pyVRQ._testing.result_from_reply(0, 0, envelope(data), list(date_columns))


def outcome(convert):
    try:
        return convert(), None
    except Exception as e:  # noqa: BLE001 - the error itself is compared
        return None, (type(e), str(e))


def assert_same_frame(left, right):
    pd.testing.assert_frame_equal(left, right, check_exact=True)
    # Object columns: None and NaN are told apart.
    for name in left.columns:
        if left[name].dtype == object:
            assert [type(v) for v in left[name]] == [type(v) for v in right[name]], name


@pytest.mark.parametrize("data, date_columns, fast", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_column_path_gives_the_general_frame(data, date_columns, fast):
    r = result(data, date_columns)
    general, general_error = outcome(lambda: pyVRQ._testing.dataframe_of_objects(r))
    columns = pyVRQ._testing.dataframe_of_columns(r)
    assert (columns is not None) == fast
    frame, error = outcome(r.dataframe)
    assert error == general_error
    if general is not None:
        assert_same_frame(frame, general)
        if columns is not None:
            assert_same_frame(columns, general)


def test_dtypes_of_the_column_path():
    data = [{"i": 1, "r": 1.5, "t": "x", "date": DAY, "n": 1}, {"i": 2, "r": 2, "t": None, "date": DAY, "n": None}]
    frame = pyVRQ._testing.dataframe_of_columns(result(data, ["date"]))
    assert [str(t) for t in frame.dtypes] == ["int64", "float64", "object", "datetime64[ns]", "float64"]
    assert frame["date"][0] == pd.Timestamp(2024, 1, 31, 9, 30)


@pytest.mark.parametrize("data", [EncodeStream(ROWS), packed([(0, "a"), (2, "t")], [[i32(1), text("ab")[1:]]] * 3)],
                         ids=["records", "packed"])
def test_every_cut_and_flipped_byte_gives_the_general_answer(data):
    blobs = [data[:n] for n in range(1, len(data))]
    blobs += [data[:n] + bytes([data[n] ^ 0xFF]) + data[n + 1:] for n in range(len(data))]
    for blob in blobs:
        r = result(blob, [])
        general, general_error = outcome(lambda: pyVRQ._testing.dataframe_of_objects(r))
        frame, error = outcome(r.dataframe)
        assert error == general_error, blob
        if general is not None:
            assert_same_frame(frame, general)
