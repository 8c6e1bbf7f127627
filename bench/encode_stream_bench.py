"""EncodeStream against pickle.dumps on the same values, in one run.

    python3 bench/encode_stream_bench.py [--repeat N]

Workloads: a list of 100 000 dicts of 10 numeric fields; a dict of 10
numpy columns of 1 000 000 floats (skipped without numpy); 100 000 short
Chinese strings. Each line gives the best time of N runs of both and their
ratio (EncodeStream / pickle)."""

import argparse
import pickle

import pyVRQ

from best_time import best_of


def workloads():
    rows = [{f"f{j}": (i * 10 + j) * 0.5 if j % 2 else i * 10 + j for j in range(10)} for i in range(100_000)]
    yield "100k dicts of 10 numbers", rows
    try:
        import numpy as np
    except ImportError:
        print("numpy columns: skipped (no numpy)")
    else:
        rng = np.random.default_rng(1)
        yield "10 numpy columns of 1M floats", {f"c{j}": rng.random(1_000_000) for j in range(10)}
    yield "100k short Chinese strings", ["行情数据" + chr(0x4E00 + i % 20000) + str(i % 100) for i in range(100_000)]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    for name, value in workloads():
        ours = best_of(lambda: pyVRQ.EncodeStream(value), args.repeat)
        theirs = best_of(lambda: pickle.dumps(value), args.repeat)
        print(f"{name:32s} EncodeStream {ours * 1e3:8.1f} ms  pickle {theirs * 1e3:8.1f} ms  ratio {ours / theirs:5.2f}")


if __name__ == "__main__":
    main()
