"""Importing Excel 97-2003 (.xls) sheets through import/export code 1, as a
server's "importfile" request does: workbooks written by xlwt (some records
rewritten with struct) are read back and compared with xlrd's reading of the
same file; the sheet selector counted from 0, the shapes without header
widening, strings across CONTINUE records, formula results, and hostile
files that must fail cleanly."""
import ctypes
import datetime
import math
import struct

import pytest
import xlrd
import xlwt
from xlwt import CompoundDoc

from conftest import LogWatch
from table_files_lib import LIB, State, import_sheet

LIB.VRQ_SetMaxSheetCells.argtypes = [ctypes.c_uint64]
LIB.VRQ_SetMaxSheetCells.restype = ctypes.c_uint64
LIB.VRQ_SetMaxWorkbookInflate.argtypes = [ctypes.c_uint64, ctypes.c_uint64]

FORMULA, STRING, LABELSST, SST, CONTINUE, BOUNDSHEET, DIMENSIONS = 0x0006, 0x0207, 0x00FD, 0x00FC, 0x003C, 0x0085, 0x0200
ERROR_CODES = {0x00: 1, 0x07: 2, 0x0F: 3, 0x17: 4, 0x1D: 5, 0x24: 6, 0x2A: 7}  # the format's byte: our code


@pytest.fixture
def state():
    s = State()
    yield s
    s.close()


def book(*sheets, active=0):
    """An xlwt workbook of the given sheets, each (title, rows); a cell that
    is a callable is called as fn(row, rowx, colx) to write itself."""
    wb = xlwt.Workbook(encoding="utf-8")
    for title, rows in sheets:
        ws = wb.add_sheet(title)
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if callable(v):
                    v(ws.row(r), r, c)
                elif v is not None:
                    ws.write(r, c, v)
    wb.set_active_sheet(active)
    return wb


def records(data):
    out, pos = [], 0
    while pos < len(data):
        rid, n = struct.unpack_from("<HH", data, pos)
        out.append((rid, data[pos + 4:pos + 4 + n]))
        pos += 4 + n
    return out


def pack(recs):
    return b"".join(struct.pack("<HH", rid, len(b)) + b for rid, b in recs)


def rebuilt(stream, sheet=None, globals_=None):
    """The workbook stream with its globals' and sheets' records passed
    through the given edits (a list of (id, body) in, one out), the sheet
    offsets set again."""
    groups, current, depth = [], [], 0
    for rid, body in records(stream):
        current.append((rid, body))
        depth += rid == 0x0809
        if rid == 0x000A:
            depth -= 1
            if depth == 0:
                groups.append(current)
                current = []
    head, sheets = groups[0], groups[1:]
    if globals_:
        head = globals_(head)
    if sheet:
        sheets = [sheet(s) for s in sheets]
    offsets, at = [], len(pack(head))
    for s in sheets:
        offsets.append(at)
        at += len(pack(s))
    offsets.reverse()
    head = [(rid, struct.pack("<I", offsets.pop()) + b[4:]) if rid == BOUNDSHEET else (rid, b) for rid, b in head]
    return pack(head) + b"".join(pack(s) for s in sheets)


def save(path, wb_or_stream):
    stream = wb_or_stream if isinstance(wb_or_stream, bytes) else wb_or_stream.get_biff_data()
    CompoundDoc.XlsDoc().save(str(path), stream)
    return path


def error_code(v):
    """Our error code of a value from an error cell."""
    if v == math.inf:
        return 2
    low = struct.unpack("<Q", struct.pack("<d", v))[0] & ((1 << 52) - 1)
    return 6 if low == 1 << 51 else low


def oracle(path, sheet=0):
    """xlrd's reading of a sheet as the table a plain import gives: rows with
    a value, numbered again; booleans as 0/1, errors as our codes."""
    sh = xlrd.open_workbook(str(path), formatting_info=True).sheet_by_index(sheet)
    kinds = {xlrd.XL_CELL_EMPTY: lambda v: None, xlrd.XL_CELL_BLANK: lambda v: None,
             xlrd.XL_CELL_TEXT: str, xlrd.XL_CELL_NUMBER: float, xlrd.XL_CELL_DATE: float,
             xlrd.XL_CELL_BOOLEAN: int, xlrd.XL_CELL_ERROR: lambda v: ("error", ERROR_CODES[v])}
    rows = [{c: kinds[cell.ctype](cell.value) for c, cell in enumerate(sh.row(r))} for r in range(sh.nrows)]
    return {i: row for i, row in enumerate(r for r in rows if any(v is not None for v in r.values()))}


def comparable(value):
    """Error values (NaN or infinity) as ("error", code)."""
    return {r: {c: ("error", error_code(v)) if isinstance(v, float) and not math.isfinite(v) else v
                for c, v in row.items()} for r, row in value.items()}


