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
