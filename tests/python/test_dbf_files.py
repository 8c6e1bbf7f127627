"""DBF files through the import/export entry points (type code 8) and the
plain C names of the reader and writer. python3-dbf writes dBASE III files
for our reader and reads our exports; fields it does not know ('T', 'I',
'B', 'Y' ...) and lying headers are built with struct."""
import ctypes
import datetime
import struct

import dbf
import pytest

from table_files_lib import LIB, NIL_CELL, State

DBF = 8

_p = ctypes.c_void_p
LIB.WriteDBFWithColInfo.argtypes = [_p, ctypes.c_char_p, _p, _p]
LIB.WriteDBFWithColInfo.restype = ctypes.c_bool
LIB.ReadDBFColInfo.argtypes = [_p, ctypes.c_char_p, _p]
LIB.ReadDBFColInfo.restype = ctypes.c_bool
LIB.VRQ_SetMaxDbfCells.argtypes = [ctypes.c_uint64]
LIB.VRQ_SetMaxDbfCells.restype = ctypes.c_uint64


@pytest.fixture
def st():
    s = State()
    yield s
    s.close()


class Cell:
    """A second value cell on a state (for column information)."""

    def __init__(self, state):
        self.state = state
        self.cell = ctypes.create_string_buffer(NIL_CELL, 18)

    def set(self, value):
        saved = self.state.cell
        self.state.cell = self.cell
        try:
            self.state.set(value)
        finally:
            self.state.cell = saved

    def value(self):
        saved = self.state.cell
        self.state.cell = self.cell
        try:
            return self.state.value()
        finally:
            self.state.cell = saved

    def free(self):
        LIB.VRQ_FreeObjectContent(self.state.L, self.cell)


@pytest.fixture
def cell(st):
    c = Cell(st)
    yield c
    c.free()


def without_nil(table):
    """Rows without their nil cells (a nil field is a key with value None)."""
    return {k: {f: v for f, v in row.items() if v is not None} for k, row in table.items()}


def day_number(d):
    return float((d - datetime.date(1899, 12, 30)).days)


def dbf_bytes(fields, records, count=None, header_length=None, record_length=None):
    """A dBASE III file: fields as (name, type, length, decimals), records
    as raw bytes after the flag byte (flag given first)."""
    hl = 32 * len(fields) + 33 if header_length is None else header_length
    rl = 1 + sum(f[2] for f in fields) if record_length is None else record_length
    n = len(records) if count is None else count
    out = bytearray(struct.pack("<BBBBIHH20x", 3, 21, 1, 2, n, hl, rl))
    for name, typ, length, dec in fields:
        out += struct.pack("<11scIBB14x", name.encode(), typ.encode(), 0, length, dec)
    out += b"\r"
    for flag, body in records:
        out += flag + body
    return bytes(out + b"\x1a")


def test_reader_takes_python_dbf_tables(st, tmp_path):
    path = tmp_path / "in.dbf"
    table = dbf.Table(str(path), "NAME C(12); PRICE N(12,2); RATE F(12,4); DAY D; OK L",
                      dbf_type="db3", codepage="cp936")
    rows = [("行情数据", 1.5, -2.25, datetime.date(2021, 1, 2), True),
            ("b", -1234567.89, 1e-4, datetime.date(1999, 12, 31), False),
            ("deleted", 9, 9, None, None),
            ("", None, None, None, None)]
    table.open(dbf.READ_WRITE)
    for r in rows:
        table.append(r)
    doomed = table[2]
    dbf.delete(doomed)
    dbf.write(doomed)
    table.close()
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {
        0: {"NAME": "行情数据", "PRICE": 1.5, "RATE": -2.25, "DAY": day_number(datetime.date(2021, 1, 2)), "OK": 1},
        1: {"NAME": "b", "PRICE": -1234567.89, "RATE": 1e-4, "DAY": day_number(datetime.date(1999, 12, 31)),
            "OK": 0},
        # Blank numbers and dates read as nil, as python3-dbf wrote them; an
        # unknown logical is false.
        2: {"NAME": "", "PRICE": None, "RATE": None, "DAY": None, "OK": 0},
    }


