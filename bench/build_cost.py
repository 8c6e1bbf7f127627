#!/usr/bin/env python3
"""What a build from nothing costs: the CPU time of its compiles per folder,
and the wall time of configuring, building and testing it.

    build_cost.py --build DIR [--jobs N] [--instrumented] [--no-test]
                  [--touch FILE] -- CMAKE_ARGS...

The build directory is emptied first (a directory that holds anything but
a CMake build is refused), then configured with CMAKE_ARGS and build_step.py
in front of every compile and link, built with N jobs and, unless --no-test,
tested: ctest, then (in the normal configuration) pytest on N workers; with
--instrumented the sanitizer options of the environment reach ctest. The
compiler cache must be off (CCACHE_DISABLE=1), or the figures measure it.

Each compile is counted where its object lies in the build tree, which
mirrors the source tree: the first folder of that path (net/cipher counts
as net, tests/fuzz as tests). With --touch FILE the file's time stamp is
renewed after the tests and the build run again, to show what one edit of
it rebuilds.

Run through `./dev cost`, inside the root.
"""

import argparse
import collections
import os
import pathlib
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent
STEP = HERE / "build_step.py"
# The folders in the order of the layout, then the programs over them.
FOLDERS = ["runtime", "text", "textio", "services", "library", "documents", "net", "client", "module",
           "tests", "bench"]


def read_steps(log, build):
    """The steps the launcher logged: (kind, cpu seconds, folder)."""
    steps = []
    if not log.exists():
        return steps
    for line in log.read_text().splitlines():
        kind, cpu, _wall, output = line.split("\t")
        path = pathlib.Path(output)
        if path.is_absolute():
            try:
                path = path.relative_to(build)
            except ValueError:
                pass
        steps.append((kind, float(cpu), path.parts[0] if len(path.parts) > 1 else "(top)"))
    return steps


def table(steps):
    """Lines of the table of compile CPU-minutes and units per folder, then
    the totals and the links."""
    units = collections.Counter()
    cpu = collections.Counter()
    for kind, seconds, folder in steps:
        if kind == "compile":
            units[folder] += 1
            cpu[folder] += seconds
    order = [f for f in FOLDERS if f in units] + sorted(f for f in units if f not in FOLDERS)
    lines = [f"{'folder':<11}{'units':>7}{'CPU-min':>10}"]
    for folder in order:
        lines.append(f"{folder:<11}{units[folder]:>7}{cpu[folder] / 60:>10.1f}")
    lines.append(f"{'compiles':<11}{sum(units.values()):>7}{sum(cpu.values()) / 60:>10.1f}")
    links = [seconds for kind, seconds, _ in steps if kind == "link"]
    lines.append(f"{'links':<11}{len(links):>7}{sum(links) / 60:>10.1f}")
    return lines


def empty_build_dir(build):
    if build.exists():
        if any(build.iterdir()) and not (build / "CMakeCache.txt").exists():
            sys.exit(f"build_cost.py: {build} holds something other than a build; give an empty directory")
        shutil.rmtree(build)
    build.mkdir(parents=True)


def timed(label, command, walls, log=None, **kwargs):
    """Runs command, keeps its wall time under label and gives its exit
    status; with log, its output goes to that file."""
    print(f"[cost] {label}: {' '.join(map(str, command))}", file=sys.stderr, flush=True)
    start = time.monotonic()
    if log is None:
        done = subprocess.run(command, **kwargs)
    else:
        with open(log, "w") as out:
            done = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, **kwargs)
    walls[label] = time.monotonic() - start
    if done.returncode != 0:
        where = f", see {log}" if log else ""
        print(f"[cost] {label} failed with status {done.returncode}{where}", file=sys.stderr, flush=True)
    return done.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--instrumented", action="store_true", help="the sanitizer configuration (no pytest)")
    parser.add_argument("--no-test", action="store_true", help="build only")
    parser.add_argument("--touch", type=pathlib.Path, help="then renew FILE's time stamp and build again")
    parser.add_argument("cmake_args", nargs="*")
    args = parser.parse_args()
    if os.environ.get("CCACHE_DISABLE") != "1":
        sys.exit("build_cost.py: set CCACHE_DISABLE=1, or the compiler cache is what gets measured")

    build = args.build.resolve()
    empty_build_dir(build)
    log = build / "build-steps.log"
    launcher = f"{sys.executable};{STEP};{log}"
    cmake = ["cmake", "-S", str(REPO), "-B", str(build), *args.cmake_args]
    for lang in ("C", "CXX"):
        cmake += [f"-DCMAKE_{lang}_COMPILER_LAUNCHER={launcher};compile",
                  f"-DCMAKE_{lang}_LINKER_LAUNCHER={launcher};link"]

    walls = {}
    failed = timed("configure", cmake, walls, log=build / "configure.log")
    failed = failed or timed("build", ["cmake", "--build", str(build), "-j", str(args.jobs)], walls)
    if not failed and not args.no_test:
        failed = timed("ctest", ["ctest", "--test-dir", str(build), "--output-on-failure", "-j", str(args.jobs)],
                       walls, log=build / "ctest.log")
        if not args.instrumented:
            # The module, and the programs the Python tests and benchmarks
            # start, come from this build directory.
            env = {**os.environ, "PYTHONPATH": f"{build / 'python'}:{os.environ.get('PYTHONPATH', '')}",
                   "PYVRQ_BUILD": str(build)}
            failed = timed("pytest", [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                      "-n", str(args.jobs), "--dist", "worksteal", str(REPO / "tests" / "python")],
                           walls, log=build / "pytest.log", env=env) or failed
    steps = read_steps(log, build)

    touched = None
    if not failed and args.touch:
        log.rename(log.with_suffix(".clean.log"))
        args.touch.resolve().touch()
        failed = timed("rebuild", ["cmake", "--build", str(build), "-j", str(args.jobs)], walls)
        touched = read_steps(log, build)

    config = "instrumented" if args.instrumented else "normal"
    print(f"\nCompile work of the {config} build from nothing, {args.jobs} jobs, no compiler cache:")
    print("\n".join(table(steps)))
    print("\nWall time (s):")
    for label, seconds in walls.items():
        if label != "rebuild":
            print(f"  {label:<10}{seconds:>8.1f}")
    if "ctest" in walls:
        total = sum(s for label, s in walls.items() if label != "rebuild")
        print(f"  {'from clean':<10}{total:>8.1f}  (configure, build and test, as a first `./dev test`)")
    if touched is not None:
        print(f"\nAfter touching {args.touch}: rebuilt in {walls['rebuild']:.1f} s")
        print("\n".join(table(touched)))
    if failed:
        print("\nbuild_cost.py: a step failed; the figures above are incomplete", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
