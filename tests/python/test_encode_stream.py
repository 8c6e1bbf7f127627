"""EncodeStream, DataFrameToVRArray and DataFrameDiff: signatures, the stream
bytes checked against the test server's own codec, round trips, errors,
numpy and pandas values, and use from several threads."""

import datetime
import pathlib
import struct
import sys
import threading

import numpy as np
import pandas as pd
import pytest

import pyVRQ

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tests.peer import value_codec as vc  # noqa: E402

from test_peer import SAMPLE_VALUES  # noqa: E402


def peer_form(value):
    """The value as the test server's codec must write it to match EncodeStream:
    bytes travel as strings of their bytes (tag 2), not as binaries."""
    if isinstance(value, (bytes, bytearray)):
        b = bytes(value)
        return vc.RawValue(bytes([vc.TAG_STRING]) + struct.pack("<I", len(b)) + b + b"\0")
    if isinstance(value, dict):
        return {k: peer_form(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [peer_form(v) for v in value]
    return value


# ---------------------------------------------------------------- signatures


@pytest.mark.parametrize(
    "name, first_line, doc",
    [
        ("DataFrameDiff", "DataFrameDiff(arg0: object, arg1: object) -> object", "比较DataFrame，需要先安装pandas。"),
        ("DataFrameToVRArray", "DataFrameToVRArray(arg0: object) -> object", None),
        ("EncodeStream", "EncodeStream(arg0: object) -> bytes", "把python的变量转换成VRQ的流格式，方便存储。"),
    ],
)
def test_signature_and_docstring(name, first_line, doc):
    lines = getattr(pyVRQ, name).__doc__.rstrip("\n").split("\n")
    assert lines[0] == first_line
    assert lines[1:] == ([] if doc is None else ["", doc])


def test_parameters_are_positional_only():
    with pytest.raises(TypeError):
        pyVRQ.EncodeStream(arg0=1)
    with pytest.raises(TypeError):
        pyVRQ.DataFrameToVRArray()


# ---------------------------------------------------------------- stream bytes


@pytest.mark.parametrize("value", SAMPLE_VALUES, ids=[repr(v)[:40] for v in SAMPLE_VALUES])
def test_bytes_match_the_peer_codec(value):
    assert pyVRQ.EncodeStream(value) == vc.encode(peer_form(value))


@pytest.mark.parametrize(
    "value, stream",
    [
        (None, "0a"),
        (True, "00 01000000"),
        (2**31, "14 0000008000000000"),
        (-(2**31), "00 00000080"),
        (1.5, "01 000000000000f83f"),
        (b"\xff\x00", "02 02000000 ff00 00"),
        ("中", "02 02000000 d6d0 00"),
        ((1, "a"), "05 02000000 00 00000000 00 01000000 00 01000000 02 01000000 6100"),
        ({}, "05 00000000"),
        ({1.5: 1}, "05 01000000 06 03000000 312e3500 00 01000000"),
        ({True: 1}, "05 01000000 00 01000000 00 01000000"),
    ],
)
def test_known_streams(value, stream):
    assert pyVRQ.EncodeStream(value) == bytes.fromhex(stream.replace(" ", ""))


ROUND_TRIP = [
    None,
    0,
    -(2**63),
    2**63 - 1,
    1.25,
    "",
    "中文字符 and text",
    [1, [2, [3, []]]],
    {"a": 1, "b": [1.5, "x"], "c": {"d": None}},
    {1: "a", 5: None},
    {"name": "x", 0: "zero", 2**40: "big"},
    [{"date": 45000.5, "close": 10.25, "vol": 2**33}] * 3,
]


@pytest.mark.parametrize("value", ROUND_TRIP, ids=[repr(v)[:40] for v in ROUND_TRIP])
def test_round_trip_through_both_decoders(value):
    stream = pyVRQ.EncodeStream(value)
    assert pyVRQ.DecodeStream(stream) == value
    assert pyVRQ.DecodeStreamV2(stream) == value


def test_other_values_come_back_in_their_vrq_form():
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream((1, 2))) == [1, 2]
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(False)) == 0
    assert pyVRQ.EncodeStream(b"abc") == pyVRQ.EncodeStream("abc")
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream({"k": b"abc"})) == {"k": "abc"}


