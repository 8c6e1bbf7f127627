"""The file sandbox's resolution of a name under an alias for an ordinary
user (rights read from a FileMgr.ini of 50 alias sections, a private
directory, the result held beneath the alias directory with links
followed) against realpath() of the path it gives, in one run, with the
file-system calls each resolution makes; and the resolution of an export's
name, a new file in a directory that is there.

    python3 bench/sandbox_bench.py [--rounds N] [--sections N] [--against TIMER [--runs N]]

The timer is pyvrq_sandbox_time from the build directory (PYVRQ_BUILD,
default build/); it gives the best of 5 passes of N calls each. --against
names the same timer built on another tree: the two then run by turns, and
the medians of their runs are compared."""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PYVRQ_BUILD", ROOT / "build"))
TOOL = BUILD / "bench" / "pyvrq_sandbox_time"


def measure(tool, rounds, sections) -> dict:
    run = subprocess.run([str(tool), str(rounds), str(sections)], capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"{tool} failed: {run.stderr.strip()}")
    return dict(item.split("=", 1) for item in run.stdout.split())


def compare(against, args) -> None:
    times = {"this": {"sandbox_ns": [], "export_ns": []}, "that": {"sandbox_ns": [], "export_ns": []}}
    for _ in range(args.runs):
        for side, tool in (("this", TOOL), ("that", against)):
            fields = measure(tool, args.rounds, args.sections)
            for key in times[side]:
                times[side][key].append(float(fields[key]))
    for key, what in (("sandbox_ns", "an existing file's name"), ("export_ns", "an export's name")):
        this, that = statistics.median(times["this"][key]), statistics.median(times["that"][key])
        print(f"{what:24} {this / 1000:8.2f} us against {that / 1000:8.2f} us: {this / that:.2f}x "
              f"(medians of {args.runs} runs by turns)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20000)
    parser.add_argument("--sections", type=int, default=50)
    parser.add_argument("--against", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if args.against:
        compare(args.against, args)
        return
    fields = measure(TOOL, args.rounds, args.sections)
    print(f"sandbox resolution {float(fields['sandbox_ns']) / 1000:8.2f} us   "
          f"realpath of its result {float(fields['realpath_ns']) / 1000:8.2f} us   "
          f"ratio {float(fields['ratio']):.2f}x (aim: 5x or less)")
    print(f"an export's name (a new file in a directory that is there) {float(fields['export_ns']) / 1000:8.2f} us")
    print(f"per resolution: {fields['stat_calls']} stat calls outside realpath, {fields['realpath_calls']} realpath "
          f"calls walking {fields['realpath_components']} components (the baseline walks "
          f"{fields['baseline_components']}); FileMgr.ini of {fields['sections']} sections")


if __name__ == "__main__":
    main()
