"""What this process holds that the tests count: its live threads and its
open sockets, and a bounded wait for such a state to come about. Used in
pytest's process (through conftest) and in the scripts the tests run in
fresh interpreters (as tests.python.process_state).

A thread that has been joined has run its last instruction, but the kernel
lists it for a moment longer while it takes it down: from the moment it
began to exit it is not counted, so that a count taken right after a join
is exact."""

import os
import pathlib
import time

from tests.peer.waits import WAIT

# The kernel's flag of a thread that has begun to exit, in the flags field
# of /proc/<pid>/task/<tid>/stat.
_PF_EXITING = 0x4


def live_threads() -> dict:
    """The live threads of this process, by id, with their names."""
    found = {}
    for task in os.listdir("/proc/self/task"):
        try:
            name = pathlib.Path(f"/proc/self/task/{task}/comm").read_text().strip()
            stat = pathlib.Path(f"/proc/self/task/{task}/stat").read_text()
        except OSError:
            continue  # ended meanwhile
        # The name may hold spaces and parentheses: the fields after it
        # start past the last ')'; the flags are the seventh of them.
        if not int(stat.rsplit(")", 1)[1].split()[6]) & _PF_EXITING:
            found[task] = name
    return found


def thread_names() -> list:
    """The names of the live threads of this process, sorted."""
    return sorted(live_threads().values())


def open_sockets() -> int:
    """How many sockets this process has open."""
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # the listing's own descriptor, or closed meanwhile
    return count


def eventually(condition, message=lambda: ""):
    """Waits until condition() holds, looking again every moment: for what
    the process's own threads finish a moment after a call returns (a
    close, a thread's end), which no peer records. WAIT bounds the wait
    only to end a hang; past it the test fails with message()."""
    deadline = time.monotonic() + WAIT
    while not condition():
        assert time.monotonic() < deadline, f"not so after {WAIT:g} s: {message()}"
        time.sleep(0.01)
