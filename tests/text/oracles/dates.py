"""Expected dates from Python's datetime, time and calendar modules.

    serials                 one little-endian u32 per day-count number from
                            -693593 (0001-01-01) to 2958465 (9999-12-31):
                            weekday (1 = Sunday) << 23 | year << 9 |
                            month << 5 | day
    isoweeks                one u32 per day from 1900-01-01 to 2100-12-31:
                            ISO year << 9 | ISO week << 3 | ISO weekday
    localtime FROM TO STEP  for Unix times FROM, FROM + STEP, ... below TO:
                            "t year month day hour minute second later" in
                            the local zone (TZ), where later is t, or t + 3600
                            when the clock shows the same time an hour later
                            (the hour a change back to winter time repeats)
    timegm N                N random UTC times from 0001 to 9999:
                            "year month day hour minute second t", t from
                            calendar.timegm
    mktime Y M D HOURS      for every half hour of HOURS hours from local
                            midnight of Y-M-D: "year month day hour minute t"
                            where t is mktime of that local time (isdst -1);
                            a time the clock shows twice is left out, since
                            mktime's choice there depends on its last call
"""
import array
import calendar
import datetime as dt
import random
import sys
import time

EPOCH = dt.date(1899, 12, 30).toordinal()


def serials():
    out = array.array("I")
    add = out.append
    from_ordinal = dt.date.fromordinal
    for n in range(-693593, 2958466):
        d = from_ordinal(n + EPOCH)
        add((d.isoweekday() % 7 + 1) << 23 | d.year << 9 | d.month << 5 | d.day)
    sys.stdout.buffer.write(out.tobytes())


def isoweeks():
    out = array.array("I")
    d = dt.date(1900, 1, 1)
    one = dt.timedelta(days=1)
    while d.year <= 2100:
        y, w, wd = d.isocalendar()
        assert dt.date.fromisocalendar(y, w, wd) == d
        out.append(y << 9 | w << 3 | wd)
        d += one
    sys.stdout.buffer.write(out.tobytes())


def localtime(start, stop, step):
    for t in range(int(start), int(stop), int(step)):
        lt = time.localtime(t)
        later = t + 3600 if time.localtime(t + 3600)[:6] == lt[:6] else t
        print(t, lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, later)


def timegm(n):
    rng = random.Random(86400)
    for _ in range(int(n)):
        t = dt.datetime(1, 1, 1) + dt.timedelta(seconds=rng.randrange(0, 315537897600))
        print(t.year, t.month, t.day, t.hour, t.minute, t.second, calendar.timegm(t.timetuple()))


def mktime(y, m, d, hours):
    start = dt.datetime(int(y), int(m), int(d))
    for half in range(2 * int(hours)):
        w = start + dt.timedelta(minutes=30 * half)
        t = int(time.mktime((w.year, w.month, w.day, w.hour, w.minute, 0, 0, 0, -1)))
        if time.localtime(t + 3600)[:6] == time.localtime(t)[:6] or time.localtime(t - 3600)[:6] == time.localtime(t)[:6]:
            continue
        print(w.year, w.month, w.day, w.hour, w.minute, t)


if __name__ == "__main__":
    globals()[sys.argv[1]](*sys.argv[2:])
