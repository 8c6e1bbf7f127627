"""A hostile server against the client: decompression bombs, a reply that
stops in mid-packet, and the memory a large reply leaves behind, against the
loopback test server."""

import asyncio
import gc
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import pyVRQ

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tests.peer import actions as act  # noqa: E402
from tests.peer import value_codec as vc  # noqa: E402

pytestmark = pytest.mark.timeout(120)

MiB = 1 << 20
# The decoded cap of a process that sets none: the packet cap, 256 MiB.
DEFAULT_CAP = 256 * MiB
INTERRUPTED = (1, "network interruption")
WAIT = 10.0


def rss() -> int:
    """Resident bytes of this process."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def settled_rss() -> int:
    gc.collect()
    return rss()


# What RSS may keep after a large reply came and went: the C allocator holds
# on to freed blocks below its mmap threshold (up to a 64 MiB heap per
# thread arena) for reuse. A body kept by mistake is larger than this.
ALLOCATOR_SLACK = 96 * MiB


# ---------------------------------------------------------------- bombs


def test_a_bomb_beyond_the_decoded_cap_ends_its_connection_and_leaves_no_memory(server, logged):
    """A reply that inflates past the cap is refused while inflating: the
    connection ends like a broken stream (the request gets 1 "network
    interruption"), nothing of the inflated bytes stays, and the next request
    reconnects."""
    server.add_rule(act.Bomb(DEFAULT_CAP + MiB), code="bomb")
    assert logged.exec("return 1;").error() == 0
    before = settled_rss()
    r = logged.exec("bomb")
    assert (r.error(), r.message()) == INTERRUPTED
    assert logged.is_closed() == 1
    del r
    assert settled_rss() - before < ALLOCATOR_SLACK
    assert logged.exec("return 1;").error() == 0
    assert len(server.connections()) == 2


def test_an_undecodable_reply_keeps_no_body(server, logged):
    """Below the cap a bomb of zeros inflates, but it is no reply envelope:
    -4, and the result does not hold on to the body it cannot read. The
    connection goes on serving."""
    server.add_rule(act.Bomb(192 * MiB), code="zeros")
    assert logged.exec("return 1;").error() == 0
    before = settled_rss()
    r = logged.exec("zeros")
    assert (r.error(), r.message(), r.stream()) == (-4, "can't decode value", b"")
    assert settled_rss() - before < ALLOCATOR_SLACK
    assert logged.exec("return 1;").error() == 0
    assert len(server.connections()) == 1


def run_script(script, env):
    """Runs a Python script in a fresh interpreter (which reads the
    environment anew) with the test peers importable; returns the JSON value
    of its last output line."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        cwd=ROOT,
        env={**os.environ, "PYTHONPATH": f"{ROOT}:{os.environ.get('PYTHONPATH', '')}", **env},
        capture_output=True,
        text=True,
        timeout=100,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


CAP = 8 * MiB
BOMBS_AROUND_THE_CAP = """
    import json, pyVRQ
    from tests.peer import VrqTestServer
    from tests.peer import actions as act
    cap = {cap}
    with VrqTestServer({{"u": "p"}}) as srv:
        srv.add_rule(act.Bomb(cap - 16, valid=True), code="below")
        srv.add_rule(act.Bomb(cap + 16, valid=True), code="above")
        c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
        out = []
        for code in ("below", "above"):
            r = c.exec(code)
            out.append([r.error(), r.message(), len(r.stream())])
        c.logout()
        print(json.dumps(out))
"""
# The region of a valid bomb is the data header, the envelope
# {"errorno": 0, "data": <blob>} and the blob, which stream() gives: the
# region less the data header and the envelope without its blob.
DATA_BELOW = CAP - 16 - 8 - len(vc.encode({"errorno": 0, "data": b""}))
DECODED = [0, "", DATA_BELOW]
DECODED_ABOVE = [0, "", DATA_BELOW + 32]


@pytest.mark.parametrize(
    "env, outcome",
    [
        ({"PYVRQ_MAX_DECODED": str(CAP)}, [DECODED, list(INTERRUPTED) + [0]]),
        # The decoded cap follows the packet cap when it is not set itself.
        ({"PYVRQ_MAX_PACKET": str(CAP)}, [DECODED, list(INTERRUPTED) + [0]]),
        ({"PYVRQ_MAX_PACKET": str(CAP), "PYVRQ_MAX_DECODED": str(CAP + MiB)}, [DECODED, DECODED_ABOVE]),
        # Not a setting: the default cap stays.
        ({"PYVRQ_MAX_DECODED": f"{CAP}B"}, [DECODED, DECODED_ABOVE]),
        ({"PYVRQ_MAX_DECODED": "0", "PYVRQ_MAX_PACKET": "-1"}, [DECODED, DECODED_ABOVE]),
    ],
    ids=["decoded cap", "packet cap", "both", "not a number", "zero and negative"],
)
def test_caps_from_the_environment(env, outcome):
    assert run_script(BOMBS_AROUND_THE_CAP.format(cap=CAP), env) == outcome


# ---------------------------------------------------------------- a stalled packet


def stall_then_wait(server, logged):
    """A reply that stops after its first bytes, to a request without a time
    limit waiting for it on another thread; returns that thread and the list
    its result lands in, once the stalled bytes are on their way."""
    server.add_rule(act.Stall(MiB, 100), code="stall")
    waited = []
    behind = threading.Thread(target=lambda: waited.append(logged.exec("stall")))
    behind.start()
    stalled_vid = server.wait_for(lambda e: e.code == "stall", WAIT).vid
    server.wait_until(lambda: any(s.vid == stalled_vid for s in server.sent), WAIT)
    return behind, waited


def until_closed(logged, attempt):
    """Repeats a request that times out until one finds the stalled packet
    older than its time limit and closes the connection."""
    for _ in range(100):
        r = attempt()
        assert r.error() == -3, r.message()
        if logged.is_closed() == 1:
            return
        time.sleep(0.05)
    raise AssertionError("the stalled connection was never closed")


def test_a_timed_out_request_closes_a_connection_stalled_in_mid_packet(server, logged):
    """Requests behind the stalled packet time out (-3) until one finds it
    older than its limit and closes the connection: the request without a
    limit then ends with 1 "network interruption", and the next request
    reconnects."""
    behind, waited = stall_then_wait(server, logged)
    until_closed(logged, lambda: logged.exec("next", timeout=50))
    behind.join(WAIT)
    assert [(r.error(), r.message()) for r in waited] == [INTERRUPTED]
    assert logged.exec("return 1;", timeout=5000).error() == 0
    assert len(server.connections()) == 2


def test_an_async_deadline_closes_a_connection_stalled_in_mid_packet(server, logged):
    """The same through the deadline of async_exec."""
    behind, waited = stall_then_wait(server, logged)

    async def awaited(code, timeout):
        return await logged.async_exec(code, timeout=timeout)

    until_closed(logged, lambda: asyncio.run(awaited("next", 50)))
    behind.join(WAIT)
    assert [(r.error(), r.message()) for r in waited] == [INTERRUPTED]
    assert logged.login() == 1
    assert asyncio.run(awaited("return 1;", 5000)).error() == 0
    assert len(server.connections()) == 2


def test_a_timeout_without_a_stalled_packet_keeps_the_connection(server, logged):
    """A server that is merely slow to answer is no reason to give the
    connection up."""
    server.add_rule(act.Never(), code="slow")
    for _ in range(3):
        r = logged.exec("slow", timeout=50)
        assert (r.error(), r.message()) == (-3, "timeout.")
    assert logged.is_closed() == 0
    assert logged.exec("return 1;", timeout=5000).error() == 0
    assert len(server.connections()) == 1
