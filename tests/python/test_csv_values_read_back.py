"""Values written to CSV read back as themselves, through the module's own
import and through Python's csv: texts that look like numbers or words,
reals at the edges of the doubles (also in a locale whose numbers take a
decimal comma), integers, nil and text keys. Reals take the fewest digits
that read back, and a real the runtime's fifteen digits carried keeps the
text it had."""
import ast
import csv
import ctypes
import io
import math
import os
import random
import struct
import subprocess
import sys

import pytest

from table_files_lib import LIB, State

LIB.VR_floattostr.argtypes = [ctypes.c_double]
LIB.VR_floattostr.restype = ctypes.c_void_p
LIB.VRQ_Free.argtypes = [ctypes.c_void_p]

# Texts that unquoted read as numbers, nil, NaN or infinities, and their
# neighbours that never did.
TEXTS = ["007", "000001", "1e5", "0x10", "x1F", "$ff", "NIL", "<NIL>", "NAN", "nan", "INF", "-INF", "inf",
         "Infinity", "#DIV/0!", "  12", " 1.5", "\t7", "+5", ".5", "1.", "0x1p3", "12345678901234567890",
         "-9223372036854775809", "-", "$", "0x", "nil", "12abc", "", " ", "plain", "a,b", 'say "hi"', '"quoted"',
         "行情", "x y", "5\" disk"]
REALS = [0.1 + 0.2, 2.0**53, 2.0**53 + 2, 1.7976931348623157e308, -1.7976931348623157e308, 5e-324,
         2.2250738585072014e-308, 1e-7, 1 / 3, 1e15, 1e16, 123456789012345.6, 1e21, 0.001, 1.2345678901234567e-4,
         1.5, 100.0, -2.5e-5, math.nan, math.inf, -math.inf]
INTS = [0, -1, 2**31 - 1, -2**31, 2**31, 2**63 - 1, -2**63]
VALUES = TEXTS + REALS + INTS + [None]


@pytest.fixture
def st():
    s = State()
    yield s
    s.close()


def bits(x):
    return struct.pack("<d", x)


def read_back_as(want, got):
    """Whether the module read back the value written: texts, integers and
    nil as themselves, a real bit for bit (one written without a fraction
    or exponent as the integer of its value)."""
    if isinstance(want, float):
        if math.isnan(want):
            return isinstance(got, float) and math.isnan(got)
        if type(got) is int:
            return want.is_integer() and got == want
        return type(got) is float and bits(got) == bits(want)
    return type(got) is type(want) and got == want


def csv_reads_as(want, text):
    """Whether Python's csv read the field text of the value written."""
    if want is None:
        return text == "<NIL>"
    if isinstance(want, str):
        return text == want
    if isinstance(want, float):
        return math.isnan(want) and math.isnan(float(text)) or bits(float(text)) == bits(want)
    return int(text) == want


def read_csv(path):
    with open(path, newline="", encoding="gbk") as f:
        return list(csv.reader(f))


def test_every_value_reads_back_as_itself(st, tmp_path):
    path = tmp_path / "v.csv"
    st.set({i: {"v": v} for i, v in enumerate(VALUES)})
    assert st.export_file(path, header=True, index=True)
    assert st.import_file(path, header=True, index=True)
    back = st.value()
    assert [i for i, v in enumerate(VALUES) if not read_back_as(v, back[i]["v"])] == []
    rows = read_csv(path)
    assert rows[0] == ["INDEX", "v"] and [r[0] for r in rows[1:]] == [str(i) for i in range(len(VALUES))]
    assert [v for v, r in zip(VALUES, rows[1:]) if not csv_reads_as(v, r[1])] == []


def test_text_keys_read_back_as_texts(st, tmp_path):
    path = tmp_path / "k.csv"
    value = {"007": {"1e5": 1, "5": 2, 7: 3}, "12345678901234567890": {"1e5": 4}, " 12": {"5": 5},
             9: {"1e5": 6}, "x": {"5": 7}}
    st.set(value)
    assert st.export_file(path, header=True, index=True)
    assert st.import_file(path, header=True, index=True)
    # Missing cells come back as nil.
    assert st.value() == {9: {"1e5": 6, "5": None, 7: None}, "007": {"1e5": 1, "5": 2, 7: 3},
                          "12345678901234567890": {"1e5": 4, "5": None, 7: None},
                          " 12": {"1e5": None, "5": 5, 7: None}, "x": {"1e5": None, "5": 7, 7: None}}
    assert read_csv(path)[0] == ["INDEX", "1e5", "5", "7"]
    assert [r[0] for r in read_csv(path)[1:]] == ["9", "007", "12345678901234567890", " 12", "x"]