def test_python_dbf_reads_our_exports(st, cell, tmp_path):
    path = tmp_path / "out.dbf"
    value = {i: {"NAME": f"名{i}" * (i % 3), "QTY": i * 7 - 20, "PRICE": i / 8 - 3.3, "DAY": 44197 + i}
             for i in range(25)}
    st.set(value)
    cell.set({"DAY": {"Type": "D", "Width": 8, "Dec": 0}})
    assert LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, cell.cell)
    table = dbf.Table(str(path), codepage="cp936")
    with table.open(dbf.READ_ONLY):
        kinds = {name: table.field_info(name)[:3] for name in table.field_names}
        got = [tuple(r) for r in table]
    assert {k.upper(): (chr(v[0]), v[1], v[2]) for k, v in kinds.items()} == {
        "NAME": ("C", 18, 0), "QTY": ("N", 10, 0), "PRICE": ("N", 20, 5), "DAY": ("D", 8, 0)}
    for i, (name, qty, price, day) in enumerate(got):
        assert name.rstrip() == value[i]["NAME"]
        assert qty == value[i]["QTY"]
        assert price == pytest.approx(round(value[i]["PRICE"], 5), abs=1e-9)
        assert day == datetime.date(2021, 1, 1) + datetime.timedelta(days=i)


@pytest.mark.parametrize("values, width", [
    ([0, 999999999, -999999999], 10),
    ([2147483647, -1], 10),
    ([1, -1000000000], 11),
    ([-2147483648, 2147483647, 0], 11),
])
def test_int32_columns_are_10_or_11_wide(st, tmp_path, values, width):
    path = tmp_path / "ints.dbf"
    st.set({i: {"QTY": v} for i, v in enumerate(values)})
    assert st.export_file(path, type_code=DBF)
    table = dbf.Table(str(path))
    with table.open(dbf.READ_ONLY):
        assert table.field_info("qty")[:3] == (ord("N"), width, 0)
        assert [r[0] for r in table] == values
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {i: {"QTY": float(v)} for i, v in enumerate(values)}


def stored_numbers(path, rows):
    """The field texts of a one-field file, without their padding."""
    data = path.read_bytes()
    _, _, _, _, _, hl, rl = struct.unpack_from("<BBBBIHH", data)
    return [data[hl + r * rl + 1:hl + (r + 1) * rl].decode().lstrip() for r in range(rows)]


@pytest.mark.parametrize("values, width, stored", [
    # int64 values, alone or beside int32 ones: every digit, with the
    # decimals that fit.
    ([2**63 - 1, -2**63], 20, ["9223372036854775807", "-9223372036854775808"]),
    ([1, -2147483648, 2**40], 20, ["1.00000", "-2147483648.00000", "1099511627776.00000"]),
    ([2**53 + 1, 10**18, 2**31], 20, ["9007199254740993.000", "1000000000000000000", "2147483648.00000"]),
    # Doubles: fixed notation with the decimals that fit ...
    ([1.5, 1e14, -123456789012.25, 1e18, 1.2345678901234567e19], 20,
     ["1.50000", "100000000000000.0000", "-123456789012.25000", "1000000000000000000", "12345678901234567168"]),
    # ... int64 values beside them keep every digit ...
    ([2**63 - 1, 0.5, -2**63], 20, ["9223372036854775807", "0.50000", "-9223372036854775808"]),
    # ... and a double whose digits do not fit is written in its shortest
    # exact form.
    ([-1e19, 3.25, 1e25, 1e200], 20, ["-1e+19", "3.25000", "1e+25", "1e+200"]),
    # Only a shortest form longer than 20 widens the field, to that length;
    # a value that then fits in fixed notation is written so.
    ([1.2345678901234568e20, 2.5], 21, ["123456789012345683968", "2.50000"]),
    ([1e300, -1.7976931348623157e308, 2.5], 24, ["1e+300", "-1.7976931348623157e+308", "2.50000"]),
])
def test_other_number_columns_are_20_with_5_decimals(st, cell, tmp_path, values, width, stored):
    path = tmp_path / "reals.dbf"
    st.set({i: {"V": v} for i, v in enumerate(values)})
    assert st.export_file(path, type_code=DBF)
    assert LIB.ReadDBFColInfo(st.L, str(path).encode(), cell.cell)
    assert cell.value() == {"V": {"Type": "N", "Width": width, "Dec": 5}}
    assert stored_numbers(path, len(values)) == stored
    table = dbf.Table(str(path))
    with table.open(dbf.READ_ONLY):
        assert table.field_info("v")[:3] == (ord("N"), width, 5)
        assert [r[0] for r in table] == [float(v) for v in values]
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {i: {"V": float(v)} for i, v in enumerate(values)}


