"""DBF import into a table (ReadDBF, through VRQ_ImportObj's type code 8)
against python3-dbf reading the same file, in one run.

    python3 bench/dbf_import_bench.py [--rows N] [--repeat N]

The dBASE III file has N records (100 000 unless given) of 10 fields:
texts, integers and reals in 'N' and 'F' fields, dates and logicals. Each
line gives the best time of the runs, rows per second and the ratio of
python3-dbf's time to ours (above 1: ours is faster). Both convert every
field to a value: ours into a table of row tables, python3-dbf into a list
of tuples."""

import argparse
import os
import random
import struct
import tempfile

import dbf

from best_time import best_of, report_rates
from table_state import import_once

FIELDS = [("CODE", "C", 8, 0), ("NAME", "C", 20, 0), ("QTY", "N", 10, 0), ("PRICE", "N", 12, 4),
          ("RATE", "F", 14, 6), ("DAY", "D", 8, 0), ("OK", "L", 1, 0), ("NOTE", "C", 12, 0),
          ("SEQ", "N", 10, 0), ("DELTA", "N", 12, 2)]


def make_file(path, rows):
    rng = random.Random(1)
    record_length = 1 + sum(f[2] for f in FIELDS)
    header_length = 32 * len(FIELDS) + 33
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 3, 25, 1, 1, rows, header_length, record_length))
        for name, typ, length, dec in FIELDS:
            f.write(struct.pack("<11scIBB14x", name.encode(), typ.encode(), 0, length, dec))
        f.write(b"\r")
        for i in range(rows):
            values = [f"S{i % 9973:05d}", f"name {i % 977}", str(rng.randint(-10**6, 10**6)),
                      f"{rng.uniform(-1e4, 1e4):.4f}", f"{rng.random():.6f}",
                      f"{2000 + i % 25:04d}{1 + i % 12:02d}{1 + i % 28:02d}", "TF"[i % 2], "note",
                      str(i), f"{(i - 50000) * 0.25:.2f}"]
            body = b" "
            for (_, typ, length, _), v in zip(FIELDS, values):
                v = v.encode()
                body += v.rjust(length) if typ in "NF" else v.ljust(length)
            f.write(body)
        f.write(b"\x1a")


def ours(path):
    import_once(8, path)


def theirs(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    try:
        return [tuple(record) for record in table]
    finally:
        table.close()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    fd, path = tempfile.mkstemp(suffix=".dbf")
    os.close(fd)
    try:
        make_file(path, args.rows)
        size = os.path.getsize(path)
        assert len(theirs(path)) == args.rows
        t_ours = best_of(lambda: ours(path), args.repeat)
        t_theirs = best_of(lambda: theirs(path), args.repeat)
        report_rates(f"DBF {args.rows} x {len(FIELDS)}, {size / 1e6:.1f} MB", args.rows, ("ReadDBF", t_ours),
                     ("python3-dbf", t_theirs))
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