def floattostr(x):
    p = LIB.VR_floattostr(x)
    try:
        return ctypes.string_at(p).decode().replace(",", ".")
    finally:
        LIB.VRQ_Free(p)


def significant_digits(text):
    mantissa = text.lower().split("e")[0].lstrip("-").replace(".", "")
    return len(mantissa.strip("0"))


def test_reals_take_the_fewest_digits_and_keep_the_runtimes_text(st, tmp_path):
    rng = random.Random(5)
    values = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(6000)]
    values += [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(52)))[0] for _ in range(3000)]  # subnormal
    values += [round(rng.uniform(-1e6, 1e6), rng.randint(0, 8)) for _ in range(3000)]
    values += [rng.uniform(-1, 1) * 10.0 ** rng.randint(-20, 20) for _ in range(3000)]
    values = [v for v in values if math.isfinite(v)]
    path = tmp_path / "r.csv"
    st.set(values)
    assert st.export_file(path)
    lines = path.read_bytes().decode().split("\r\n")[:-1]
    assert len(lines) == len(values)
    kept = 0
    for v, line in zip(values, lines):
        today = floattostr(v)
        if float(today) == v:
            kept += 1
            assert line == today, v
        else:
            assert bits(float(line)) == bits(v), (v, line)
            assert significant_digits(line) == significant_digits(repr(v)), (v, line)
    assert 3000 < kept < len(values)


GERMAN = """
import sys
sys.path.insert(0, sys.argv[1])
from table_files_lib import State
st = State()
st.set({0: {"v": 1.5}, 1: {"v": 0.1 + 0.2}, 2: {"v": -2.5e-7}, 3: {"v": "1,5"}, 4: {"v": 1e300}})
assert st.export_file(sys.argv[2], header=True)
assert st.import_file(sys.argv[2], header=True)
print(repr(st.value()))
st.close()
"""


def test_reals_take_a_point_in_a_decimal_comma_locale(tmp_path):
    path = tmp_path / "de.csv"
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env["LANG"] = "de_DE.UTF-8"
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", GERMAN, here, str(path)], env=env, capture_output=True, text=True,
                         check=True, timeout=120)
    expected = {0: {"v": 1.5}, 1: {"v": 0.1 + 0.2}, 2: {"v": -2.5e-7}, 3: {"v": "1,5"}, 4: {"v": 1e300}}
    assert ast.literal_eval(out.stdout.strip()) == expected
    assert path.read_bytes() == b'v\r\n1.5\r\n0.30000000000000004\r\n-2.5E-7\r\n"1,5"\r\n1E300\r\n'
    assert read_csv(path)[1:] == [["1.5"], ["0.30000000000000004"], ["-2.5E-7"], ["1,5"], ["1E300"]]


@pytest.mark.parametrize("data", [
    b'5" disk,12\r\n3,4\r\n7,8\r\n',
    b'a"b"c,1\r\n',
    b'12",3\r\n',
    b'"ab"cd,1\r\n',
    b' "x",1\r\n',
    b'x"",1\r\n',
    b'"a""b",1\r\n',
    b'"a,b\r\nc",1\r\n',
])
def test_a_quote_opens_a_quoted_part_only_at_a_fields_start(st, data):
    assert st.import_text(data)
    ours = [[str(cell) for cell in row.values()] for row in st.value().values()]
    assert ours == list(csv.reader(io.StringIO(data.decode(), newline="")))


# GBK text whose bytes begin as the UTF-8 byte-order mark does.
MARK_LIKE = bytes([0xEF, 0xBB, 0xBF, 0xA1]).decode("gbk")


@pytest.mark.parametrize("value, header", [({0: {0: MARK_LIKE}}, False), ({0: {MARK_LIKE: 1}}, True)])
def test_a_file_starting_like_the_utf8_mark_stays_gbk(st, tmp_path, value, header):
    path = tmp_path / "m.csv"
    st.set(value)
    assert st.export_file(path, header=header)
    assert path.read_bytes().startswith(b'"\xef\xbb\xbf')
    assert st.import_file(path, header=header)
    assert st.value() == value