# (value, what value() and DecodeStreamV2 give for it, what DecodeStream
# gives): the README's "Values", compared by repr, so that types and the
# order of keys count.
VALUES_BACK = [
    (True, 1, 1),
    ((1, 2), [1, 2], [1, 2]),
    (float("inf"), float("inf"), float("inf")),
    # bytes are a string value, read back as GBK: what GBK cannot read is dropped
    (b"abc\xffdef", "abcdef", "abcdef"),
    (b"\xff", "", ""),
    # code page 936: 0x80 is the euro sign; a byte it cannot read takes the next with it
    (b"\x80", "€", "€"),
    (b"\x81\x7fZ", "Z", "Z"),
    ("中".encode(), "涓", "涓"),
    # characters GBK lacks: the nearest text, else "?"
    ("ß", "ss", "ss"),
    ("😀", ":-D", ":-D"),
    ("☃", "?", "?"),
    # keys: ints stay, others become their text; text keys come first
    ({1.5: 1, None: 2, b"k": 3}, {"1.5": 1, "None": 2, "b'k'": 3}, {"1.5": 1, "None": 2, "b'k'": 3}),
    ({1: "a", "x": 2}, {"x": 2, 1: "a"}, {"x": 2, 1: "a"}),
    ({"☃": 1, "?": 2}, {"?": 2}, {"?": 2}),
    # tables keyed 0, 1, ... are lists; the runtime's tables also fill small gaps
    ({}, [], []),
    ({1: "b", 0: "a"}, ["a", "b"], ["a", "b"]),
    ({0: "a", 3: "c"}, {0: "a", 3: "c"}, ["a", None, None, "c"]),
    ({0: "a", 5: "c"}, {0: "a", 5: "c"}, {0: "a", 5: "c"}),
    (np.datetime64("2024-01-01T00:00:00.000000000"), 45292.0, 45292.0),
    # a missing date, numpy's NaT or pandas', is nil, alone, in containers and in frames
    (pd.NaT, None, None),
    ([np.datetime64("NaT"), pd.NaT, {"d": pd.NaT}], [None, None, {"d": None}], [None, None, {"d": None}]),
    ([np.datetime64("NaT", "s"), np.datetime64("NaT", "ps")], [None, None], [None, None]),
    (pd.DataFrame({"d": [pd.NaT], "n": [1]}), [{"d": None, "n": 1}], [{"d": None, "n": 1}]),
]


@pytest.mark.parametrize("value, back, through_tables", VALUES_BACK, ids=[repr(v[0])[:40] for v in VALUES_BACK])
def test_values_come_back_as_the_readme_says(value, back, through_tables):
    stream = pyVRQ.EncodeStream(value)
    assert repr(pyVRQ.DecodeStreamV2(stream)) == repr(back)
    assert repr(pyVRQ.DecodeStream(stream)) == repr(through_tables)


def test_large_values_round_trip():
    rows = [{f"f{j}": i * 10 + j if j % 2 else (i * 10 + j) * 0.5 for j in range(10)} for i in range(20_000)]
    texts = ["行情" + chr(0x4E00 + i % 20000) + str(i) for i in range(20_000)]
    assert pyVRQ.DecodeStreamV2(pyVRQ.EncodeStream(rows)) == rows
    assert pyVRQ.DecodeStreamV2(pyVRQ.EncodeStream(texts)) == texts


# ---------------------------------------------------------------- errors


