"""VRResultValue filled from hand-made replies: values, DataFrames, stream
and STN views, text form, pickled form, copies and malformed replies."""

import array
import copy
import datetime
import pickle
import signal
import struct
import subprocess
import sys
import textwrap
import threading

import pandas as pd
import pytest

import pyVRQ
from pyVRQ import EncodeStream, VRResultValue
from stream_bytes import NIL, tbin, tint, tlist, treal, trecord, ttable, ttext, twide


def i32(v):
    return struct.pack("<i", v)


def key(text):
    raw = text.encode("gbk")
    return b"\x06" + i32(len(raw)) + raw + b"\x00"


def gbk_text(text, tag=2):
    raw = text.encode("gbk")
    return bytes([tag]) + i32(len(raw)) + raw + b"\x00"


def binary(raw):
    return b"\x0b" + i32(len(raw)) + raw


def envelope(errorno=None, errormsg=None, data=None, env=None):
    """A run reply: the entries given, in this order; data and env are the
    values (encoded with EncodeStream) or raw stream bytes."""
    pairs = []
    if errorno is not None:
        pairs.append(key("errorno") + b"\x00" + i32(errorno))
    if errormsg is not None:
        pairs.append(key("errormsg") + gbk_text(errormsg))
    for name, blob in (("data", data), ("env", env)):
        if blob is not None:
            raw = blob if isinstance(blob, bytes) else EncodeStream(blob)
            pairs.append(key(name) + binary(raw))
    return b"\x05" + i32(len(pairs)) + b"".join(pairs)


def result(body, error=0, state=0, date_columns=(), task_key=""):
    return pyVRQ._testing.result_from_reply(error, state, body, list(date_columns), task_key)


DAY = 45322.395833333336  # 2024-01-31 09:30
WHEN = datetime.datetime(2024, 1, 31, 9, 30)

# ---------------------------------------------------------------- the class


def test_class_methods_docstrings_and_signatures():
    doc = {
        "error": "返回0表示没有错误，否则出错了",
        "cancelled": "返回1表示已被取消",
        "message": "返回相应错误信息",
        "key": "返回任务关键字信息，配合Btatch类使用",
        "value": "返回结果",
        "dataframe": "返回pandas的DataFrame对象，需要先安装pandas",
        "stream_v1": "返回VRQ的流格式数据",
        "stream": "返回VRQ的流格式数据",
        "stn": "返回VRQ的STN格式数据",
    }
    names = [n for n in vars(VRResultValue) if n in doc or n in ("__init__", "__repr__", "__getstate__", "__setstate__")]
    assert names == ["__init__", "error", "cancelled", "message", "key", "value", "dataframe", "stream_v1", "stream",
                     "stn", "__repr__", "__getstate__", "__setstate__"]
    assert VRResultValue.__doc__ == "返回结果类"
    for name, text in doc.items():
        assert getattr(VRResultValue, name).__doc__.splitlines()[-1] == text
    assert VRResultValue.value.__doc__.startswith("value(self: pyVRQ.VRResultValue, parse_date: object = None) -> object")
    stn = VRResultValue.stn.__doc__.splitlines()[0]  # pybind11 spells int its own way
    assert stn.startswith("stn(self: pyVRQ.VRResultValue, precision: ") and stn.endswith(" = -1) -> bytes")
    assert VRResultValue.__getstate__.__doc__.startswith("__getstate__(self: pyVRQ.VRResultValue, /) -> dict")
    assert VRResultValue.__setstate__.__doc__.startswith("__setstate__(self: pyVRQ.VRResultValue, arg0: dict) -> None")


def test_registered_after_the_module_functions_and_before_const():
    names = [n for n in vars(pyVRQ) if n in ("start_network_threads", "VRResultValue", "Const")]
    assert names == ["start_network_threads", "VRResultValue", "Const"]