def test_many_columns_of_huge_doubles_fit_the_record(st, cell, tmp_path):
    path = tmp_path / "wide.dbf"
    names = [f"F{i}" for i in range(270)]
    st.set({0: {n: 1e250 for n in names}, 1: {n: -1.5 for n in names}})
    assert st.export_file(path, type_code=DBF)
    assert LIB.ReadDBFColInfo(st.L, str(path).encode(), cell.cell)
    assert cell.value() == {n: {"Type": "N", "Width": 20, "Dec": 5} for n in names}
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {0: {n: 1e250 for n in names}, 1: {n: -1.5 for n in names}}


def test_column_information_too_narrow_gives_stars(st, cell, tmp_path):
    path = tmp_path / "narrow.dbf"
    st.set({0: {"N": 123456, "R": 1e200}, 1: {"N": 12345, "R": 2.5}})
    cell.set({"N": {"Type": "N", "Width": 5, "Dec": 0}, "R": {"Type": "N", "Width": 5, "Dec": 1}})
    assert LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, cell.cell)
    data = path.read_bytes()
    _, _, _, _, _, hl, rl = struct.unpack_from("<BBBBIHH", data)
    assert [data[hl + r * rl + 1:hl + (r + 1) * rl] for r in range(2)] == [b"*****" + b"*****", b"12345" + b"  2.5"]


def test_exact_layout_of_an_inferred_export(st, tmp_path):
    path = tmp_path / "t.dbf"
    st.set({0: {"NAME": "a", "PRICE": 1.5}, 1: {"NAME": "bb", "PRICE": 2}})
    assert st.export_file(path, type_code=DBF)
    data = path.read_bytes()
    version, _, _, _, count, hl, rl = struct.unpack_from("<BBBBIHH", data)
    assert (version, count, hl, rl) == (3, 2, 97, 39)
    fields = [struct.unpack_from("<11scIBB", data, 32 + 32 * i) for i in range(2)]
    assert [(f[0].rstrip(b"\0"), f[1], f[2], f[3], f[4]) for f in fields] == [
        (b"NAME", b"C", 1, 18, 0), (b"PRICE", b"N", 19, 20, 5)]
    assert data[96:97] == b"\r"
    assert data[97:97 + 39] == b" a" + b" " * 17 + b"1.50000".rjust(20)
    assert data[97 + 39:97 + 78] == b" bb" + b" " * 16 + b"2.00000".rjust(20)
    assert data[97 + 78:] == b"\x1a"
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {0: {"NAME": "a", "PRICE": 1.5}, 1: {"NAME": "bb", "PRICE": 2.0}}


def test_date_time_fields(st, tmp_path):
    path = tmp_path / "t.dbf"
    st.set({0: {"TradeDate": 44197, "N": 1}, 1: {"TradeDate": 44198.75, "N": 2}})
    assert st.export_file(path, type_code=DBF)
    data = path.read_bytes()
    name, typ, _, width, dec = struct.unpack_from("<11scIBB", data, 32)
    assert (name.rstrip(b"\0"), typ, width, dec) == (b"TRADEDATE", b"T", 14, 0)
    _, _, _, _, _, hl, rl = struct.unpack_from("<BBBBIHH", data)
    assert data[hl + 1:hl + 15] == b"20210101000000"
    assert data[hl + rl + 1:hl + rl + 15] == b"20210102180000"
    assert st.import_file(path, type_code=DBF)
    assert without_nil(st.value()) == {0: {"TRADEDATE": 44197.0, "N": 1.0}, 1: {"TRADEDATE": 44198.75, "N": 2.0}}


