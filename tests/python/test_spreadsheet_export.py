"""Exporting tables through import/export code 1: .xlsx workbooks read back
with openpyxl (and with our own import), Excel 97-2003 workbooks (every
other name) read back with xlrd. Every finite double and every text reads
back as written; infinities and NaNs become error cells; an .xlsx file of
values the library we wrote with before carried is written as it wrote it."""
import ctypes
import ctypes.util
import math
import os
import pathlib
import re
import stat
import subprocess
import sys
import textwrap
import zipfile

import openpyxl
import pytest
import xlrd
from openpyxl.utils.escape import unescape

from table_files_lib import EDGE_DOUBLES, ERROR_CELLS, ESCAPE_LIKE_TEXTS, State, bits, finite_doubles

# One path of each kind; the kind follows the name's last five characters.
KINDS = ["t.xlsx", "t.xls"]


@pytest.fixture
def state():
    s = State()
    yield s
    s.close()


def sheet_rows(path):
    """The written sheet's rows, empty cells as None, numbers as numbers."""
    if str(path).lower().endswith(".xlsx"):
        wb = openpyxl.load_workbook(path)
        assert wb.sheetnames == ["Sheet1"]
        return [list(r) for r in wb.active.iter_rows(values_only=True)]
    book = xlrd.open_workbook(path)
    assert book.sheet_names() == ["sheet1"]
    sheet = book.sheet_by_index(0)
    kinds = {xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_TEXT, xlrd.XL_CELL_ERROR}
    assert {c.ctype for r in range(sheet.nrows) for c in sheet.row(r)} <= kinds

    def value(c):
        if c.ctype == xlrd.XL_CELL_ERROR:
            return xlrd.error_text_from_code[c.value]
        return None if c.ctype == xlrd.XL_CELL_EMPTY else c.value

    return [[value(c) for c in sheet.row(r)] for r in range(sheet.nrows)]


def no_leftovers(directory, stem):
    """The files named like stem, and any fresh file a writer left behind."""
    return sorted(p.name for p in directory.iterdir() if p.name.startswith((stem, ".")))


@pytest.mark.parametrize("name", KINDS)
def test_rows_follow_the_key_order_and_the_first_rows_fields(state, tmp_path, name):
    path = tmp_path / "out" / name   # the directory is made
    state.set({"a": {"x": 1, "y": "t"}, 3: {"x": 2.5}, "b": {"x": 2, "z": "dropped"}})
    assert state.export_file(path, header=True, index=True, type_code=1)
    assert sheet_rows(path) == [["INDEX", "x", "y"], ["a", 1, "t"], ["b", 2, None], [3, 2.5, None]]
    if name.endswith(".xlsx"):
        assert state.import_file(path, header=True, index=True, type_code=1)
        assert state.value() == {"a": {"x": 1.0, "y": "t"}, "b": {"x": 2.0, "y": None}, 3: {"x": 2.5, "y": None}}


@pytest.mark.parametrize("name", ["v.XLSX", "v.xls", "v.dat", "v.XLS"])   # upper case and any other name
def test_texts_numbers_and_odd_values(state, tmp_path, name):
    path = tmp_path / name
    state.set({0: {0: "中文", 1: 2**40, 2: None, 3: float("inf"), 4: -0.5, 5: "", 6: float("nan"),
                   7: 1e308, 8: -2**31, 9: "a\tb\n€"}})
    assert state.export_file(path, type_code=1)
    # Nil and empty texts leave their cells empty; an infinity and a NaN are
    # error cells.
    assert sheet_rows(path) == [["中文", 2**40, None, "#DIV/0!", -0.5, None, "#NUM!", 1e308, -2**31, "a\tb\n€"]]


@pytest.mark.parametrize("name", KINDS)
@pytest.mark.parametrize("header, index, written", [
    (False, False, None), (True, False, []), (True, True, [["INDEX"]]),
])
def test_an_empty_table(state, tmp_path, name, header, index, written):
    path = tmp_path / name
    state.set({})
    assert state.export_file(path, header=header, index=index, type_code=1) is (written is not None)
    if written is None:
        assert not path.exists()
    else:
        assert sheet_rows(path) == written


@pytest.mark.parametrize("name", KINDS)
def test_refusals_leave_files_as_they_were(state, tmp_path, name):
    suffix = name[1:]
    state.set([1, 2])                     # rows that are no tables: no fields to write
    assert state.export_file(tmp_path / ("n" + suffix), type_code=1)
    assert sheet_rows(tmp_path / ("n" + suffix)) == []
    state.set({0: {0: None}})             # a sheet without a written cell
    assert state.export_file(tmp_path / ("nil" + suffix), type_code=1)
    assert sheet_rows(tmp_path / ("nil" + suffix)) == []
    state.set(5)
    assert state.export_file(tmp_path / ("s" + suffix), type_code=1) is False
    assert not (tmp_path / ("s" + suffix)).exists()

    target = tmp_path / ("keep" + suffix)
    target.write_bytes(b"previous content")
    state.set({0: {0: "y" * 40000}})      # beyond a cell's text limit
    assert state.export_file(target, type_code=1) is False
    assert target.read_bytes() == b"previous content"
    assert no_leftovers(tmp_path, "keep") == [target.name]