# Only bytes are bytes: other buffers are values of no supported type.
@pytest.mark.parametrize("value, name", [({2, 3}, "set"), (bytearray(b"ab"), "bytearray"), (memoryview(b"ab"), "memoryview")])
def test_unsupported_type_raises_and_prints_nothing(capfd, value, name):
    with pytest.raises(RuntimeError, match=rf"^to_object not implemented for this type of object: {name}$"):
        pyVRQ.EncodeStream([1, value])
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("value", [2**63, 2**64 - 1, 2**64, -(2**63) - 1, {2**64: 1}])
def test_integers_outside_the_signed_64_bit_range_are_refused(value):
    with pytest.raises(OverflowError) as err:
        pyVRQ.EncodeStream(value)
    assert str(err.value) == "EncodeStream(): argument 'arg0' holds an int that does not fit in 64 bits"


def test_text_without_utf8_form_is_refused():
    with pytest.raises(UnicodeEncodeError):
        pyVRQ.EncodeStream("\ud800")


def test_nesting_is_bounded():
    def nest(n):
        v = 1
        for _ in range(n):
            v = [v]
        return v

    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(nest(199))) == nest(199)
    with pytest.raises(RecursionError):
        pyVRQ.EncodeStream(nest(200))
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        pyVRQ.EncodeStream(loop)


# ---------------------------------------------------------------- numpy, pandas, dates


@pytest.mark.parametrize(
    "array, as_list",
    [
        (np.arange(5000) / 4, list(np.arange(5000) / 4)),
        (np.arange(6, dtype="int32").reshape(2, 3), [[0, 1, 2], [3, 4, 5]]),
        (np.array([2**40, 7], dtype="int64")[::-1], [7, 2**40]),
        (np.array([0.5], dtype="float32"), [0.5]),
        (np.array(["a", None], dtype=object), ["a", None]),
    ],
)
def test_numpy_arrays_are_tables(array, as_list):
    assert pyVRQ.EncodeStream(array) == pyVRQ.EncodeStream([float(v) if isinstance(v, np.floating) else v for v in as_list])


def test_numpy_scalars_and_datetimes():
    assert pyVRQ.EncodeStream(np.int64(5)) == pyVRQ.EncodeStream(5)
    assert pyVRQ.EncodeStream(np.int64(2**40)) == pyVRQ.EncodeStream(2**40)
    assert pyVRQ.EncodeStream(np.float32(0.5)) == pyVRQ.EncodeStream(0.5)
    # nanosecond precision: the value's own fields, milliseconds kept
    day = pyVRQ.DecodeStream(pyVRQ.EncodeStream(np.datetime64("2024-01-31T09:30:00.123456789")))
    assert day == pytest.approx(45322 + 34_200_123 / 86_400_000, abs=1e-9)
    assert pyVRQ.EncodeStream(np.datetime64("NaT")) == b"\x0a"
    with pytest.raises(RuntimeError, match="numpy.bool$"):
        pyVRQ.EncodeStream(np.bool_(True))


def day_number(*fields):
    """The day number of a wall time: days since 1899-12-30, the time to the millisecond."""
    when = datetime.datetime(*fields)
    millis = (when - datetime.datetime(1899, 12, 30)) // datetime.timedelta(milliseconds=1)
    return millis // 86_400_000 + millis % 86_400_000 / 86_400_000