FIELDS = [("I2", "I", 2, 0), ("I4", "I", 4, 0), ("B4", "B", 4, 0), ("B8", "B", 8, 0), ("Y8", "Y", 8, 0),
          ("L", "L", 2, 0), ("D10", "D", 10, 0), ("D6", "D", 6, 0), ("T19", "T", 19, 0),
          ("T8", "T", 8, 0), ("M", "M", 10, 0), ("G", "G", 10, 0), ("P", "P", 10, 0), ("Q", "Q", 3, 0),
          ("N", "N", 5, 1)]


def record(logical, n=b"  1.5"):
    return (b"\x01\x02" + struct.pack("<i", -7) + b"\x00\x00\xf0\x3f" + struct.pack("<d", 2.5)
            + struct.pack("<q", 123456) + logical + b"01/02/2021" + b"210102" + b"12/31/1999 23:59:58"
            + b"20210101" + b"0000000001" + b" " * 20 + b"abc" + n)


@pytest.mark.parametrize("logical, expected", [
    (b"T?", 1), (b"Y ", 1), (b"t ", 1), (b"y ", 1), (b"F ", 0), (b"? ", 0), (b" T", 1), (b"Ny", 1), (b"\0T", None)])
def test_field_types_by_letter(st, tmp_path, logical, expected):
    path = tmp_path / "t.dbf"
    path.write_bytes(dbf_bytes(FIELDS, [(b" ", record(logical))]))
    assert st.import_file(path, type_code=DBF)
    row = st.value()[0]
    # Binary fields too short for their value read as nil.
    assert row.get("I2") is None and row.get("B4") is None
    assert row["I4"] == -7 and row["B8"] == 2.5 and row["Y8"] == 12.3456
    assert row.get("L") == expected
    assert row["D10"] == day_number(datetime.date(2021, 1, 2))
    assert row["D6"] == "Unknown date"
    assert row["T19"] == pytest.approx(day_number(datetime.date(1999, 12, 31)) + (86400 - 2) / 86400, abs=1e-9)
    assert row["T8"] == "Unknown datetime"
    assert (row["M"], row["G"], row["P"], row["Q"], row["N"]) == ("Memo", "General", "Picture", "Other", 1.5)


def test_nul_number_is_nil_and_deleted_records_are_skipped(st, tmp_path):
    path = tmp_path / "t.dbf"
    recs = [(b" ", record(b"T ", b"\0\0\0\0\0")), (b"*", record(b"T ")), (b"\0", record(b"F "))]
    path.write_bytes(dbf_bytes(FIELDS, recs))
    assert st.import_file(path, type_code=DBF)
    table = st.value()
    assert list(table) == [0, 1]
    assert table[0].get("N") is None and table[1]["N"] == 1.5 and table[1]["L"] == 0


GOOD = [("NAME", "C", 4, 0), ("V", "N", 6, 2)]
GOOD_RECORDS = [(b" ", b"ab    1.25"), (b" ", b"cd   -3.50")]


@pytest.mark.parametrize("kw, rows", [
    ({}, 2),
    # A count far beyond the file is clamped to the records present.
    ({"count": 4_000_000_000}, 2),
    ({"count": 0}, 0),
])
def test_record_counts_are_clamped_to_the_file(st, tmp_path, kw, rows):
    path = tmp_path / "t.dbf"
    path.write_bytes(dbf_bytes(GOOD, GOOD_RECORDS, **kw))
    assert st.import_file(path, type_code=DBF)
    assert st.value() == ({0: {"NAME": "ab", "V": 1.25}, 1: {"NAME": "cd", "V": -3.5}} if rows else {})


