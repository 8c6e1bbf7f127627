"""The network threads named "io": none at import, one for the first Client,
more through start_network_threads, and a clean exit. Each case runs in a
fresh interpreter, since the threads belong to the process."""

import subprocess
import sys
import textwrap

import pytest

import pyVRQ

pytestmark = pytest.mark.timeout(120)

# Prints the number of threads named "io" after each step of a program.
COUNTER = """
import os, pyVRQ

def io_threads():
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                count += f.read().strip() == "io"
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return count

def step():
    print(io_threads(), end=" ", flush=True)

step()
"""


def run(program):
    out = subprocess.run(
        [sys.executable, "-c", COUNTER + textwrap.dedent(program)], capture_output=True, text=True, timeout=100
    )
    assert (out.returncode, out.stderr) == (0, "")
    return out.stdout.split()


@pytest.mark.parametrize(
    "program, counts",
    [
        ("", ["0"]),
        ("c = pyVRQ.Client('u', 'p', '127.0.0.1', 1); step(); d = pyVRQ.Client('u', 'p', '127.0.0.1', 1); step()",
         ["0", "1", "1"]),
        ("pyVRQ.Client('http://127.0.0.1/', 'u', 'p', '', 0, '', ''); step()", ["0", "1"]),
        ("""
         for n in (0, -3, -(2**70)):
             pyVRQ.start_network_threads(n)
             step()
         for n in (257, 100000, 2**64):
             try:
                 pyVRQ.start_network_threads(n)
             except ValueError:
                 step()
         """, ["0", "0", "0", "0", "0", "0", "0"]),
        ("pyVRQ.start_network_threads(2); step(); c = pyVRQ.Client('u', 'p', '127.0.0.1', 1); step();"
         " pyVRQ.start_network_threads(1); step()", ["0", "2", "3", "4"]),
        ("""
         try:
             pyVRQ.Client('/nonexistent/pyvrq/client.ini')
         except RuntimeError:
             step()
         c = pyVRQ.Client('u', 'p', '127.0.0.1', 1); step()
         """, ["0", "1", "1"]),
    ],
    ids=["import", "two clients", "http client", "no threads asked", "extra threads", "failed constructor"],
)
def test_io_threads_started(program, counts):
    assert run(program) == counts


def test_exit_stops_the_threads_of_clients_alive_at_exit():
    # The atexit hook stops and joins the threads; a hang or a crash at exit
    # fails the run.
    program = """
    import threading
    clients = [pyVRQ.Client('u', 'p', '127.0.0.1', 1) for _ in range(3)]
    pyVRQ.start_network_threads(2)
    threading.Thread(target=lambda: pyVRQ.Client('u', 'p', '127.0.0.1', 1)).start()
    print('done')
    """
    assert run(program)[-1] == "done"


def test_threads_are_started_from_several_python_threads_at_once():
    program = """
    import threading
    barrier = threading.Barrier(8)
    def make():
        barrier.wait()
        pyVRQ.Client('u', 'p', '127.0.0.1', 1)
        pyVRQ.start_network_threads(1)
    workers = [threading.Thread(target=make) for _ in range(8)]
    for w in workers: w.start()
    for w in workers: w.join()
    step()
    """
    assert run(program) == ["0", "9"]

