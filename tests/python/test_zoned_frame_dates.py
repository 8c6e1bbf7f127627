"""Frames of dates in a zone, whatever the zone's library (zoneinfo, pytz,
dateutil, fixed offsets): the dates go as their instants, also where pandas
cannot give them as objects itself (before 1677 in a zone of transitions, a
wall time near the ends of the years), and a wall time outside the years 1
to 9999 is refused with the ValueError that names the argument, before
anything is sent."""

import datetime
import zoneinfo

import numpy as np
import pandas as pd
import pytest

import pyVRQ
from script_runner import run_script

UTC = datetime.timezone.utc


def zone(library, name):
    """A zone of a library: "pandas" is the name as pandas takes it (pytz's
    zone in pandas 2, zoneinfo's in pandas 3)."""
    if library == "pandas":
        return name
    if library == "zoneinfo":
        return zoneinfo.ZoneInfo(name)
    if library == "pytz":
        return pytest.importorskip("pytz").timezone(name)
    return pytest.importorskip("dateutil.tz").gettz(name)


def dates(moments, unit, tz):
    """A Series of datetime64[unit, tz] holding the instants (UTC texts, or
    None for NaT), made by tz_convert from UTC as pandas keeps them."""
    values = np.array(["NaT" if m is None else m for m in moments], dtype=f"M8[{unit}]")
    return pd.Series(values).dt.tz_localize("UTC").dt.tz_convert(tz)


# ---------------------------------------------------------------- before 1677

# Each case runs in a child process: pandas' own conversion of these dates to
# objects crashes the process for zones of transitions.
BEFORE_1677 = r"""
import datetime, json, zoneinfo
import numpy as np, pandas as pd, pyVRQ
from tests.peer import VrqTestServer
from tests.peer import packets as pk

ZONES = [{zones}]

def dates(moments, tz):
    values = np.array(["NaT" if m is None else m for m in moments], dtype="M8[s]")
    return pd.Series(values).dt.tz_localize("UTC").dt.tz_convert(tz)

def sent(srv):
    # What the last call and upload carried.
    (run, *_) = [e for e in reversed(srv.requests()) if e.msg_type in pk.RUN_TYPES]
    return [run.paras, srv.keys.get(5, "k").data.hex()]

MOMENTS = ["1500-06-01T00:00:00", None, "2024-01-31T01:30:00"]
INSTANTS = [datetime.datetime.fromisoformat(m).replace(tzinfo=datetime.timezone.utc) for m in MOMENTS if m]
out = {}
with VrqTestServer({"u": "p"}) as srv:
    client = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
    assert client.login() == 1
    for name in ZONES:
        column = dates(MOMENTS, name)
        tz = column.dt.tz
        frames = {
            "column": (pd.DataFrame({"d": column, "x": [1, 2, 3]}),
                       pd.DataFrame({"d": column.dt.tz_convert("UTC"), "x": [1, 2, 3]})),
            "labels": (pd.DataFrame({"d": column.array}, index=["a", "b", "c"]),
                       pd.DataFrame({"d": column.dt.tz_convert("UTC").array}, index=["a", "b", "c"])),
            "category": (pd.DataFrame({"d": column.astype("category")}),
                         pd.DataFrame({"d": column.dt.tz_convert("UTC").astype("category")})),
        }
        for form, (frame, utc) in frames.items():
            dtypes = str(frame.dtypes.tolist())
            requests = []
            for value in (frame, utc):
                assert client.call("f", value).error() == 0
                assert client.upload(5, "k", value)[0] == 0
                requests.append(sent(srv))
            out[f"{name} {form}"] = {
                "EncodeStream": [pyVRQ.EncodeStream(frame).hex(), pyVRQ.EncodeStream(utc).hex()],
                "DataFrameToVRArray": [pyVRQ.EncodeStream(pyVRQ.DataFrameToVRArray(frame)).hex(),
                                       pyVRQ.EncodeStream(utc).hex()],
                "call and upload": requests,
                "the frame itself": [str(frame.dtypes.tolist()), dtypes],
            }
        # As the index, the dates are keys: their texts at the zone's offset.
        frame = pd.DataFrame({"x": [1.5, 2.5, 3.5]}, index=pd.DatetimeIndex(column))
        out[f"{name} index"] = {"keys": [list(pyVRQ.DecodeStream(pyVRQ.EncodeStream(frame))["x"]),
                                         [str(i.astimezone(tz)) for i in INSTANTS[:1]] + ["NaT"]
                                         + [str(i.astimezone(tz)) for i in INSTANTS[1:]]]}
        out[f"{name} day"] = [pyVRQ.DecodeStream(pyVRQ.EncodeStream(frames["column"][0]))[0]["d"],
                              pyVRQ.DatetimeToDouble(INSTANTS[0])]
    client.logout()
print(json.dumps(out))
"""