def error_cell(code):
    return lambda row, r, c: row.set_cell_error(c, code)


def blanks(last):
    return lambda row, r, c: row.set_cell_mulblanks(c, last)


def test_cells_match_xlrd(state, tmp_path):
    path = save(tmp_path / "cells.xls", book(("Data", [
        ["text", "中文", "", True, False, 7, -5, 1.25, 1.23, 0.1, 2 ** 40, "#DIV/0!"],
        [error_cell(code) for code in ERROR_CODES] + [None, blanks(10)],
        [xlwt.Formula("1+1"), datetime.date(2023, 3, 4), None, None, "after a gap"],
        [None],
        [blanks(3)],
    ])))
    ok, value = import_sheet(state, path)
    assert ok
    assert comparable(value) == oracle(path)
    assert value[0][1] == "中文" and value[0][3] == 1 and value[0][5] == 7.0
    assert value[0][11] == "#DIV/0!"  # an error's text in a text cell stays text
    assert value[2][1] == 44989.0  # a date is its day number


def test_cells_in_a_grid_without_widening_or_trimming(state, tmp_path):
    path = save(tmp_path / "shape.xls", book(("S", [
        ["k", "a", "b"],
        ["r", 1, 2, 3],
        ["r", None, "later"],
        [blanks(3)],
    ])))
    # The header is not widened: the fourth column's key is the empty
    # header cell's text.
    assert import_sheet(state, path, header=True) == (True, {
        0: {"k": "r", "a": 1.0, "b": 2.0, "": 3.0},
        1: {"k": "r", "a": None, "b": "later", "": None}})
    # Keyed rows keep the trailing blank row (its key is the empty text);
    # equal keys share one row, the later cells winning.
    ok, value = import_sheet(state, path, header=True, index=True)
    assert ok and value == {"r": {"a": None, "b": "later", "": None}, "": {"a": None, "b": None, "": None}}
    assert import_sheet(state, path, header=True, single=True) == (True, {0: "r", 1: "r", 2: None})


@pytest.mark.parametrize("selector, expected", [
    (None, "second"),        # the sheet saved active
    (1, "second"),           # numbers count from 0
    (2, "third"),
    ("Third", "third"),
    ("第二", "second"),
    ("third", "first"),      # names compare exactly; no match reads the first
])
def test_sheet_selection(state, tmp_path, selector, expected):
    path = save(tmp_path / "three.xls", book(("First", [["first"]]), ("第二", [["second"]]),
                                               ("Third", [["third"]]), active=1))
    assert import_sheet(state, path, selector, single=True) == (True, {0: expected})


def test_sheet_numbers_beyond_the_workbook_fail_quietly(state, tmp_path, capfd):
    three = save(tmp_path / "three.xls", book(("A", [[1]]), ("B", [[2]]), ("C", [[3]])))
    one = save(tmp_path / "one.xls", book(("A", [[1]])))
    log = LogWatch()
    assert import_sheet(state, three, 3)[0] is False
    assert import_sheet(state, one, 1)[0] is False
    assert import_sheet(state, one, single=True) == (True, {0: 1.0})
    assert capfd.readouterr() == ("", "") and log.added() == ""
    assert state.tag() != 10


def test_shared_strings_across_continue_records(state, tmp_path):
    # Long enough to need several CONTINUE records; wide and one-byte
    # strings alternate so splits fall inside both kinds.
    texts = [("中文字符%d" % i) * 7 if i % 2 else ("latin é %d " % i) * 9 for i in range(400)]
    path = save(tmp_path / "sst.xls", book(("S", [[t] for t in texts])))
    stream = book(("S", [[t] for t in texts])).get_biff_data()
    assert sum(1 for rid, _ in records(stream) if rid == CONTINUE) >= 3
    ok, value = import_sheet(state, path, single=True)
    assert ok and value == {i: t for i, t in enumerate(texts)} == {
        i: row[0] for i, row in oracle(path).items()}


def cached(result):
    """A sheet edit giving the first FORMULA record a cached result: a
    number, or (kind, byte) for a boolean or error, or a text (with a STRING
    record after it)."""
    def edit(recs):
        out, done = [], False
        for rid, body in recs:
            if rid == FORMULA and not done:
                done = True
                if isinstance(result, float):
                    value = struct.pack("<d", result)
                elif isinstance(result, tuple):
                    value = bytes([result[0], 0, result[1], 0, 0, 0, 0xFF, 0xFF])
                else:
                    value = bytes([0, 0, 0, 0, 0, 0, 0xFF, 0xFF])
                out.append((rid, body[:6] + value + body[14:]))
                if isinstance(result, str):
                    text = result.encode("utf-16-le")
                    out.append((STRING, struct.pack("<HB", len(result), 1) + text))
                continue
            out.append((rid, body))
        return out
    return edit


