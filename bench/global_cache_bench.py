"""The global cache against a std::shared_mutex map of std::shared_ptr, in
one run of the C++ benchmark (pyvrq_bench, from the build directory
PYVRQ_BUILD, default build/).

    python3 bench/global_cache_bench.py [--seconds S]

For get by copy, get by reference (a 10 000-row table) and set, on distinct
names (one per thread) and on one name, each line gives operations per
second on 1 and 8 threads, the scaling (8 threads / 1 thread) of ours and of
the baseline, and ours against the baseline on 8 threads (above 1: ours is
faster). S is the least measuring time of each figure (default 0.5 s)."""

import argparse
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PYVRQ_BUILD", ROOT / "build"))
TOOL = BUILD / "bench" / "pyvrq_bench"

OPS = [("get by copy", "GetCopy"), ("get by ref", "GetRef"), ("set", "Set")]


def measure(seconds):
    run = subprocess.run(
        [str(TOOL), "--benchmark_filter=^BM_(GlobalCache|SharedMutexMap)", "--benchmark_format=json",
         f"--benchmark_min_time={seconds}s"],
        capture_output=True, text=True, check=True)
    rates = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{b['name']}: {b.get('error_message')}")
        # BM_GlobalCacheGetRef/one_name:1/real_time/threads:8
        parts = b["name"].split("/")
        one = parts[1].endswith(":1")
        threads = int(parts[-1].split(":")[1])
        rates[(parts[0], one, threads)] = b["items_per_second"]
    return rates


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=0.5)
    args = ap.parse_args()
    rates = measure(args.seconds)
    print(f"{'operation':<12} {'names':<9} {'ours 1T':>10} {'ours 8T':>10} {'scale':>6}"
          f" {'base 1T':>10} {'base 8T':>10} {'scale':>6} {'ours/base 8T':>13}")
    for label, op in OPS:
        for one in (False, True):
            o1, o8 = rates[(f"BM_GlobalCache{op}", one, 1)], rates[(f"BM_GlobalCache{op}", one, 8)]
            b1, b8 = rates[(f"BM_SharedMutexMap{op}", one, 1)], rates[(f"BM_SharedMutexMap{op}", one, 8)]
            print(f"{label:<12} {'one' if one else 'distinct':<9} {o1:>10.0f} {o8:>10.0f} {o8 / o1:>6.2f}"
                  f" {b1:>10.0f} {b8:>10.0f} {b8 / b1:>6.2f} {o8 / b8:>13.2f}")


if __name__ == "__main__":
    main()