# A datetime64 of each unit, the naive datetime it shows (finer digits dropped
# toward the past), and the day number of that wall time. Years and months are
# calendar units; numpy's weeks start on Thursday 1970-01-01.
DATETIME64_UNITS = [
    (np.datetime64("2024", "Y"), (2024, 1, 1)),
    (np.datetime64("2024", "2Y"), (2024, 1, 1)),
    (np.datetime64("2024-02", "M"), (2024, 2, 1)),
    (np.datetime64("1969-04", "3M"), (1969, 4, 1)),
    (np.datetime64("2024-01-31", "W"), (2024, 1, 25)),
    (np.datetime64("1969-07-20", "D"), (1969, 7, 20)),
    (np.datetime64("2024-01-31", "7D"), (2024, 1, 25)),
    (np.datetime64("2024-01-31T09", "h"), (2024, 1, 31, 9)),
    (np.datetime64("1900-03-01T12:34", "m"), (1900, 3, 1, 12, 34)),
    (np.datetime64("0001-01-01T00:00:00", "s"), (1, 1, 1)),
    (np.datetime64("2024-01-31T09:30:15", "10s"), (2024, 1, 31, 9, 30, 10)),
    (np.datetime64("9999-12-31T23:59:59.999", "ms"), (9999, 12, 31, 23, 59, 59, 999000)),
    (np.datetime64("1969-12-31T23:59:59.999999", "us"), (1969, 12, 31, 23, 59, 59, 999999)),
    (np.datetime64("1970-03-22T15:12:25.218721251328", "ps"), (1970, 3, 22, 15, 12, 25, 218721)),
    (np.datetime64("1970-01-01T00:10:53.423849073487680", "fs"), (1970, 1, 1, 0, 10, 53, 423849)),
    (np.datetime64("1969-12-31T23:59:59.999999999999999999", "as"), (1969, 12, 31, 23, 59, 59, 999999)),
]
# Nanoseconds give the day number of their own fields in every zone.
DATETIME64_NANOS = [
    (np.datetime64("2024-01-31T09:30:00.123456789", "ns"), (2024, 1, 31, 9, 30, 0, 123456)),
    (np.datetime64("1969-12-31T23:59:59.999500000", "ns"), (1969, 12, 31, 23, 59, 59, 999500)),
    (np.datetime64("2024-01-31T09:30:15.1234567", "100ns"), (2024, 1, 31, 9, 30, 15, 123456)),
]


@pytest.mark.parametrize("value, fields", DATETIME64_UNITS, ids=[str(v[0].dtype) for v in DATETIME64_UNITS])
def test_datetime64_of_any_unit_is_read_as_the_naive_datetime_it_shows(local_zone, value, fields):
    naive = datetime.datetime(*fields)
    # At UTC+8 the day number is the wall time's own; elsewhere it moves as
    # that of the naive datetime does.
    local_zone("CST-8")
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(value)) == pytest.approx(day_number(*fields), abs=1e-9)
    for zone in ("CST-8", "UTC0", "EST5EDT"):
        local_zone(zone)
        assert pyVRQ.EncodeStream(value) == pyVRQ.EncodeStream(naive)
        assert pyVRQ.EncodeStream(np.array([value, value])) == pyVRQ.EncodeStream([naive, naive])


def test_datetime64_arrays_of_any_layout_and_scalars_of_mixed_units(local_zone):
    local_zone("EST5EDT")
    scalars = [value for value, _ in DATETIME64_UNITS + DATETIME64_NANOS]
    # The day number of each scalar alone, which the tests above check.
    alone = [pyVRQ.DecodeStream(pyVRQ.EncodeStream(value)) for value in scalars]
    # One list whose units change from item to item.
    assert pyVRQ.EncodeStream(scalars + scalars[::-1]) == pyVRQ.EncodeStream(alone + alone[::-1])
    for value, day in zip(scalars, alone):
        grid = np.array([[value, value, value], [value, np.datetime64("NaT"), value]], dtype=value.dtype)
        assert pyVRQ.EncodeStream(grid) == pyVRQ.EncodeStream([[day] * 3, [day, None, day]]), value.dtype
        # Views that are not contiguous.
        assert pyVRQ.EncodeStream(grid[:, ::2]) == pyVRQ.EncodeStream([[day] * 2] * 2), value.dtype
        assert pyVRQ.EncodeStream(grid.T) == pyVRQ.EncodeStream([[day] * 2, [day, None], [day] * 2]), value.dtype


def big_endian_layouts(unit):
    """Arrays of datetime64 of the unit stored big-endian (as np.frombuffer
    gives them from a binary file), in the layouts an array can take."""
    moments = np.array(["2024-01-02T03:04:05.123456", "NaT", "1969-07-20T20:17:40.999999",
                        "1900-02-28T23:59:59.000001", "2262-04-11T23:47:16.854775"], dtype="M8[us]")
    flat = np.frombuffer(moments.astype(f">M8[{unit}]").tobytes(), dtype=f">M8[{unit}]")
    grid = np.empty((2, flat.size), dtype=flat.dtype)
    grid[:] = flat, flat[::-1]
    return {"flat": flat, "reversed": flat[::-1], "every other": flat[::2], "transposed": grid.T,
            "in a list": [flat, np.datetime64("NaT"), grid], "in a dict": {"when": grid[:, 1:]}}


