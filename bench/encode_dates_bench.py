"""EncodeStream of dates against pickle.dumps on the same values, in one run;
or against EncodeStream of another build, in alternating rounds.

    python3 bench/encode_dates_bench.py [--rows N] [--frame-rows N] [--repeat N] [--only TEXT]
                                        [--against BUILD [--rounds N]]

Workloads of N rows (86 400 unless set): numpy datetime64 arrays of minutes
and of nanoseconds, a list of datetime64 scalars of seconds, a list of naive
datetimes; and frames of N / 10 rows unless --frame-rows is set (a frame
goes row by row, or by labels): a date column of nanoseconds beside two
float columns, one of seconds, five columns of UTC dates in microseconds
beside a float column, and under labels a column of Timestamps in a zone
(typed, as objects, or as categories), of naive Timestamps as objects, and
of texts beside floats. Each line gives the best time of the runs of both and their ratio
(EncodeStream / pickle).

With --against, the module of another build directory (its python/ folder,
e.g. a build of an earlier commit) takes pickle's place: each round times
every workload in a fresh process of this build and one of the other, in
turns (the first of a round alternates), and each line gives the median
time of both over the rounds and the median of the rounds' ratios (this
build / the other). The processes run at UTC+8, the zone the day numbers
are written in."""

import argparse
import datetime
import json
import os
import pathlib
import pickle
import statistics
import subprocess
import sys
import time

from best_time import best_of


def workloads(rows, frame_rows):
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
    frame_minutes = np.datetime64("2024-01-01T00:00", "m") + np.arange(frame_rows)
    numbers = np.arange(frame_rows, dtype="f8")
    yield f"frame of {frame_rows} rows: M8[ns], 2 floats", pd.DataFrame(
        {"date": frame_minutes.astype("M8[ns]"), "open": numbers, "close": numbers + 0.5})
    yield f"frame of {frame_rows} rows: M8[s]", pd.DataFrame({"date": frame_minutes.astype("M8[s]")})
    utc = pd.Series(frame_minutes.astype("M8[us]")).dt.tz_localize("UTC")
    yield f"frame of {frame_rows} rows: 5 M8[us, UTC], a float", pd.DataFrame(
        {**{f"d{i}": utc for i in range(5)}, "x": numbers})
    labels = [f"r{i}" for i in range(frame_rows)]
    shanghai = pd.Series(frame_minutes.astype("M8[s]"), index=labels).dt.tz_localize("Asia/Shanghai")
    yield f"frame of {frame_rows} labels: M8[s, Shanghai]", pd.DataFrame({"d": shanghai})
    yield f"frame of {frame_rows} labels: Shanghai Timestamps", pd.DataFrame({"d": shanghai.astype(object)})
    yield f"frame of {frame_rows} labels: Shanghai category", pd.DataFrame({"d": shanghai.astype("category")})
    yield f"frame of {frame_rows} labels: UTC Timestamps", pd.DataFrame(
        {"d": utc.set_axis(labels).astype(object)})
    yield f"frame of {frame_rows} labels: naive Timestamps", pd.DataFrame(
        {"d": pd.Series(frame_minutes.astype("M8[s]"), index=labels).astype(object)})
    yield f"frame of {frame_rows} labels: texts, a float", pd.DataFrame(
        {"t": [f"text {i}" for i in range(frame_rows)], "x": numbers}, index=labels)


def encode_times(args):
    """The best time of EncodeStream on each chosen workload, by name."""
    import pyVRQ

    return {name: best_of(lambda: pyVRQ.EncodeStream(value), args.repeat)
            for name, value in workloads(args.rows, args.frame_rows) if args.only in name}


def child_times(args, build):
    """encode_times in a fresh process of the module of a build directory
    (None: the one this process imports)."""
    env = dict(os.environ)
    if build is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(build / "python"), env.get("PYTHONPATH")]))
    command = [sys.executable, __file__, "--rows", str(args.rows), "--frame-rows", str(args.frame_rows),
               "--repeat", str(args.repeat), "--only", args.only, "--times"]
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    answer = json.loads(done.stdout.strip().splitlines()[-1])
    return answer["module"], answer["times"]


def compare_builds(args):
    other = pathlib.Path(args.against).resolve()
    rounds = {"this": [], "other": []}
    modules = {}
    for r in range(args.rounds):
        for which in (("this", "other") if r % 2 == 0 else ("other", "this")):
            modules[which], times = child_times(args, None if which == "this" else other)
            rounds[which].append(times)
    if modules["this"] == modules["other"]:
        print(f"note: both builds load {modules['this']}")
    print(f"EncodeStream of {modules['this']} against {modules['other']}, medians of {args.rounds} rounds")
    for name in rounds["this"][0]:
        ours = [times[name] for times in rounds["this"]]
        theirs = [times[name] for times in rounds["other"]]
        ratios = [a / b for a, b in zip(ours, theirs)]
        print(f"{name:44s} this {statistics.median(ours) * 1e3:8.1f} ms  other "
              f"{statistics.median(theirs) * 1e3:8.1f} ms  ratio {statistics.median(ratios):5.2f}"
              f"  ({' '.join(f'{x:.2f}' for x in ratios)})")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=86_400)
    parser.add_argument("--frame-rows", type=int, default=0, help="rows of the frames (a tenth of --rows unless set)")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", default="", help="only the workloads whose name holds this text")
    parser.add_argument("--against", help="a build directory whose module to compare with")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the comparison with --against")
    parser.add_argument("--times", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.frame_rows = args.frame_rows or max(args.rows // 10, 1)
    os.environ["TZ"] = "CST-8"
    time.tzset()
    if args.times:
        import pyVRQ

        print(json.dumps({"module": pyVRQ.__file__, "times": encode_times(args)}))
    elif args.against:
        compare_builds(args)
    else:
        import pyVRQ

        for name, value in workloads(args.rows, args.frame_rows):
            if args.only not in name:
                continue
            ours = best_of(lambda: pyVRQ.EncodeStream(value), args.repeat)
            theirs = best_of(lambda: pickle.dumps(value), args.repeat)
            print(f"{name:44s} EncodeStream {ours * 1e3:8.1f} ms  pickle {theirs * 1e3:8.1f} ms  "
                  f"ratio {ours / theirs:6.2f}")


if __name__ == "__main__":
    main()