@pytest.mark.parametrize("library", ["pandas", "zoneinfo", "pytz", "fixed"])
def test_aware_dates_before_1677_go_as_their_instants(library):
    if library == "fixed":
        zones = ["datetime.timezone(datetime.timedelta(hours=8))"]
    else:
        zone(library, "UTC")  # skips a library that is not installed
        make = {"pandas": "{!r}", "zoneinfo": "zoneinfo.ZoneInfo({!r})", "pytz": "__import__('pytz').timezone({!r})"}
        zones = [make[library].format(n) for n in ("Asia/Shanghai", "Europe/London", "America/New_York")]
    out = run_script(BEFORE_1677.replace("{zones}", ", ".join(zones)))
    assert len(out) == len(zones) * 5
    for case, got in out.items():
        if case.endswith(" day"):
            assert got[0] == got[1], case
            continue
        for path, (zoned, utc) in got.items():
            assert zoned == utc, f"{case}: {path}"


# ---------------------------------------------------------------- the ends of the years

LIBRARIES = ["pandas", "zoneinfo", "pytz", "dateutil"]
FORMS = {
    "column": lambda d: pd.DataFrame({"d": d, "x": 1.5}),
    "labels": lambda d: pd.DataFrame({"d": d.array}, index=[f"r{i}" for i in range(len(d))]),
    "category": lambda d: pd.DataFrame({"d": d.astype("category")}),
}
# The last hours of the years in UTC, at the end of 9999 in Shanghai and the
# first of them, before 0001-01-01 in New York (its local mean time then,
# -4:56:02; pytz's, -4:56); in seconds and in milliseconds.
BEYOND = [
    ("Asia/Shanghai", "9999-12-31T20:00:00", "s", "10000-01-01T04:00:00"),
    ("Asia/Shanghai", "9999-12-31T16:00:00.001", "ms", "10000-01-01T00:00:00.001"),
    ("America/New_York", "0001-01-01T02:00:00", "s", "0000-12-31T21:0"),
]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("library", LIBRARIES)
@pytest.mark.parametrize("name, moment, unit, wall", BEYOND)
def test_a_wall_time_beyond_the_years_is_refused_whatever_the_zone_library(library, form, name, moment, unit, wall):
    tz = zone(library, name)
    frame = FORMS[form](dates(["2024-01-31T01:30:00", None, moment], unit, tz))
    with pytest.raises(ValueError) as info:
        pyVRQ.EncodeStream(frame)
    text = str(info.value)
    assert text.startswith("EncodeStream(): argument 'arg0' holds a Timestamp outside the years 1 to 9999: "
                           f"Timestamp(np.datetime64('{wall}")
    assert text.endswith(f", tz={str(tz)!r})")


# Instants beyond the years whose wall time lies inside them: the last hours
# of 9999 in New York, the first of 0001 in Shanghai. (The pandas at hand
# gives no date of a dateutil zone as an object, raising AttributeError.)
INSIDE = [("America/New_York", "10000-01-01T02:00:00"), ("Asia/Shanghai", "0000-12-31T20:00:00")]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("library", ["pandas", "zoneinfo", "pytz"])
@pytest.mark.parametrize("name, moment", INSIDE)
def test_a_wall_time_inside_the_years_goes_as_its_instant_whatever_the_zone_library(library, form, name, moment):
    column = dates([moment, None], "s", zone(library, name))
    # The same instant at the offset the zone itself gives hours from it, as
    # a Timestamp of its own.
    near = datetime.datetime(9999, 12, 31, 12) if moment > "9999" else datetime.datetime(1, 1, 1, 12)
    offset = near.replace(tzinfo=UTC).astimezone(column.dt.tz).utcoffset()
    stamp = pd.Timestamp(np.datetime64(moment, "s") + np.timedelta64(offset), tz=datetime.timezone(offset))
    assert stamp.year in (1, 9999)
    rows = [{"d": stamp, "x": 1.5}, {"d": None, "x": 1.5}]
    expected = {"column": rows, "labels": {"d": {"r0": stamp, "r1": None}},
                "category": [{"d": stamp}, {"d": None}]}[form]
    assert pyVRQ.EncodeStream(FORMS[form](column)) == pyVRQ.EncodeStream(expected)


def test_a_category_no_cell_holds_is_not_refused():
    inside_and_beyond = pd.DatetimeIndex(
        dates(["2024-01-31T01:30:00", "9999-12-31T20:00:00"], "s", zoneinfo.ZoneInfo("Asia/Shanghai")))
    frame = pd.DataFrame({"d": pd.Categorical.from_codes([0, 0], categories=inside_and_beyond)})
    assert pyVRQ.EncodeStream(frame) == pyVRQ.EncodeStream(pd.DataFrame({"d": inside_and_beyond[[0, 0]]}))
    frame = pd.DataFrame({"d": pd.Categorical.from_codes([0, 1], categories=inside_and_beyond)})
    with pytest.raises(ValueError, match=r"holds a Timestamp outside the years 1 to 9999: "
                                         r"Timestamp\(np.datetime64\('10000-01-01T04:00:00'\), tz='Asia/Shanghai'\)"):
        pyVRQ.EncodeStream(frame)
