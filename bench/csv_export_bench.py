"""CSV export of a table against csv.writer on the same rows, in one run.

    python3 bench/csv_export_bench.py [--rows N] [--repeat N]

The table has a header and N rows (100 000 unless given) of 10 cells:
integers, reals of four to seventeen digits and short texts (a quarter of
them with a comma, some that read as numbers and so are quoted); it is made
by importing the CSV file csv.writer writes of the rows. Each line gives the
best time of the runs, rows per second and the ratio of csv.writer's time
to ours (above 1: ours is faster). csv.writer gets the rows as Python
values; ours writes the table's cells, typing and quoting each."""

import argparse
import csv
import os
import random
import tempfile

from best_time import best_of, report_rates
from table_state import TableState


def make_rows(count):
    rng = random.Random(1)
    rows = [[f"c{j}" for j in range(10)]]
    for i in range(count):
        rows.append([i, rng.randint(-10**6, 10**6), round(rng.uniform(-1e4, 1e4), 4), rng.random(),
                     f"name{i % 977}", "a,b" if i % 4 == 0 else "text", i * 3, i * 0.25,
                     f"{i % 1000:06d}" if i % 2 else "x y", -i])
    return rows


def their_export(rows, path):
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows(rows)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    fd, path = tempfile.mkstemp(suffix=".csv")
    os.close(fd)
    out = path + ".out.csv"
    rows = make_rows(args.rows)
    table = TableState()
    try:
        # The texts that read as numbers are quoted, so they stay texts.
        with open(path, "w", newline="") as f:
            csv.writer(f, quoting=csv.QUOTE_NONNUMERIC).writerows(rows)
        assert table.import_file(0, path)
        t_ours = best_of(lambda: table.export_file(0, out), args.repeat)
        size = os.path.getsize(out)
        t_theirs = best_of(lambda: their_export(rows, out), args.repeat)
        report_rates(f"CSV {args.rows} x 10, {size / 1e6:.1f} MB", args.rows, ("VRQ_ExportObj", t_ours),
                     ("csv.writer", t_theirs))
    finally:
        table.close()
        for p in (path, out):
            if os.path.exists(p):
                os.unlink(p)


if __name__ == "__main__":
    main()
