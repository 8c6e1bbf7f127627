"""The best time of a few runs, for the Python-level benchmarks."""

import time


def best_of(fn, repeat):
    """The shortest wall time in seconds of ``repeat`` calls of ``fn``."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def report_rates(title, rows, ours, theirs, what=""):
    """Prints the title (none when empty), the time and rows per second of
    ours and theirs, each a (label, seconds) pair, and the ratio of their
    time to ours (above 1: ours is faster), named by their label's first word
    after ``what``."""
    if title:
        print(title)
    width = max(len(ours[0]), len(theirs[0])) + 2
    for label, seconds in (ours, theirs):
        print(f"{label:<{width}}{seconds * 1e3:9.1f} ms  {rows / seconds:12.0f} rows/s")
    print(f"{what}ratio ({theirs[0].split()[0]} / ours) {theirs[1] / ours[1]:5.2f}")
