"""CSV files through the import/export entry points, with Python's csv
module as the oracle: it writes files for our reader (QUOTE_MINIMAL, with
embedded CR LF, quotes, commas and GBK text) and reads our exports back
field by field."""
import csv
import io
import math
import random
import struct
import threading

import pytest

from table_files_lib import LIB, State


@pytest.fixture
def st():
    s = State()
    yield s
    s.close()


def write_csv(path, rows, **kw):
    with open(path, "w", newline="", encoding="gbk") as f:
        csv.writer(f, quoting=csv.QUOTE_MINIMAL, **kw).writerows(rows)


def read_csv(path):
    with open(path, newline="", encoding="gbk") as f:
        return [r for r in csv.reader(f) if r]


TEXTS = ["plain", "a,b", 'say "hi"', "two\r\nlines", "lf\nonly", "行情数据", " spaced ", "", "x\"", "12abc"]


def random_rows(rng, rows, cols):
    out = []
    for _ in range(rows):
        out.append([rng.choice([rng.choice(TEXTS), str(rng.randint(-10**6, 10**6)),
                                repr(rng.uniform(-1e6, 1e6))]) for _ in range(cols)])
    return out


def field_matches(ours, text):
    if isinstance(ours, str):
        return ours == text
    if isinstance(ours, float):
        return ours == float(text)
    return isinstance(ours, int) and ours == int(text)


def test_reader_agrees_with_python_writer(st, tmp_path):
    rng = random.Random(19)
    rows = random_rows(rng, 60, 7)
    path = tmp_path / "in.csv"
    write_csv(path, rows)
    assert st.import_file(path)
    table = st.value()
    assert list(table) == list(range(len(rows)))
    for r, row in enumerate(rows):
        assert list(table[r]) == list(range(len(row)))
        for c, text in enumerate(row):
            assert field_matches(table[r][c], text), (r, c, text, table[r][c])


def test_reader_takes_header_and_index_from_python_writer(st, tmp_path):
    path = tmp_path / "in.csv"
    write_csv(path, [["key", "名称", "a,b"], ["r1", "x", "1"], ["行", "y\r\nz", "2.5"]])
    assert st.import_file(path, header=True, index=True)
    assert st.value() == {"r1": {"名称": "x", "a,b": 1}, "行": {"名称": "y\r\nz", "a,b": 2.5}}


def test_python_reader_agrees_with_our_writer(st, tmp_path):
    rng = random.Random(7)
    value = {}
    for r in range(40):
        value[r] = {f"c{c}": rng.choice([rng.choice(TEXTS), rng.randint(-10**9, 10**9), 3_000_000_000 + r,
                                         rng.uniform(-1e3, 1e3)]) for c in range(5)}
    value["row,with,commas"] = {f"c{c}": "行情" for c in range(5)}
    st.set(value)
    path = tmp_path / "out.csv"
    assert st.export_file(path, header=True, index=True)
    back = read_csv(path)
    assert back[0] == ["INDEX"] + [f"c{c}" for c in range(5)]
    assert [row[0] for row in back[1:]] == [str(r) for r in range(40)] + ["row,with,commas"]
    for row, key in zip(back[1:], list(value)):
        for c, text in enumerate(row[1:]):
            want = value[key][f"c{c}"]
            if isinstance(want, float):
                assert float(text) == pytest.approx(want, rel=1e-14)
            else:
                assert text == str(want)


def test_exact_single_array_export(st, tmp_path):
    st.set({0: 1, 1: "a,b"})
    path = tmp_path / "d" / "e" / "out.csv"
    assert st.export_file(path, header=True, index=True)
    assert path.read_bytes() == b'INDEX,SINGLEARRAY\r\n0,1\r\n1,"a,b"\r\n'


