"""What the runtime writes as text reads back as itself, called as a C host
calls the exports (ctypes): reals at 17 significant digits and in the fixed
layout (Python's float and Decimal as the outside reader), text through
code page 936 (Python's gbk codec), internet dates of every year, and the
reals written under a locale with a decimal comma."""
import ctypes
import datetime
import os
import random
import struct
import subprocess
import sys
from decimal import ROUND_HALF_UP, Context, Decimal

import pytest

import pyVRQ
from tests.python import code_page_calls

LIB = ctypes.CDLL(pyVRQ.__file__)

FLOAT_TO_TEXT = LIB.FloatToTextA
FLOAT_TO_TEXT.restype = ctypes.c_int
FLOAT_TO_TEXT.argtypes = [ctypes.c_char_p, ctypes.c_double, ctypes.c_bool, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                          ctypes.c_void_p]
GENERAL, EXPONENT, FIXED = 0, 1, 2


def float_text(value, layout, precision, digits=0):
    buf = ctypes.create_string_buffer(128)
    n = FLOAT_TO_TEXT(buf, value, False, layout, precision, digits, None)
    return buf.raw[:n].decode()


def random_doubles(seed, count):
    """Finite doubles from random bit patterns: every binade, subnormals too."""
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        (x,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
        if x == x and abs(x) != float("inf"):
            out.append(x)
    return out


def bits(x):
    return struct.pack("<d", x)


def significant(text):
    """The digits of a real's text without sign, point, exponent or the zeros
    that carry no value."""
    mantissa = text.lstrip("-").split("E")[0].replace(".", "")
    return mantissa.lstrip("0").rstrip("0")


def exact_digits(x, n):
    """The first n significant digits of the double's exact value, a tie
    rounded away from zero."""
    return significant(format(Context(prec=n, rounding=ROUND_HALF_UP).plus(Decimal(abs(x))), "E"))


EDGE_DOUBLES = [1e23, 0.1, 0.1 + 0.2, 1 / 3, 2.0 ** 53, 2.0 ** 53 + 2, 5e-324, 2.2250738585072014e-308,
                1.7976931348623157e308, -350633.9979120543, 158026273711306.94, 123456789012345678.0, 0.5, -0.0]


@pytest.mark.parametrize("layout", [GENERAL, EXPONENT])
def test_seventeen_digits_read_back_as_the_same_double(layout):
    wrong = []
    for x in EDGE_DOUBLES + random_doubles(layout, 4000):
        text = float_text(x, layout, 17)
        # Zero has no significant digits to compare.
        if bits(float(text)) != bits(x) or (x != 0 and significant(text) != exact_digits(x, 17)):
            wrong.append((x, text))
    assert wrong == []


@pytest.mark.parametrize("value, layout, precision, text", [
    # 15 digits round 1e23's double to the decimal it was written as; more
    # digits show the double it is.
    (1e23, GENERAL, 15, "1E23"),
    (1e23, GENERAL, 16, "9.999999999999999E22"),
    (1e23, GENERAL, 17, "9.9999999999999992E22"),
    (1e23, EXPONENT, 17, "9.9999999999999992E+22"),
    (0.1, GENERAL, 17, "0.10000000000000001"),
    (0.1 + 0.2, GENERAL, 16, "0.3"),
    (0.1 + 0.2, GENERAL, 17, "0.30000000000000004"),
    (1 / 3, GENERAL, 99, "0.33333333333333331"),
    (2.0 ** 53 + 2, GENERAL, 17, "9007199254740994"),
    (1.7976931348623157e308, GENERAL, 17, "1.7976931348623157E308"),
    (5e-324, EXPONENT, 17, "4.9406564584124654E-324"),
    (0.0, EXPONENT, 17, "0.0000000000000000E+0"),
    # Exact ties (2**-25 has 18 significant digits, 2**-24 has 17) round away
    # from zero, as every other layout of the runtime does.
    (2.0 ** -25, GENERAL, 17, "2.9802322387695313E-8"),
    (2.0 ** -24, GENERAL, 16, "5.960464477539063E-8"),
])
def test_digits_beyond_fifteen(value, layout, precision, text):
    assert float_text(value, layout, precision) == text


def expected_fixed(x, decimals, precision=17):
    """The fixed layout at precision 16 or 17: where the decimals come first,
    the value as typed (Python's repr, the shortest digits that read back)
    rounded half up at them; where the significant digits do, the exact value
    rounded (ties away from zero) at them; then filled with zeros to the
    decimals."""
    d = Decimal(repr(abs(x)))
    if x != 0 and d.adjusted() + 1 + decimals >= precision:
        d = Decimal(abs(x))
        if d.adjusted() + 1 + decimals > precision:
            d = Context(prec=precision, rounding=ROUND_HALF_UP).plus(d)
    d = d.quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP, context=Context(prec=400))
    d = d.copy_sign(Decimal(x))
    text = f"{d:.{decimals}f}"
    # The sign of a value that rounds to zero stays.
    return "-" + text if bits(x)[-1] & 0x80 and not text.startswith("-") else text


