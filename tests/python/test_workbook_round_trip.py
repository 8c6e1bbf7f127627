"""The workbook class loads back what it saves: a workbook built through the
plug-in classes by the small host program, loaded and saved again (as .xlsx,
and through an Excel 97-2003 file), reads in openpyxl as the first; files
written by openpyxl and xlwt load with their values, formats and sizes. The
workbook's version and calculation id and the sheets' default column widths
go with the files where other readers find them."""
import datetime
import pathlib
import re
import struct
import subprocess
import zipfile

import openpyxl
import pytest
import pyVRQ
import xlrd
import xlrd.compdoc
import xlwt
from openpyxl.comments import Comment
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

HOST = pathlib.Path(pyVRQ.__file__).resolve().parent.parent / "tests" / "documents" / "vrq-plugin-host"


def host(*args):
    """Runs the host; what it printed (after a load: the version, calculation
    id and default column widths the methods read)."""
    run = subprocess.run([str(HOST), *map(str, args)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


def colour(c):
    return c.rgb if c is not None and c.type == "rgb" else None


def cell_view(c, comments):
    f, a, p = c.font, c.alignment, c.protection
    fill = (c.fill.fill_type, colour(c.fill.fgColor), colour(c.fill.bgColor)) if c.fill.fill_type else None
    b = c.border
    view = {
        "value": c.value,
        "type": c.data_type,
        "format": c.number_format,
        "font": (f.name, f.sz, bool(f.b), bool(f.i), f.u, bool(f.strike), f.vertAlign, colour(f.color)),
        "fill": fill,
        "border": tuple((s.style, colour(s.color)) if s is not None and s.style else None
                        for s in (b.left, b.right, b.top, b.bottom, b.diagonal)),
        "align": (a.horizontal, a.vertical, bool(a.wrap_text), a.indent, a.text_rotation),
        "protect": (p.locked, p.hidden),
        "link": (c.hyperlink.target, c.hyperlink.location) if c.hyperlink else None,
    }
    if comments:
        view["comment"] = (c.comment.text, c.comment.author) if c.comment else None
    return view


def snapshot(path, comments=True, data_only=False):
    """What openpyxl reads of a workbook: per sheet every stored cell with its
    value and format, merges, column widths, row heights, hidden rows and
    columns and frozen panes."""
    wb = openpyxl.load_workbook(path, data_only=data_only)
    out = {"sheets": wb.sheetnames, "active": wb.index(wb.active)}
    for ws in wb.worksheets:
        cells = {c.coordinate: cell_view(c, comments)
                 for row in ws.iter_rows() for c in row
                 if c.value is not None or c.has_style or c.hyperlink or (comments and c.comment)}
        out[ws.title] = {
            "cells": cells,
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "columns": {k: (round(d.width, 2), d.hidden) for k, d in ws.column_dimensions.items()
                        if d.customWidth or d.hidden},
            "rows": {k: (d.height, d.hidden) for k, d in ws.row_dimensions.items() if d.customHeight or d.hidden},
            "freeze": ws.freeze_panes,
        }
    return out


@pytest.fixture(scope="module")
def first(tmp_path_factory):
    path = tmp_path_factory.mktemp("round") / "first.xlsx"
    host(path)
    return path


def test_save_load_save_reads_as_the_first(first, tmp_path):
    again = tmp_path / "again.xlsx"
    host("--copy", first, again)
    before, after = snapshot(first), snapshot(again)
    assert after == before
    # What the comparison covers is there in the first place.
    data = before["data"]
    assert data["cells"]["A6"]["border"][3] == ("double", "FF00FF00")
    assert data["cells"]["A3"]["comment"][0] == "note"
    assert data["cells"]["D6"]["comment"] == ("by someone", "Ann")
    assert data["cells"]["C6"]["link"] == (None, "more!B2")
    assert data["cells"]["C5"]["value"] == "=#DIV/0!" and data["cells"]["D5"]["value"] == "=#N/A"
    assert data["rows"] == {2: (30.0, False), 7: (None, True)}
    assert data["columns"] == {"A": (13.29, False), "C": (20.71, False), "F": (0.0, True)}
    assert data["freeze"] == "B3" and data["merges"] == ["D1:E2"]
    assert before["more"]["cells"]["B2"]["value"] == "second"


def test_error_cells_load_as_errors(first, tmp_path):
    # Read with their values only, the error cells are the format's errors.
    values = snapshot(first, data_only=True)["data"]["cells"]
    assert values["C5"]["value"] == "#DIV/0!" and values["D5"]["value"] == "#N/A"


def test_an_xls_copy_keeps_what_the_format_holds(first, tmp_path):
    xls, back = tmp_path / "book.xls", tmp_path / "back.xlsx"
    host("--copy", first, xls)
    host("--copy", xls, back)
    # Formulas keep their values and comments stay behind in an .xls file.
    assert snapshot(back, comments=False, data_only=True) == snapshot(first, comments=False, data_only=True)

    book = xlrd.open_workbook(str(xls), formatting_info=True)
    assert book.sheet_names() == ["data", "more", "other"]
    ws = book.sheet_by_name("data")
    assert ws.cell_value(0, 0) == "中文" and ws.cell_value(1, 1) == 2.5
    assert ws.cell(4, 2).ctype == xlrd.XL_CELL_ERROR and ws.cell(4, 2).value == 0x07
    assert (0, 2, 3, 5) in ws.merged_cells
    assert ws.rowinfo_map[1].height == 600 and ws.rowinfo_map[6].hidden
    assert ws.colinfo_map[5].hidden
    xf = book.xf_list[ws.cell_xf_index(0, 0)]
    font = book.font_list[xf.font_index]
    assert font.bold and book.colour_map[font.colour_index] == (0, 0, 255)
    fill = book.xf_list[ws.cell_xf_index(5, 1)].background
    assert book.colour_map[fill.pattern_colour_index] == (0x56, 0x34, 0x12)
    assert book.format_map[book.xf_list[ws.cell_xf_index(1, 1)].format_key].format_str == "0.00"
    assert ws.hyperlink_map[(3, 0)].url_or_path == "https://example.com/"


def test_an_openpyxl_workbook_loads_and_saves_again(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "one"
    ws["A1"] = "title"
    ws["A1"].font = Font(name="Arial", sz=16, b=True, i=True, color="FF112233", u="double", vertAlign="superscript")
    ws["B2"] = 3.25
    ws["B2"].number_format = "#,##0.000"
    ws["B2"].fill = PatternFill("darkGrid", fgColor="FFAABBCC", bgColor="FF010203")
    ws["B2"].border = Border(left=Side("thin", color="FF0000FF"), top=Side("hair"), diagonal=Side("dashDot"),
                             diagonalUp=True, diagonalDown=True)
    ws["C3"] = datetime.datetime(2024, 2, 29, 6, 30)
    ws["C3"].alignment = Alignment(horizontal="right", vertical="center", wrap_text=True, indent=2, text_rotation=45)
    ws["D4"] = "=SUM(B2:B3)"
    ws["E5"] = "#REF!"
    ws["E5"].data_type = "e"
    ws["A6"] = True
    ws["A7"] = "go"
    ws["A7"].hyperlink = "https://example.org/a?b=1"
    ws["B7"] = "commented"
    ws["B7"].comment = Comment("a remark", "Bo")
    ws.merge_cells("A9:C10")
    ws.column_dimensions["B"].width = 30
    ws.column_dimensions["D"].hidden = True
    ws.row_dimensions[3].height = 40
    ws.row_dimensions[5].hidden = True
    ws.freeze_panes = "B2"
    wb.create_sheet("two")["A1"] = -1.5
    wb.active = 1
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    wb.save(src)
    host("--copy", src, out)
    before, after = snapshot(src), snapshot(out)
    assert after["sheets"] == ["one", "two"] and after["active"] == 1
    for key in ("merges", "rows", "freeze"):
        assert after["one"][key] == before["one"][key], key
    assert after["one"]["columns"]["B"][0] == pytest.approx(30, abs=0.2) and after["one"]["columns"]["D"][1]
    cells_before, cells_after = before["one"]["cells"], after["one"]["cells"]
    for ref in ("A1", "B2", "C3", "D4", "E5", "A6", "B7"):
        for key in ("value", "type", "format", "font", "fill", "border", "align", "comment"):
            if ref == "E5" and key in ("value", "type"):
                continue  # an error value is written as a formula of itself
            assert cells_after[ref][key] == cells_before[ref][key], (ref, key)
    assert (cells_after["E5"]["value"], cells_after["E5"]["type"]) == ("=#REF!", "f")
    assert snapshot(out, data_only=True)["one"]["cells"]["E5"]["value"] == "#REF!"
    assert cells_after["A7"]["link"] == ("https://example.org/a?b=1", None)
    assert after["two"]["cells"]["A1"]["value"] == -1.5


def test_an_xlwt_workbook_loads(tmp_path):
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("xl")
    style = xlwt.easyxf("font: bold on, height 280, colour red; pattern: pattern solid, fore_colour yellow; "
                        "borders: bottom thick; align: horiz center", num_format_str="0.000")
    ws.write(0, 0, "中文")
    ws.write(1, 1, 1.5, style)
    ws.write_merge(2, 3, 0, 2, "block")
    ws.col(3).width = 256 * 20
    ws.row(5).height_mismatch = True
    ws.row(5).height = 500
    wb.add_sheet("empty")
    src, out = tmp_path / "src.xls", tmp_path / "out.xlsx"
    wb.save(str(src))
    host("--copy", src, out)
    view = snapshot(out)
    assert view["sheets"] == ["xl", "empty"]
    cells = view["xl"]["cells"]
    assert cells["A1"]["value"] == "中文"
    b2 = cells["B2"]
    assert b2["value"] == 1.5 and b2["format"] == "0.000" and b2["align"][0] == "center"
    assert b2["font"][1] == 14 and b2["font"][2] and b2["font"][7] == "FFFF0000"
    assert b2["fill"] == ("solid", "FFFFFF00", None)
    assert b2["border"] == (None, None, None, ("thick", None), None)
    assert view["xl"]["merges"] == ["A3:C4"]
    assert view["xl"]["rows"][6] == (25.0, False)
    assert view["xl"]["columns"]["D"] == (20.0, False)


@pytest.mark.parametrize("name, content", [
    ("empty.xlsx", b""),
    ("text.xlsx", b"not a workbook"),
    ("cut.xls", bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 100),
    ("zip.xls", b"PK\x03\x04" + b"\0" * 40),
])
def test_a_file_that_is_no_workbook_fails_to_load(tmp_path, name, content):
    src = tmp_path / name
    src.write_bytes(content)
    run = subprocess.run([str(HOST), "--copy", str(src), str(tmp_path / "out.xlsx")], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 1 and "LoadFromFile: failed" in run.stderr
    assert not (tmp_path / "out.xlsx").exists()


def edited(src, dst, part, edit):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item)
            zout.writestr(item, edit(data.decode()).encode() if item.filename == part else data)


SHEET, BOOK = "xl/worksheets/sheet1.xml", "xl/workbook.xml"
MERGES = "".join(f'<mergeCell ref="A{10 + 2 * i}:B{10 + 2 * i}"/>' for i in range(40000))


@pytest.mark.parametrize("part, edit, loads", [
    # Column ranges that would make every column many times over.
    (SHEET, lambda x: x.replace("<cols>", "<cols>" + '<col min="1" max="16384" width="3" customWidth="1"/>' * 20),
     False),
    (SHEET, lambda x: x.replace('<c r="D1" t="s"><v>1</v>', '<c r="D1" t="s"><v>99999</v>'), False),
    (SHEET, lambda x: x.replace('<row r="7"', '<row r="2000000"'), False),
    (BOOK, lambda x: x.replace("</sheets>", '<sheet name="s" sheetId="9" r:id="rId99"/>' * 65536 + "</sheets>"),
     False),
    # A style the workbook lacks, references out of order and merges by the
    # ten thousand are taken in stride.
    (SHEET, lambda x: x.replace('<c r="A3">', '<c r="A3" s="99999">'), True),
    (SHEET, lambda x: re.sub(r' r="[A-E]6"', "", x), True),
    (SHEET, lambda x: x.replace("<mergeCells count=\"1\">", "<mergeCells>" + MERGES + MERGES), True),
], ids=["column-ranges", "shared-string", "row", "sheets", "style", "references", "merges"])
def test_hostile_parts_fail_cleanly_or_load(first, tmp_path, part, edit, loads):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    edited(first, src, part, edit)
    run = subprocess.run([str(HOST), "--copy", str(src), str(out)], capture_output=True, text=True, timeout=60)
    assert (run.returncode == 0) == loads, run.stderr
    if loads:
        data = snapshot(out)["data"]
        assert data["cells"]["A3"]["value"] == 4 and data["cells"]["A6"]["value"] == "framed"
        assert len(data["merges"]) in (1, 40001)  # each range once


# ---- The version, the calculation id and the default column widths ---------------------


def xlsx_properties(path):
    wb = openpyxl.load_workbook(path)
    return (wb.properties.version, wb.calculation.calcId,
            [(ws.sheet_format.baseColWidth, ws.sheet_format.defaultColWidth) for ws in wb.worksheets])


def column_width_attributes(path):
    """The default column width attributes each worksheet part states in its
    sheetFormatPr (openpyxl reads a missing baseColWidth as 8)."""
    with zipfile.ZipFile(path) as z:
        parts = sorted(n for n in z.namelist() if re.fullmatch(r"xl/worksheets/sheet\d+\.xml", n))
        tags = [re.search(r"<sheetFormatPr\b[^>]*>", z.read(n).decode()).group(0) for n in parts]
    return [dict(re.findall(r'\b(baseColWidth|defaultColWidth)="([^"]*)"', t)) for t in tags]


def xls_column_widths(path):
    """Each sheet's DEFCOLWIDTH and STANDARDWIDTH, as xlrd reads them."""
    return [(ws.defcolwidth, ws.standardwidth) for ws in xlrd.open_workbook(str(path)).sheets()]


def xls_properties(path):
    """The document version of the DocumentSummaryInformation stream and the
    id of the RECALCID record, read with xlrd's compound file reader."""
    doc = xlrd.compdoc.CompDoc(pathlib.Path(path).read_bytes())
    version = None
    summary = doc.get_named_stream("\x05DocumentSummaryInformation")
    if summary:
        at = struct.unpack_from("<I", summary, 44)[0]
        count = struct.unpack_from("<I", summary, at + 4)[0]
        for k in range(count):
            pid, offset = struct.unpack_from("<II", summary, at + 8 + 8 * k)
            if pid == 29:
                kind, size = struct.unpack_from("<HxxI", summary, at + offset)
                assert kind == 0x1E
                version = summary[at + offset + 8:at + offset + 8 + size].rstrip(b"\0").decode()
    stream, pos, calc_id = doc.get_named_stream("Workbook"), 0, None
    while calc_id is None:
        rid, size = struct.unpack_from("<HH", stream, pos)
        if rid == 0x000A:  # the end of the globals
            break
        if rid == 0x01C1:
            calc_id = struct.unpack_from("<I", stream, pos + 8)[0]
        pos += 4 + size
    return version, calc_id


def test_the_properties_are_where_other_readers_look(first, tmp_path):
    # The host set version 7, calculation id 171027 and a default column
    # width of 12 on the first sheet; the others have none, and stay without
    # one through both kinds of file.
    assert xlsx_properties(first) == ("7", 171027, [(12, None), (8, None), (8, None)])
    assert column_width_attributes(first) == [{"baseColWidth": "12"}, {}, {}]
    xls, back = tmp_path / "book.xls", tmp_path / "back.xlsx"
    assert host("--copy", first, xls) == "version=7 calcid=171027 widths=12,-,-"
    # Every sheet states the DEFCOLWIDTH the format requires; only a sheet
    # with a width of its own has a STANDARDWIDTH (12 characters and the
    # padding, in 256ths).
    assert xls_column_widths(xls) == [(12, 3254), (8, None), (8, None)]
    assert xls_properties(xls) == ("7", 171027)
    assert host("--copy", xls, back) == "version=7 calcid=171027 widths=12,-,-"
    assert xlsx_properties(back) == xlsx_properties(first)
    assert column_width_attributes(back) == column_width_attributes(first)


def test_properties_of_files_from_elsewhere(tmp_path):
    wb = openpyxl.Workbook()
    wb.properties.version = " 42 "
    wb.calculation.calcId = 4294967295
    wb.active.sheet_format.defaultColWidth = 9.140625  # 64 pixels: 8.43 characters
    wb.create_sheet("b").sheet_format.baseColWidth = 20
    wb.create_sheet("c")
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    wb.save(src)
    assert host("--copy", src, out) == "version=42 calcid=-1 widths=8,20,8"
    # A width that is not whole characters keeps its padded size.
    assert xlsx_properties(out) == ("42", 4294967295, [(8, 9.140625), (20, None), (8, None)])
    # Widths the file states, 8 characters included, go through an .xls
    # file as they are.
    xls, back = tmp_path / "out.xls", tmp_path / "back.xlsx"
    assert host("--copy", out, xls) == "version=42 calcid=-1 widths=8,20,8"
    assert xls_column_widths(xls) == [(8, 2340), (20, 5302), (8, 2230)]
    assert host("--copy", xls, back) == "version=42 calcid=-1 widths=8,20,8"
    assert column_width_attributes(back) == column_width_attributes(out)

    # xlwt writes none of them: the defaults, and sheets without a default
    # column width, in both kinds of file saved here.
    book = xlwt.Workbook()
    book.add_sheet("x")
    book.add_sheet("y")
    src = tmp_path / "src.xls"
    book.save(str(src))
    assert host("--copy", src, out) == "version=0 calcid=191029 widths=-,-"
    assert xlsx_properties(out) == (None, 191029, [(8, None), (8, None)])
    assert column_width_attributes(out) == [{}, {}]
    again = tmp_path / "again.xls"
    assert host("--copy", out, again) == "version=0 calcid=191029 widths=-,-"
    assert xls_column_widths(again) == [(8, None), (8, None)]


CORE = "docProps/core.xml"


@pytest.mark.parametrize("part, edit, line", [
    (BOOK, lambda x: x.replace('calcId="171027"', 'calcId="99999999999"'), "version=7 calcid=191029 widths=12,-,-"),
    (BOOK, lambda x: x.replace('calcId="171027"', 'calcId="-5"'), "version=7 calcid=191029 widths=12,-,-"),
    (BOOK, lambda x: x.replace('calcId="171027"', 'calcId="0171027"'), "version=7 calcid=171027 widths=12,-,-"),
    (CORE, lambda x: x.replace(">7<", ">1.2.3<"), "version=0 calcid=171027 widths=12,-,-"),
    (CORE, lambda x: x.replace(">7<", ">99999999999<"), "version=0 calcid=171027 widths=12,-,-"),
    (CORE, lambda x: x.replace("<cp:version>", "<cp:version"), "version=0 calcid=171027 widths=12,-,-"),
    (SHEET, lambda x: x.replace('baseColWidth="12"', 'baseColWidth="70000"'), "version=7 calcid=171027 widths=-,-,-"),
    (SHEET, lambda x: x.replace('baseColWidth="12"', 'baseColWidth="-1" defaultColWidth="1e300"'),
     "version=7 calcid=171027 widths=-,-,-"),
    (SHEET, lambda x: x.replace('baseColWidth="12"', 'baseColWidth="12" defaultColWidth="-3"'),
     "version=7 calcid=171027 widths=12,-,-"),
], ids=["id-past-32-bits", "id-negative", "id-leading-zero", "version-no-number", "version-past-32-bits",
        "core-not-xml", "width-past-255", "both-widths-bad", "stored-width-bad"])
def test_property_values_a_workbook_cannot_hold_are_refused(first, tmp_path, part, edit, line):
    src, out, again = tmp_path / "src.xlsx", tmp_path / "out.xlsx", tmp_path / "again.xlsx"
    edited(first, src, part, edit)
    assert host("--copy", src, out) == line
    # What was refused is saved as the defaults: a sheet that had no default
    # column width has none again.
    assert host("--copy", out, again) == line

