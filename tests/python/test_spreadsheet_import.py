"""Importing .xlsx sheets through import/export code 1, as a server's
"importfile" request does: workbooks written by openpyxl (and parts of them
rewritten with zipfile) are read back as tables; the sheet selector, the
header and index shapes, the trailing-row trimming and hostile packages."""
import ctypes
import zipfile

import openpyxl
import pytest

from conftest import LogWatch
from table_files_lib import LIB, State, import_sheet

LIB.VRQ_SetMaxSheetCells.argtypes = [ctypes.c_uint64]
LIB.VRQ_SetMaxSheetCells.restype = ctypes.c_uint64
LIB.VRQ_SetMaxWorkbookInflate.argtypes = [ctypes.c_uint64, ctypes.c_uint64]
LIB.VRQ_RegisterExcelImpExpNoWrap.restype = ctypes.c_int32


@pytest.fixture
def state():
    s = State()
    yield s
    s.close()


def workbook(path, *sheets, chart_first=False):
    """Writes a workbook of the given sheets, each (title, rows)."""
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    if chart_first:
        wb.create_chartsheet("Chart")
    for title, rows in sheets:
        ws = wb.create_sheet(title)
        for row in rows:
            ws.append(row)
    wb.save(path)
    return path


def rewritten(path, target, parts, compression=zipfile.ZIP_STORED):
    """A copy of the workbook at path, written to target, with some of its
    parts replaced ({name: bytes})."""
    with zipfile.ZipFile(path) as z:
        contents = {n: z.read(n) for n in z.namelist()}
    contents.update(parts)
    with zipfile.ZipFile(target, "w", compression) as z:
        for n, b in contents.items():
            z.writestr(n, b)
    return target


def part_of(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name)


def test_the_module_registered_the_handler_first():
    assert LIB.VRQ_RegisterExcelImpExpNoWrap() == 0


def test_cells_become_values_with_header_and_index(state, tmp_path):
    path = workbook(tmp_path / "t.xlsx", ("Data", [
        ["key", "price", "name", "ok", "when"],
        ["a", 1.5, "中文", True, 45000],
        [3, 2, None, False, 45001.25],
    ]))
    ok, value = import_sheet(state, path, header=True, index=True)
    assert ok
    assert value == {
        "a": {"price": 1.5, "name": "中文", "ok": 1, "when": 45000.0},
        3: {"price": 2.0, "name": None, "ok": 0, "when": 45001.25},
    }


@pytest.mark.parametrize("selector, expected", [
    (None, "first"), (1, "first"), (2, "second"), ("Second", "second"),
])
def test_sheet_selection(state, tmp_path, selector, expected):
    path = workbook(tmp_path / "two.xlsx", ("First", [["first"]]), ("Second", [["second"]]))
    ok, value = import_sheet(state, path, selector, single=True)
    assert ok and value == {0: expected}


def test_selection_failures(state, tmp_path, capfd):
    path = workbook(tmp_path / "two.xlsx", ("First", [["x"]]), ("Second", [["y"]]))
    log = LogWatch()
    assert import_sheet(state, path, 3)[0] is False          # no third sheet, no message
    assert log.added() == ""
    assert import_sheet(state, path, "Missing")[0] is False
    assert f"*** VRQ_ImportObjExcel {path} error" in log.added()
    charted = workbook(tmp_path / "chart.xlsx", ("Data", [["z"]]), chart_first=True)
    log = LogWatch()
    assert import_sheet(state, charted, 1)[0] is False       # a chart sheet is no worksheet
    assert "error" in log.added()
    assert capfd.readouterr() == ("", "")  # the messages go to the runtime's log only
    assert import_sheet(state, charted, 2, single=True) == (True, {0: "z"})
    assert state.tag() != 10


