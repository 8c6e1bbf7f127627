#!/usr/bin/env python3
"""A compiler and linker launcher that records what each step of a build cost.

CMake puts it in front of every compile and link (CMAKE_<LANG>_COMPILER_LAUNCHER
and CMAKE_<LANG>_LINKER_LAUNCHER, which build_cost.py sets):

    build_step.py LOG KIND COMMAND...

It runs COMMAND, waits for it with os.wait4 and appends one line to LOG:
the kind (compile or link), the user+sys CPU seconds of the command and
everything it started (the compiler driver, cc1plus, the assembler, the
linker), its wall seconds, and the output file (the argument after -o),
tab-separated. Each line goes out in one write to a file opened for
appending, so parallel steps do not interleave. The command's exit status is
the launcher's.
"""

import os
import sys
import time


def output_of(command):
    """The file a compile or link writes: the argument after -o."""
    for i, arg in enumerate(command[:-1]):
        if arg == "-o":
            return command[i + 1]
    return "?"


def main(argv):
    if len(argv) < 4:
        print("usage: build_step.py LOG KIND COMMAND...", file=sys.stderr)
        return 2
    log, kind, command = argv[1], argv[2], argv[3:]
    start = time.monotonic()
    try:
        pid = os.posix_spawnp(command[0], command, os.environ)
    except OSError as error:
        print(f"build_step.py: cannot run {command[0]}: {error}", file=sys.stderr)
        return 127
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    cpu = usage.ru_utime + usage.ru_stime
    line = f"{kind}\t{cpu:.3f}\t{wall:.3f}\t{output_of(command)}\n"
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
