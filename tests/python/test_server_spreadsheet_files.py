"""Spreadsheet files the loopback server names in its "importfile" and
"exportfile" requests: an ".xls" name is read and written as an Excel
97-2003 workbook, an ".xlsx" name as an Office Open XML one, each checked
with the library that reads that kind (xlrd, openpyxl)."""

import openpyxl
import pytest
import xlrd
import xlwt

pytestmark = pytest.mark.timeout(60)

WAIT = 20.0
RETURN, VALUE = "RESULT@QUORVANE@RETURN", "RESULT@QUORVANE@VAR@RETURN"


@pytest.fixture
def server_dir(tmp_path, monkeypatch):
    monkeypatch.setenv("PYVRQ_SERVER_FILE_DIR", str(tmp_path))
    return tmp_path


def reply_to(server, *args):
    return server.wait_client_reply(server.push_client_request(*args), WAIT).value


def write_xls(path, rows):
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("data")
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            ws.write(r, c, v)
    wb.save(str(path))


def write_xlsx(path, rows):
    wb = openpyxl.Workbook()
    for row in rows:
        wb.active.append(row)
    wb.save(path)


def read_xls(path):
    ws = xlrd.open_workbook(str(path)).sheet_by_index(0)
    return [ws.row_values(r) for r in range(ws.nrows)]


def read_xlsx(path):
    return [list(r) for r in openpyxl.load_workbook(path).active.iter_rows(values_only=True)]


KINDS = [(".xls", write_xls, read_xls), (".xlsx", write_xlsx, read_xlsx)]
ROWS = [["name", "price"], ["中文", 1.5], ["b", 2.0]]


@pytest.mark.parametrize("suffix, write, read", KINDS, ids=[k[0] for k in KINDS])
def test_a_server_file_is_read_and_written_by_its_kind(logged, server, server_dir, suffix, write, read):
    write(server_dir / f"in{suffix}", ROWS)
    answer = reply_to(server, "rdo2", "importfile", [0, "", f"in{suffix}", 0, 1])
    assert answer[RETURN]
    assert answer[VALUE][3] == {0: {"name": "中文", "price": 1.5}, 1: {"name": "b", "price": 2.0}}

    table = {0: {"name": "中文", "price": 1.5}, 1: {"name": "b", "price": 2.0}}
    assert reply_to(server, "rdo2", "exportfile", [0, "", f"out{suffix}", table, 1, 0]) == 1
    assert read(server_dir / f"out{suffix}") == ROWS
    assert sorted(p.name for p in server_dir.iterdir()) == [f"in{suffix}", f"out{suffix}"]


@pytest.mark.parametrize("suffix, write, read", KINDS, ids=[k[0] for k in KINDS])
def test_a_file_of_the_other_kind_fails(logged, server, server_dir, suffix, write, read):
    other = KINDS[1] if suffix == ".xls" else KINDS[0]
    other[1](server_dir / f"in{suffix}", ROWS)  # named for one kind, holding the other
    answer = reply_to(server, "rdo2", "importfile", [0, "", f"in{suffix}", 0, 1])
    assert not answer[RETURN]