def test_narrow_header_widens_and_cells_close_up(state, tmp_path):
    path = workbook(tmp_path / "n.xlsx", ("S", [["a", "b"], [1, 2, 3], [4, None, None, 5]]))
    ok, value = import_sheet(state, path, header=True)
    assert ok
    # Two cells beyond the header's last column: names "0" and "1"; each row
    # keeps only its non-empty cells past the header, closed up to the left.
    assert value == {0: {"a": 1.0, "b": 2.0, "0": 3.0, "1": None},
                     1: {"a": 4.0, "b": None, "0": 5.0, "1": None}}


def test_keys_rows_and_trimming(state, tmp_path):
    path = workbook(tmp_path / "k.xlsx", ("S", [
        [None, 2.7, "x"],
        ["r", 1, None],
        ["r", None, "later"],
        [None, None, None],
    ]))
    ws_path = path
    ok, value = import_sheet(state, ws_path, header=True, index=True)
    assert ok
    # A number header gives an integer key; equal row keys share one row,
    # the later row's cells (empty ones as nil) overwriting.
    assert value == {"r": {2: None, "x": "later"}}

    ok, value = import_sheet(state, ws_path)
    assert ok and len(value) == 3  # the empty last row is gone

    one = workbook(tmp_path / "one.xlsx", ("S", [["only"]]))
    assert import_sheet(state, one, header=True, single=True) == (True, {})


def test_errors_inline_strings_runs_and_missing_references(state, tmp_path):
    path = workbook(tmp_path / "e.xlsx", ("S", [["h1", "h2", "h3"], ["=1/0", "s", 1]]))
    sheet = ('<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/'
             'spreadsheetml/2006/main"><sheetData>'
             '<row><c t="inlineStr"><is><t>in</t></is></c><c t="inlineStr"><is><r><t>ri</t></r>'
             '<r><t>ch</t></r></is></c><c t="e"><v>#DIV/0!</v></c></row>'
             '<row><c t="b"><v>1</v></c><c><v>7</v></c><c t="str"><v>fx</v></c></row>'
             '</sheetData></worksheet>')
    changed = rewritten(path, tmp_path / "rewritten.xlsx", {"xl/worksheets/sheet1.xml": sheet.encode()})
    ok, value = import_sheet(state, changed, header=True)
    assert ok
    # An error cell of a workbook reads as an empty text, and names its
    # column with the empty key.
    assert value == {0: {"in": 1, "rich": 7.0, "": "fx"}}


@pytest.mark.parametrize("name, ok", [("up.XLSX", True), (".xlsx", False)])
def test_the_kind_follows_the_last_five_characters(state, tmp_path, monkeypatch, name, ok):
    path = workbook(tmp_path / "x.xlsx", ("S", [["v"]]))
    (tmp_path / name).write_bytes(path.read_bytes())
    monkeypatch.chdir(tmp_path)
    # The path as given: ".xlsx" alone is five characters, so not a workbook
    # of this kind.
    assert import_sheet(state, name, single=True)[0] is ok


def test_hostile_packages_fail_cleanly(state, tmp_path, capfd):
    not_zip = tmp_path / "junk.xlsx"
    not_zip.write_bytes(b"PK\x03\x04 not really")
    log = LogWatch()
    assert import_sheet(state, not_zip)[0] is False
    assert f"!!! xlsx open {not_zip} error" in log.added()

    far = tmp_path / "far.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.active["XFD1048576"] = 2
    wb.save(far)
    assert import_sheet(state, far)[0] is False   # 1.7e10 cells asked
    assert "more cells than the limit" in log.added()
    assert state.tag() == 10

    # A sheet part that inflates beyond the per-part cap.
    path = workbook(tmp_path / "b.xlsx", ("S", [["v"]]))
    padded = part_of(path, "xl/worksheets/sheet1.xml").replace(b"<sheetData>", b"<sheetData>" + b" " * (8 << 20))
    bomb = rewritten(path, tmp_path / "bomb.xlsx", {"xl/worksheets/sheet1.xml": padded}, zipfile.ZIP_DEFLATED)
    LIB.VRQ_SetMaxWorkbookInflate(1 << 20, 0)
    try:
        assert import_sheet(state, bomb)[0] is False
        assert "inflates beyond the limit" in log.added()
    finally:
        LIB.VRQ_SetMaxWorkbookInflate(0, 0)
    assert import_sheet(state, bomb, single=True) == (True, {0: "v"})
    assert capfd.readouterr() == ("", "")



MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def test_texts_have_the_format_escapes_decoded(state, tmp_path):
    # Excel writes a character XML cannot hold as _xHHHH_ (the UTF-16 unit)
    # and an underscore that would begin such an escape as _x005F_; each
    # text element is decoded on its own, and an escape of a lone surrogate
    # stays as written.
    path = workbook(tmp_path / "x.xlsx", ("S", [["x"]]))
    shared = (f'<?xml version="1.0"?><sst xmlns="{MAIN}"><si><t>a_x0001_b_x005F_x0041_</t></si>'
              '<si><r><t>_x00</t></r><r><t>41_</t></r><r><t>_x004A_</t></r></si>'
              '<si><t>_xD800_ _x00e9__x4e2d_ _X0041_ _x41_</t></si></sst>')
    sheet = (f'<?xml version="1.0"?><worksheet xmlns="{MAIN}"><sheetData><row>'
             '<c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c>'
             '<c t="inlineStr"><is><t>cr_x000D_</t></is></c><c t="str"><v>nul_x0000_</v></c><c><v>1</v></c>'
             '</row></sheetData></worksheet>')
    relations = (f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                 f'relationships"><Relationship Id="rId1" Type="{RELATIONS}/worksheet" Target="worksheets/sheet1.xml"/>'
                 f'<Relationship Id="rId9" Type="{RELATIONS}/sharedStrings" Target="sharedStrings.xml"/>'
                 '</Relationships>')
    changed = rewritten(path, tmp_path / "escapes.xlsx", {"xl/sharedStrings.xml": shared.encode(),
                                                          "xl/worksheets/sheet1.xml": sheet.encode(),
                                                          "xl/_rels/workbook.xml.rels": relations.encode()})
    ok, value = import_sheet(state, changed)
    assert ok
    assert value == {0: {0: "a\x01b_x0041_", 1: "_x0041_J", 2: "_xD800_ é中 _X0041_ _x41_", 3: "cr\r",
                         4: "nul\x00", 5: 1.0}}

def test_entities_are_not_expanded(state, tmp_path):
    path = workbook(tmp_path / "l.xlsx", ("S", [["x"]]))
    laughs = ('<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa">'
              '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">'
              '<!ENTITY e SYSTEM "file:///etc/passwd">]>'
              '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              '<si><t>&c;&e;</t></si></sst>')
    changed = rewritten(path, tmp_path / "laughs.xlsx", {"xl/sharedStrings.xml": laughs.encode()})
    ok, value = import_sheet(state, changed, single=True)
    assert ok
    assert "aaaa" not in value[0] and "root" not in value[0]


def test_the_cell_cap_is_a_setting(state, tmp_path):
    path = workbook(tmp_path / "c.xlsx", ("S", [[1, 2], [3, 4]]))
    previous = LIB.VRQ_SetMaxSheetCells(3)
    try:
        assert import_sheet(state, path)[0] is False
    finally:
        LIB.VRQ_SetMaxSheetCells(previous)
    assert import_sheet(state, path) == (True, {0: {0: 1.0, 1: 2.0}, 1: {0: 3.0, 1: 4.0}})


def test_the_import_program_route_needs_its_program(state, tmp_path, capfd):
    # The program is looked for beside the running executable (the Python
    # interpreter here), where it is not.
    path = workbook(tmp_path / "p.xlsx", ("S", [["v"]]))
    wrap = LIB.VRQ_ImportObjExcelWrap
    wrap.argtypes = LIB.VRQ_ImportObj.argtypes
    wrap.restype = ctypes.c_bool
    log = LogWatch()
    assert wrap(1, state.L, state.cell, str(path).encode(), None, None, None, False, False, True, False) is False
    assert f"*** VRQ_ImportObjExcel {path} error! miss " in log.added()
    assert capfd.readouterr() == ("", "")
