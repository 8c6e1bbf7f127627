"""Dates at the Python boundary: DatetimeToDouble, DoubleToDatetime and ParseTime,
and the dates a request sends and a reply gives back."""
import datetime as dt
import math
import random

import numpy as np
import pandas as pd
import pytest

import pyVRQ

UTC = "UTC0"
CHINA = "CST-8"  # UTC+8 without daylight saving, POSIX form


def day(y, m, d):
    """The day number of a date at midnight."""
    return float((dt.date(y, m, d) - dt.date(1899, 12, 30)).days)


@pytest.mark.parametrize(
    "zone, value, tz, expected",
    [
        (UTC, dt.datetime(2000, 1, 1), 0, 36526.0),
        (UTC, dt.datetime(2000, 1, 1), 8, 36526.0 + 8 / 24),
        (CHINA, dt.datetime(2024, 1, 31, 9, 30), 8, 45322.395833333336),
        (CHINA, dt.datetime(2024, 1, 31, 9, 30), 0, 45322.0625),
        # The hour is not wrapped: tz carries into the day count.
        (UTC, dt.datetime(2024, 1, 31, 10), 20, day(2024, 1, 31) + 1.25),
        (UTC, dt.datetime(2024, 1, 31, 1), -8, day(2024, 1, 31) - 7 / 24),
        # Microseconds are cut to milliseconds.
        (UTC, dt.datetime(2024, 1, 31, 0, 0, 0, 123456), 0, day(2024, 1, 31) + 123 / 86400000),
        # Before 1970 as after, finer digits are dropped toward the past: the
        # date stays.
        (UTC, dt.datetime(1969, 12, 31, 23, 59, 59, 999500), 0, 25569.0 - 1 / 86400000),
        (CHINA, dt.datetime(1969, 12, 31, 23, 59, 59, 999500, tzinfo=dt.timezone.utc), 0, 25569.0 - 1 / 86400000),
        (UTC, dt.datetime(1899, 12, 29, 23, 59, 59, 999999, tzinfo=dt.timezone.utc), 0, -1 - 86399999 / 86400000),
        (CHINA, dt.datetime(1969, 12, 31, 23, 59, 59, 999999), 8, 25569.0 - 1 / 86400000),
        (UTC, dt.date(2024, 1, 31), 0, day(2024, 1, 31)),
        # Before 1899-12-30 a day number is the day's minus the time of day:
        # 22:00 UTC is 06:00 the next day at UTC+8.
        (UTC, dt.datetime(1899, 12, 28, 22), 8, -1.25),
        # The whole datetime range converts.
        (UTC, dt.datetime(1, 1, 1), 0, -693593.0),
        (UTC, dt.datetime(9999, 12, 31, 23, 59, 59, 999000), 0, 2958465.0 + 86399999 / 86400000),
        # An aware datetime names its own instant, whatever the local zone.
        (UTC, dt.datetime(2000, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=5))), 0, 36526.0 - 5 / 24),
        (CHINA, dt.datetime(2000, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=5))), 0, 36526.0 - 5 / 24),
        (UTC, dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=8))), 8, 45292.0),
        (UTC, dt.datetime(2024, 1, 1, 0, 0, 0, 500000, tzinfo=dt.timezone.utc), 8, 45292 + 8 / 24 + 0.5 / 86400),
        (CHINA, dt.datetime(2024, 1, 1, tzinfo=dt.timezone(-dt.timedelta(hours=3, minutes=30))), 0,
         45292 + 3.5 / 24),
        (UTC, dt.time(12, 0, tzinfo=dt.timezone(dt.timedelta(hours=2))), 0, 25569.0 + 10 / 24),
    ],
)
def test_datetime_to_double(local_zone, zone, value, tz, expected):
    local_zone(zone)
    assert pyVRQ.DatetimeToDouble(value, tz) == pytest.approx(expected, abs=1e-12)


def test_datetime_to_double_arguments(local_zone):
    local_zone(UTC)
    value = dt.datetime(2000, 1, 1)
    assert pyVRQ.DatetimeToDouble(value) == pyVRQ.DatetimeToDouble(value, 8)
    assert pyVRQ.DatetimeToDouble(value, tz=0) == 36526.0
    for call in (
        lambda: pyVRQ.DatetimeToDouble(arg0=value),
        lambda: pyVRQ.DatetimeToDouble(None),
        lambda: pyVRQ.DatetimeToDouble("2000-01-01"),
        lambda: pyVRQ.DatetimeToDouble(36526.0),
    ):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(OverflowError, match="argument 'tz'"):
        pyVRQ.DatetimeToDouble(value, 2**40)