@pytest.mark.parametrize("data", [
    dbf_bytes(GOOD, GOOD_RECORDS, record_length=5),            # shorter than its fields
    dbf_bytes(GOOD, GOOD_RECORDS, header_length=63),           # no field
    dbf_bytes(GOOD, GOOD_RECORDS, header_length=65535),        # descriptors beyond the file
    dbf_bytes(GOOD, GOOD_RECORDS, record_length=0),
    dbf_bytes(GOOD, GOOD_RECORDS)[:20],
    b"",
], ids=["short-record", "header-63", "header-65535", "record-0", "truncated", "empty"])
def test_lying_headers_are_refused(st, tmp_path, data):
    path = tmp_path / "t.dbf"
    path.write_bytes(data)
    assert not st.import_file(path, type_code=DBF)
    assert st.tag() == 10


def test_cell_cap_refuses_large_tables(st, tmp_path):
    path = tmp_path / "t.dbf"
    path.write_bytes(dbf_bytes(GOOD, GOOD_RECORDS * 10))
    previous = LIB.VRQ_SetMaxDbfCells(39)
    try:
        assert not st.import_file(path, type_code=DBF)
        LIB.VRQ_SetMaxDbfCells(40)
        assert st.import_file(path, type_code=DBF)
        assert len(st.value()) == 20
    finally:
        LIB.VRQ_SetMaxDbfCells(previous)


@pytest.mark.parametrize("value", [
    {0: {"A": 1}, "x": {"A": 2}},        # a string key beside the rows
    {0: {"A": 1}, 2: {"A": 2}},          # a gap
    {1: {"A": 1}},                       # no row 0
    {0: {"A": 1, 5: 2}},                 # a field key that is not a string
    {0: {}},                             # no field at all
    {},
    {0: {f"F{i}": 1 for i in range(2047)}},           # more fields than the header holds
    {0: {"A": "x" * 256}},               # a text wider than a field can be
], ids=["string-key", "gap", "no-row-0", "int-field", "no-field", "empty", "2047-fields", "wide-text"])
def test_export_refuses_tables_it_cannot_write(st, tmp_path, value):
    path = tmp_path / "t.dbf"
    st.set(value)
    assert not st.export_file(path, type_code=DBF)
    assert not path.exists()


def test_a_row_that_is_not_a_table_stops_the_export(st, tmp_path):
    path = tmp_path / "t.dbf"
    st.set({0: {"A": 1}, 1: {"A": 2}, 2: 5, 3: {"A": 4}})
    assert not st.export_file(path, type_code=DBF)
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {0: {"A": 1.0}, 1: {"A": 2.0}}


@pytest.mark.parametrize("info", [
    {"Type": "CC", "Width": 5},
    {"Type": "", "Width": 5},
    {"Type": "C", "Width": 0},
    {"Type": "C", "Width": 256},
    {"Type": "C", "Width": 2.5},
    {"Type": "N", "Width": 10, "Dec": -1},
    {"Type": "N", "Width": 10, "Dec": 256},
    {"Type": "C", "Width": 255 * 257},
])
def test_bad_column_information_fails_before_the_file(st, cell, tmp_path, info):
    path = tmp_path / "t.dbf"
    st.set({0: {"A": 1}})
    cell.set({"A": info})
    assert not LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, cell.cell)
    assert not path.exists()


def test_records_over_the_format_limit_are_refused(st, cell, tmp_path):
    path = tmp_path / "t.dbf"
    names = [f"F{i}" for i in range(258)]
    st.set({0: {n: "x" for n in names}})
    cell.set({n: {"Type": "C", "Width": 255} for n in names})
    assert not LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, cell.cell)
    assert not path.exists()
    cell.set({n: {"Type": "C", "Width": 254} for n in names})
    assert LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, cell.cell)


