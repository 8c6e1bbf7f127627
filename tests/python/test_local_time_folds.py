"""A naive local time that the clock shows twice (a fold, where it is set
back) or skips (a gap, where it is set forward) is read as
datetime.timestamp() reads it: by its fold, whatever the process converted
before. Elsewhere every naive time names its one moment."""
import datetime as dt
import random

import numpy as np
import pandas as pd
import pytest

import pyVRQ

NEW_YORK = "America/New_York"
BERLIN = "Europe/Berlin"
LORD_HOWE = "Australia/Lord_Howe"  # sets its clock by half an hour

# (zone, wall time, what the clock does there)
FOLDS_AND_GAPS = [
    (NEW_YORK, dt.datetime(2024, 11, 3, 1, 30), "fold"),
    (NEW_YORK, dt.datetime(2024, 3, 10, 2, 30), "gap"),
    (NEW_YORK, dt.datetime(1883, 11, 18, 12, 1), "fold"),  # local mean time back 3 min 58 s to EST
    (BERLIN, dt.datetime(2024, 10, 27, 2, 30), "fold"),
    (BERLIN, dt.datetime(2024, 3, 31, 2, 30), "gap"),
    (BERLIN, dt.datetime(1893, 4, 1, 0, 3), "gap"),  # local mean time on 6 min 32 s to CET
    (BERLIN, dt.datetime(1945, 5, 24, 2, 30), "gap"),  # on to double summer time
    (LORD_HOWE, dt.datetime(2024, 4, 7, 1, 45), "fold"),
    (LORD_HOWE, dt.datetime(2024, 10, 6, 2, 15), "gap"),
]

SUMMER_AND_WINTER = [dt.datetime(2024, 7, 1, 12), dt.datetime(2024, 1, 1, 12)]


def day_number(moment):
    """The day number at UTC+8 of a moment given as seconds since 1970, by
    way of an aware datetime, which names its moment itself."""
    return pyVRQ.DatetimeToDouble(dt.datetime.fromtimestamp(moment, dt.timezone.utc), 8)


def expected(naive):
    return day_number(naive.timestamp())


def sent_by_each_path(client, before, value):
    """The day number of value by each path that reads a naive date as local
    time, each right after a conversion of before."""
    pyVRQ.DatetimeToDouble(before)
    yield "DatetimeToDouble", pyVRQ.DatetimeToDouble(value, 8)
    yield "EncodeStream", pyVRQ.DecodeStream(pyVRQ.EncodeStream([before, value]))[1]
    yield "call", client.call("f", before, value, timeout=10_000).value(False)["sysparam"]["Paras"][1]
    pyVRQ.DatetimeToDouble(before)
    yield "exec time", client.exec("return 1;", time=value, timeout=10_000).value(False)["sysparam"]["CurrentDate"]


@pytest.mark.parametrize("zone, wall, kind", FOLDS_AND_GAPS, ids=[f"{z} {w} {k}" for z, w, k in FOLDS_AND_GAPS])
def test_a_fold_or_a_gap_is_read_by_its_fold(local_zone, logged, zone, wall, kind):
    local_zone(zone)
    earlier, later = sorted(wall.replace(fold=f).timestamp() for f in (0, 1))
    assert earlier != later, "the table names a fold or a gap"
    for fold in (0, 1):
        value = wall.replace(fold=fold)
        for before in SUMMER_AND_WINTER:
            for path, number in sent_by_each_path(logged, before, value):
                assert number == expected(value), (path, fold, before)


@pytest.mark.parametrize(
    "zone, form, naive",
    [
        (NEW_YORK, np.datetime64("2024-11-03T01:30", "m"), dt.datetime(2024, 11, 3, 1, 30)),
        (LORD_HOWE, np.datetime64("2024-10-06T02:15:00", "s"), dt.datetime(2024, 10, 6, 2, 15)),
        (NEW_YORK, pd.DataFrame({"d": pd.Series([dt.datetime(2024, 11, 3, 1, 30)], dtype="M8[s]")}),
         dt.datetime(2024, 11, 3, 1, 30)),
        ("America/Santiago", dt.date(2024, 9, 8), dt.datetime(2024, 9, 8)),  # a midnight in a gap
    ],
    ids=["datetime64[m] in a fold", "datetime64[s] in a gap", "frame cell in a fold", "date in a gap"],
)
def test_a_form_without_a_fold_is_read_as_fold_0(local_zone, zone, form, naive):
    local_zone(zone)
    assert naive.timestamp() != naive.replace(fold=1).timestamp()
    for before in SUMMER_AND_WINTER:
        pyVRQ.DatetimeToDouble(before)
        value = pyVRQ.DecodeStream(pyVRQ.EncodeStream(form))
        number = value[0]["d"] if isinstance(form, pd.DataFrame) else value
        assert number == expected(naive), before


@pytest.mark.parametrize("zone", [NEW_YORK, BERLIN, LORD_HOWE, "Pacific/Apia"])
@pytest.mark.parametrize("order", ["forward", "backward", "shuffled"])
def test_runs_of_times_across_the_clock_changes(local_zone, zone, order):
    # Times ten minutes apart over the days around each change of 2011 (when
    # Apia skipped a whole day), in one list, fold 0 and 1 by turns.
    local_zone(zone)
    times = []
    for start in (dt.datetime(2011, 3, 12), dt.datetime(2011, 3, 26), dt.datetime(2011, 4, 1),
                  dt.datetime(2011, 9, 23), dt.datetime(2011, 10, 1), dt.datetime(2011, 11, 5),
                  dt.datetime(2011, 12, 28)):
        times += [(start + dt.timedelta(minutes=10 * i)).replace(fold=i % 2) for i in range(3 * 144)]
    if order == "backward":
        times.reverse()
    elif order == "shuffled":
        random.Random(63).shuffle(times)
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(times)) == [expected(t) for t in times]


def test_a_new_zone_is_read_at_once(local_zone):
    # Times of one summer afternoon, read in one zone, then in another.
    times = [dt.datetime(2024, 7, 1, 15) + dt.timedelta(minutes=i) for i in range(30)]
    for zone in (NEW_YORK, BERLIN, LORD_HOWE, NEW_YORK):
        local_zone(zone)
        assert [pyVRQ.DatetimeToDouble(t, 8) for t in times] == [expected(t) for t in times], zone


FOLDS = [(zone, wall) for zone, wall, kind in FOLDS_AND_GAPS if kind == "fold"]


@pytest.mark.parametrize("zone, wall", FOLDS, ids=[f"{z} {w}" for z, w in FOLDS])
def test_a_local_time_given_back_in_a_fold_keeps_its_moment(local_zone, zone, wall):
    # ParseTime, and a date text where dates are asked for, answer in local
    # time as datetime.fromtimestamp() does: the later of two moments the
    # clock shows alike has fold 1, and goes back as the moment it was.
    local_zone(zone)
    utc8 = dt.timezone(dt.timedelta(hours=8))
    for fold in (0, 1):
        moment = wall.replace(fold=fold).timestamp()
        text = dt.datetime.fromtimestamp(moment, utc8).strftime("%Y-%m-%d %H:%M:%S")
        for given in (pyVRQ.ParseTime(text), pyVRQ.DecodeStream(pyVRQ.EncodeStream(text), parse_date=True)):
            assert (given, given.fold) == (wall, fold), text
            assert pyVRQ.DatetimeToDouble(given, 8) == day_number(moment), text
