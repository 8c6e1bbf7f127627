"""Forks while other threads drop logged-in Clients: the child holds no
socket of the parent's connected to the server, whatever the dropping
threads were in the middle of at the fork (closing a connection, ending an
HTTP session, joining its pull and forget threads, destroying it). Each
case runs in a fresh interpreter with its own loopback server (the programs
of test_fork.py)."""

import pytest

from test_fork import run

pytestmark = pytest.mark.timeout(300)


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_child_forked_while_clients_are_dropped_holds_no_server_socket(mode):
    # Each round, threads drop a logged-in Client each (that has made a
    # request: over HTTP its push, pull and forget connections are open)
    # while the main thread forks, within about as long as a drop takes.
    out = run(
        mode,
        """
import random, socket

ROUNDS, DROPPERS = 40, 8
# Where the Clients connect: the server, or its HTTP front end. A socket
# whose peer is there is a Client's; the server's own sockets have that
# port as theirs, and a placeholder for a let-go descriptor is no socket.
PORT = front.port if MODE == "http" else srv.port

def server_sockets():
    found = []
    for fd in map(int, os.listdir("/proc/self/fd")):
        try:
            if not os.readlink(f"/proc/self/fd/{fd}").startswith("socket:"):
                continue
            sock = socket.socket(fileno=fd)
        except OSError:
            continue  # closed meanwhile, or the listing's own descriptor
        try:
            if sock.family == socket.AF_INET and sock.getpeername() == ("127.0.0.1", PORT):
                found.append(fd)
        except OSError:
            pass  # not connected
        finally:
            sock.detach()
    return found

def logged_client():
    c = make_client()
    assert c.login() == 1
    assert answer(c.exec("return 1;")) == [0, "return 1;"]
    return c

spans = []
for _ in range(3):
    c = logged_client()
    began = time.monotonic()
    del c
    spans.append(time.monotonic() - began)
span = sorted(spans)[1]

ready = threading.Barrier(DROPPERS + 1, timeout=120)
dropped = threading.Barrier(DROPPERS + 1, timeout=120)

def dropper():
    for _ in range(ROUNDS):
        c = logged_client()
        ready.wait()
        del c
        dropped.wait()

threads = [threading.Thread(target=dropper) for _ in range(DROPPERS)]
for thread in threads:
    thread.start()
inherited = []
for n in range(ROUNDS):
    ready.wait()
    time.sleep(random.uniform(0, span))
    readable, writable = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(writable, json.dumps(server_sockets()).encode())
        os._exit(0)
    os.close(writable)
    with os.fdopen(readable) as report:
        found = json.loads(report.read())
    os.waitpid(pid, 0)
    if found:
        inherited.append([n, found])
    dropped.wait()
for thread in threads:
    thread.join()
# The parent's own Clients go on.
print(json.dumps({"inherited": inherited, "after": answer(logged_client().exec("after"))}))
""",
    )
    assert out == {"inherited": [], "after": [0, "after"]}
