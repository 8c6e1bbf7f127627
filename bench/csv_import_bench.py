"""CSV import into a table against csv.reader on the same file, in one run.

    python3 bench/csv_import_bench.py [--rows N] [--repeat N]

The file has N rows (100 000 unless given) of 10 fields: integers, reals
and short texts (a quarter of them quoted). Each line gives the best time
of the runs, rows per second and the ratio of csv.reader's time to ours
(above 1: ours is faster). csv.reader only splits; building a list of rows
is its whole work, while ours also types every cell and builds the table."""

import argparse
import csv
import os
import random
import tempfile

from best_time import best_of, report_rates
from table_state import import_once


def make_file(path, rows):
    rng = random.Random(1)
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow([f"c{j}" for j in range(10)])
        for i in range(rows):
            w.writerow([i, rng.randint(-10**6, 10**6), f"{rng.uniform(-1e4, 1e4):.4f}", rng.random(),
                        f"name{i % 977}", "a,b" if i % 4 == 0 else "text", i * 3, f"{i * 0.25}", "x y", -i])


def ours(path):
    import_once(0, path)


def theirs(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    fd, path = tempfile.mkstemp(suffix=".csv")
    os.close(fd)
    try:
        make_file(path, args.rows)
        size = os.path.getsize(path)
        t_ours = best_of(lambda: ours(path), args.repeat)
        t_theirs = best_of(lambda: theirs(path), args.repeat)
        report_rates(f"CSV {args.rows} x 10, {size / 1e6:.1f} MB", args.rows, ("VRQ_ImportObj", t_ours),
                     ("csv.reader", t_theirs))
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