def big_endian(value):
    if isinstance(value, np.ndarray):
        return value.dtype.byteorder == ">"
    if isinstance(value, dict):
        return all(big_endian(v) for v in value.values())
    if isinstance(value, list):
        return all(big_endian(v) for v in value if isinstance(v, np.ndarray))
    return False


def in_native_order(value):
    if isinstance(value, np.ndarray):
        return value.astype(value.dtype.newbyteorder("="))
    if isinstance(value, dict):
        return {k: in_native_order(v) for k, v in value.items()}
    if isinstance(value, list):
        return [in_native_order(v) for v in value]
    return value


BIG_ENDIAN = [(unit, layout) for unit in ("ns", "100ns", "us", "ms", "s", "10s", "m", "h", "D", "7D", "W", "M", "Y")
              for layout in big_endian_layouts("s")]


@pytest.mark.parametrize("unit, layout", BIG_ENDIAN, ids=[f"{u}-{lay}" for u, lay in BIG_ENDIAN])
def test_datetime64_arrays_of_either_byte_order_give_the_same_day_numbers(local_zone, unit, layout):
    local_zone("EST5EDT")
    big = big_endian_layouts(unit)[layout]
    native = in_native_order(big)
    assert big_endian(big)
    assert pyVRQ.EncodeStream(big) == pyVRQ.EncodeStream(native)


def test_a_big_endian_datetime64_outside_the_years_is_named_by_its_own_value():
    value = np.datetime64("10000-01-01", "s")
    with pytest.raises(ValueError) as err:
        pyVRQ.EncodeStream(np.array([np.datetime64("NaT"), value], dtype=">M8[s]"))
    assert str(err.value) == f"EncodeStream(): argument 'arg0' holds a datetime64 outside the years 1 to 9999: {value!r}"


@pytest.mark.parametrize("value, fields", DATETIME64_NANOS, ids=[str(v[0].dtype) for v in DATETIME64_NANOS])
def test_datetime64_of_nanoseconds_gives_its_own_fields_in_any_zone(local_zone, value, fields):
    for zone in ("CST-8", "UTC0", "EST5EDT"):
        local_zone(zone)
        assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(value)) == pytest.approx(day_number(*fields), abs=1e-9)


@pytest.mark.parametrize(
    "value",
    [
        np.datetime64("10000-01-01", "s"),
        np.datetime64("0000-12-31T23:59:59.999999", "us"),
        np.datetime64("10000", "Y"),
        np.datetime64("0000-12", "M"),
        np.datetime64(2**62, "W"),
        np.datetime64(-(2**62), "h"),
    ],
    ids=repr,
)
def test_datetime64_outside_the_years_of_a_datetime_is_refused(value):
    # Alone, and as an element of an array (read in bulk).
    for holder in ({"when": [value]}, np.array([[np.datetime64("NaT"), value]], dtype=value.dtype)):
        with pytest.raises(ValueError) as err:
            pyVRQ.EncodeStream(holder)
        assert str(err.value) == (
            f"EncodeStream(): argument 'arg0' holds a datetime64 outside the years 1 to 9999: {value!r}"
        )


def test_dates_are_day_numbers_like_DatetimeToDouble():
    dt = datetime.datetime(2024, 1, 31, 9, 30, 15, 250000)
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(dt)) == pyVRQ.DatetimeToDouble(dt)
    assert pyVRQ.EncodeStream(datetime.date(2024, 1, 31)) == pyVRQ.EncodeStream(datetime.datetime(2024, 1, 31))