@pytest.mark.parametrize(
    "value, expected",
    [
        (36526.5, dt.datetime(2000, 1, 1, 12)),
        (45322.395833333336, dt.datetime(2024, 1, 31, 9, 30)),
        (45322 + 123 / 86400000, dt.datetime(2024, 1, 31, 0, 0, 0, 123000)),
        (0.0, dt.datetime(1899, 12, 30)),
        (-1.25, dt.datetime(1899, 12, 29, 6)),
        (-693593.0, dt.datetime(1, 1, 1)),
        # Beyond 9999-12-31 the day stays, the time comes from the fraction.
        (3000000.0, dt.datetime(9999, 12, 31)),
        (3000000.5, dt.datetime(9999, 12, 31, 12)),
        (45322, dt.datetime(2024, 1, 31)),
    ],
)
def test_double_to_datetime(value, expected):
    result = pyVRQ.DoubleToDatetime(value)
    assert type(result) is dt.datetime and result.tzinfo is None
    assert result == expected


@pytest.mark.parametrize("value", [-693594.0, -1e300, -math.inf, math.nan, math.inf, 1e300, 1.1e11])
def test_double_to_datetime_without_a_date_raises(value):
    # These decode to year 0, which the datetime type refuses: numbers that
    # name no moment are refused, never clamped to 9999-12-31.
    with pytest.raises(ValueError):
        pyVRQ.DoubleToDatetime(value)


def test_day_numbers_round_trip_in_a_utc8_process(local_zone):
    local_zone(CHINA)
    for value in (
        dt.datetime(1899, 12, 30),
        dt.datetime(1970, 1, 1, 8),
        dt.datetime(2024, 2, 29, 23, 59, 59, 999000),
        dt.datetime(2262, 4, 12, 1, 2, 3, 4000),
        dt.datetime(9999, 12, 31, 23, 59, 59),
    ):
        assert pyVRQ.DoubleToDatetime(pyVRQ.DatetimeToDouble(value, 8)) == value


# Moments before 1899-12-30 that are not midnight, with their day numbers:
# the runtime writes such a day as its number minus the time of day, and
# reads it back so.
BEFORE_DAY_ZERO = [
    (dt.datetime(1850, 7, 1, 12), day(1850, 7, 1) - 0.5),
    (dt.datetime(1899, 12, 29, 6), -1.25),
    (dt.datetime(1899, 12, 29, 23, 59, 59, 999999), -1 - 86399999 / 86400000),
    (dt.datetime(1, 1, 1, 0, 0, 0, 1000), -693593 - 1 / 86400000),
    (dt.datetime(1677, 9, 22, 8, 30), day(1677, 9, 22) - 8.5 / 24),
]


def to_millisecond(moment):
    """A naive datetime with the digits below the millisecond dropped."""
    return moment.replace(microsecond=moment.microsecond // 1000 * 1000)


@pytest.mark.parametrize("moment, number", BEFORE_DAY_ZERO, ids=[str(m) for m, _ in BEFORE_DAY_ZERO])
@pytest.mark.parametrize("zone", [UTC, CHINA, "EST5EDT"])
def test_a_moment_before_day_zero_is_the_runtimes_day_number(local_zone, zone, moment, number):
    local_zone(zone)
    aware = moment.replace(tzinfo=dt.timezone.utc)
    assert pyVRQ.DatetimeToDouble(aware, 0) == number
    assert pyVRQ.DoubleToDatetime(number) == to_millisecond(moment)
    # The same wall time at UTC+8, as a request sends it.
    at_utc8 = moment.replace(tzinfo=dt.timezone(dt.timedelta(hours=8)))
    assert pyVRQ.DatetimeToDouble(at_utc8, 8) == number


def random_moments(count):
    """Moments spread over the years 1 to 9999, to the microsecond."""
    rng = random.Random(20261217)
    first, last = dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59, 999999)
    span = (last - first) // dt.timedelta(microseconds=1)
    return [first + dt.timedelta(microseconds=rng.randrange(span + 1)) for _ in range(count)]


def test_every_aware_moment_comes_back_from_its_day_number(local_zone):
    local_zone("EST5EDT")
    for moment in random_moments(20000):
        number = pyVRQ.DatetimeToDouble(moment.replace(tzinfo=dt.timezone.utc), 0)
        assert pyVRQ.DoubleToDatetime(number) == to_millisecond(moment), (moment, number)
        if moment >= dt.datetime(1899, 12, 30):
            # From day 0 on: whole days, plus the milliseconds of the day.
            millis = (moment - dt.datetime(1899, 12, 30)) // dt.timedelta(milliseconds=1)
            assert number == millis // 86400000 + millis % 86400000 / 86400000


