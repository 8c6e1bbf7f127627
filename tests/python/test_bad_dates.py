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