@pytest.mark.parametrize("value, decimals, text", [
    (158026273711306.94, 2, "158026273711306.94"),
    (-350633.9979120543, 17, "-350633.99791205430000000"),
    (2.675, 2, "2.68"),           # as typed, although the double lies below
    (1.005, 2, "1.01"),
    (4.555, 2, "4.56"),
    (620.005, 2, "620.01"),
    (68161.305, 2, "68161.31"),
    (-2.675, 2, "-2.68"),
    (1.005, 16, "1.0049999999999999"),  # 17 significant digits come first
    (0.125, 2, "0.13"),           # an exact tie rounds away from zero
    (-2.5, 0, "-3"),
    (0.5, 0, "1"),
    (0.49999999999999994, 0, "0"),
    (999.9999999999999, 2, "1000.00"),
    (-0.001, 2, "-0.00"),
    (1e-320, 17, "0.00000000000000000"),
    (1e20, 2, "1E20"),            # beyond 17 integer digits: the general layout
])
def test_fixed_layout_rounds_as_typed_or_to_the_doubles_own_digits(value, decimals, text):
    assert float_text(value, FIXED, 17, decimals) == text


def typed_decimal(rng):
    """A real as a host reads it from text: 1 to 17 significant digits, half
    the time ending in a 5, between 1e-21 and 1e15."""
    digits = rng.randint(1, 17)
    n = rng.randrange(10 ** (digits - 1), 10 ** digits)
    if rng.random() < 0.5:
        n = n - n % 10 + 5
    return float(Decimal(n).scaleb(rng.randint(-20 - digits, 15 - digits)))


@pytest.mark.parametrize("precision", [16, 17])
def test_fixed_layout_agrees_with_decimal(precision):
    rng = random.Random(7 + precision)
    wrong = []
    for i in range(6000):
        # Below 1e15, so the layout stays fixed; every decimals from 0 to 17.
        x = typed_decimal(rng) if i % 2 else 10.0 ** rng.uniform(-20, 15)
        x = rng.choice([-1, 1]) * x
        decimals = rng.randrange(18)
        text = float_text(x, FIXED, precision, decimals)
        if text != expected_fixed(x, decimals, precision):
            wrong.append((x, decimals, text, expected_fixed(x, decimals, precision)))
    assert wrong == []
    # Seventeen decimals of a value with integer digits give 17 significant
    # ones: the text reads back.
    for x in random_doubles(8, 2000):
        if 1 <= abs(x) < 1e15:
            assert float(float_text(x, FIXED, 17, 17)) == x


# ---- Code page 936 ----------------------------------------------------------

FREE = LIB.VRQ_Free
FREE.argtypes = [ctypes.c_void_p]


def read_936(data):
    """The bytes read in code page 936, as text."""
    return code_page_calls.read(data, 936)


def write_936(text):
    """The text written in code page 936, as bytes."""
    return code_page_calls.write(text, 936)


def gbk_table():
    """Every two-byte character of GBK, as Python's codec has it."""
    chars = []
    for lead in range(0x81, 0xFF):
        for trail in [*range(0x40, 0x7F), *range(0x80, 0xFF)]:
            try:
                chars.append(bytes([lead, trail]).decode("gbk"))
            except UnicodeDecodeError:
                pass
    return chars


@pytest.mark.parametrize("text", ["朱镕基", "a·b", "ń", "—", "€", "々〇", "丟", "鍾鐘"])
def test_code_page_936_is_gbk_both_ways(text):
    data = text.encode("gbk") if text != "€" else b"\x80"
    assert write_936(text) == data
    assert read_936(data) == text


def test_code_page_936_holds_every_gbk_character():
    chars = gbk_table()
    assert len(chars) > 21000
    # One text of every character, each way; the two characters that keep
    # their GB2312 bytes are written below.
    text = "".join(chars)
    assert read_936(text.encode("gbk")) == text
    written = write_936(text.replace("\u2015", ""))
    assert written == text.replace("\u2015", "").encode("gbk")