# The first whole second a count of nanoseconds since 1970 reaches.
FIRST_NANOSECOND_MOMENT = dt.datetime(1677, 9, 21, 0, 12, 44)


def datetime64_forms(moment):
    """The datetime64 of each unit that holds the moment's year, with the
    naive datetime it shows."""
    for unit in ("Y", "M", "W", "D", "h", "m", "s", "ms", "us", "ns"):
        if unit == "ns" and moment < FIRST_NANOSECOND_MOMENT:
            continue  # beyond what the unit holds
        value = np.datetime64(moment, unit)
        shown = value.astype("M8[us]").item()
        if isinstance(shown, dt.datetime):  # not a week that began in year 0
            yield f"datetime64[{unit}]", value, shown


def timestamp_forms(moment):
    """A Timestamp of each unit that holds the moment, alone, in a frame
    column of its unit and in an object column, with the naive datetime it
    shows."""
    for unit in ("s", "ms", "us", "ns"):
        if unit == "ns" and moment < FIRST_NANOSECOND_MOMENT:
            continue
        stamp = pd.Timestamp(moment).as_unit(unit, round_ok=True)
        shown = stamp.to_pydatetime(warn=False)
        yield f"Timestamp[{unit}]", stamp, shown
        yield f"frame column M8[{unit}]", pd.DataFrame({"d": pd.Series([stamp], dtype=f"M8[{unit}]")}), [{"d": shown}]
        yield f"object column of Timestamp[{unit}]", pd.DataFrame({"d": pd.Series([stamp], dtype=object)}), [{"d": shown}]


def every_form(moment):
    yield "datetime", moment, moment
    yield from datetime64_forms(moment)
    yield from timestamp_forms(moment)


def shown_to_the_millisecond(value):
    if isinstance(value, list):
        return [{k: to_millisecond(v) for k, v in row.items()} for row in value]
    return to_millisecond(value)


@pytest.mark.parametrize("moment", [m for m, _ in BEFORE_DAY_ZERO], ids=[str(m) for m, _ in BEFORE_DAY_ZERO])
def test_every_python_form_of_an_early_moment_comes_back_at_utc8(local_zone, moment):
    local_zone(CHINA)
    for form, value, shown in every_form(moment):
        back = pyVRQ.DecodeStream(pyVRQ.EncodeStream(value), True)
        assert back == shown_to_the_millisecond(shown), form


def test_every_python_form_of_any_moment_comes_back_at_utc8(local_zone):
    local_zone(CHINA)
    moments = random_moments(2000)
    expected = [to_millisecond(m) for m in moments]
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(moments), True) == expected
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(np.array(moments, dtype="M8[us]")), True) == expected
    frame = pd.DataFrame({"d": pd.Series(moments, dtype="M8[us]")})
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream(frame), True) == [{"d": m} for m in expected]


@pytest.mark.parametrize(
    "value, expected_utc",
    [
        ("2024-01-31 09:30:00", dt.datetime(2024, 1, 31, 1, 30)),
        ("2024/1/31", dt.datetime(2024, 1, 30, 16)),
        ("2024-Jan-31", dt.datetime(2024, 1, 30, 16)),
        ("2024.january.31", dt.datetime(2024, 1, 30, 16)),
        ("2024-01-31-extra", dt.datetime(2024, 1, 30, 16)),
        (20240131, dt.datetime(2024, 1, 30, 16)),
        ("2024-01-31 9:30:15.5", dt.datetime(2024, 1, 31, 1, 30, 15, 500000)),
        ("2024-01-31 9:30:15.1234567", dt.datetime(2024, 1, 31, 1, 30, 15, 123456)),
        # The last field may be one character short.
        (2024013, dt.datetime(2024, 1, 2, 16)),
    ],
)
def test_parse_time_reads_texts_and_ints_at_utc8(local_zone, value, expected_utc):
    local_zone(UTC)
    assert pyVRQ.ParseTime(value) == expected_utc