def test_empty_result():
    r = VRResultValue()
    assert (r.error(), r.cancelled(), r.message(), r.key(), r.stream(), r.value()) == (0, False, "", "", b"", None)
    assert repr(r) == "VRResultValue<+OK>"
    assert r.__getstate__() == {"error": 0, "message": "", "sv": "", "key": "", "value": None}
    assert (r.stream_v1(), r.stn()) == (b"", b"")


# ---------------------------------------------------------------- filling from replies


@pytest.mark.parametrize(
    "body, error, message, value, text",
    [
        (envelope(0, data=[1, 2.5, "行情"]), 0, "", [1, 2.5, "行情"], "VRResultValue<+OK>"),
        (envelope(data={"a": 1}), 0, "", {"a": 1}, "VRResultValue<+OK>"),
        (envelope(-1, "not login."), -1, "not login.", None, "VRResultValue<-ERROR:not login.>"),
        (envelope(7, "数据错误"), 7, "数据错误", None, "VRResultValue<-ERROR:数据错误>"),
        # An empty message leaves the message as it was.
        (envelope(5, ""), 5, "", None, "VRResultValue<-ERROR:>"),
        # Entries under other keys, int keys included, are skipped.
        (b"\x05" + i32(3) + b"\x00" + i32(9) + b"\x00" + i32(1) + key("other") + gbk_text("x")
         + key("data") + binary(EncodeStream(3)), 0, "", 3, "VRResultValue<+OK>"),
    ],
    ids=["list", "dict", "not login", "chinese message", "empty message", "other keys"],
)
def test_reply_fields(body, error, message, value, text):
    r = result(body)
    assert (r.error(), r.message(), r.value(), repr(r)) == (error, message, value, text)
    assert r.stream() == (b"" if value is None else EncodeStream(value))


def test_transport_error_and_state():
    assert (result(b"", error=1).error(), result(b"", error=1).message()) == (1, "network interruption")
    assert repr(result(b"")) == "VRResultValue<+OK>"
    assert result(envelope(0), state=2).cancelled() is True
    assert result(envelope(0), state=1).cancelled() is False
    assert result(envelope(0), task_key="任务1").key() == "任务1"


@pytest.mark.parametrize(
    "body",
    [
        b"\x00" + i32(5),  # not a table
        b"\x05" + i32(100),  # more pairs than bytes
        b"\x05" + i32(1) + key("data") + gbk_text("abc"),  # data that is no binary
        b"\x05" + i32(1) + key("errormsg") + binary(b"x"),  # a message that is no text
        b"\x05" + i32(1) + key("errorno") + gbk_text("x"),  # an error number that is no int
        b"\x05" + i32(1) + key("data") + b"\x0b" + i32(50) + b"abc",  # data past the end
        envelope(0, data=[1, 2])[:-3],  # cut short
    ],
    ids=["scalar", "count", "data tag", "message tag", "errorno type", "data length", "truncated"],
)
def test_malformed_replies_give_error_minus_4(body):
    r = result(body)
    assert (r.error(), r.message(), r.stream(), r.value()) == (-4, "can't decode value", b"", None)
    assert (r.stream_v1(), r.stn()) == (b"", b"")


def test_every_cut_of_a_reply_or_of_its_data_converts_or_raises():
    data = [{"date": DAY, "v": 1, "s": "行情"}, {"date": DAY + 1, "v": 2, "s": "x"}]
    body = envelope(0, "ok", data=data, env={"e": [1.5]})
    raw = EncodeStream(data)
    cuts = [body[:n] for n in range(len(body))] + [envelope(0, data=raw[:n]) for n in range(len(raw))]
    for cut in cuts:
        r = result(cut, date_columns=["date"])
        for convert in (r.value, r.dataframe, r.stream, r.stream_v1, r.stn, r.__getstate__):
            try:
                convert()
            except (RuntimeError, KeyError):
                pass


