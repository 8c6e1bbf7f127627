"""Shared pieces of the Python tests: the loopback test peers on the import
path, a test server with a logged-in client, a loopback port nothing listens
on, the process's local zone for one test, and a check over each test process
(the session, or one pytest-xdist worker's share of it) that no thread or file
descriptor is left behind."""

import atexit
import contextlib
import gc
import os
import pathlib
import shutil
import socket
import sys
import tempfile
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The runtime's log lines (a failed decode writes one) go to a directory of
# this process's own (each pytest-xdist worker makes one), not to the user's
# data directory.
_DATA_HOME = tempfile.mkdtemp(prefix="pyvrq-test-data-")
os.environ["XDG_DATA_HOME"] = _DATA_HOME
os.environ.pop("VR_DATA_PATH", None)
atexit.register(shutil.rmtree, _DATA_HOME, ignore_errors=True)
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from process_state import eventually, live_threads, open_sockets, thread_names  # noqa: E402,F401
from tests.peer import HttpPushPull, VrqTestServer  # noqa: E402
from tests.peer import actions as act  # noqa: E402

USER = "trader"
PASSWORD = "Secr3t-Pa55w0rd"

# Logins the server refuses or cannot answer, and what last_error() records:
# the server's login answer for the user (None: a wrong password instead).
REFUSED_LOGINS = [
    (None, [1, "user or password error."]),
    (act.Error(9, "账户已停用"), [9, "账户已停用"]),
    (act.Malformed(), [-4, "can't decode value"]),
    (act.Close(), [1, "login error."]),
]


def _open_fds() -> set:
    return set(os.listdir("/proc/self/fd"))


# The io_context's reactor: created on first use, kept for the process.
_REACTOR = ("anon_inode:[eventpoll]", "anon_inode:[eventfd]", "anon_inode:[timerfd]")


def _leaked_fds(before: set) -> dict:
    extra = {}
    for fd in _open_fds() - before:
        try:
            extra[fd] = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue  # the listing's own descriptor, or closed meanwhile
    for kind in _REACTOR:
        for fd in [fd for fd, target in extra.items() if target == kind][:1]:
            del extra[fd]
    return extra


def _threads() -> list:
    """Threads of the process other than the network threads ("io"), which
    live until the interpreter exits."""
    return [name for name in thread_names() if name != "io"]


@pytest.fixture(scope="session", autouse=True)
def nothing_leaks(request):
    fds, threads = _open_fds(), _threads()
    yield
    # pytest drops the last test's fixture values only after this teardown;
    # a client among them would still hold its threads.
    for item in request.session.items:
        if getattr(item, "funcargs", None):
            item.funcargs.clear()
    deadline = time.monotonic() + 10
    while True:  # connections close on the network threads, a moment later
        gc.collect()
        extra_fds = _leaked_fds(fds)
        extra_threads = len(_threads()) - len(threads)
        if (not extra_fds and extra_threads <= 0) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert not extra_fds, f"file descriptors left open: {extra_fds}"
    assert extra_threads <= 0, f"threads left running: {_threads()} (at the start: {threads}; {threading.enumerate()})"


def runtime_log_bytes() -> bytes:
    """Everything the runtime's daily log files of this process hold."""
    log = pathlib.Path(_DATA_HOME) / "pyVRQ" / "log"
    return b"".join(p.read_bytes() for p in sorted(log.glob("*.log"))) if log.is_dir() else b""


class LogWatch:
    """What the runtime's log receives from the moment it is made."""

    def __init__(self):
        self._mark = len(runtime_log_bytes())

    def added(self) -> str:
        return runtime_log_bytes()[self._mark:].decode("latin-1")


@pytest.fixture
def runtime_log():
    return LogWatch()


@pytest.fixture
def local_zone():
    """Sets the process's local zone for the test (a TZ value), and restores
    it after."""
    old = os.environ.get("TZ")

    def use(zone):
        os.environ["TZ"] = zone
        time.tzset()

    yield use
    if old is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = old
    time.tzset()


@contextlib.contextmanager
def client_with_held_login(server, mode):
    """A Client of the test server whose logins the server holds until the
    test releases them: over TCP (mode "tcp"), or over HTTP through a push/pull
    front end of its own (mode "http"). Gives the Client and the hold."""
    import pyVRQ

    held = act.Hold(act.LoginOk())
    server.set_login(USER, held)
    with HttpPushPull(server) as front:
        if mode == "http":
            yield pyVRQ.Client(front.url, USER, PASSWORD, "", 0, "", ""), held
        else:
            yield pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port), held


@pytest.fixture
def closed_port():
    """A loopback port nothing listens on, for the length of the test: bound
    and never listened on, so a connect to it is refused, and no other test
    of this process or of another worker can take it meanwhile (a port
    closed again at once could be any new server's)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


@pytest.fixture
def server():
    with VrqTestServer({USER: PASSWORD}) as srv:
        yield srv


@pytest.fixture
def client(server):
    import pyVRQ

    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    yield c
    c.logout()


@pytest.fixture
def logged(server):
    """A client of the test server, logged in."""
    import pyVRQ

    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert c.login() == 1
    yield c
    c.logout()