@pytest.mark.parametrize("name", KINDS)
def test_a_written_file_gets_the_mode_the_umask_gives(state, tmp_path, name):
    old = os.umask(0o027)
    try:
        state.set({0: {0: 1}})
        assert state.export_file(tmp_path / name, type_code=1)
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / name).stat().st_mode) == 0o640
    assert no_leftovers(tmp_path, name) == [name]


@pytest.mark.parametrize("value", [
    {0: {0: "中" * 32768}},                            # texts count characters, not bytes
    {0: {c: c for c in range(257)}},                   # 257 columns
    {r: {0: r} for r in range(65537)},                 # 65,537 rows
    {r: {0: r} for r in range(65536)},                 # 65,536 rows and a header
], ids=["text", "columns", "rows", "rows-with-header"])
def test_the_excel_97_limits(state, tmp_path, value):
    target = tmp_path / "big.xls"
    target.write_bytes(b"previous content")
    state.set(value)
    assert state.export_file(target, header=len(value) == 65536, type_code=1) is False
    assert target.read_bytes() == b"previous content"
    assert no_leftovers(tmp_path, "big") == ["big.xls"]


def test_the_excel_97_limits_themselves_are_written(state, tmp_path):
    path = tmp_path / "edge.xls"
    state.set({0: {**{c: c for c in range(255)}, 255: "中" * 32767}})
    assert state.export_file(path, type_code=1)
    assert sheet_rows(path) == [list(range(255)) + ["中" * 32767]]
    state.set({r: {0: r} for r in range(65536)})
    assert state.export_file(path, type_code=1)
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    assert (sheet.nrows, sheet.cell_value(65535, 0)) == (65536, 65535)


def test_a_long_string_table_reads_back_exactly(state, tmp_path):
    # About 60 kB of shared strings: narrow and wide texts cross the
    # boundaries of the table's records at many places; repeated texts are
    # stored once.
    rows = {r: {"a": f"text {r} " + "x" * (r % 37), "b": "中文" * (r % 23) + str(r), "c": "same"}
            for r in range(1500)}
    path = tmp_path / "long.xls"
    state.set(rows)
    assert state.export_file(path, header=True, type_code=1)
    assert sheet_rows(path) == [["a", "b", "c"]] + [[v["a"], v["b"], v["c"]] for v in rows.values()]



# ---- Values that read back as written -----------------------------------------------

def read_back(state, path):
    """The first sheet as our import reads it, and as the format's well-known
    reader does (openpyxl, xlrd), row by row."""
    assert state.import_file(path, type_code=1)
    ours = state.value()
    if str(path).endswith(".xlsx"):
        wb = openpyxl.load_workbook(path)
        theirs = [list(r) for r in wb.active.iter_rows(values_only=True)]
    else:
        sheet = xlrd.open_workbook(path).sheet_by_index(0)
        theirs = [sheet.row_values(r) for r in range(sheet.nrows)]
    return [[ours[r][c] for c in sorted(ours[r])] for r in sorted(ours)], theirs