def test_malformed_data_blob_fails_on_use_only():
    r = result(envelope(0, data=b"\x05" + i32(1000)))
    assert r.error() == 0
    for convert in (r.value, r.dataframe):
        with pytest.raises(RuntimeError, match="^stream decode error$"):
            convert()
    assert (r.stream_v1(), r.stn()) == (b"", b"")


# ---------------------------------------------------------------- values and dates

TABLE = {"date": [DAY], "close": [1.5]}


@pytest.mark.parametrize(
    "parse_date, expected",
    [
        (None, {"date": [WHEN], "close": [1.5]}),
        (False, TABLE),
        (True, {"date": [WHEN], "close": [datetime.datetime(1899, 12, 31, 12, 0)]}),
        (["date", 5], {"date": [WHEN], "close": [1.5]}),
        (("close",), {"date": [DAY], "close": [datetime.datetime(1899, 12, 31, 12, 0)]}),
        (1, {"date": [WHEN], "close": [1.5]}),  # not a bool: the default columns
    ],
    ids=["default columns", "False", "True", "list", "tuple", "int"],
)
def test_value_parses_dates(parse_date, expected):
    r = result(envelope(0, data=TABLE), date_columns=["date"])
    assert r.value(parse_date) == expected


def test_env_is_decoded_and_dropped():
    assert result(envelope(0, data=1, env={"x": 2})).value() == 1
    with pytest.raises(RuntimeError, match="^stream decode error$"):
        result(envelope(0, data=1, env=b"\x02" + i32(9))).value()


# ---------------------------------------------------------------- DataFrames


def test_dataframe_of_rows_by_integer_key_is_sorted():
    frame = result(envelope(0, data={2: {"a": 1}, 1: {"a": 2}})).dataframe()
    assert list(frame.index) == [1, 2] and list(frame["a"]) == [2, 1]


def test_dataframe_with_date_columns_uses_the_date_entry_as_index():
    frame = result(envelope(0, data={"date": [DAY, DAY + 1], "close": [1.0, 2.0]}), date_columns=["date"]).dataframe()
    assert list(frame.index) == [WHEN, WHEN + datetime.timedelta(days=1)]
    assert list(frame["close"]) == [1.0, 2.0]
    with pytest.raises(KeyError):
        result(envelope(0, data={"close": [1.0]}), date_columns=["date"]).dataframe()


@pytest.mark.parametrize("date", [ttext("", 2), ttext("yesterday", 2), tbin(b"x"), treal(1e300), NIL],
                         ids=["empty text", "text", "binary", "real", "nil"])
def test_a_date_entry_of_one_value_that_is_no_date_beside_columns_gives_their_rows(date):
    # Nothing to index by: the rows are the columns', and the value (NaT) stands in each.
    data = trecord([("date", date), ("close", tlist([treal(10.5), treal(10.6)]))])
    frame = result(envelope(0, data=data), date_columns=["date"]).dataframe()
    pd.testing.assert_frame_equal(
        frame, pd.DataFrame({"date": pd.Series([pd.NaT, pd.NaT], dtype="datetime64[ns]"), "close": [10.5, 10.6]}))


@pytest.mark.parametrize(
    "data, expected",
    [
        (None, pd.DataFrame({"__value__": [None]})),
        (7, pd.DataFrame({"__value__": [7]})),
        ("行情", pd.DataFrame({"__value__": ["行情"]})),
        ([{"a": 1, "b": 2.5}, {"a": 3, "b": 4.5}], pd.DataFrame([{"a": 1, "b": 2.5}, {"a": 3, "b": 4.5}])),
        ({"x": {"a": 1}}, pd.DataFrame.from_dict({"x": {"a": 1}}, "index")),
    ],
    ids=["no data", "int", "str", "rows", "dict by string key"],
)
def test_dataframe_by_kind_of_data(data, expected):
    body = envelope(0) if data is None else envelope(0, data=data)
    pd.testing.assert_frame_equal(result(body).dataframe(), expected)