@pytest.mark.parametrize("field, expected", [
    ('"007"', "007"), ("007", 7), ("0x1F", 31), ("NIL", None), ("nil", "nil"), ("#DIV/0!", math.nan),
    ("3000000000", 3000000000), ("1.50", 1.5), ("12abc", "12abc"), ("INF", math.inf), ("-INF", -math.inf),
    ("nan", math.nan), ('"a""b"', 'a"b'), ('"x" \ty', "xy"), ("x", "x"), ("$", "$"), ("0x", "0x"),
    ("$ff", 255), ("<NIL>", None), ("  12", 12), ("9223372036854775807", 2**63 - 1),
    ("-9223372036854775808", -2**63), ("-0x8000000000000000", -2**63),
    # An integer beyond int64 is the nearest double, as spreadsheets read it.
    ("12345678901234567890", 1.2345678901234567e19), ("-9223372036854775809", -9.223372036854775808e18),
    ("9223372036854775808", 9.223372036854775808e18), ("0xFFFFFFFFFFFFFFFF", 1.8446744073709552e19),
    (" -$10000000000000000", -1.8446744073709552e19), ("1" * 400, math.inf),
])
def test_cell_typing(st, field, expected):
    assert st.import_text(f"{field},end\r\n".encode(), single=True)
    got = st.value()[0]
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("field, expected", [
    ("2.2250738585072011e-308", 2.2250738585072011e-308), ("4.9406564584124654e-324", 5e-324),
    ("0.1000000000000000055511151231257827", 0.1), ("9007199254740993.0", 9007199254740992.0),
    ("-0.0", -0.0), ("1.", 1.0), ("-.5", -0.5), ("1E+2", 100.0), ("1e309", math.inf), ("-1e309", -math.inf),
    ("1e-400", 0.0), ("+1.5", 1.5), (" 2.5", 2.5), ("0x1p3", 8.0), ("1" * 400 + ".5", float("1" * 400 + ".5")),
])
def test_real_cells_are_read_exactly(st, field, expected):
    # The double must be the correctly rounded one, bit for bit (sign of zero too).
    assert st.import_text(f"{field},end\r\n".encode(), single=True)
    got = st.value()[0]
    assert type(got) is float and struct.pack("<d", got) == struct.pack("<d", expected), (field, got)


@pytest.mark.parametrize("text, flags, expected", [
    (b"a,b\r\n1,2", {"header": True}, {0: {"a": 1, "b": 2}}),
    (b"a,b\r\n1,2", {}, {0: {0: "a", 1: "b"}, 1: {0: 1, 1: 2}}),
    (b"k,v\r\nx,1\r\n", {"header": True, "index": True}, {"x": {"v": 1}}),
    (b"k,v\r\nx,1\r\n", {"header": True, "single": True}, {0: "x"}),
    (b"k,v\r\nx,1\r\n", {"header": True, "single": True, "index": True}, {"x": 1}),
    (b"a\r\nb\r\n", {"index": True}, {}),
    (b"\xef\xbb\xbf\xe8\xa1\x8c,1", {}, {0: {0: "行", 1: 1}}),
    (b"\xef\xbb\xbf", {"header": True}, {}),
    (b"\x00a,b", {}, {}),
    (b"a,b\r\n\r\nc", {}, {0: {0: "a", 1: "b"}, 1: {0: "", 1: ""}, 2: {0: "c", 1: ""}}),
    (b"a,b,\nx", {}, {0: {0: "a", 1: "b", 2: ""}, 1: {0: "x", 1: "", 2: ""}}),
    (b"k,v\r\nx,1\r\nx,2\r\n", {"index": True, "header": True}, {"x": {"v": 2}}),
    (b"a,a\r\n1,2\r\n", {"header": True}, {0: {"a": 2}}),
    (b'"open,\r\nnever closed', {}, {0: {0: "open,\r\nnever closed"}}),
    # The comma is the one separator: a ';' or a tab is text.
    (b"a;b\r\n1;2\r\n", {}, {0: {0: "a;b"}, 1: {0: "1;2"}}),
    (b"a\tb\r\n1\t2\r\n", {"header": True}, {0: {"a\tb": "1\t2"}}),
    # A key beyond int64 is a text key.
    (b"12345678901234567890,1\r\n-9223372036854775808,2\r\n", {"index": True, "single": True},
     {"12345678901234567890": 1, -2**63: 2}),
])
def test_reader_shapes(st, text, flags, expected):
    assert st.import_text(text, **flags)
    assert st.value() == expected


def test_cell_cap_refuses_before_building(st, tmp_path):
    path = tmp_path / "wide.csv"
    path.write_bytes(b"," * 99 + b"\r\n" + b"1\r\n" * 10)
    previous = LIB.VRQ_SetMaxCsvCells(1000)
    try:
        assert not st.import_file(path)
        assert st.tag() == 10
        path.write_bytes(b"," * 99 + b"\r\n" + b"1\r\n" * 8)
        assert st.import_file(path)
    finally:
        LIB.VRQ_SetMaxCsvCells(previous)


@pytest.fixture
def byte_cap():
    """Sets the CSV byte cap for one test."""
    previous = LIB.VRQ_SetMaxCsvBytes(0)
    assert LIB.VRQ_GetMaxCsvBytes() == 1 << 30
    yield LIB.VRQ_SetMaxCsvBytes
    LIB.VRQ_SetMaxCsvBytes(previous)