def test_column_information_round_trip(st, cell, tmp_path):
    first, second = tmp_path / "a.dbf", tmp_path / "b.dbf"
    st.set({0: {"C": "x", "N": 1.25, "I": 7, "B": 2.5, "D": 44197, "L": 1, "T": 44197.5},
            1: {"C": None, "N": None, "I": -1, "B": -0.5, "D": None, "L": None, "T": None}})
    info = {"C": {"Type": "C", "Width": 3, "Dec": 0}, "N": {"Type": "N", "Width": 12, "Dec": 3},
            "I": {"Type": "I", "Width": 4, "Dec": 0}, "B": {"Type": "B", "Width": 8, "Dec": 0},
            "D": {"Type": "D", "Width": 8, "Dec": 0}, "L": {"Type": "L", "Width": 1, "Dec": 0},
            "T": {"Type": "T", "Width": 14, "Dec": 0}}
    cell.set(info)
    assert LIB.WriteDBFWithColInfo(st.L, str(first).encode(), st.cell, cell.cell)
    assert LIB.ReadDBFColInfo(st.L, str(first).encode(), cell.cell)
    assert cell.value() == info
    assert LIB.WriteDBFWithColInfo(st.L, str(second).encode(), st.cell, cell.cell)
    assert first.read_bytes()[32:] == second.read_bytes()[32:]
    assert st.import_file(first, type_code=DBF)
    # Nil leaves C, N, D and T blank, and blank N, D and T fields read back
    # as nil, a blank C field as the empty text; 'L' is not written (zero
    # bytes: nil).
    assert without_nil(st.value()) == {
        0: {"C": "x", "N": 1.25, "I": 7, "B": 2.5, "D": 44197.0, "T": 44197.5},
        1: {"C": "", "I": -1, "B": -0.5},
    }


BINARY_INFO = {"N": {"Type": "C", "Width": 4, "Dec": 0}, "Q": {"Type": "I", "Width": 4, "Dec": 0},
               "P": {"Type": "B", "Width": 8, "Dec": 0}}


@pytest.mark.parametrize("last, field", [
    pytest.param({"N": "b", "Q": None, "P": -0.5}, '"Q" (type I)', id="nil-int32"),
    pytest.param({"N": "b", "Q": -1, "P": None}, '"P" (type B)', id="nil-double"),
    pytest.param({"N": "b", "P": -0.5}, '"Q" (type I)', id="missing-int32"),
    pytest.param({"N": "b", "Q": -1}, '"P" (type B)', id="missing-double"),
])
def test_nil_in_a_binary_field_refuses_the_table(st, cell, tmp_path, runtime_log, last, field):
    # An int32 or double field has no blank: spaces would read back as
    # 538976288 or 6.013470016999068e-154. Nothing is written, and a file
    # already there (python3-dbf's) stays as it was.
    path = tmp_path / "t.dbf"
    table = dbf.Table(str(path), "NAME C(4)", dbf_type="db3")
    with table.open(dbf.READ_WRITE):
        table.append(("old",))
    before = path.read_bytes()
    st.set({0: {"N": "a", "Q": 7, "P": 2.5}, 1: {"N": "x", "Q": -2147483648, "P": 1e300}, 2: last})
    cell.set(BINARY_INFO)
    assert not LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, cell.cell)
    assert path.read_bytes() == before
    with dbf.Table(str(path)).open(dbf.READ_ONLY) as kept:
        assert [r[0].rstrip() for r in kept] == ["old"]
    assert f"DBF export to {path} refused: field {field} holds nil in row 2" in runtime_log.added()
    fresh = tmp_path / "fresh.dbf"
    assert not LIB.WriteDBFWithColInfo(st.L, str(fresh).encode(), st.cell, cell.cell)
    assert not fresh.exists()
    # Without the nil the same fields read back as given.
    st.set({0: {"N": "a", "Q": 7, "P": 2.5}, 1: {"N": "x", "Q": -2147483648, "P": 1e300},
            2: {"N": "b", "Q": -1, "P": -0.5}})
    assert LIB.WriteDBFWithColInfo(st.L, str(path).encode(), st.cell, cell.cell)
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {0: {"N": "a", "Q": 7, "P": 2.5}, 1: {"N": "x", "Q": -2147483648, "P": 1e300},
                          2: {"N": "b", "Q": -1, "P": -0.5}}


def test_export_to_an_uncreatable_path_fails(st, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"x")
    st.set({0: {"A": 1}})
    assert not st.export_file(blocker / "t.dbf", type_code=DBF)
