"""Forks beside a host's threads: five threads started in C write the
runtime's log, read the local clock, make file dates and open converters of
text through the module's C functions, while the interpreter's thread forks
children one after another; each child makes the same calls once and reads
a naive datetime. Prints how many children finished, how many hung (each
stopped by an alarm after 20 s), and the time a fork and its child took.

    python3 bench/fork_beside_host_threads.py [--forks N]

The run is the Python test's own (tests/python/test_fork_host_threads.py),
made larger. It stops at the first child that hangs."""

import argparse
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from test_fork_host_threads import forks_beside_host_threads  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--forks", type=int, default=1000)
    args = parser.parse_args()
    start = time.perf_counter()
    out = forks_beside_host_threads(args.forks)
    took = time.perf_counter() - start
    statuses = out["statuses"]
    finished = sum(1 for status in statuses if status == 0)
    print(f"forks {len(statuses)} of {args.forks}: {finished} children finished, "
          f"{len(statuses) - finished} hung or failed (statuses {sorted(set(statuses))})")
    print(f"{took / max(len(statuses), 1) * 1000:.2f} ms a fork and its child; host rounds {out['rounds']}")
    return 0 if finished == args.forks else 1


if __name__ == "__main__":
    sys.exit(main())
