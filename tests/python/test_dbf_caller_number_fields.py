"""Number fields that the caller's column information lays out, written by
WriteDBFWithColInfo and read back by python3-dbf and by our reader. A double
that no 64-bit integer holds (and NaN and the infinities) is never written
as another number: a field holds its digits, or its shortest exact form, or
stars when neither fits."""
import ctypes
import math
import struct

import dbf
import pytest

from table_files_lib import LIB, NIL_CELL, State

DBF = 8

_p = ctypes.c_void_p
LIB.WriteDBFWithColInfo.argtypes = [_p, ctypes.c_char_p, _p, _p]
LIB.WriteDBFWithColInfo.restype = ctypes.c_bool

NAN, INF = math.nan, math.inf

# The values, one a row; 2**63 - 1 as a double is 2**63.
VALUES = [1e19, 1e300, -1e300, -9.3e18, 2.0**64, float(2**63 - 1), NAN, INF, -INF, 123456.0, 42.0, -0.0, 2.75]

# A field's layout (type, width, decimals) and the text each value leaves in
# it, without its padding.
LAYOUTS = [
    (("N", 25, 0), ["10000000000000000000", "1e+300", "-1e+300", "-9300000000000000000", "18446744073709551616",
                    "9223372036854775808", "nan", "inf", "-inf", "123456", "42", "0", "2"]),
    (("N", 20, 0), ["10000000000000000000", "1e+300", "-1e+300", "-9300000000000000000", "18446744073709551616",
                    "9223372036854775808", "nan", "inf", "-inf", "123456", "42", "0", "2"]),
    # Digits that do not fit give the shortest exact form; 2**64's is 20
    # characters too ("18446744073709552000").
    (("N", 19, 0), ["1e+19", "1e+300", "-1e+300", "-9.3e+18", "*" * 19,
                    "9223372036854775808", "nan", "inf", "-inf", "123456", "42", "0", "2"]),
    (("F", 20, 0), ["10000000000000000000", "1e+300", "-1e+300", "-9300000000000000000", "18446744073709551616",
                    "9223372036854775808", "nan", "inf", "-inf", "123456", "42", "0", "2"]),
    # Nothing that fits five characters: stars.
    (("N", 5, 0), ["1e+19", "*****", "*****", "*****", "*****", "*****", "nan", "inf", "-inf", "*****", "42", "0",
                   "2"]),
    (("N", 3, 0), ["***", "***", "***", "***", "***", "***", "nan", "inf", "***", "***", "42", "0", "2"]),
    # With decimals, as many as fit.
    (("N", 24, 3), ["10000000000000000000.000", "1e+300", "-1e+300", "-9300000000000000000.000",
                    "18446744073709551616.000", "9223372036854775808.000", "nan", "inf", "-inf", "123456.000",
                    "42.000", "-0.000", "2.750"]),
]


@pytest.fixture
def st():
    s = State()
    yield s
    s.close()


def write(st, path, info):
    """WriteDBFWithColInfo of the state's table with the column information."""
    info_cell = ctypes.create_string_buffer(NIL_CELL, 18)
    table_cell = st.cell
    st.cell = info_cell
    try:
        st.set(info)
    finally:
        st.cell = table_cell
    try:
        return LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, info_cell)
    finally:
        LIB.VRQ_FreeObjectContent(st.L, info_cell)


def stored_texts(path):
    """The field texts of a one-field file, without their padding."""
    data = path.read_bytes()
    _, _, _, _, count, hl, rl = struct.unpack_from("<BBBBIHH", data)
    return [data[hl + r * rl + 1:hl + (r + 1) * rl].decode().lstrip() for r in range(count)]


def read_back(text):
    """What a number field's text reads as: stars as nothing."""
    return None if text.startswith("*") else float(text)


def same(a, b):
    if a is None or b is None:
        return a is b
    return a == b or (math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize("layout, texts", LAYOUTS, ids=[f"{t}({w},{d})" for (t, w, d), _ in LAYOUTS])
def test_a_caller_number_field_never_holds_another_number(st, tmp_path, layout, texts):
    kind, width, decimals = layout
    path = tmp_path / "t.dbf"
    st.set({i: {"V": v} for i, v in enumerate(VALUES)})
    assert write(st, path, {"V": {"Type": kind, "Width": width, "Dec": decimals}})
    assert stored_texts(path) == texts
    # Each text is the value itself, or stars.
    for value, text in zip(VALUES, texts):
        got = read_back(text)
        assert got is None or same(got, value) or (decimals == 0 and got == math.trunc(value)), (value, text)

    # An outside reader finds the same numbers, stars as nothing.
    table = dbf.Table(str(path), default_data_types={kind: (float, type(None))})
    with table.open(dbf.READ_ONLY):
        assert table.field_info("v")[:3] == (ord(kind), width, decimals)
        outside = [r[0] for r in table]
    assert all(same(a, read_back(t)) for a, t in zip(outside, texts)), outside

    # So does ours; stars read as 0.0.
    assert st.import_file(path, type_code=DBF)
    ours = [st.value()[i]["V"] for i in range(len(VALUES))]
    assert all(same(a, read_back(t) if not t.startswith("*") else 0.0) for a, t in zip(ours, texts)), ours


def test_python_dbf_reads_whole_values_as_integers(st, tmp_path):
    # Without a field class of its own, the outside reader takes a field
    # without decimals as an integer: every digit is there.
    path = tmp_path / "t.dbf"
    values = [1e19, -9.3e18, 2.0**64, float(2**63 - 1), 123456.0, 2.75]
    st.set({i: {"V": v} for i, v in enumerate(values)})
    assert write(st, path, {"V": {"Type": "N", "Width": 25, "Dec": 0}})
    table = dbf.Table(str(path))
    with table.open(dbf.READ_ONLY):
        assert [r[0] for r in table] == [10**19, -93 * 10**17, 2**64, 2**63, 123456, 2]


@pytest.mark.parametrize("value, stored", [
    (123456, "*****"),            # an int32 too wide
    (2**40, "*****"),             # an int64 too wide: no shortest form for integers
    (-1234, "-1234"),
    (2.9999999, "3"),             # a fraction just below a whole number is that number
])
def test_integers_and_fractions_in_a_narrow_field(st, tmp_path, value, stored):
    path = tmp_path / "t.dbf"
    st.set({0: {"V": value}})
    assert write(st, path, {"V": {"Type": "N", "Width": 5, "Dec": 0}})
    assert stored_texts(path) == [stored]
