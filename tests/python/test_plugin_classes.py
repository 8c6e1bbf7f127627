"""A workbook built through the workbook and sheet plug-in classes by a small
host program, saved and read back with openpyxl."""
import ctypes
import datetime
import pathlib
import subprocess

import openpyxl
import pytest
import pyVRQ

HOST = pathlib.Path(pyVRQ.__file__).resolve().parent.parent / "tests" / "documents" / "vrq-plugin-host"


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("plugin") / "book.xlsx"
    run = subprocess.run([str(HOST), str(path)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert not list(path.parent.glob("book.xlsx.*")), "a temporary file was left behind"
    return openpyxl.load_workbook(path)


def test_sheet_names_and_values(book):
    assert book.sheetnames == ["data", "more", "other"]
    ws = book["data"]
    assert ws["A1"].value == "中文"
    assert ws["B2"].value == 2.5
    assert ws["C1"].value is True
    assert ws["A3"].value == 4
    assert ws["B3"].value == "=A3*2"
    assert ws["A3"].comment.text == "note"
    assert ws["D1"].value == "merged"
    assert ws["A4"].value == "site"
    assert ws["A4"].hyperlink.target == "https://example.com/"
    assert ws["B4"].is_date
    assert ws["B4"].value == datetime.datetime(2023, 3, 15, 12, 0)


def test_formats_openpyxl_exposes(book):
    ws = book["data"]
    assert ws["A1"].font.bold
    assert ws["A1"].font.color.rgb == "FF0000FF"   # 0x00BBGGRR blue
    assert ws["B2"].fill.fill_type == "solid"
    assert ws["B2"].fill.fgColor.rgb == "FFFF0000"  # red
    assert ws["B2"].number_format == "0.00"
    assert ws["B2"].alignment.horizontal == "center"
    assert ws.column_dimensions["C"].width == pytest.approx(20, abs=1)
    assert ws.row_dimensions[2].height == 30
    assert [str(r) for r in ws.merged_cells.ranges] == ["D1:E2"]


def test_the_module_exports_the_entry_points_and_the_map():
    lib = ctypes.CDLL(pyVRQ.__file__)
    for name in ("TXlsPluginNew", "TXlsPluginFree", "TXlsPluginMethod", "TSheetPluginNew", "TSheetPluginFree",
                 "TSheetPluginMethod", "TSheetPluginAttach", "getdefine", "ErrNotSupport"):
        assert hasattr(lib, name), name
    # The map keeps C++ linkage; a C++ host's declaration of it binds here.
    assert ctypes.c_void_p.in_dll(lib, "_Z4def_B5cxx11") is not None
    lib.getdefine.restype = ctypes.c_int32
    lib.getdefine.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    assert lib.getdefine(b"sheet::", b"FontSize") == 0   # the module never fills it