def test_gb2312_text_keeps_its_bytes():
    chars = [bytes([lead, trail]).decode("gb2312") for lead in range(0xA1, 0xF8) for trail in range(0xA1, 0xFF)
             if _decodes(bytes([lead, trail]), "gb2312")]
    text = "".join(chars)
    assert write_936(text) == text.encode("gb2312")
    # The older converter's own readings of 0xA1A4 and 0xA1AA.
    assert write_936("\u30fb\u2015") == b"\xa1\xa4\xa1\xaa"


def _decodes(data, codec):
    try:
        data.decode(codec)
        return True
    except UnicodeDecodeError:
        return False


# ---- Internet dates ---------------------------------------------------------

ENCODE_DATE_TIME = LIB.VR_EncodeDateTime
ENCODE_DATE_TIME.restype = ctypes.c_double
ENCODE_DATE_TIME.argtypes = [ctypes.c_uint16] * 7
GMT_TO_LOCAL = LIB.VR_GMTToLocalDateTime
GMT_TO_LOCAL.restype = ctypes.c_double
GMT_TO_LOCAL.argtypes = [ctypes.c_char_p]


def _date_writer(name, *extra):
    f = getattr(LIB, name)
    f.restype = ctypes.c_void_p
    f.argtypes = [ctypes.c_double] + [ctypes.c_bool] * len(extra)

    def write(value):
        p = f(value, *extra)
        text = ctypes.string_at(p).decode()
        FREE(p)
        return text
    return write


def _names(d):
    """The English day and month names of a date, whatever the locale."""
    days = "Mon Tue Wed Thu Fri Sat Sun".split()
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    return days[d.weekday()], months[d.month - 1]


# Each writer with the text it gives for a moment (a datetime), in UTC.
DATE_WRITERS = [
    (_date_writer("VR_DateTimeGMTToHttpStr"), "{a}, {d.day:02} {b} {d.year:04} {d:%H:%M:%S} GMT"),
    (_date_writer("VR_DateTimeGMTToCookieStr"), "{a}, {d.day:02}-{b}-{d.year:04} {d:%H:%M:%S} GMT"),
    (_date_writer("VR_DateTimeGMTToImapStr"), "{d.day:2}-{b}-{d.year:04} {d:%H:%M:%S} +0000"),
    (_date_writer("VR_DateTimeToInternetStr", True), "{a}, {d.day} {b} {d.year:04} {d:%H:%M:%S} GMT"),
    (_date_writer("VR_DateTimeToInternetStr", False), "{a}, {d.day} {b} {d.year:04} {d:%H:%M:%S} +0000"),
]


@pytest.mark.parametrize("year", [1, 50, 99, 100, 999, 1000, 2024, 9999])
def test_internet_dates_of_every_year_read_back(local_zone, year):
    local_zone("UTC")
    moment = datetime.datetime(year, 6, 15, 12, 34, 56)
    day, month = _names(moment)
    value = ENCODE_DATE_TIME(year, 6, 15, 12, 34, 56, 0)
    for write, form in DATE_WRITERS:
        text = write(value)
        assert (text, GMT_TO_LOCAL(text.encode())) == (form.format(d=moment, a=day, b=month), value)


@pytest.mark.parametrize("text, year", [
    # Years of two and three digits, as other writers send them, stay in
    # this era.
    ("Sunday, 06-Nov-94 08:49:37 GMT", 1994),
    ("Sat, 06 Nov 49 08:49:37 GMT", 2049),
    ("Nov 06 50 08:49:37 GMT", 1950),
    ("06 Nov 124 08:49:37 GMT", 2024),
    ("06-Nov-0094 08:49:37 +0000", 94),
])
def test_short_years_from_other_writers(local_zone, text, year):
    local_zone("UTC")
    assert GMT_TO_LOCAL(text.encode()) == ENCODE_DATE_TIME(year, 11, 6, 8, 49, 37, 0)


# ---- Decimal commas ---------------------------------------------------------