@pytest.mark.parametrize("result, expected", [
    (2.5, 2.5),
    ((1, 1), 1),                 # a boolean
    ((2, 0x07), ("error", 2)),   # #DIV/0!
    ((2, 0x2A), ("error", 7)),   # #N/A
    ("公式 text", "公式 text"),
])
def test_formula_cached_results(state, tmp_path, result, expected):
    wb = book(("S", [["h", xlwt.Formula("1+1")]]))
    path = save(tmp_path / "f.xls", rebuilt(wb.get_biff_data(), sheet=cached(result)))
    ok, value = import_sheet(state, path)
    assert ok and comparable(value) == oracle(path) == {0: {0: "h", 1: expected}}


def test_long_rows_are_multiple_rk_records(state, tmp_path):
    wb = book(("S", [[1, 2.5, -3, 4.75, 100000]]))
    assert any(rid == 0x00BD for rid, _ in records(wb.get_biff_data()))  # MULRK
    path = save(tmp_path / "m.xls", wb)
    assert import_sheet(state, path) == (True, {0: {0: 1.0, 1: 2.5, 2: -3.0, 3: 4.75, 4: 100000.0}})


def renamed_stream(stream):
    """A compound file whose only stream is not called Workbook."""
    def write(path):
        save(path, stream)
        raw = path.read_bytes().replace("Workbook".encode("utf-16-le"), "Notebook".encode("utf-16-le"))
        path.write_bytes(raw)
    return write


def test_hostile_files_fail_cleanly(state, tmp_path, capfd):
    good = book(("S", [["a", 1], ["b", 2]])).get_biff_data()
    cut = records(good)
    # The sheet's last records gone, EOF with them; a shared string that is
    # not there.
    truncated = pack(cut[:-3])
    index_lies = rebuilt(good, sheet=lambda recs: [(rid, b[:6] + b"\xff\xff\xff\x7f") if rid == LABELSST
                                                   else (rid, b) for rid, b in recs])
    sst_lies = rebuilt(good, globals_=lambda recs: [(rid, struct.pack("<II", 1, 4000000000) + b[8:]) if rid == SST
                                                    else (rid, b) for rid, b in recs])
    cases = {
        "junk.xls": lambda p: p.write_bytes(b"\xd0\xcf\x11\xe0 not really a compound file"),
        "nostream.xls": renamed_stream(good),
        "cut.xls": lambda p: save(p, truncated),
        "index.xls": lambda p: save(p, index_lies),
    }
    for name, write in cases.items():
        path = tmp_path / name
        write(path)
        log = LogWatch()
        assert import_sheet(state, path)[0] is False, name
        assert state.tag() == 10
        added = log.added()
        assert str(path) in added or "Error parsing worksheet:" in added, (name, added)
    assert capfd.readouterr() == ("", "")  # the messages go to the runtime's log only

    # A string count of four thousand million reserves nothing: the strings
    # there are read.
    path = save(tmp_path / "sst.xls", sst_lies)
    assert import_sheet(state, path) == (True, {0: {0: "a", 1: 1.0}, 1: {0: "b", 1: 2.0}})


def test_dimensions_are_not_trusted(state, tmp_path):
    claim = struct.pack("<IIHHH", 0, 65536, 0, 256, 0)
    wb = book(("S", [["only"]]))
    path = save(tmp_path / "dims.xls", rebuilt(
        wb.get_biff_data(), sheet=lambda recs: [(rid, claim if rid == DIMENSIONS else b) for rid, b in recs]))
    assert import_sheet(state, path, index=True) == (True, {"only": {}})


def test_caps_are_settings(state, tmp_path, capfd):
    path = save(tmp_path / "c.xls", book(("S", [[1, 2], [3, 4]])))
    previous = LIB.VRQ_SetMaxSheetCells(3)
    log = LogWatch()
    try:
        assert import_sheet(state, path)[0] is False
    finally:
        LIB.VRQ_SetMaxSheetCells(previous)
    assert "more cells than the limit" in log.added()
    LIB.VRQ_SetMaxWorkbookInflate(512, 0)
    try:
        assert import_sheet(state, path)[0] is False
        assert "larger than the limit" in log.added()
    finally:
        LIB.VRQ_SetMaxWorkbookInflate(0, 0)
    assert capfd.readouterr() == ("", "")
    assert import_sheet(state, path) == (True, {0: {0: 1.0, 1: 2.0}, 1: {0: 3.0, 1: 4.0}})


def test_our_own_export_reads_back(state, tmp_path):
    path = tmp_path / "round.xls"
    state.set({"a": {"x": 1, "y": "中文"}, 3: {"x": 2.5}})
    assert state.export_file(path, header=True, index=True, type_code=1)
    assert import_sheet(state, path, header=True, index=True) == (
        True, {"a": {"x": 1.0, "y": "中文"}, 3: {"x": 2.5, "y": None}})
