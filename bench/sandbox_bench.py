"""The file sandbox's resolution of a name under an alias for an ordinary
user (rights read from a FileMgr.ini of 50 alias sections, a private
directory, the result held beneath the alias directory with links
followed) against realpath() of the path it gives, in one run, with the
file-system calls each resolution makes.

    python3 bench/sandbox_bench.py [--rounds N] [--sections N]

The timer is pyvrq_sandbox_time from the build directory (PYVRQ_BUILD,
default build/); it gives the best of 5 passes of N calls each."""

import argparse
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PYVRQ_BUILD", ROOT / "build"))
TOOL = BUILD / "bench" / "pyvrq_sandbox_time"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20000)
    parser.add_argument("--sections", type=int, default=50)
    args = parser.parse_args()
    run = subprocess.run([str(TOOL), str(args.rounds), str(args.sections)], capture_output=True, text=True,
                         check=False)
    if run.returncode != 0:
        sys.exit(f"{TOOL.name} failed: {run.stderr.strip()}")
    fields = dict(item.split("=", 1) for item in run.stdout.split())
    print(f"sandbox resolution {float(fields['sandbox_ns']) / 1000:8.2f} us   "
          f"realpath of its result {float(fields['realpath_ns']) / 1000:8.2f} us   "
          f"ratio {float(fields['ratio']):.2f}x (aim: 5x or less)")
    print(f"per resolution: {fields['stat_calls']} stat calls outside realpath, {fields['realpath_calls']} realpath "
          f"calls walking {fields['realpath_components']} components (the baseline walks "
          f"{fields['baseline_components']}); FileMgr.ini of {fields['sections']} sections")


if __name__ == "__main__":
    main()