# Reals written by every writer of a fresh process (whose settings come from
# its LANG) and read back by every reader; prints what did not come back.
_COMMA_PROBE = r"""
import ctypes, json, random, struct, sys
import pyVRQ
lib = ctypes.CDLL(pyVRQ.__file__)
comma = sys.argv[1]


def fn(name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype, f.argtypes = restype, list(argtypes)
    return f


free = fn("VRQ_Free", None, ctypes.c_void_p)
floattostr = fn("VR_floattostr", ctypes.c_void_p, ctypes.c_double)
to_text = fn("FloatToTextA", ctypes.c_int, ctypes.c_char_p, ctypes.c_double, ctypes.c_bool, ctypes.c_int, ctypes.c_int,
             ctypes.c_int, ctypes.c_void_p)
to_wtext = fn("FloatToTextW", ctypes.c_int, ctypes.c_void_p, ctypes.c_double, ctypes.c_bool, ctypes.c_int, ctypes.c_int,
              ctypes.c_int, ctypes.c_void_p)
to_pattern = fn("FloatToTextFmtA", ctypes.c_int, ctypes.c_char_p, ctypes.c_double, ctypes.c_bool, ctypes.c_char_p,
                ctypes.c_void_p)
strtofloat = fn("VR_strtofloat", ctypes.c_double, ctypes.c_char_p)
trystrtofloat = fn("VR_trystrtofloat", ctypes.c_bool, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double))
strtofloatdef = fn("VR_strtofloatdef", ctypes.c_double, ctypes.c_char_p, ctypes.c_double)
wstrtofloat = fn("VR_wstrtofloat", ctypes.c_double, ctypes.c_void_p)
trywstrtofloat = fn("VR_trywstrtofloat", ctypes.c_bool, ctypes.c_void_p, ctypes.POINTER(ctypes.c_double))
wstrtofloatdef = fn("VR_wstrtofloatdef", ctypes.c_double, ctypes.c_void_p, ctypes.c_double)


def same(a, b):
    return isinstance(a, float) and struct.pack("<d", a) == struct.pack("<d", b)


def read_all(text):
    # Every reader of the text, narrow and UTF-16: the values they give.
    v, w = ctypes.c_double(), ctypes.c_double()
    wide = ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")
    ok = trystrtofloat(text.encode(), ctypes.byref(v))
    wok = trywstrtofloat(ctypes.addressof(wide), ctypes.byref(w))
    return [v.value if ok else "fails", w.value if wok else "fails", strtofloat(text.encode()),
            strtofloatdef(text.encode(), 7.0), wstrtofloat(ctypes.addressof(wide)),
            wstrtofloatdef(ctypes.addressof(wide), 7.0)]


rng = random.Random(1)
values = [1.5, -2.25, 0.1, 1e-5, 1.23456e-8, 123456.7, 1 / 3, 1e23, 5e-324, 1.7976931348623157e308, -0.0]
values += [rng.randrange(1000000) / 100 for _ in range(500)]
while len(values) < 2000:
    (x,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
    if x == x and abs(x) != float("inf"):
        values.append(x)
buf = ctypes.create_string_buffer(512)
wbuf = ctypes.create_string_buffer(1024)
wrong = []
for x in values:
    p = floattostr(x)
    texts = [ctypes.string_at(p).decode()]
    free(p)
    for layout, digits in ((0, 0), (1, 3), (2, 2)):
        n = to_text(buf, x, False, layout, 17, digits, None)
        texts.append(buf.raw[:n].decode())
    if abs(x) < 1e15:
        n = to_pattern(buf, x, False, b"0.000;-0.000", None)
        texts.append(buf.raw[:n].decode())
    n = to_wtext(wbuf, x, False, 0, 17, 0, None)
    texts.append(wbuf.raw[:2 * n].decode("utf-16-le"))
    for text in texts:
        # What the text says, read by Python; 17 digits say x itself.
        meant = float(text.replace(comma, "."))
        if comma not in text and "." in text or not all(same(r, meant) for r in read_all(text)):
            wrong.append([x, text, read_all(text)])
# A point reads as it always did.
for text in ("1.5", "-0.25e3", " 7.5"):
    if not all(same(r, float(text)) for r in read_all(text)):
        wrong.append([text, read_all(text)])
print(json.dumps(wrong[:10]), len(wrong))
"""


@pytest.mark.parametrize("lang, comma", [("de_DE.UTF-8", ","), ("tr_TR.UTF-8", ","), ("en_US.UTF-8", ".")])
def test_reals_written_under_a_locale_read_back(lang, comma):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env["LANG"] = lang
    out = subprocess.run([sys.executable, "-c", _COMMA_PROBE, comma], env=env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["[]", "0"], out.stdout
