"""Exporting tables through import/export code 1: .xlsx workbooks read back
with openpyxl (and with our own import), Excel 97-2003 workbooks (every
other name) read back with xlrd."""
import openpyxl
import pytest
import xlrd

from table_files_lib import State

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
    kinds = {xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_TEXT}
    assert {c.ctype for r in range(sheet.nrows) for c in sheet.row(r)} <= kinds
    return [[None if c.ctype == xlrd.XL_CELL_EMPTY else c.value for c in sheet.row(r)] for r in range(sheet.nrows)]


def no_leftovers(directory, stem):
    return sorted(p.name for p in directory.iterdir() if p.name.startswith(stem))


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
    # Nil, empty texts and error values leave their cells empty.
    assert sheet_rows(path) == [["中文", 2**40, None, None, -0.5, None, None, 1e308, -2**31, "a\tb\n€"]]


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
