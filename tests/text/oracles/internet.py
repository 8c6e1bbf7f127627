"""Expected values of internet dates from Python's email.utils and datetime.

    headers N     N header dates in the RFC 1123, RFC 850 and asctime forms
                  (four-digit years, numeric zones and the header zone
                  names): "text|t", t the UTC Unix seconds that
                  email.utils.parsedate_to_datetime reads (no zone: UTC)
    iso N         N ISO 8601 texts (date, time, fractions of 1 to 6 digits,
                  "Z", numeric offsets or none): "text|ms", ms the UTC Unix
                  milliseconds that datetime.fromisoformat reads
                  (fractions truncated to milliseconds; no zone: UTC)
    formatdate N  N Unix times: "t|text", text from formatdate(t, usegmt=True)
"""
import calendar
import datetime as dt
import email.utils
import random
import sys

rng = random.Random(1123)
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
NAMES = ["GMT", "UT", "UTC", "Z", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT", "AST", "ADT"]
UTC = dt.timezone.utc


def random_moment(first=1000):
    start = dt.datetime(first, 1, 1)
    span = (dt.datetime(9999, 12, 30) - start).total_seconds()
    return start + dt.timedelta(seconds=rng.randrange(0, int(span)))


def zone():
    if rng.random() < 0.5:
        minutes = rng.randrange(-12 * 60, 14 * 60 + 1, 15)
        sign = "-" if minutes < 0 else "+"
        return f"{sign}{abs(minutes) // 60:02d}{abs(minutes) % 60:02d}"
    return rng.choice(NAMES)


def utc_seconds(d):
    if d.tzinfo is None:
        d = d.replace(tzinfo=UTC)
    return calendar.timegm(d.astimezone(UTC).utctimetuple())


def headers(n):
    for _ in range(int(n)):
        m = random_moment()
        day = DAYS[m.weekday()]
        form = rng.randrange(3)
        if form == 0:
            text = f"{day[:3]}, {m.day:02d} {MONTHS[m.month - 1]} {m.year} {m:%H:%M:%S} {zone()}"
        elif form == 1:
            text = f"{day}, {m.day:02d}-{MONTHS[m.month - 1]}-{m.year} {m:%H:%M:%S} {zone()}"
        else:
            text = f"{day[:3]} {MONTHS[m.month - 1]} {m.day:2d} {m:%H:%M:%S} {m.year}"
        print(f"{text}|{utc_seconds(email.utils.parsedate_to_datetime(text))}")


def iso(n):
    for _ in range(int(n)):
        m = random_moment(1)
        text = f"{m.year:04d}-{m.month:02d}-{m.day:02d}"
        if rng.random() < 0.8:
            text += f"T{m:%H:%M}"
            if rng.random() < 0.8:
                text += f":{m:%S}"
                if rng.random() < 0.7:
                    text += "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 6)))
            z = rng.random()
            if z < 0.3:
                text += "Z"
            elif z < 0.7:
                minutes = rng.randrange(-12 * 60, 14 * 60 + 1, 30)
                sign = "-" if minutes < 0 else "+"
                text += f"{sign}{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}"
        d = dt.datetime.fromisoformat(text)
        if d.tzinfo is None:
            d = d.replace(tzinfo=UTC)
        u = d.astimezone(UTC)
        if not 1 <= u.year <= 9999:
            continue
        ms = calendar.timegm(u.utctimetuple()) * 1000 + u.microsecond // 1000
        print(f"{text}|{ms}")


def formatdate(n):
    for _ in range(int(n)):
        t = rng.randrange(-62135596800, 253402300800)
        print(f"{t}|{email.utils.formatdate(t, usegmt=True)}")


if __name__ == "__main__":
    {"headers": headers, "iso": iso, "formatdate": formatdate}[sys.argv[1]](*sys.argv[2:])