# Tables the server keys by other values than ints and texts, and a compact
# array: value() and DecodeStreamV2 read them by the reply decoder's own rule,
# DecodeStream and stn() through the runtime's tables.
COMPACT = b"\x90" + i32(3) + i32(0) + i32(0) + i32(0) + i32(1) + i32(40) + i32(40) + i32(1) + i32(2) + i32(3)


@pytest.mark.parametrize(
    "data, value, runtime, stn",
    [
        (ttable([(tint(0), ttext("y")), (treal(2.5), ttext("x"))]), ["y", "x"], ["y"], b'\r\narray("y")'),
        (ttable([(tint(0), ttext("y")), (NIL, ttext("x"))]), ["y", "x"], ["y"], b'\r\narray("y")'),
        (ttable([(tint(0), ttext("y")), (ttable([]), ttext("x"))]), ["y", "x"], ["y"], b'\r\narray("y")'),
        (ttable([(treal(5.0), ttext("x")), (tint(0), ttext("y"))]), {0: "y"}, ["y"], b'\r\narray("y")'),
        (ttable([(ttext("a"), ttext("y")), (tbin(b"k"), ttext("x"))]), {"a": "y"}, {"a": "y"},
         b'\r\narray("a":"y")'),
        (COMPACT, {0: 1, 1: 2, 2: 3}, [1, 2, 3], b"\r\narray(1,2,3)"),
    ],
    ids=["real after 0", "nil after 0", "table after 0", "real then 0", "binary after a text", "compact array"],
)
def test_keys_of_other_kinds_and_compact_arrays(data, value, runtime, stn):
    r = result(envelope(0, data=data))
    assert r.value() == pyVRQ.DecodeStreamV2(data) == value
    assert pyVRQ.DecodeStream(data) == runtime
    assert r.stn() == stn


def text_key(text, tag):
    return twide(text) if tag == 24 else ttext(text, tag)


@pytest.mark.parametrize("tag", [2, 6, 24], ids=["plain", "interned", "utf-16"])
@pytest.mark.parametrize("text", ["a", "中文"])
def test_a_pair_keyed_by_a_text_of_any_tag_is_kept_by_every_reader(text, tag):
    data = ttable([(text_key(text, tag), ttext("y", 2)), (ttext("b"), ttext("z", 2))])
    r = result(envelope(0, data=data))
    expected = {text: "y", "b": "z"}
    assert r.value() == pyVRQ.DecodeStreamV2(data) == pyVRQ.DecodeStream(data) == expected
    assert list(pyVRQ.DecodeStream(data)) == [text, "b"]
    assert r.stn() == b'\r\narray("' + text.encode("gbk") + b'":"y","b":"z")'
    # Written again by the runtime, the key is an interned text.
    assert r.stream_v1() == EncodeStream(expected)


# A UTF-16 key through the runtime's tables is its GBK text, the characters
# GBK lacks converted as every UTF-16 text there: so two keys may be one.
@pytest.mark.parametrize(
    "data, value, runtime, stn",
    [
        (ttable([(twide("a\ud800b"), tint(1))]), {"a\ufffdb": 1}, {"a?b": 1}, b'\r\narray("a?b":1)'),
        (ttable([(twide("😀"), tint(1))]), {"😀": 1}, {"": 1}, b'\r\narray("":1)'),
        (ttable([(ttext("a"), tint(1)), (twide("a"), tint(2))]), {"a": 2}, None, b""),
    ],
    ids=["lone surrogate", "character GBK lacks", "one key twice"],
)
def test_utf16_keys_in_the_runtimes_tables(data, value, runtime, stn):
    r = result(envelope(0, data=data))
    assert r.value() == pyVRQ.DecodeStreamV2(data) == value
    if runtime is None:
        with pytest.raises(RuntimeError, match=r"^Unable decode stream!$"):
            pyVRQ.DecodeStream(data)
    else:
        assert pyVRQ.DecodeStream(data) == runtime
    assert r.stn() == stn