def test_byte_cap_bounds_tall_and_wide_texts(st, tmp_path, byte_cap):
    byte_cap(1 << 20)
    path = tmp_path / "tall.csv"
    cases = [
        # Rows alone (a table each) pass the cap: refused before building.
        (b"\r\n" * 20_000, False),
        (b"\r\n" * 2_000, True),
        # Rows fit, their texts do not: refused while reading.
        ((b"x" * 1000 + b"\r\n") * 2_000, False),
        ((b"x" * 1000 + b"\r\n") * 500, True),
    ]
    for data, ok in cases:
        path.write_bytes(data)
        st.set(5)
        assert st.import_file(path) is ok, len(data)
        assert st.import_text(data) is ok, len(data)
        if ok:
            assert len(st.value()) == data.count(b"\r\n")
        else:
            assert st.tag() == 10


def test_a_table_of_empty_texts_reads_back_under_the_default_cap(st, tmp_path, byte_cap):
    # What a server makes by exporting [[""]] * n and importing it back.
    st.set({i: {0: ""} for i in range(1000)})
    path = tmp_path / "empty.csv"
    assert st.export_file(path)
    assert path.read_bytes() == b"\r\n" * 1000
    assert st.import_file(path)
    assert st.value() == {i: {0: ""} for i in range(1000)}
    path.write_bytes(b"\r\n" * 4_000_000)
    assert not st.import_file(path)


def test_row_order(st, tmp_path):
    st.set({0: {"v": "a"}, 1: {"v": "b"}, 2: {"v": "c"}})
    path = tmp_path / "o.csv"
    assert st.export_file(path, row_order=[2, 0, 1])
    assert path.read_bytes() == b"c\r\na\r\nb\r\n"
    for bad in ([0, 1, 3], [0, -1, 1]):
        assert not st.export_file(path, row_order=bad)


def test_missing_cells_and_quoted_keys_read_back(st, tmp_path):
    st.set({"a,b": {"x": 1, "y": "q\"r"}, "c": {"x": 2}})
    path = tmp_path / "o.csv"
    assert st.export_file(path, header=True, index=True)
    assert read_csv(path) == [["INDEX", "x", "y"], ["a,b", "1", 'q"r'], ["c", "2", "<NIL>"]]
    assert st.import_file(path, header=True, index=True)
    assert st.value() == {"a,b": {"x": 1, "y": 'q"r'}, "c": {"x": 2, "y": None}}


def test_export_to_uncreatable_path_is_false_on_another_thread(st, tmp_path):
    (tmp_path / "plain").write_bytes(b"x")
    st.set({0: 1})
    results = []
    t = threading.Thread(target=lambda: results.extend(
        st.export_file(tmp_path / "plain" / "sub" / "o.csv", type_code=code) for code in (0, 2)))
    t.start()
    t.join()
    assert results == [False, False]


def test_value_stream_files_round_trip(st, tmp_path):
    value = {"a": [1, 2.5, "行"], "b": {"c": None}}
    st.set(value)
    path = tmp_path / "v.stm"
    assert st.export_file(path, type_code=2)
    st.set(0)
    assert st.import_file(path, type_code=2)
    assert st.value() == {"a": {0: 1, 1: 2.5, 2: "行"}, "b": {"c": None}}


@pytest.mark.parametrize("data", [
    b"notes of the day\r\nsecond line\r\n",
    random.Random(30).randbytes(4096),
    b"\x00\x2a\x00\x00\x00" + b"more",  # an int32 and bytes after it
    b"\n\n",  # nil, then a line break
])
def test_bytes_that_are_no_value_stream_are_refused(st, tmp_path, data):
    path = tmp_path / "notes.stm"
    path.write_bytes(data)
    st.set(5)
    assert not st.import_file(path, type_code=2)
    assert st.tag() == 10
    st.set(5)
    assert not LIB.VRQ_ImportObjFromMem(2, st.L, st.cell, data, len(data), None, None, None,
                                        False, False, False, False)
    assert st.tag() == 10


def test_a_stream_of_one_value_reads_to_its_last_byte(st, tmp_path):
    path = tmp_path / "v.stm"
    for data, expected in ((b"\x00\x2a\x00\x00\x00", 42), (b"\x0a", None)):
        path.write_bytes(data)
        st.set(5)
        assert st.import_file(path, type_code=2)
        assert st.value() == expected
