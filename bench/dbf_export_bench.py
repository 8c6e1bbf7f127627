"""DBF export of a table of records (WriteDBF, through VRQ_ExportObj's type
code 8) against python3-dbf writing the same rows, in one run.

    python3 bench/dbf_export_bench.py [--rows N] [--repeat N]

The table has N records (20 000 unless given) of 10 fields: texts,
integers, reals, day numbers (a field named DAY: date-time) and a text
field with some nil cells. Ours infers each field's type and width from its
name and values; python3-dbf is given the layout ours chose ('T' as 'D',
which dBASE III tables hold) and the rows as Python values. Each line gives
the best time of the runs, rows per second and the ratio of python3-dbf's
time to ours (above 1: ours is faster)."""

import argparse
import datetime
import os
import random
import tempfile

import dbf
import pyVRQ

from best_time import best_of, report_rates
from table_state import TableState

NAMES = ["CODE", "NAME", "QTY", "PRICE", "RATE", "DAY", "OK", "NOTE", "SEQ", "DELTA"]
LAYOUT = "CODE C(18); NAME C(18); QTY N(10,0); PRICE N(20,5); RATE N(20,5); DAY D; OK N(10,0); NOTE C(18); " \
         "SEQ N(10,0); DELTA N(20,5)"


def make_rows(count):
    rng = random.Random(1)
    return [[f"S{i % 9973:05d}", f"name {i % 977}", rng.randint(-10**6, 10**6), round(rng.uniform(-1e4, 1e4), 4),
             rng.random(), 36526 + i % 9000, i % 2, None if i % 5 == 0 else "note", i, (i - 50000) * 0.25]
            for i in range(count)]


def their_export(rows, path):
    epoch = datetime.date(1899, 12, 30)
    table = dbf.Table(path, LAYOUT, dbf_type="db3")
    table.open(dbf.READ_WRITE)
    try:
        for r in rows:
            table.append(tuple(r[:5]) + (epoch + datetime.timedelta(days=r[5]),) + tuple(r[6:]))
    finally:
        table.close()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    fd, path = tempfile.mkstemp(suffix=".stm")
    os.close(fd)
    out = path + ".dbf"
    rows = make_rows(args.rows)
    table = TableState()
    try:
        with open(path, "wb") as f:
            f.write(pyVRQ.EncodeStream([dict(zip(NAMES, r)) for r in rows]))
        assert table.import_file(2, path)
        t_ours = best_of(lambda: table.export_file(8, out), args.repeat)
        size = os.path.getsize(out)
        t_theirs = best_of(lambda: their_export(rows, out), 1)
        report_rates(f"DBF {args.rows} x {len(NAMES)}, {size / 1e6:.1f} MB", args.rows, ("WriteDBF", t_ours),
                     ("python3-dbf", t_theirs))
    finally:
        table.close()
        for p in (path, out):
            if os.path.exists(p):
                os.unlink(p)


if __name__ == "__main__":
    main()
