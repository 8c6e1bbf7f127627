"""Dates that are no dates, against the loopback test server: a reply whose
date column holds a text or a number without a date is still read whole
(the cell stays as it was, NaT in a DataFrame), and a date argument of any
request form (exec, call, query, their asynchronous and batch twins) that
names no date raises ValueError naming the argument and the forms it takes,
before anything is sent."""

import datetime
import math

import numpy as np
import pandas as pd
import pytest

import pyVRQ
from tests.peer import actions as act
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(60)

LIMIT = 10_000
QUERY = {"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131}
FORMS = ("; give a datetime, date or time, a day number (float), a text 'yyyy-mm-dd[ hh:mm:ss[.ffffff]]' "
         "or an int yyyymmdd")


def runs(srv):
    return [e for e in srv.requests() if e.msg_type in pk.RUN_TYPES]


# ---------------------------------------------------------------- reply cells

BAD_CELLS = ["yesterday", 1e300, -1e300, math.inf, -693594.0]


def test_a_date_column_with_cells_that_are_no_dates_is_read_whole(logged, server):
    rows = [{"date": 45293.0, "close": 1.5}] + [{"date": v, "close": float(i)} for i, v in enumerate(BAD_CELLS)]
    server.add_rule(act.Value(rows))
    r = logged.query(**QUERY, timeout=LIMIT)
    assert r.error() == 0
    assert r.value() == [{"date": datetime.datetime(2024, 1, 2), "close": 1.5}] + rows[1:]
    # Walked by name or everywhere, the cells that are no dates stay.
    assert r.value(["date"]) == r.value()
    assert r.value(True)[1:] == [{"date": v, "close": datetime.datetime(1899, 12, 30) + datetime.timedelta(i)}
                                 for i, v in enumerate(BAD_CELLS)]
    frame = r.dataframe()
    assert str(frame["date"].dtype) == "datetime64[ns]"
    assert list(frame["date"]) == [pd.Timestamp(2024, 1, 2)] + [pd.NaT] * len(BAD_CELLS)
    assert list(frame["close"]) == [1.5] + [float(i) for i in range(len(BAD_CELLS))]


def test_a_date_index_with_cells_that_are_no_dates_shows_nat(logged, server):
    server.add_rule(act.Value({"date": [45293.0, "yesterday", 1e300], "close": [1.5, 2.5, 3.5]}))
    frame = logged.query(**QUERY, timeout=LIMIT).dataframe()
    assert list(frame.index) == [pd.Timestamp(2024, 1, 2), pd.NaT, pd.NaT]
    assert list(frame["close"]) == [1.5, 2.5, 3.5]


# ---------------------------------------------------------------- date texts

UTC8 = datetime.timezone(datetime.timedelta(hours=8))
# A zone east of UTC+8, where the last hours of 9999 at UTC+8 are already
# the year 10000, and one west of it (with daylight saving).
EAST = "<+14>-14"
WEST = "EST5EDT"

# Texts that name a date: their wall time at UTC+8. The edges of a day, of
# the years date texts cover, and a moment the eastern zone has no datetime for.
DATE_TEXTS = [
    ("2024-01-01", datetime.datetime(2024, 1, 1)),
    ("2024-01-01 00:00:00", datetime.datetime(2024, 1, 1)),
    ("2024-01-01 0:0:0", datetime.datetime(2024, 1, 1)),
    ("2024-01-01 23:59:59", datetime.datetime(2024, 1, 1, 23, 59, 59)),
    ("2024-01-01 23:59:59.999", datetime.datetime(2024, 1, 1, 23, 59, 59, 999000)),
    ("2024-01-01 12", datetime.datetime(2024, 1, 1, 12)),
    ("2024-01-01 12:30:", datetime.datetime(2024, 1, 1, 12, 30)),
    ("2024-02-29 12:00", datetime.datetime(2024, 2, 29, 12)),
    ("2024/Jan/31 9.30.15", datetime.datetime(2024, 1, 31, 9, 30, 15)),
    ("1400-01-01 00:00:00", datetime.datetime(1400, 1, 1)),
    ("9999-12-31 15:59:59", datetime.datetime(9999, 12, 31, 15, 59, 59)),
    ("9999-12-31 23:59:59", datetime.datetime(9999, 12, 31, 23, 59, 59)),
]

# Texts that name no date, with the reason the error gives.
NOT_DATE_TEXTS = [
    ("2024-01-01 24:00:00", " (Hour is out of range 0..23)"),
    ("2024-01-01 25:00:00", " (Hour is out of range 0..23)"),
    ("2024-01-01 99999999:00:00", " (Hour is out of range 0..23)"),
    ("2024-01-01 23:60:00", " (Minute is out of range 0..59)"),
    ("2024-01-01 12:00:60", " (Second is out of range 0..59)"),
    ("2024-01-01 -1:00:00", ""),
    ("2024-01-01 +1:00:00", ""),
    ("2024-01-01 12:+5", ""),
    ("2024-01-01 12::30", ""),
    ("-2024-01-01", ""),
    ("+2024-01-01", ""),
    ("2024-+1-01", ""),
    ("2024--1-01", ""),
    ("02024-01-01", ""),
    ("999-01-01", ""),
    ("2024-13-01", " (Month number is out of range 1..12)"),
    ("2024-02-30", " (Day of month is not valid for year)"),
    ("2023-02-29 12:00", " (Day of month is not valid for year)"),
    ("1200-05-01", " (Year is out of valid range: 1400..9999)"),
]


def local(wall):
    """The naive local datetime of a wall time at UTC+8, as Python's own
    calendar gives it; None where the zone has no datetime for it."""
    try:
        return wall.replace(tzinfo=UTC8).astimezone().replace(tzinfo=None)
    except (OverflowError, ValueError):
        return None


def day_number(wall):
    """The day number of a wall time at UTC+8, to the millisecond."""
    return (wall - datetime.datetime(1899, 12, 30)) / datetime.timedelta(milliseconds=1) / 86_400_000


@pytest.mark.parametrize("zone", [EAST, WEST])
def test_date_texts_in_a_date_column(logged, server, local_zone, zone):
    local_zone(zone)
    texts = [t for t, _ in DATE_TEXTS] + [t for t, _ in NOT_DATE_TEXTS]
    dates = [local(wall) for _, wall in DATE_TEXTS] + [None] * len(NOT_DATE_TEXTS)
    assert (zone == EAST) == (None in dates[:len(DATE_TEXTS)])  # the table holds a moment beyond the years
    rows = [{"date": t, "close": float(i)} for i, t in enumerate(texts)]
    server.add_rule(act.Value(rows))
    r = logged.query(**QUERY, timeout=LIMIT)
    assert r.error() == 0
    # A text that names no date, or a moment without a datetime here,
    # stays as it was; nothing makes the whole result raise.
    cells = [d if d is not None else t for t, d in zip(texts, dates)]
    assert r.value() == [{"date": c, "close": float(i)} for i, c in enumerate(cells)]
    assert pyVRQ.DecodeStream(r.stream(), parse_date=True) == [
        {"date": c, "close": datetime.datetime(1899, 12, 30) + datetime.timedelta(i)} for i, c in enumerate(cells)]
    assert pyVRQ.DecodeStream(r.stream(), parse_date=["date"]) == r.value()
    # The years 1400 and 9999 lie beyond what pandas holds as datetime64:
    # compared cell by cell, whatever the column's type.
    frame = r.dataframe()
    assert [pd.isna(c) if d is None else c == d for c, d in zip(frame["date"], dates)] == [True] * len(texts)
    assert list(frame["close"]) == [float(i) for i in range(len(texts))]


@pytest.mark.parametrize("zone", [EAST, WEST])
@pytest.mark.parametrize("text, wall", DATE_TEXTS)
def test_a_date_text_as_an_argument(logged, server, local_zone, zone, text, wall):
    local_zone(zone)
    # Sent as the day number of its wall time at UTC+8, in any zone.
    sent = logged.exec("return 1;", time=text, timeout=LIMIT).value(False)["sysparam"]["CurrentDate"]
    assert sent == pytest.approx(day_number(wall), abs=1e-9)
    expected = local(wall)
    if expected is not None:
        assert pyVRQ.ParseTime(text) == expected
        return
    with pytest.raises(ValueError) as info:
        pyVRQ.ParseTime(text)
    assert str(info.value) == (f"ParseTime(): argument 'arg0' names a moment that has no datetime in the local zone: "
                               f"{text!r}")


@pytest.mark.parametrize("zone", [EAST, WEST])
@pytest.mark.parametrize("text, reason", NOT_DATE_TEXTS)
def test_a_text_that_names_no_date_as_an_argument(logged, server, local_zone, zone, text, reason):
    local_zone(zone)
    with pytest.raises(ValueError) as info:
        logged.query(**{**QUERY, "begin_time": text})
    assert str(info.value) == f"argument 'begin_time' is not a date: {text!r}{reason}" + FORMS
    with pytest.raises(ValueError) as info:
        logged.exec("return 1;", time=text)
    assert str(info.value).startswith(f"argument 'time' is not a date: {text!r}{reason}; give")
    assert runs(server) == []
    with pytest.raises(ValueError) as info:
        pyVRQ.ParseTime(text)
    assert str(info.value).startswith(f"ParseTime(): argument 'arg0' is not a date: {text!r}{reason}; give")


def test_a_date_column_without_a_date_is_a_column_of_nat(logged, server):
    # Rows of cells that are no dates, one row without the cell; and a
    # table of columns indexed by such a column.
    server.add_rule(act.Value([{"date": None, "x": 1}, {"date": "yesterday", "x": 2}, {"x": 3}]), times=1)
    frame = logged.query(**QUERY, timeout=LIMIT).dataframe()
    dates = pd.Series([datetime.datetime(2024, 1, 2)]).dtype
    assert frame["date"].dtype == dates
    assert list(frame["date"]) == [pd.NaT] * 3
    assert list(frame["x"]) == [1, 2, 3]
    server.add_rule(act.Value({"date": ["yesterday", None], "close": [1.5, 2.5]}), times=1)
    frame = logged.query(**QUERY, timeout=LIMIT).dataframe()
    assert frame.index.dtype == frame["date"].dtype == dates
    assert list(frame.index) == list(frame["date"]) == [pd.NaT] * 2
    assert list(frame["close"]) == [1.5, 2.5]
    # A frame without date columns keeps what pandas makes of it.
    server.add_rule(act.Value([{"when": None, "x": 1}]))
    assert logged.exec("return 1;", timeout=LIMIT).dataframe()["when"].dtype == object


# ---------------------------------------------------------------- arguments

# Each request form with its own arguments on top of what it needs.
REQUESTS = {
    "exec": lambda c, **kw: c.exec("return 1;", **kw),
    "async_exec": lambda c, **kw: c.async_exec("return 1;", **kw),
    "call": lambda c, **kw: c.call("f", **kw),
    "async_call": lambda c, **kw: c.async_call("f", **kw),
    "query": lambda c, **kw: c.query(**{**QUERY, **kw}),
    "async_query": lambda c, **kw: c.async_query(**{**QUERY, **kw}),
    "Batch.exec": lambda c, **kw: pyVRQ.Batch().exec(c, "return 1;", **kw),
    "Batch.call": lambda c, **kw: pyVRQ.Batch().call(c, "f", **kw),
    "Batch.query": lambda c, **kw: pyVRQ.Batch().query(c, **{**QUERY, **kw}),
}

# Every date argument of every form (a batch call or query takes its view
# point as a datetime only, which test_batch covers).
DATE_ARGUMENTS = [
    (form, argument)
    for form in REQUESTS
    for argument in (("begin_time", "end_time", "rateday", "viewpoint") if "query" in form
                     else ("time", "rateday", "viewpoint"))
    if not (form.startswith("Batch.") and form != "Batch.exec" and argument == "viewpoint")
]


@pytest.mark.parametrize("form, argument", DATE_ARGUMENTS, ids=[f"{f}-{a}" for f, a in DATE_ARGUMENTS])
def test_every_date_argument_that_is_no_date_raises_value_error(logged, server, form, argument):
    with pytest.raises(ValueError) as info:
        REQUESTS[form](logged, **{argument: "yesterday"})
    assert str(info.value).startswith(f"argument '{argument}' is not a date: 'yesterday'; give a datetime")
    assert logged.task_list() == []
    assert runs(server) == []


@pytest.mark.parametrize(
    "value, error, message",
    [
        (0, ValueError, "argument 'begin_time' is not a date: 0 (Day of month value is out of range 1..31)" + FORMS),
        (-1, ValueError, "argument 'begin_time' is not a date: -1 (Day of month value is out of range 1..31)" + FORMS),
        (2**40, ValueError, "argument 'begin_time' is not a date: 1099511627776 (Month number is out of range 1..12)"
         + FORMS),
        ("yesterday", ValueError, "argument 'begin_time' is not a date: 'yesterday'" + FORMS),
        ("2024-02-30", ValueError, "argument 'begin_time' is not a date: '2024-02-30' "
         "(Day of month is not valid for year)" + FORMS),
        ("2024-01-31 ", ValueError, "argument 'begin_time' is not a date: '2024-01-31 '" + FORMS),
        (2**70, OverflowError, "query(): argument 'begin_time' must be between -9223372036854775808 and 9223372036854775807"),
        (None, TypeError, "query(): argument 'begin_time' must be a datetime, date, time, float, int or str, not None"),
        ([2024, 1, 2], TypeError, "query(): argument 'begin_time' must be a datetime, date, time, float, int or str, not list"),
        # A missing date of pandas or numpy is no date, though pandas' is a
        # datetime by type.
        (pd.NaT, TypeError, "query(): argument 'begin_time' must be a datetime, date, time, float, int or str, not NaTType"),
        (np.datetime64("NaT"), TypeError,
         "query(): argument 'begin_time' must be a datetime, date, time, float, int or str, not numpy.datetime64"),
    ],
)
def test_what_a_date_argument_raises(logged, server, value, error, message):
    with pytest.raises(error) as info:
        logged.query(**{**QUERY, "begin_time": value})
    assert str(info.value) == message
    assert runs(server) == []


def test_the_marks_of_rateday_and_the_forms_that_stay_dates(logged, server):
    with pytest.raises(ValueError) as info:
        logged.exec("return 1;", rateday=5, time=-1)
    assert str(info.value) == "argument 'time' is not a date: -1 (Day of month value is out of range 1..31)" + FORMS
    with pytest.raises(ValueError) as info:
        logged.exec("return 1;", rateday=5)
    assert str(info.value) == "argument 'rateday' is not a date: 5 (Day of month value is out of range 1..31)" + FORMS + " (0 and -1 pass as they are)"
    assert runs(server) == []
    # What is a date still goes: every form, and the marks.
    for value in (20240102, "2024-01-02", "2024/Jan/2 09:30", datetime.date(2024, 1, 2), 45293.0, 0, -1):
        assert logged.exec("return 1;", rateday=value, timeout=LIMIT).error() == 0
    assert len(runs(server)) == 7


# ---------------------------------------------------------------- Timestamps beyond the calendar

# pandas holds these in seconds, milliseconds or microseconds and shows a
# stand-in year in their datetime fields; they are refused as the same datetime64 is, never sent as a date of
# 1970-1972.
BEYOND = [
    pd.Timestamp(np.datetime64("10000-01-01", "s")),
    pd.Timestamp(np.datetime64("12345-06-07T08:09:10", "s")),
    pd.Timestamp(np.datetime64("0000-06-01", "s")),
    pd.Timestamp(np.datetime64("-0001-01-01", "s")),
    pd.Timestamp(np.datetime64("10000-01-01T12:00", "ms")),
    pd.Timestamp(np.datetime64("-5000-03-01T00:00:00.000001", "us")),
]
AWARE_BEYOND = [pd.Timestamp(np.datetime64("10000-01-01", "s")).tz_localize(zone)
                for zone in ("UTC", "Asia/Shanghai")]


def beyond(value):
    """What the errors show of a Timestamp outside the years 1 to 9999."""
    if value.tz is not None:  # pandas cannot show these itself: the wall time in its zone
        return f"Timestamp({value.tz_localize(None).asm8!r}, tz='{value.tz}')"
    return repr(value)


# The module functions and the values EncodeStream takes a date in.
VALUE_PATHS = {
    "DatetimeToDouble": (lambda v: pyVRQ.DatetimeToDouble(v), "DatetimeToDouble(): argument 'arg0'"),
    "ParseTime": (lambda v: pyVRQ.ParseTime(v), "ParseTime(): argument 'arg0'"),
    "EncodeStream": (lambda v: pyVRQ.EncodeStream(v), "EncodeStream(): argument 'arg0'"),
    "EncodeStream in a dict": (lambda v: pyVRQ.EncodeStream({"when": [1, v]}), "EncodeStream(): argument 'arg0'"),
    "EncodeStream frame column": (
        lambda v: pyVRQ.EncodeStream(pd.DataFrame({"d": pd.Series([v]), "x": [1.5]})),
        "EncodeStream(): argument 'arg0'"),
    "EncodeStream object column": (
        lambda v: pyVRQ.EncodeStream(pd.DataFrame({"d": pd.Series([v], dtype=object)})),
        "EncodeStream(): argument 'arg0'"),
    "EncodeStream frame by labels": (
        lambda v: pyVRQ.EncodeStream(pd.DataFrame({"d": [v]}, index=["r"])), "EncodeStream(): argument 'arg0'"),
}
# pandas itself turns an aware one into a Timestamp of 1972 where it infers
# the type of a Series made of it, before the module sees it (frames of such
# columns below).
CASES_BEYOND = [(path, value) for path in VALUE_PATHS for value in BEYOND] + [
    (path, value) for path in VALUE_PATHS if "frame" not in path for value in AWARE_BEYOND]


@pytest.mark.parametrize("path, value", CASES_BEYOND, ids=[f"{p}-{beyond(v)}" for p, v in CASES_BEYOND])
def test_a_timestamp_beyond_the_calendar_is_refused_by_every_function(path, value):
    call, where = VALUE_PATHS[path]
    with pytest.raises(ValueError) as info:
        call(value)
    assert str(info.value) == f"{where} holds a Timestamp outside the years 1 to 9999: {beyond(value)}"


# ---------------------------------------------------------------- frames that no table holds whole

def typed(moment, unit, zone):
    """A column of datetime64[unit] (in a zone: datetime64[unit, zone]) holding
    2024-01-31 09:30, NaT and moment, made so that pandas keeps its unit."""
    column = pd.Series(np.array(["2024-01-31T09:30", "NaT", moment], dtype=f"M8[{unit}]"))
    return column if zone is None else column.dt.tz_localize(zone)


# A date beyond the years in its own zone (Shanghai's 10000-01-01 is
# 9999-12-31 16:00 UTC), in a column of its type or of objects, beside
# nothing, an aware date column or a float column, under each kind of index.
CELLS_BEYOND = {
    "naive s": ("10000-01-01", "s", None),
    "naive ms before the years": ("0000-12-31T23:59:59.999", "ms", None),
    "Shanghai s": ("10000-01-01", "s", "Asia/Shanghai"),
    "UTC us": ("10000-01-01T00:00:00.000001", "us", "UTC"),
    "New York ms": ("10000-01-01T05:00", "ms", "America/New_York"),
    # The widest offsets a zone has, a minute short of a day either way:
    # the instant lies a day inside the years, the wall time outside.
    "UTC+23:59 s": ("10000-01-01", "s", datetime.timezone(datetime.timedelta(hours=23, minutes=59))),
    "UTC-23:59 s before the years": (
        "0000-12-31T23:00", "s", datetime.timezone(-datetime.timedelta(hours=23, minutes=59))),
}
BESIDE = {
    "alone": {},
    "beside an aware column": {"e": typed("2024-02-01", "s", "Asia/Shanghai").array},
    "beside floats": {"x": [1.5, 2.5, 3.5]},
}
INDEXES = {"plain": None, "labels": ["r0", "r1", "r2"], "ints": [3, 1, 2],
           "dates": pd.DatetimeIndex(["2024-01-01", "2024-01-02", "2024-01-03"])}
FRAMES_BEYOND = [(c, f, b, i) for c in CELLS_BEYOND for f in ("typed", "objects") for b in BESIDE for i in INDEXES]


def frame_of(column, form, beside, index):
    """A frame of the date column (its cells as objects, or typed) and the others."""
    index = pd.RangeIndex(3) if index is None else pd.Index(index)
    dates = pd.Series(column.to_numpy(dtype=object), dtype=object, index=index) if form == "objects" else \
        pd.Series(column.array, index=index)
    return pd.DataFrame({"d": dates, **beside}, index=index)


@pytest.mark.parametrize("cell, form, beside, index", FRAMES_BEYOND, ids=["-".join(case) for case in FRAMES_BEYOND])
def test_a_frame_date_beyond_the_years_is_refused_whatever_its_columns_and_index(cell, form, beside, index):
    moment, unit, zone = CELLS_BEYOND[cell]
    column = typed(moment, unit, zone)
    frame = frame_of(column, form, BESIDE[beside], INDEXES[index])
    assert frame["d"].iloc[2].year not in range(1, 10000)  # pandas kept the unit
    with pytest.raises(ValueError) as info:
        pyVRQ.EncodeStream(frame)
    assert str(info.value) == ("EncodeStream(): argument 'arg0' holds a Timestamp outside the years 1 to 9999: "
                               + beyond(column.iloc[2]))
    # The same frame with the last date of the years goes as its containers do.
    inside = frame_of(typed("9999-12-31T23:59:59", "s", zone), form, BESIDE[beside], INDEXES[index])
    assert pyVRQ.EncodeStream(inside) == pyVRQ.EncodeStream(pyVRQ.DataFrameToVRArray(inside))


# Timestamps of the years whose datetime fields read as pandas fills them
# for one outside the years (1970, 1972), beside one outside.
STAND_IN_YEARS = [pd.Timestamp("1970-06-01 12:00"), pd.Timestamp("1972-02-29 08:00", tz="Asia/Shanghai"),
                  pd.Timestamp("1970-01-01", tz="UTC").as_unit("s")]


@pytest.mark.parametrize("index", [None, ["r0", "r1", "r2", "r3"]], ids=["plain", "labels"])
@pytest.mark.parametrize("outside", [pd.Timestamp(np.datetime64("10001-07-01", "s")),
                                     pd.Timestamp(np.datetime64("10000-01-01", "s")).tz_localize("Asia/Shanghai")],
                         ids=beyond)
def test_timestamps_of_the_years_1970_and_1972_go_as_their_dates_beside_one_refused(outside, index):
    # A column alone: its rows are Series of dates, which pandas makes
    # nanoseconds of.
    cells = pd.Series([*STAND_IN_YEARS, outside], dtype=object, index=index)
    with pytest.raises(ValueError) as info:
        pyVRQ.EncodeStream(pd.DataFrame({"d": cells}))
    assert str(info.value).endswith(f"holds a Timestamp outside the years 1 to 9999: {beyond(outside)}")
    frame = pd.DataFrame({"d": cells[:3]})
    assert pyVRQ.EncodeStream(frame) == pyVRQ.EncodeStream(pyVRQ.DataFrameToVRArray(frame))
    assert pyVRQ.EncodeStream(frame["d"].tolist()) == pyVRQ.EncodeStream(
        [stamp.to_pydatetime() for stamp in STAND_IN_YEARS])


# Every request that takes a value or a date, with the name the error gives
# the argument that holds it.
TIMESTAMP_ARGUMENTS = (
    [(form, argument, argument, lambda c, v, f=form, a=argument: REQUESTS[f](c, **{a: v}))
     for form in REQUESTS
     for argument in (("begin_time", "end_time", "rateday", "viewpoint") if "query" in form
                      else ("time", "rateday", "viewpoint"))]
    + [(form, "args", "args[1]", lambda c, v, f=form: CALL_WITH_ARGS[f](c, v))
       for form in ("call", "async_call", "Batch.call")]
    + [(form, "stock", "stock", lambda c, v, f=form: REQUESTS[f](c, stock=[v])) for form in ("query", "async_query")]
    + [("upload", "data", "data", lambda c, v: c.upload(5, "k", {"when": v})),
       ("async_upload", "data", "data", lambda c, v: c.async_upload(5, "k", [v]))]
)
CALL_WITH_ARGS = {
    "call": lambda c, v: c.call("f", 1, {"d": v}),
    "async_call": lambda c, v: c.async_call("f", 1, [v]),
    "Batch.call": lambda c, v: pyVRQ.Batch().call(c, "f", 1, v),
}


@pytest.mark.parametrize("form, argument, named, request_",
                         TIMESTAMP_ARGUMENTS, ids=[f"{f}-{a}" for f, a, _, _ in TIMESTAMP_ARGUMENTS])
def test_a_timestamp_beyond_the_calendar_is_refused_by_every_request(logged, server, form, argument, named,
                                                                     request_):
    value = BEYOND[0]
    with pytest.raises(ValueError) as info:
        request_(logged, value)
    assert str(info.value).endswith(
        f"(): argument '{named}' holds a Timestamp outside the years 1 to 9999: {value!r}")
    assert logged.task_list() == []
    assert runs(server) == []
    assert [e for e in server.requests() if e.msg_type == pk.T_KEY_UPLOAD] == []


# Frames the requests refuse, and what the error says of each.
REFUSED_FRAMES = {
    "a Shanghai date beyond the years": (
        pd.DataFrame({"d": typed("10000-01-01", "s", "Asia/Shanghai")}),
        "holds a Timestamp outside the years 1 to 9999: Timestamp(np.datetime64('10000-01-01T00:00:00'), "
        "tz='Asia/Shanghai')"),
    "a column name twice": (pd.DataFrame([[1, 2]], columns=["a", "a"]),
                            "holds a DataFrame whose column name repeats: 'a'"),
}
FRAME_REQUESTS = {
    "call": (lambda c, v: c.call("f", 1, v), "args[1]"),
    "async_call": (lambda c, v: c.async_call("f", v), "args[0]"),
    "Batch.call": (lambda c, v: pyVRQ.Batch().call(c, "f", 1, [v]), "args[1]"),
    "upload": (lambda c, v: c.upload(5, "k", v), "data"),
    "async_upload": (lambda c, v: c.async_upload(5, "k", {"t": v}), "data"),
}


@pytest.mark.parametrize("form", FRAME_REQUESTS)
@pytest.mark.parametrize("frame", REFUSED_FRAMES)
def test_a_frame_no_table_holds_whole_is_refused_by_every_request(logged, server, form, frame):
    value, says = REFUSED_FRAMES[frame]
    request_, named = FRAME_REQUESTS[form]
    with pytest.raises(ValueError) as info:
        request_(logged, value)
    assert str(info.value) == f"{form.split('.')[-1]}(): argument '{named}' {says}"
    assert logged.task_list() == []
    assert runs(server) == []
    assert [e for e in server.requests() if e.msg_type == pk.T_KEY_UPLOAD] == []


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_a_timestamp_within_the_calendar_is_its_datetime_in_every_unit(local_zone, unit):
    local_zone("EST5EDT")
    for moment in (datetime.datetime(2024, 1, 31, 9, 30, 15, 250000), datetime.datetime(1850, 7, 1, 12),
                   datetime.datetime(1, 1, 1, 0, 0, 1), datetime.datetime(9999, 12, 31, 23, 59, 59)):
        if unit == "ns" and not pd.Timestamp.min <= moment <= pd.Timestamp.max:
            continue
        stamp = pd.Timestamp(moment).as_unit(unit, round_ok=True)
        shown = stamp.to_pydatetime(warn=False)
        assert pyVRQ.DatetimeToDouble(stamp) == pyVRQ.DatetimeToDouble(shown)
        assert pyVRQ.ParseTime(stamp) == shown
        assert pyVRQ.EncodeStream([stamp]) == pyVRQ.EncodeStream([shown])
