"""A benchmark case in a fresh interpreter, so that its peak resident memory
(VmHWM in /proc/self/status) is its own, for the memory benchmarks."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[1]

STATUS = '''
def status(field):
    """A size field of /proc/self/status (VmRSS, VmHWM) in bytes."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
'''


def run_child(code, **env):
    """Runs code (dedented; status() is defined for it) in a fresh interpreter
    in the repository, with the environment variables env added, and gives
    the JSON its last line printed."""
    done = subprocess.run(
        [sys.executable, "-c", STATUS + textwrap.dedent(code)],
        cwd=ROOT,
        env={**os.environ, "PYTHONPATH": f"{ROOT}:{os.environ.get('PYTHONPATH', '')}", **env},
        capture_output=True,
        text=True,
        check=True,
    )
    return json.loads(done.stdout.strip().splitlines()[-1])