@pytest.mark.parametrize("shape", ["rows", "columns"])
@pytest.mark.parametrize(
    "first, dtype",
    [(datetime.datetime(2024, 1, 31, 9, 30), "datetime64[ns]"), (datetime.datetime(1500, 1, 1), "object")],
    ids=["datetime64 column", "object column"],
)
def test_a_date_cell_that_is_no_date_is_nat_in_a_frame(shape, first, dtype):
    # A date, then a binary value, a text and a number that are no dates,
    # and nil. A date before 1677 is beyond datetime64[ns]: pandas keeps
    # that column as objects, and its missing cell as None.
    day = (first - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1)
    cells = [treal(day), tbin(b"x"), ttext("yesterday", 2), treal(1e300), NIL]
    if shape == "rows":
        data = tlist([trecord([("date", c), ("close", treal(i))]) for i, c in enumerate(cells)])
    else:
        data = trecord([("date", tlist(cells)), ("close", tlist([treal(i) for i in range(len(cells))]))])
    r = result(envelope(0, data=data), date_columns=["date"])
    frame = r.dataframe()
    assert str(frame["date"].dtype) == dtype
    column = frame["date"].tolist()
    assert column[0] == first
    assert [c is pd.NaT for c in column[1:]] == [True, True, True, dtype != "object"]
    assert column[4] is (None if dtype == "object" else pd.NaT)
    # value() keeps what is no date as it came.
    dates = [row["date"] for row in r.value()] if shape == "rows" else r.value()["date"]
    assert dates == [first, b"x", "yesterday", 1e300, None]


def test_an_integer_column_with_nil_is_float64_in_a_frame():
    data = [{"v": 2**53 + 1}, {"v": None}]
    r = result(envelope(0, data=data))
    assert r.value() == data
    frame = r.dataframe()
    assert str(frame["v"].dtype) == "float64"
    assert frame["v"][0] == 9007199254740992.0


# ---------------------------------------------------------------- stream and STN


@pytest.mark.parametrize(
    "data, stn",
    [
        ([1, 2.5, 'a"b'], b'\r\narray(1,2.5,"a\\"b")'),
        ({"x": 3.0, "n": 5_000_000_000}, b'\r\narray("x":3.0,"n":5000000000L)'),
        ({1: "a", 3: b"\x00z"}, b'\r\narray(1:"a",3:"\\0z")'),
        ("行情", '"行情"'.encode("gbk")),
        ([[1], []], b"\r\narray(\r\n(1),\r\n())"),
    ],
    ids=["list", "dict", "int keys", "gbk text", "nested"],
)
def test_stn_and_stream_v1(data, stn):
    r = result(envelope(0, data=data))
    assert r.stn() == stn
    assert r.stream_v1() == r.stream() == EncodeStream(data)


def test_stn_precision_and_repeated_decoding():
    r = result(envelope(0, data=[1 / 3, 2.0]))
    assert r.stn(2) == b"\r\narray(0.33,2.0)"
    assert r.stn() == b"\r\narray(0.333333333333333,2.0)"
    assert r.stn(400) == r.stn()  # more decimals than a double holds: no rounding
    # At most 15 significant digits, whatever the decimals asked.
    assert result(envelope(0, data=123456789.12345679)).stn(20) == b"123456789.123457"
    assert r.stream_v1() == EncodeStream([1 / 3, 2.0])


def test_stn_of_an_error_reply_is_empty():
    r = result(envelope(3, "bad", data=[1]))
    assert (r.stn(), r.stream_v1(), r.error(), r.message()) == (b"", b"", 3, "bad")


