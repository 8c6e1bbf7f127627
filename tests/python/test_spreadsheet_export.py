"""Exporting tables through import/export code 1 to .xlsx workbooks, read
back with openpyxl and with our own import."""
import openpyxl
import pytest

from table_files_lib import State


@pytest.fixture
def state():
    s = State()
    yield s
    s.close()


def sheet_rows(path):
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["Sheet1"]
    return [list(r) for r in wb.active.iter_rows(values_only=True)]


def test_rows_follow_the_key_order_and_the_first_rows_fields(state, tmp_path):
    path = tmp_path / "out" / "t.xlsx"   # the directory is made
    state.set({"a": {"x": 1, "y": "t"}, 3: {"x": 2.5}, "b": {"x": 2, "z": "dropped"}})
    assert state.export_file(path, header=True, index=True, type_code=1)
    assert sheet_rows(path) == [["INDEX", "x", "y"], ["a", 1, "t"], ["b", 2, None], [3, 2.5, None]]
    assert state.import_file(path, header=True, index=True, type_code=1)
    assert state.value() == {"a": {"x": 1.0, "y": "t"}, "b": {"x": 2.0, "y": None}, 3: {"x": 2.5, "y": None}}


def test_texts_numbers_and_odd_values(state, tmp_path):
    path = tmp_path / "v.XLSX"            # upper case: still this kind
    state.set({0: {0: "中文", 1: 2**40, 2: None, 3: float("inf"), 4: -0.5}})
    assert state.export_file(path, type_code=1)
    # Nil and error values leave their cells empty.
    assert sheet_rows(path) == [["中文", 2**40, None, None, -0.5]]


@pytest.mark.parametrize("header, index, written", [
    (False, False, None), (True, False, []), (True, True, [["INDEX"]]),
])
def test_an_empty_table(state, tmp_path, header, index, written):
    path = tmp_path / "e.xlsx"
    state.set({})
    assert state.export_file(path, header=header, index=index, type_code=1) is (written is not None)
    if written is None:
        assert not path.exists()
    else:
        assert sheet_rows(path) == written


def test_refusals_leave_files_as_they_were(state, tmp_path):
    state.set([1, 2])                     # rows that are no tables: no fields to write
    assert state.export_file(tmp_path / "n.xlsx", type_code=1)
    assert sheet_rows(tmp_path / "n.xlsx") == []
    state.set({0: {0: None}})             # a sheet without a written cell
    assert state.export_file(tmp_path / "nil.xlsx", type_code=1)
    assert sheet_rows(tmp_path / "nil.xlsx") == []
    state.set(5)
    assert state.export_file(tmp_path / "s.xlsx", type_code=1) is False
    assert not (tmp_path / "s.xlsx").exists()

    state.set({0: {0: "x"}})
    assert state.export_file(tmp_path / "old.xls", type_code=1) is False  # not written yet

    target = tmp_path / "keep.xlsx"
    target.write_bytes(b"previous content")
    state.set({0: {0: "y" * 40000}})      # beyond a cell's text limit
    assert state.export_file(target, type_code=1) is False
    assert target.read_bytes() == b"previous content"
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("keep")) == ["keep.xlsx"]
