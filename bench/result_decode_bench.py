"""Decoding against pickle on the same values, in one run.

    python3 bench/result_decode_bench.py [--repeat N]

Workloads: a list of 100 000 dicts of 10 numeric fields; a dict of 10
columns of 1 000 000 floats (Python lists); 100 000 short Chinese strings.
For each: EncodeStream against pickle.dumps, and the round trips
DecodeStream(EncodeStream(x)) and DecodeStreamV2(EncodeStream(x)) against
pickle.loads(pickle.dumps(x)). Then VRResultValue.dataframe() of a reply
against pandas.DataFrame built from the already decoded value. Each line
gives the best time of N runs of both and their ratio (ours / theirs)."""

import argparse
import pickle
import struct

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


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    n = args.repeat
    for name, value in workloads():
        encoded = pyVRQ.EncodeStream(value)
        pickled = pickle.dumps(value)
        report(name + " encode", best_of(lambda: pyVRQ.EncodeStream(value), n),
               best_of(lambda: pickle.dumps(value), n), "EncodeStream", "pickle.dumps")
        report(name + " decode", best_of(lambda: pyVRQ.DecodeStream(encoded), n),
               best_of(lambda: pickle.loads(pickled), n), "DecodeStream", "pickle.loads")
        report(name + " round trip", best_of(lambda: pyVRQ.DecodeStream(pyVRQ.EncodeStream(value)), n),
               best_of(lambda: pickle.loads(pickle.dumps(value)), n), "DecodeStream", "pickle")
        report(name + " round trip V2", best_of(lambda: pyVRQ.DecodeStreamV2(pyVRQ.EncodeStream(value)), n),
               best_of(lambda: pickle.loads(pickle.dumps(value)), n), "DecodeStreamV2", "pickle")

    try:
        import pandas
    except ImportError:
        print("dataframe: skipped (no pandas)")
        return
    rows = [{f"f{j}": i * 10 + j for j in range(10)} for i in range(100_000)]
    result = reply_of(rows)
    decoded = result.value()
    report("dataframe of 100k rows", best_of(result.dataframe, n),
           best_of(lambda: pandas.DataFrame(decoded), n), "dataframe()", "pandas")
    columns = {"date": [45322.0 + i / 1440 for i in range(1_000_000)]}
    columns.update({f"c{j}": [i * 0.25 + j for i in range(1_000_000)] for j in range(9)})
    result = reply_of(columns, date=True)
    decoded = result.value()
    report("dataframe of 10 columns of 1M, date index", best_of(result.dataframe, n),
           best_of(lambda: pandas.DataFrame(decoded, decoded["date"]), n), "dataframe()", "pandas")


if __name__ == "__main__":
    main()
