"""A fork while threads that the interpreter does not know (a host's own,
started in C) are inside the runtime's C functions: writing the runtime's
log, reading the local clock, turning it into a file date, and opening and
closing a converter of text. Those calls take locks of the C library's own,
which a child inherits as the parent's threads left them; no child may find
one held. Each child makes the same calls once and reads a naive datetime
(a local time) through the module, and must finish; one that hangs is
stopped by an alarm and fails the test."""


import pytest

from script_runner import run_script

pytestmark = pytest.mark.timeout(300)

BODY = """
import ctypes, datetime, json, os, pathlib, signal, time
import pyVRQ

FORKS = {forks}
module = ctypes.CDLL(pyVRQ.__file__)
hosts = ctypes.CDLL(str(pathlib.Path(pyVRQ.__file__).resolve().parent.parent / "test_hosts" /
                        "libpyvrq_host_threads.so"))
P = ctypes.c_void_p
hosts.host_threads_start.argtypes = [ctypes.c_int, P, P, P, P, P]
hosts.host_threads_rounds.restype = ctypes.c_ulong
calls = [ctypes.cast(getattr(module, name), P)
         for name in ("WriteToLog", "VR_Now", "VR_DateTimeToFileDate", "VR_UnicodeEncode", "VRQ_Free")]
assert hosts.host_threads_start(5, *calls) == 5

NAIVE = datetime.datetime(2024, 1, 2, 3, 4, 5)
EXPECTED = pyVRQ.DatetimeToDouble(NAIVE)

def child():
    signal.alarm(20)  # a hang ends the child with SIGALRM
    ok = hosts.host_threads_round() == 1 and pyVRQ.DatetimeToDouble(NAIVE) == EXPECTED
    os._exit(0 if ok else 3)

while hosts.host_threads_rounds() < 100:
    time.sleep(0.001)
statuses = []
for n in range(FORKS):
    time.sleep(0.002)
    pid = os.fork()
    if pid == 0:
        child()
    _, status = os.waitpid(pid, 0)
    statuses.append(os.waitstatus_to_exitcode(status))
    if statuses[-1] != 0:
        break  # a child that hung took its 20 seconds: enough said
hosts.host_threads_stop()
print(json.dumps({{"statuses": statuses, "rounds": hosts.host_threads_rounds()}}))
"""


def forks_beside_host_threads(forks):
    """The exit status of each child, forked one after another."""
    return run_script(BODY.format(forks=forks), timeout=280)


def test_no_child_hangs_on_a_lock_of_the_c_library_a_host_thread_held():
    out = forks_beside_host_threads(150)
    assert out["statuses"] == [0] * 150
    assert out["rounds"] > 100
