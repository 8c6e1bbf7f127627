"""Ending a Client while requests of every kind wait for replies that never
come: logging out, or dropping the last reference. Nothing crashes or hangs,
and every waiter ends with the value its kind gives for a connection that
failed while it waited."""

import asyncio
import gc
import threading

import pytest

import pyVRQ
from tests.peer import actions as act
from tests.peer import packets as pk

from conftest import PASSWORD, USER

pytestmark = pytest.mark.timeout(120)

WAIT = 30
QUERY = {"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131}
SILENT_TYPES = (pk.T_RUN, pk.T_RUN_BG, pk.T_LIST_BG, pk.T_STOP_BG, pk.T_ADMIN, pk.T_KEY_DOWNLOAD, pk.T_KEY_UPLOAD,
                pk.T_KEY_LIST, pk.T_KEY_DELETE)
INTERRUPTED = ("result", 1, "network interruption")

# Each request: how to start it on a client, and what it ends with once its
# connection is gone.
ASYNC = {
    "async_exec": (lambda c: c.async_exec("wait"), INTERRUPTED),
    "async_exec with timeout": (lambda c: c.async_exec("wait", timeout=600_000), INTERRUPTED),
    "async_call": (lambda c: c.async_call("f", 1), INTERRUPTED),
    "async_query": (lambda c: c.async_query(**QUERY), INTERRUPTED),
    "async_admin": (lambda c: c.async_admin("x"), ""),
    "async_download_list": (lambda c: c.async_download_list(5), [1, "decode error"]),
    "async_download": (lambda c: c.async_download(5, "k"), [1, "decode error"]),
    "async_upload": (lambda c: c.async_upload(5, "k", 1), [1, "upload error"]),
    "async_remove": (lambda c: c.async_remove(5, "k"), [1, "remove error"]),
}
SYNC = {
    "exec": (lambda c: c.exec("wait"), INTERRUPTED),
    "call": (lambda c: c.call("f", 1), INTERRUPTED),
    "query": (lambda c: c.query(**QUERY), INTERRUPTED),
    "admin": (lambda c: c.admin("x"), ""),
    "list_bgrun": (lambda c: c.list_bgrun(), []),
    "stop_bgrun": (lambda c: c.stop_bgrun(1.0), 0),
    "download_list": (lambda c: c.download_list(5), [1, "decode error"]),
    "download": (lambda c: c.download(5, "k"), [1, "decode error"]),
    "upload": (lambda c: c.upload(5, "k", 1), [1, "upload error"]),
    "remove": (lambda c: c.remove(5, "k"), [1, "remove error"]),
}


def seen(value):
    if isinstance(value, pyVRQ.VRResultValue):
        return ("result", value.error(), value.message())
    return value


@pytest.fixture
def silent(server):
    for msg_type in SILENT_TYPES:
        server.set_default(msg_type, act.Never())
    return server


def logged_in(server):
    client = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert client.login() == 1
    return client


def held(server, count):
    """Waits until the server holds `count` requests besides the login."""
    server.wait_until(lambda: len([e for e in server.requests() if e.msg_type in SILENT_TYPES]) >= count,
                      timeout=WAIT)


async def ends(awaitables):
    return {name: seen(await asyncio.wait_for(a, WAIT)) for name, a in awaitables.items()}


def test_logout_ends_every_waiting_request(silent):
    client = logged_in(silent)
    ended = {}

    def wait(name, start):
        ended[name] = seen(start(client))

    threads = [threading.Thread(target=wait, args=(name, start)) for name, (start, _) in SYNC.items()]
    for t in threads:
        t.start()
    batch = pyVRQ.Batch(parallel=3)
    for i in range(3):
        batch.exec(client, "wait", key=f"b{i}")

    async def main():
        awaitables = {name: start(client) for name, (start, _) in ASYNC.items()}
        in_batch = iter(batch)
        held(silent, len(SYNC) + len(ASYNC))
        assert client.logout() == 0
        got = await ends(awaitables)
        got["batch"] = sorted((r.key(), r.error(), r.message()) for r in in_batch)
        return got

    ended.update(asyncio.run(main()))
    for t in threads:
        t.join(WAIT)
        assert not t.is_alive()
    expected = {name: value for name, (_, value) in {**SYNC, **ASYNC}.items()}
    expected["batch"] = [(f"b{i}", 1, "network interruption") for i in range(3)]
    assert ended == expected
    assert client.task_list() == []


def test_dropping_the_client_ends_every_awaited_request(silent):
    box = [logged_in(silent)]

    async def main():
        awaitables = {name: start(box[0]) for name, (start, _) in ASYNC.items()}
        held(silent, len(ASYNC))
        box.clear()
        gc.collect()
        return await ends(awaitables)

    assert asyncio.run(main()) == {name: value for name, (_, value) in ASYNC.items()}
    silent.wait_until(lambda: all(conn.closed for conn in silent.connections()), timeout=WAIT)