def test_conversions_from_many_threads_agree():
    rows = [{"date": DAY + i, "v": i} for i in range(200)]
    r = result(envelope(0, data=rows), date_columns=["date"])
    expected = (r.stn(), r.stream_v1(), r.value())
    fresh = [result(envelope(0, data=rows), date_columns=["date"]) for _ in range(4)]
    seen = []

    def work(x):
        for _ in range(20):
            seen.append((x.stn(), x.stream_v1(), x.value()) == expected)

    threads = [threading.Thread(target=work, args=(x,)) for x in [r] * 4 + fresh]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert len(seen) == 160 and all(seen)


def typed_array(element_type, dims, elements=b""):
    """A typed array (tag 27): element type (0 int, 1 double, 20 int64), the
    extents, then the element bytes."""
    head = struct.pack("<II", element_type, len(dims)) + b"".join(struct.pack("<q", d) for d in dims)
    return b"\x1b" + head + elements


@pytest.mark.timeout(60)
@pytest.mark.parametrize(
    "data",
    [
        typed_array(1, (2**40, 0)),
        typed_array(20, (0, 2**40)),
        typed_array(0, (2**20, 0, 2**20)),
        typed_array(1, (2**54, 0)),
    ],
    ids=["2^40 x 0", "0 x 2^40", "2^20 x 0 x 2^20", "2^54 x 0"],
)
def test_typed_array_with_a_zero_extent_converts_at_once(data):
    r = result(envelope(0, data=data))
    assert r.stn() == b"fmarray[]"
    assert (r.value(), r.stream_v1(), r.stream()) == (None, data, data)
    pd.testing.assert_frame_equal(r.dataframe(), pd.DataFrame({"__value__": [None]}))
    assert pyVRQ.DecodeStream(data) is None and pyVRQ.DecodeStreamV2(data) is None
    if data == typed_array(1, (2**40, 0)):
        assert len(data) == 25


def test_typed_array_stn_writes_every_element():
    data = typed_array(0, (2, 3), struct.pack("<6i", 1, 2, 3, 4, 5, -6))
    r = result(envelope(0, data=data))
    assert r.stn() == b"fmarray[[1,2,3],\r\n[4,5,-6]]"
    assert r.stream_v1() == data


@pytest.mark.timeout(300)
def test_a_signal_ends_a_long_stn_with_its_exception():
    # 2^21 doubles: about 20 MB of text, far more work than the 50 ms of
    # processor time after which the timer raises KeyboardInterrupt.
    n = 2**21
    data = typed_array(1, (n,), array.array("d", (i + 0.25 for i in range(n))).tobytes())
    r = result(envelope(0, data=data))

    def interrupt(signum, frame):
        signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        raise KeyboardInterrupt

    # How the call of stn ended: raising inside it, or returning with the
    # signal handled only afterwards.
    ends = []

    def watch(frame, event, arg):
        if event in ("c_return", "c_exception") and getattr(arg, "__name__", "") == "stn":
            ends.append(event)

    previous = signal.signal(signal.SIGVTALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_VIRTUAL, 0.05)
        sys.setprofile(watch)
        with pytest.raises(KeyboardInterrupt):
            r.stn()
    finally:
        sys.setprofile(None)
        signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        signal.signal(signal.SIGVTALRM, previous)
    assert ends == ["c_exception"]
    # Nothing is left pending, and the result still converts in full.
    text = r.stn()
    assert text.startswith(b"fmarray[0.25,1.25,2.25,") and text.endswith(b",%d.25]" % (n - 1))
    assert r.stream_v1() == data


# ---------------------------------------------------------------- pickled form and copies


def test_pickled_state_in_order_and_in_upper_case_hex():
    r = result(envelope(-1, "not login.", data=b"\x00" + i32(255)), task_key="k1")
    state = r.__getstate__()
    assert list(state.items()) == [
        ("error", -1), ("message", "6E6F74206C6F67696E2E"), ("sv", "00FF000000"), ("key", "6B31"), ("value", 255),
    ]


