"""EncodeStream against pickle.dumps on the same values, in one run.

    python3 bench/encode_stream_bench.py [--repeat N] [--only TEXT]

Workloads: a list of 100 000 dicts of 10 numeric fields; a dict of 10
numpy columns of 1 000 000 floats (skipped without numpy); texts, which
travel in GBK: 100 000 short Chinese strings, which take the table of GBK
codes, the same with a character GBK lacks, whose stand-in fits the
converter's first room ("ß" as "ss") or outgrows it ("½" as " 1/2 "), a dict
keyed by those with "ß", and 1 000 texts of 1 000 characters with one "ß"
each. Each line gives the best time of N runs of both and their ratio
(EncodeStream / pickle)."""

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
    short = ["行情数据" + chr(0x4E00 + i % 20000) + str(i % 100) for i in range(100_000)]
    yield "100k short Chinese strings", short
    yield "100k short strings with ß", [text + "ß" for text in short]
    yield "100k short strings with ½", [text + "½" for text in short]
    yield "dict of 100k keys with ß", {text + "ß": i for i, text in enumerate(short)}
    yield "1k strings of 1000 with ß", [("市场" * 500)[: 999 - i % 7] + "ß" + "x" * (i % 7) for i in range(1000)]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", default="", help="only the workloads whose name holds this text")
    args = parser.parse_args()
    for name, value in workloads():
        if args.only not in name:
            continue
        ours = best_of(lambda: pyVRQ.EncodeStream(value), args.repeat)
        theirs = best_of(lambda: pickle.dumps(value), args.repeat)
        print(f"{name:32s} EncodeStream {ours * 1e3:8.1f} ms  pickle {theirs * 1e3:8.1f} ms  ratio {ours / theirs:5.2f}")


if __name__ == "__main__":
    main()