def test_parse_time_result_is_local_time(local_zone):
    local_zone(CHINA)
    assert pyVRQ.ParseTime("2024-01-31 09:30:00") == dt.datetime(2024, 1, 31, 9, 30)
    # fractional seconds of any length are cut to microseconds
    assert pyVRQ.ParseTime("2024-01-31 09:30:00." + "9" * 40) == dt.datetime(2024, 1, 31, 9, 30, 0, 999999)
    value = dt.datetime(2024, 1, 31, 9, 30, 1, 123456)
    assert pyVRQ.ParseTime(value) == value
    assert pyVRQ.ParseTime(dt.date(2024, 1, 31)) == dt.datetime(2024, 1, 31)
    assert pyVRQ.ParseTime(dt.time(1, 2, 3)) == dt.datetime(1970, 1, 1, 1, 2, 3)


FORMS = "; give a datetime, date or time, a text 'yyyy-mm-dd[ hh:mm:ss[.ffffff]]' or an int yyyymmdd"


@pytest.mark.parametrize(
    "value, reason",
    [
        # fields that are no numbers, texts cut short
        ("20240131", ""),
        ("abc", ""),
        ("2024-01-31 x", ""),
        ("2024-01-31 ", ""),
        # digit runs no field can hold are refused before the date library
        ("2024-01-" + "5" * 80, ""),
        ("9" * 12 + "-01-31", ""),
        ("\x0755555", ""),  # five digits after another character
        ("12345-01-01", ""),
        ("2024-01-31 " + "9" * 10 + ":00:00", " (Hour is out of range 0..23)"),
        # clock times outside a day, and signs
        ("2024-01-31 25", " (Hour is out of range 0..23)"),
        ("2024-01-31 -1", ""),
        ("-2024-01-31", ""),
        # the date library's range checks say which field
        (20241331, " (Month number is out of range 1..12)"),
        (240131, " (Day of month value is out of range 1..31)"),
        (202401, " (Day of month value is out of range 1..31)"),
        ("", " (Day of month value is out of range 1..31)"),
        ("2024-02-30", " (Day of month is not valid for year)"),
        ("1399-01-01", " (Year is out of valid range: 1400..9999)"),
        (True, " (Day of month value is out of range 1..31)"),  # an int: the text "1" gives no month or day
    ],
)
def test_parse_time_of_no_date_names_the_argument_and_the_forms(value, reason):
    with pytest.raises(ValueError) as info:
        pyVRQ.ParseTime(value)
    value_repr = repr(value) if len(repr(value)) <= 60 else repr(value)[:60] + "..."
    assert str(info.value) == f"ParseTime(): argument 'arg0' is not a date: {value_repr}{reason}{FORMS}"


@pytest.mark.parametrize(
    "value, message",
    [
        (None, "ParseTime(): argument 'arg0' must be a datetime, date, time, int or str, not None"),
        (1.5, "ParseTime(): argument 'arg0' must be a datetime, date, time, int or str, not float"),
        ([2024, 1, 31], "ParseTime(): argument 'arg0' must be a datetime, date, time, int or str, not list"),
    ],
)
def test_parse_time_of_another_type_raises_type_error(value, message):
    with pytest.raises(TypeError) as info:
        pyVRQ.ParseTime(value)
    assert str(info.value) == message


def test_parse_time_huge_int_is_refused():
    with pytest.raises(OverflowError, match="^ParseTime\\(\\): argument 'arg0' must be between -9223372036854775808 and 9223372036854775807$"):
        pyVRQ.ParseTime(2**70)


def test_an_aware_datetime_is_sent_as_the_moment_it_names(local_zone, logged):
    # On a machine at UTC, midnight at UTC+8 goes out as the same day number
    # as the text of that wall time.
    local_zone(UTC)
    aware = dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=8)))

    def sent(time):
        return logged.exec("return 1;", time=time).value(False)["sysparam"]["CurrentDate"]

    assert sent(aware) == sent("2024-01-01") == 45292.0


@pytest.mark.parametrize("zone, from_text", [(UTC, dt.datetime(2023, 12, 31, 16)), (CHINA, dt.datetime(2024, 1, 1))])
def test_date_texts_come_back_in_local_time_and_day_numbers_at_utc8(local_zone, logged, zone, from_text):
    # A date text is read as ParseTime reads it; a day number beside it gives
    # its wall time at UTC+8, whatever the local zone.
    local_zone(zone)
    new_year = dt.datetime(2024, 1, 1)
    echoed = logged.call("f", "2024-01-01", 45292.0, timeout=10_000)
    assert echoed.value(True)["sysparam"]["Paras"] == [from_text, new_year]
    stream = pyVRQ.EncodeStream(["2024-01-01", 45292.0])
    assert pyVRQ.DecodeStream(stream, parse_date=True) == [from_text, new_year]
    assert pyVRQ.ParseTime("2024-01-01") == from_text