def test_exact_pickled_bytes():
    r = result(envelope(-1, "not login."))
    assert pickle.dumps(r, protocol=2) == (
        b"\x80\x02cpyVRQ\nVRResultValue\nq\x00)\x81q\x01}q\x02(X\x05\x00\x00\x00errorq\x03J\xff\xff\xff\xff"
        b"X\x07\x00\x00\x00messageq\x04X\x14\x00\x00\x006E6F74206C6F67696E2Eq\x05X\x02\x00\x00\x00svq\x06"
        b"X\x00\x00\x00\x00q\x07X\x03\x00\x00\x00keyq\x08h\x07X\x05\x00\x00\x00valueq\x09Nub."
    )


def test_pickle_round_trip_keeps_the_reply_data_but_not_the_date_columns():
    r = result(envelope(9, "数据错误", data={"date": [DAY]}), state=2, date_columns=["date"], task_key="任务")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(r, protocol=protocol))
        assert (back.error(), back.message(), back.key(), back.stream()) == (9, "数据错误", "任务", r.stream())
        assert back.cancelled() is False
        assert back.value() == {"date": [DAY]} and r.value() == {"date": [WHEN]}


def test_copies_are_independent_results():
    r = result(envelope(0, data=[1.5, "x"]), task_key="k")
    r.stn()
    for other in (copy.copy(r), copy.deepcopy(r)):
        assert other is not r
        assert (other.error(), other.key(), other.stream(), other.value()) == (0, "k", r.stream(), [1.5, "x"])
        # The copy holds only the data blob: there is no whole reply to decode.
        assert other.stn() == b""
    assert r.stn() == b'\r\narray(1.5,"x")'


def state_of(**changes):
    state = {"error": 1, "message": "6162", "sv": "0005000000", "key": "6b31", "value": None}
    state.update(changes)
    return {k: v for k, v in state.items() if v is not ...}


@pytest.mark.parametrize(
    "state, error, match",
    [
        (state_of(value=...), RuntimeError, "^Invalid state!$"),
        (dict(state_of(), extra=1), RuntimeError, "^Invalid state!$"),
        (dict(state_of(key=...), other=1), KeyError, "key"),
        (state_of(sv="000"), RuntimeError, "odd"),
        (state_of(message="zz"), RuntimeError, "hexadecimal"),
        (state_of(error="1"), RuntimeError, "cast"),
        (state_of(message=b"6162"), RuntimeError, "cast"),
        (state_of(error=2**40), RuntimeError, "cast"),
    ],
    ids=["4 entries", "6 entries", "missing key", "odd sv", "bad digit", "error type", "message type", "error range"],
)
def test_setstate_refuses_bad_states(state, error, match):
    r = VRResultValue.__new__(VRResultValue)
    with pytest.raises(error, match=match):
        r.__setstate__(state)


def test_setstate_accepts_lower_case_hex():
    r = VRResultValue.__new__(VRResultValue)
    r.__setstate__(state_of())
    assert (r.error(), r.message(), r.key(), r.stream(), r.value(), r.cancelled()) == (1, "ab", "k1", EncodeStream(5),
                                                                                      5, False)


# ---------------------------------------------------------------- without pandas


def test_without_pandas_values_convert_and_dataframe_names_pandas():
    code = """
        import sys
        sys.modules["pandas"] = None
        import pyVRQ, struct
        raw = pyVRQ.EncodeStream([1, "a"])
        body = (b"\\x05" + struct.pack("<i", 1) + b"\\x06" + struct.pack("<i", 4) + b"data\\x00"
                + b"\\x0b" + struct.pack("<i", len(raw)) + raw)
        r = pyVRQ._testing.result_from_reply(0, 0, body)
        print(r.value(), pyVRQ.DecodeStreamV2(raw))
        try:
            r.dataframe()
        except ImportError as e:
            print("ImportError", e)
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "[1, 'a'] [1, 'a']"
    assert lines[1].startswith("ImportError") and "pandas" in lines[1]
