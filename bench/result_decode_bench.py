"""Decoding against pickle on the same values, in one run.

    python3 bench/result_decode_bench.py [--repeat N] [--dates]

Workloads: a list of 100 000 dicts of 10 numeric fields; a dict of 10
columns of 1 000 000 floats (Python lists); 100 000 short Chinese strings.
For each: EncodeStream against pickle.dumps, DecodeStream (and the way it
takes when its direct reader does not take a stream on: through the
runtime's values) and DecodeStreamV2 against pickle.loads, and the round trips
DecodeStream(EncodeStream(x)) and DecodeStreamV2(EncodeStream(x)) against
pickle.loads(pickle.dumps(x)). For the columns, also the floor: the least
any decoder does (new lists of new float objects, made in a C loop without
reading anything) against pickle.loads. Then VRResultValue.dataframe() of a reply,
and the same frame made through the reply's Python objects (the way every
reply that is no table of records, packed table or date-indexed table of
columns takes), against pandas.DataFrame built from the already decoded
value; and value() and dataframe() of 100 000 rows whose date column holds
texts, against datetime.fromisoformat of each text and pandas. Each line
gives the best time of N runs of both and their ratio (ours / theirs).
Last, in a fresh interpreter, the peak memory of the frame of a 64 MiB
reply against the reply's size. --dates runs only the replies with a date
column."""

import argparse
import datetime
import pathlib
import pickle
import struct
import subprocess
import sys

import pyVRQ

from best_time import best_of


def report(name, ours, theirs, what, baseline):
    print(f"{name:44s} {what} {ours * 1e3:8.1f} ms  {baseline} {theirs * 1e3:8.1f} ms  ratio {ours / theirs:5.2f}")


def reply_of(value, date=False):
    """A run reply {"errorno": 0, "data": value} as the server sends it."""
    raw = pyVRQ.EncodeStream(value)

    def key(text):
        return b"\x06" + struct.pack("<i", len(text)) + text + b"\x00"

    body = (b"\x05" + struct.pack("<i", 2) + key(b"errorno") + b"\x00" + struct.pack("<i", 0)
            + key(b"data") + b"\x0b" + struct.pack("<i", len(raw)) + raw)
    return pyVRQ._testing.result_from_reply(0, 0, body, ["date"] if date else [])


def workloads():
    rows = [{f"f{j}": (i * 10 + j) * 0.5 if j % 2 else i * 10 + j for j in range(10)} for i in range(100_000)]
    yield "(a) 100k dicts of 10 numbers", rows
    yield "(b) 10 columns of 1M floats", {f"c{j}": [i * 0.25 + j for i in range(1_000_000)] for j in range(10)}
    yield "(c) 100k short Chinese strings", ["行情数据" + chr(0x4E00 + i % 20000) + str(i % 100) for i in range(100_000)]


def codecs(n):
    for name, value in workloads():
        encoded = pyVRQ.EncodeStream(value)
        pickled = pickle.dumps(value)
        report(name + " encode", best_of(lambda: pyVRQ.EncodeStream(value), n),
               best_of(lambda: pickle.dumps(value), n), "EncodeStream", "pickle.dumps")
        report(name + " decode", best_of(lambda: pyVRQ.DecodeStream(encoded), n),
               best_of(lambda: pickle.loads(pickled), n), "DecodeStream", "pickle.loads")
        through_values = pyVRQ._testing.decode_stream_through_values
        report(name + " decode, runtime route", best_of(lambda: through_values(encoded), n),
               best_of(lambda: pickle.loads(pickled), n), "DecodeStream", "pickle.loads")
        report(name + " decode V2", best_of(lambda: pyVRQ.DecodeStreamV2(encoded), n),
               best_of(lambda: pickle.loads(pickled), n), "DecodeStreamV2", "pickle.loads")
        if name.startswith("(b)"):
            floor = pyVRQ._testing.float_columns_floor
            report(name + " floor", best_of(lambda: floor(10, 1_000_000), n),
                   best_of(lambda: pickle.loads(pickled), n), "C loop", "pickle.loads")
        report(name + " round trip", best_of(lambda: pyVRQ.DecodeStream(pyVRQ.EncodeStream(value)), n),
               best_of(lambda: pickle.loads(pickle.dumps(value)), n), "DecodeStream", "pickle")
        report(name + " round trip V2", best_of(lambda: pyVRQ.DecodeStreamV2(pyVRQ.EncodeStream(value)), n),
               best_of(lambda: pickle.loads(pickle.dumps(value)), n), "DecodeStreamV2", "pickle")