@pytest.mark.parametrize("name", KINDS)
def test_every_finite_double_reads_back_bit_for_bit(state, tmp_path, name):
    values = EDGE_DOUBLES + finite_doubles(12000, 65)
    width = 40
    state.set({r: {c: values[r * width + c] for c in range(width)} for r in range(len(values) // width)})
    path = tmp_path / name
    assert state.export_file(path, type_code=1)
    ours, theirs = read_back(state, path)
    flat = values[:len(values) // width * width]
    assert [bits(v) for row in ours for v in row] == [bits(v) for v in flat]
    assert [bits(float(v)) for row in theirs for v in row] == [bits(v) for v in flat]
    if name.endswith(".xlsx"):
        # A number that "%.16G" carried keeps the text it had; the others read
        # back through any reader that parses decimal numbers correctly.
        texts = re.findall(r"<v>([^<]*)</v>", zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml").decode())
        assert len(texts) == len(flat)
        for text, v in zip(texts, flat):
            assert float(text) == v and ("," not in text)
            if float("%.16G" % v) == v and not (v == 0 and math.copysign(1, v) < 0):
                assert text == "%.16G" % v


def test_doubles_keep_their_point_under_a_german_locale(state, tmp_path):
    path = tmp_path / "de.xlsx"
    code = textwrap.dedent(f"""
        import locale, sys
        from table_files_lib import State
        try:
            locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
        except locale.Error:
            sys.exit(3)
        s = State()
        s.set({{0: {{0: 1.5, 1: 0.1 + 0.2, 2: -1e-7}}}})
        assert s.export_file({str(path)!r}, type_code=1)
        s.close()
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(pathlib.Path(__file__).parent)] + sys.path))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    if run.returncode == 3:
        pytest.skip("no de_DE.UTF-8 locale")
    assert run.returncode == 0, run.stderr
    assert read_back(state, path) == ([[1.5, 0.1 + 0.2, -1e-7]], [[1.5, 0.1 + 0.2, -1e-7]])


@pytest.mark.parametrize("name", KINDS)
def test_texts_read_back_as_written(state, tmp_path, name):
    state.set({0: dict(enumerate(ESCAPE_LIKE_TEXTS))})
    path = tmp_path / name
    assert state.export_file(path, type_code=1)
    ours, theirs = read_back(state, path)
    assert ours == [ESCAPE_LIKE_TEXTS]
    if name.endswith(".xlsx"):
        # openpyxl leaves the format's escapes in inline texts; its own
        # decoder of them gives the texts back.
        theirs = [[unescape(v) for v in row] for row in theirs]
    assert theirs == [ESCAPE_LIKE_TEXTS]


@pytest.mark.parametrize("name", KINDS)
def test_infinities_and_nans_are_error_cells(state, tmp_path, name):
    state.set({0: {i: v for i, (v, _, _) in enumerate(ERROR_CELLS)}})
    path = tmp_path / name
    assert state.export_file(path, type_code=1)
    ours, _ = read_back(state, path)
    if name.endswith(".xlsx"):
        cells = openpyxl.load_workbook(path).active[1]
        assert [(c.value, c.data_type) for c in cells] == [(text, "e") for _, text, _ in ERROR_CELLS]
        assert ours == [[""] * len(ERROR_CELLS)]
    else:
        assert sheet_rows(path) == [[text for _, text, _ in ERROR_CELLS]]
        for got, (_, _, back) in zip(ours[0], ERROR_CELLS):
            # The error values keep their codes; a plain NaN comes back as a NaN.
            assert math.isnan(got) if back is math.nan else bits(got) == bits(back)


# ---- Files written before keep their bytes ----------------------------------------

class LibraryOptions(ctypes.Structure):
    _fields_ = [("constant_memory", ctypes.c_uint8), ("tmpdir", ctypes.c_char_p), ("use_zip64", ctypes.c_uint8),
                ("output_buffer", ctypes.c_void_p), ("output_buffer_size", ctypes.c_void_p)]


def library_workbook(path, rows):
    """The workbook libxlsxwriter writes in its constant-memory mode for rows
    of numbers and texts, as the export wrote with it before (nil and empty
    texts left out)."""
    lxw = ctypes.CDLL(ctypes.util.find_library("xlsxwriter"))
    lxw.workbook_new_opt.restype = ctypes.c_void_p
    lxw.workbook_new_opt.argtypes = [ctypes.c_char_p, ctypes.POINTER(LibraryOptions)]
    lxw.workbook_add_worksheet.restype = ctypes.c_void_p
    lxw.workbook_add_worksheet.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lxw.worksheet_write_number.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16, ctypes.c_double,
                                           ctypes.c_void_p]
    lxw.worksheet_write_string.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16, ctypes.c_char_p,
                                           ctypes.c_void_p]
    lxw.workbook_close.argtypes = [ctypes.c_void_p]
    options = LibraryOptions(constant_memory=1)
    book = lxw.workbook_new_opt(str(path).encode(), ctypes.byref(options))
    sheet = lxw.workbook_add_worksheet(book, None)
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if isinstance(v, str):
                assert lxw.worksheet_write_string(sheet, r, c, v.encode(), None) == 0
            elif v is not None:
                assert lxw.worksheet_write_number(sheet, r, c, v, None) == 0
    assert lxw.workbook_close(book) == 0


def stored_entries(path):
    """Each zip entry as stored (local header and deflated bytes) with its
    central record; the core properties' two time stamps taken out."""
    data = pathlib.Path(path).read_bytes()
    out = []
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            if i.filename == "docProps/core.xml":
                out.append((i.filename, re.sub(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", b"", z.read(i))))
                continue
            start = i.header_offset
            local = data[start:start + 30 + len(i.filename) + i.compress_size]
            out.append((i.filename, local, i.date_time, i.create_system, i.create_version, i.extract_version,
                        i.flag_bits, i.internal_attr, i.external_attr, i.extra))
    return out


def test_values_carried_before_are_written_as_before(state, tmp_path):
    width = 30   # columns A to AD
    rows = [
        [0, -2, 2**40, 0.5, 1e21, 1e-300, 123.456, 1e16, 5e-6, -1.5e308, 2**53, 1 / 4] + [7] * 18,
        ["text", "中文 €", " lead", "trail ", "\tx", "x\n", "&<>\"'", "]]>", "", None, "x" * 32767, "中" * 300],
        [None] * width,
    ] + [[r * 1000 + c + (0.25 if c % 3 else 0) for c in range(width)] for r in range(3000)]
    state.set({r: {c: v for c, v in enumerate(row) if v is not None} for r, row in enumerate(rows)})
    ours = tmp_path / "ours.xlsx"
    assert state.export_file(ours, type_code=1)
    theirs = tmp_path / "theirs.xlsx"
    library_workbook(theirs, [[None if v == "" else v for v in row] for row in rows])
    assert stored_entries(ours) == stored_entries(theirs)
