"""The module's crc32 against zlib.crc32 on the same buffer, in one run.

    python3 bench/crc32_bench.py [--mib N] [--repeat N]

The line gives the best time of N runs of both, their throughput and the
ratio of the module's throughput to zlib's (1.0: as fast)."""

import argparse
import os
import zlib

import pyVRQ

from best_time import best_of


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    data = os.urandom(args.mib << 20)
    ours = best_of(lambda: pyVRQ.crc32("name", data), args.repeat)
    theirs = best_of(lambda: zlib.crc32(data), args.repeat)
    size = len(data) / 1e6
    print(f"crc32 of {args.mib} MiB  crc32 {size / ours:8.0f} MB/s  zlib.crc32 {size / theirs:8.0f} MB/s  "
          f"throughput ratio {theirs / ours:5.2f}")


if __name__ == "__main__":
    main()
