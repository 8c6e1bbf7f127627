"""Reference cycles through the module's objects, as users make them: an
object that owns a Client and answers its server's requests with its own
method, a callback that captures its Client, and the batches, tasks,
iterators and awaitables that hold a Client on the way round. Dropped and
collected, such a cycle ends its Client as dropping a Client ends it: the
Client goes, the server sees its connection close, its "server requests"
worker is joined (it is idle, or past the callback's code once the server
has the callback's answer) and no descriptor stays open. What a thread or a live
object still uses is not collected. A Client that goes on the very thread
its worker's procedure waits for is not waited for: the procedure
finishes and the worker leaves on its own."""

import asyncio
import gc
import threading
import weakref

import pytest

import pyVRQ
from conftest import PASSWORD, USER, _leaked_fds, _open_fds, eventually, live_threads
from tests.peer import actions as act
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(60)

WAIT = 20.0  # seconds: a bound on every wait, never a pace
WORKER = "server requests"


def workers():
    """The ids of this process's live "server requests" threads (ids, so
    that a worker another test let leave on its own cannot blur the count)."""
    return {task for task, name in live_threads().items() if name == WORKER}


def logged_in(server, cls=pyVRQ.Client):
    client = cls(USER, PASSWORD, "127.0.0.1", server.port)
    assert client.login() == 1
    return client


def answered_by_callback(server):
    """What the Client's fallback callback answers to a request of its server."""
    vid = server.push_client_request("rdo2", "cycles_nobody_registered")
    return server.wait_client_reply(vid, WAIT).value


class Owner:
    """Owns a Client and gives it its own bound method as the callback."""

    def __init__(self, server):
        self.client = logged_in(server)
        self.client.set_callback(self.answer)

    def answer(self, name, params):
        return "owner"


class OwnClient(pyVRQ.Client):
    """A Client of the user's own class whose method is its callback."""

    def __init__(self, *args):
        super().__init__(*args)
        self.set_callback(self.answer)

    def answer(self, name, params):
        return "owner"


# Each case builds a cycle and gives the one reference that keeps it (the
# root), and its Client. Requests with the code "wait" are never answered.


def owner_with_bound_method(server):
    owner = Owner(server)
    return owner, owner.client


def lambda_capturing_its_client(server):
    client = logged_in(server)
    client.set_callback(lambda name, params: "owner" if client else None)
    return client, client


def client_subclass_with_own_method(server):
    client = logged_in(server, OwnClient)
    return client, client


def batch_with_a_task_in_flight(server):
    # owner -> batch -> its task -> Client -> callback -> owner
    owner = Owner(server)
    owner.batch = pyVRQ.Batch()
    assert owner.batch.exec(owner.client, "wait")[0] == 1
    client = owner.client
    del owner.client
    return owner, client


def iterator_holding_the_batch(server):
    # owner -> iterator -> batch -> its task -> Client -> callback -> owner
    owner = Owner(server)
    batch = pyVRQ.Batch()
    assert batch.exec(owner.client, "wait")[0] == 1
    owner.results = iter(batch)
    client = owner.client
    del owner.client
    return owner, client


def task_kept_after_its_batch(server):
    # owner -> task -> Client -> callback -> owner; the batch is done and gone
    owner = Owner(server)
    batch = pyVRQ.Batch()
    owner.tasks = [batch.exec(owner.client, "return 1;")[1]]
    assert [r.error() for r in batch] == [0]
    client = owner.client
    del owner.client
    return owner, client


def task_kept_beside_its_batch(server):
    # owner -> task and owner -> batch, which share the task in flight
    owner = Owner(server)
    owner.batch = pyVRQ.Batch()
    owner.task = owner.batch.exec(owner.client, "wait")[1]
    client = owner.client
    del owner.client
    return owner, client


def awaitable_beside_the_client(server):
    owner = Owner(server)
    owner.pending = owner.client.async_exec("wait")
    return owner, owner.client


CYCLES = [
    owner_with_bound_method,
    lambda_capturing_its_client,
    client_subclass_with_own_method,
    batch_with_a_task_in_flight,
    iterator_holding_the_batch,
    task_kept_after_its_batch,
    task_kept_beside_its_batch,
    awaitable_beside_the_client,
]


