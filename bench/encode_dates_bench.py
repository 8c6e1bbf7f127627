"""EncodeStream of dates against pickle.dumps on the same values, in one run.

    python3 bench/encode_dates_bench.py [--rows N] [--repeat N] [--only TEXT]

Workloads of N rows (86 400 unless set): numpy datetime64 arrays of minutes
and of nanoseconds, a list of datetime64 scalars of seconds, a list of naive
datetimes; and of N / 10 rows (a frame goes row by row): DataFrames with a
date column of nanoseconds (beside two float columns) and of seconds. Each line gives the best time of the
runs of both and their ratio (EncodeStream / pickle). The process runs at
UTC+8, the zone the day numbers are written in."""

import argparse
import datetime
import os
import pickle
import time

import pyVRQ

from best_time import best_of


def workloads(rows):
    try:
        import numpy as np
        import pandas as pd
    except ImportError:
        print("dates: skipped (no numpy or pandas)")
        return
    minutes = np.datetime64("2024-01-01T00:00", "m") + np.arange(rows)
    yield f"{rows} datetime64[m] in an array", minutes
    yield f"{rows} datetime64[ns] in an array", minutes.astype("M8[ns]")
    yield f"{rows} datetime64[s] scalars in a list", list(minutes.astype("M8[s]"))
    yield f"{rows} naive datetimes in a list", [datetime.datetime(2024, 1, 1) + datetime.timedelta(minutes=i)
                                                for i in range(rows)]
    frame_rows = max(rows // 10, 1)
    numbers = np.arange(frame_rows, dtype="f8")
    yield f"frame of {frame_rows} rows: M8[ns], 2 floats", pd.DataFrame(
        {"date": minutes[:frame_rows].astype("M8[ns]"), "open": numbers, "close": numbers + 0.5})
    yield f"frame of {frame_rows} rows: M8[s]", pd.DataFrame({"date": minutes[:frame_rows].astype("M8[s]")})


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=86_400)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", default="", help="only the workloads whose name holds this text")
    args = parser.parse_args()
    os.environ["TZ"] = "CST-8"
    time.tzset()
    for name, value in workloads(args.rows):
        if args.only not in name:
            continue
        ours = best_of(lambda: pyVRQ.EncodeStream(value), args.repeat)
        theirs = best_of(lambda: pickle.dumps(value), args.repeat)
        print(f"{name:40s} EncodeStream {ours * 1e3:8.1f} ms  pickle {theirs * 1e3:8.1f} ms  ratio {ours / theirs:6.2f}")


if __name__ == "__main__":
    main()
