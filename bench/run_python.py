"""Runs the Python-level benchmarks; each figure is printed beside its baseline from the same run."""

import pathlib
import runpy
import sys


def main() -> None:
    here = pathlib.Path(__file__).parent
    for script in sorted(here.glob("*_bench.py")):
        print(f"== {script.name}")
        sys.argv = [str(script)]
        runpy.run_path(str(script), run_name="__main__")


if __name__ == "__main__":
    main()