@pytest.mark.parametrize("called", [False, True], ids=["callback never called", "callback called"])
@pytest.mark.parametrize("build", CYCLES, ids=[b.__name__ for b in CYCLES])
def test_a_collected_cycle_ends_its_client(server, build, called):
    server.add_rule(act.Never(), code="wait")
    before = workers()
    fds = _open_fds()
    root, client = build(server)
    if called:
        # The worker thread exists from here on.
        assert answered_by_callback(server) == "owner"
        assert len(workers() - before) == 1
    client_ref = weakref.ref(client)
    del root, client
    gc.collect()
    assert client_ref() is None
    assert not workers() - before
    server.wait_until(lambda: all(c.closed for c in server.connections()), WAIT)
    # The client's descriptors close on its network thread after the last
    # thing the server records: only a wait that looks again sees it.
    eventually(lambda: not _leaked_fds(fds), message=lambda: _leaked_fds(fds))


def test_a_callback_in_progress_keeps_its_cycle(server):
    entered, go = threading.Event(), threading.Event()

    class Slow(Owner):
        def answer(self, name, params):
            entered.set()
            assert go.wait(WAIT)
            return "slow"

    owner = Slow(server)
    client_ref = weakref.ref(owner.client)
    vid = server.push_client_request("rdo2", "cycles_slow")
    assert entered.wait(WAIT)
    del owner
    gc.collect()
    # The worker holds the callback while it runs, and with it the cycle.
    assert client_ref() is not None
    go.set()
    assert server.wait_client_reply(vid, WAIT).value == "slow"
    gc.collect()
    assert client_ref() is None
    server.wait_until(lambda: all(c.closed for c in server.connections()), WAIT)


def test_a_batch_still_held_keeps_the_client_of_its_tasks(server):
    # The cycle owner -> task -> Client -> callback -> owner is dropped, but
    # the batch the test still holds shares the task: the Client and its
    # callback go on working for it.
    held = act.Hold()
    server.add_rule(held, code="held")
    batch = pyVRQ.Batch()
    owner = Owner(server)
    owner.task = batch.exec(owner.client, "held")[1]
    client_ref = weakref.ref(owner.client)
    del owner
    gc.collect()
    assert client_ref() is not None
    assert answered_by_callback(server) == "owner"
    held.release()
    assert [r.error() for r in batch] == [0]
    # Done with the task, the batch no longer holds it: the cycle goes.
    del batch
    gc.collect()
    assert client_ref() is None
    server.wait_until(lambda: all(c.closed for c in server.connections()), WAIT)


@pytest.fixture
def loop():
    """An event loop running on a thread of its own."""
    loop = asyncio.new_event_loop()
    thread = threading.Thread(target=loop.run_forever, name="cycles loop")
    thread.start()
    yield loop
    loop.call_soon_threadsafe(loop.stop)
    thread.join(WAIT)
    loop.close()


def collected_cycle(server):
    owner = Owner(server)
    return owner, owner.client


def last_reference(server):
    client = logged_in(server)
    return client, client


@pytest.mark.parametrize("build", [collected_cycle, last_reference], ids=["collected", "last reference dropped"])
def test_a_client_gone_on_the_thread_its_procedure_waits_for(server, loop, build):
    # The procedure waits for a coroutine on the loop, while the loop's
    # thread lets go of the Client: by a collection, or by dropping the last
    # reference. Were the Client to wait for its worker there, neither could
    # go on.
    entered, finished = threading.Event(), threading.Event()
    answers, gone = [], []

    async def on_the_loop():
        return "from the loop"

    def waits_for_the_loop():
        entered.set()
        try:
            answers.append(asyncio.run_coroutine_threadsafe(on_the_loop(), loop).result(WAIT))
        except BaseException as e:
            answers.append(repr(e))
        finished.set()
        return "dropped with its Client"

    before = workers()
    root, client = build(server)
    client_ref = weakref.ref(client)
    holder = [root]
    del root, client
    pyVRQ.register_proc("cycles_waits_for_the_loop", waits_for_the_loop)
    try:
        # Holds the loop from before the procedure starts: the coroutine
        # runs only after the Client has gone.
        def let_go():
            if entered.wait(WAIT):
                holder.clear()
                gc.collect()
                gone.append(client_ref() is None)

        loop.call_soon_threadsafe(let_go)
        vid = server.push_client_request("call", "cycles_waits_for_the_loop")
        assert finished.wait(2 * WAIT)
        assert answers == ["from the loop"]
        assert gone == [True]
        # The worker left on its own; the Client's connection closed without
        # the answer, which had nowhere to go.
        eventually(lambda: not workers() - before, message=workers)
        server.wait_until(lambda: all(c.closed for c in server.connections()), WAIT)
        assert vid not in {e.vid for e in server.requests(pk.T_CLIENT_REQUEST)}
    finally:
        pyVRQ.register_proc("cycles_waits_for_the_loop", lambda: None)