def test_dataframes():
    by_position = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    by_label = pd.DataFrame({"a": [1, 2]}, index=["r1", "r2"])
    assert pyVRQ.DataFrameToVRArray(by_position) == [{"a": 1, "b": "x"}, {"a": 2, "b": "y"}]
    assert pyVRQ.DataFrameToVRArray(by_label) == {"a": {"r1": 1, "r2": 2}}
    assert pyVRQ.EncodeStream(by_position) == pyVRQ.EncodeStream(pyVRQ.DataFrameToVRArray(by_position))
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream({"frame": by_label})) == {"frame": {"a": {"r1": 1, "r2": 2}}}


# Labels met twice where they become the keys of one table: the frame is
# refused, naming the first label that repeats, instead of losing a cell.
@pytest.mark.parametrize(
    "frame, says",
    [
        (pd.DataFrame([[1, 2]], columns=["a", "a"]), "column name repeats: 'a'"),
        (pd.DataFrame([[1, 2, 3]], columns=["a", "b", "b"], index=["r"]), "column name repeats: 'b'"),
        (pd.DataFrame([[1, 2]], columns=[7, 7]), "column name repeats: 7"),
        (pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "x")])),
         "column name repeats: ('a', 'x')"),
        (pd.DataFrame({"a": [1, 2]}, index=["r", "r"]), "index label repeats: 'r'"),
        (pd.DataFrame({"a": [1, 2, 3]}, index=[0, 1, 1]), "index label repeats: 1"),
        (pd.DataFrame({"a": [1, 2]}, index=pd.DatetimeIndex(["2024-01-02"] * 2)),
         "index label repeats: Timestamp('2024-01-02 00:00:00')"),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_a_frame_whose_keys_would_repeat_is_refused(frame, says):
    with pytest.raises(ValueError) as err:
        pyVRQ.EncodeStream([frame])
    assert str(err.value) == "EncodeStream(): argument 'arg0' holds a DataFrame whose " + says


WHEN = datetime.datetime(2024, 1, 31, 9, 30)


# A datetime column with a missing cell (NaT), alone or beside another column,
# in a frame of rows (RangeIndex) or of columns: the cell travels as nil.
@pytest.mark.parametrize(
    "columns, index, containers",
    [
        ({"d": [WHEN, None]}, None, [{"d": WHEN}, {"d": None}]),
        ({"d": [WHEN, None], "n": [1, 2]}, None, [{"d": WHEN, "n": 1}, {"d": None, "n": 2}]),
        ({"d": [None, WHEN], "n": [1, 2]}, ["r1", "r2"], {"d": {"r1": None, "r2": WHEN}, "n": {"r1": 1, "r2": 2}}),
    ],
)
def test_missing_dates_of_a_frame_are_nil(columns, index, containers):
    frame = pd.DataFrame(columns, index=index)
    assert frame["d"].dtype.kind == "M" and frame["d"].isna().sum() == 1
    expected = pyVRQ.EncodeStream(containers)
    assert pyVRQ.EncodeStream(frame) == expected
    assert pyVRQ.EncodeStream(pyVRQ.DataFrameToVRArray(frame)) == expected
    # the column's own array holds numpy's NaT
    cells = [np.datetime64(WHEN, "ns") if v is not None else None for v in columns["d"]]
    assert pyVRQ.EncodeStream(frame["d"].to_numpy()) == pyVRQ.EncodeStream(cells)


def test_dataframe_diff():
    left = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    right = pd.DataFrame({"a": [1, 5], "b": [3, 4]})
    same = pyVRQ.DataFrameDiff(left, left)
    assert list(same.columns) == ["Left", "Right"] and len(same) == 0
    diff = pyVRQ.DataFrameDiff(left, right)
    assert diff.index.tolist() == [(1, "a")]
    assert diff.values.tolist() == [[2, 5]]


# ---------------------------------------------------------------- threads


def test_threads_encode_at_once():
    value = {"rows": [{"k": i, "name": "名称%d" % i, "v": i / 3} for i in range(2000)], "col": np.arange(10_000.0)}
    expected = pyVRQ.EncodeStream(value)
    results = []
    errors = []

    def work():
        try:
            for _ in range(5):
                results.append(pyVRQ.EncodeStream(value))
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 40 and all(r == expected for r in results)