def date_texts_reply():
    """A query's rows whose date column holds texts, each read as a date text."""
    rows = [{"date": f"2024-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:{i % 60:02d}:{i * 7 % 60:02d}",
             "close": i * 0.5} for i in range(100_000)]
    return reply_of(rows, date=True)


def frames(n, pandas, dates_only):
    by_objects = pyVRQ._testing.dataframe_of_objects
    if not dates_only:
        rows = [{f"f{j}": i * 10 + j for j in range(10)} for i in range(100_000)]
        result = reply_of(rows)
        decoded = result.value()
        report("dataframe of 100k rows", best_of(result.dataframe, n),
               best_of(lambda: pandas.DataFrame(decoded), n), "dataframe()", "pandas")
        report("dataframe of 100k rows through objects", best_of(lambda: by_objects(result), n),
               best_of(lambda: pandas.DataFrame(decoded), n), "dataframe()", "pandas")
    columns = {"date": [45322.0 + i / 1440 for i in range(1_000_000)]}
    columns.update({f"c{j}": [i * 0.25 + j for i in range(1_000_000)] for j in range(9)})
    result = reply_of(columns, date=True)
    decoded = result.value()
    report("dataframe of 10 columns of 1M, date index", best_of(result.dataframe, n),
           best_of(lambda: pandas.DataFrame(decoded, decoded["date"]), n), "dataframe()", "pandas")
    report("dataframe of 10 columns of 1M through objects", best_of(lambda: by_objects(result), n),
           best_of(lambda: pandas.DataFrame(decoded, decoded["date"]), n), "dataframe()", "pandas")
    texts = date_texts_reply()
    decoded = texts.value()
    report("dataframe of 100k rows, date texts", best_of(texts.dataframe, n),
           best_of(lambda: pandas.DataFrame(decoded), n), "dataframe()", "pandas")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dates", action="store_true", help="only the replies with a date column")
    args = parser.parse_args()
    n = args.repeat
    if not args.dates:
        codecs(n)
    texts = date_texts_reply()
    plain = texts.value(False)
    report("value() of 100k rows, date texts", best_of(texts.value, n),
           best_of(lambda: [{"date": datetime.datetime.fromisoformat(r["date"]), "close": r["close"]} for r in plain], n),
           "value()", "fromisoformat")
    del texts, plain
    try:
        import pandas
    except ImportError:
        print("dataframe: skipped (no pandas)")
        return
    frames(n, pandas, args.dates)
    if not args.dates:
        frame_peak_memory()


# A child that makes a reply of about 64 MiB (a date-indexed table of 10
# float columns) and prints its size and the growth of the peak resident
# memory while dataframe() builds the frame (the reply itself is already
# resident before).
PEAK_CHILD = """
import sys
sys.path.insert(0, {bench!r})
import pandas
from result_decode_bench import reply_of

def peak():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM"))

rows = 480_000
columns = {{"date": [45322.0 + i / 1440 for i in range(rows)]}}
columns.update({{f"c{{j}}": [i * 0.25 + j for i in range(rows)] for j in range(9)}})
result = reply_of(columns, date=True)
del columns
size = len(result.stream())
import gc
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from the resident size
before = peak()
frame = result.dataframe()
print(size, peak() - before)
"""


def frame_peak_memory():
    bench = str(pathlib.Path(__file__).resolve().parent)
    run = subprocess.run([sys.executable, "-c", PEAK_CHILD.format(bench=bench)], capture_output=True, text=True,
                         check=True)
    size, growth = (int(v) for v in run.stdout.split())
    print(f"{'dataframe of a 64 MiB reply, peak memory':44s} reply {size / 2**20:6.1f} MiB  "
          f"growth {growth / 2**20:6.1f} MiB  (reply + growth) / reply {(size + growth) / size:5.2f}")


if __name__ == "__main__":
    main()
