"""Import of one .xlsx sheet into a table against openpyxl's read-only
reader on the same workbook, and export of that table against openpyxl's
write-only writer, in one run; then export of a table of at most 65 535 rows
to an Excel 97-2003 workbook against xlwt.

    python3 bench/xlsx_bench.py [--rows N] [--repeat N]

The workbook (written by openpyxl) has a header and N rows (100 000 unless
given) of 10 cells: integers, reals and short texts. Each line gives the
best time of the runs, rows per second and the ratio of openpyxl's time to
ours (above 1: ours is faster). openpyxl's reader yields the cell values row
by row, ours also builds the table with its header keys; both writers get
the same rows (openpyxl's as Python lists)."""

import argparse
import os
import random
import tempfile

import openpyxl
import xlwt
from best_time import best_of, report_rates
from table_state import TableState, import_once


def make_file(path, rows):
    rng = random.Random(1)
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    ws.append([f"c{j}" for j in range(10)])
    for i in range(rows):
        ws.append([i, rng.randint(-10**6, 10**6), rng.uniform(-1e4, 1e4), rng.random(), f"name{i % 977}",
                   "text", i * 3, i * 0.25, "x y", -i])
    wb.save(path)


def ours(path):
    import_once(1, path)


def their_export(rows, path):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    for row in rows:
        ws.append(row)
    wb.save(path)


def xlwt_export(rows, path):
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("sheet1")
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            ws.write(r, c, v)
    wb.save(path)


def time_export(path, suffix, their_export, repeat):
    """Best times of exporting the sheet at path to a file ending in suffix:
    ours from the imported table, theirs from openpyxl's reading of it."""
    cells = theirs(path)
    table = TableState()
    assert table.import_file(1, path)
    out = path + ".out" + suffix
    try:
        return (best_of(lambda: table.export_file(1, out), repeat),
                best_of(lambda: their_export(cells, out), repeat))
    finally:
        table.close()
        if os.path.exists(out):
            os.unlink(out)


def xls_export(args, path):
    """Excel 97-2003 sheets hold 65 536 rows: a table of its own."""
    rows = min(args.rows, 65_535)
    make_file(path, rows)
    t_ours, t_theirs = time_export(path, ".xls", xlwt_export, args.repeat)
    report_rates(f"XLS {rows} x 10", rows, ("VRQ_ExportObj .xls", t_ours), ("xlwt", t_theirs), "xls export ")


def theirs(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    try:
        return [row for row in wb.worksheets[0].iter_rows(values_only=True)]
    finally:
        wb.close()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    fd, path = tempfile.mkstemp(suffix=".xlsx")
    os.close(fd)
    try:
        make_file(path, args.rows)
        size = os.path.getsize(path)
        t_ours = best_of(lambda: ours(path), args.repeat)
        t_theirs = best_of(lambda: theirs(path), args.repeat)
        report_rates(f"XLSX {args.rows} x 10, {size / 1e6:.1f} MB", args.rows, ("VRQ_ImportObj", t_ours),
                     ("openpyxl read-only", t_theirs), "import ")

        t_ours, t_theirs = time_export(path, ".xlsx", their_export, args.repeat)
        report_rates("", args.rows, ("VRQ_ExportObj", t_ours), ("openpyxl write-only", t_theirs), "export ")
        xls_export(args, path)
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
