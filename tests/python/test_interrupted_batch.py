"""Ctrl-C at random moments while replies are read, against the loopback
test server: a batch iteration (alone, or with a second thread iterating the
same batch) hands out every task exactly once with its whole result, a
signal handler that touches the batch while a reply is read or a client
logged in does not hang the iteration, a Ctrl-C during the iteration's login
keeps the task, an asyncio loop on the main thread delivers every awaited
value whole, and a synchronous call that raised leaves its client working.

The replies carry an extra "pad" entry in their envelope: an envelope of
that shape is read with Python objects, looking at the signals as it goes."""

import asyncio
import gc
import os
import random
import signal
import threading

import pytest

import pyVRQ
from padded_replies import PAD, Padded, code
from script_runner import run_script
from tests.peer import value_codec as vc

pytestmark = pytest.mark.timeout(120)

WAIT = 30.0
KEYS = [f"k{i}" for i in range(24)]


@pytest.fixture
def padded(server):
    action = Padded()
    assert pyVRQ.DecodeStream(action.body("k")) == {"errorno": 0, "pad": PAD, "data": vc.encode("k")}
    server.add_rule(action, contains="return '")


class Storm:
    """Ctrl-C at random moments. A processor-time timer, armed again at a
    random interval each time it fires, sends SIGINT while `on` is set, and
    the SIGINT handler is the default one (KeyboardInterrupt) while `on` is
    set: the test's own bookkeeping runs with it off, so that only the code
    under test is interrupted. With `frames` (code objects) it raises only
    where the running Python frame is one of them. `sent` counts the SIGINTs
    sent, `raised` the KeyboardInterrupts."""

    def __init__(self, seed, low=0.002, high=0.04, frames=None):
        self.rng = random.Random(seed)
        self.low, self.high = low, high
        self.frames = frames
        self.on = False
        self.sent = 0
        self.raised = 0

    def arm(self):
        signal.setitimer(signal.ITIMER_PROF, self.rng.uniform(self.low, self.high))

    def tick(self, signum, frame):
        self.arm()
        if self.on:
            self.sent += 1
            os.kill(os.getpid(), signal.SIGINT)

    def interrupt(self, signum, frame):
        # SIGINT is mostly handled as soon as tick sent it, inside tick.
        if frame is not None and frame.f_code is Storm.tick.__code__:
            frame = frame.f_back
        if self.on and (self.frames is None or (frame is not None and frame.f_code in self.frames)):
            self.raised += 1
            signal.default_int_handler(signum, frame)

    def __enter__(self):
        # Garbage of earlier code is collected first: a finalizer that ran a
        # pending handler would only report its exception.
        gc.collect()
        self.previous = signal.signal(signal.SIGINT, self.interrupt), signal.signal(signal.SIGPROF, self.tick)
        self.arm()
        return self

    def __exit__(self, *exc):
        self.on = False
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGINT, self.previous[0])
        signal.signal(signal.SIGPROF, self.previous[1])


def iterate(batch, storm):
    """The batch's results, iterating again after each Ctrl-C."""
    got = []
    while True:
        storm.on = True
        try:
            for r in batch:
                got.append(r)
        except KeyboardInterrupt:
            storm.on = False
            continue
        storm.on = False
        return got


def whole(results):
    return sorted((r.key(), r.error(), r.value()) for r in results)


EXPECTED = sorted((k, 0, k) for k in KEYS)


@pytest.mark.parametrize("parallel", [1, 6])
@pytest.mark.parametrize("iterators", [1, 2])
def test_ctrl_c_in_a_batch_iteration_loses_no_task_and_repeats_none(logged, padded, parallel, iterators):
    raised = 0
    for round in range(3):
        batch = pyVRQ.Batch(parallel)
        for key in KEYS:
            assert batch.exec(logged, code(key), key=key)[0] == 1
        # A second thread iterates the same batch meanwhile; signals reach
        # only the main thread.
        other = []
        helper = threading.Thread(target=lambda: other.extend(batch))
        with Storm(seed=round * 10 + parallel) as storm:
            if iterators == 2:
                helper.start()
            got = iterate(batch, storm)
            if iterators == 2:
                helper.join(WAIT)
                assert not helper.is_alive()
        raised += storm.raised
        assert whole(got + other) == EXPECTED
        assert len(iter(batch)) == 0 and list(batch) == []
    assert raised > 0


# The handler that runs while a reply is read counts the batch and adds to
# it; the one that runs while the iteration logs a client in (the server
# refused the first login and answers the next after a pause) counts it
# only, since adding would log the same client in from inside its login.
TOUCHES = {
    "reading": ("act.LoginOk()", "act.LoginOk()", 0, True),
    "login": ('act.Error(1, "later")', "act.Delay(0.5, act.LoginOk())", 1, False),
}


@pytest.mark.parametrize("stage", list(TOUCHES))
def test_a_signal_handler_that_touches_the_batch_does_not_hang_the_iteration(stage):
    # A hang is the fault: the script runs in an interpreter of its own,
    # which the time limit ends.
    first_login, next_login, reconnect, adds = TOUCHES[stage]
    out = run_script(
        f"""
        import json, signal, pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import actions as act
        from tests.python.padded_replies import Padded, code

        KEYS = [f"k{{i}}" for i in range(24)]

        with VrqTestServer({{"u": "p"}}) as srv:
            srv.add_rule(Padded(), contains="return '")
            srv.set_login("u", {first_login})
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            batch = pyVRQ.Batch(4, {reconnect})
            for key in KEYS:
                batch.exec(c, code(key), key=key)
            srv.set_login("u", {next_login})
            counted, added = [], []

            def touch(signum, frame):
                counted.append(len(iter(batch)))
                if {adds} and len(added) < 5:
                    added.append(f"added{{len(added)}}")
                    batch.exec(c, code(added[-1]), key=added[-1])

            signal.signal(signal.SIGALRM, touch)
            signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
            keys = [r.key() for r in batch if r.error() == 0 and r.value() == r.key()]
            signal.setitimer(signal.ITIMER_REAL, 0)
            print(json.dumps({{"keys": sorted(keys), "expected": sorted(KEYS + added), "touched": len(counted)}}))
            c.logout()
        """,
        timeout=90,
    )
    assert out["keys"] == out["expected"]
    assert out["touched"] > 0


@pytest.mark.parametrize("seed", [7, 8, 9])
def test_ctrl_c_while_async_replies_are_read_leaves_every_value_whole(logged, padded, seed):
    # The replies are read on the loop's thread, the main thread, in a
    # callback of the loop or as a task polls its awaitable. A Ctrl-C then
    # comes out of the loop, and a task it ended awaits the same awaitable
    # again: the awaitable still holds its whole value. The interrupts come
    # only in those two places: one inside the loop's own bookkeeping
    # (between taking a callback off its queue and running it) would lose
    # the loop's callback, which is no fault of the client.
    loop = asyncio.new_event_loop()
    try:
        async def start():
            return {key: logged.async_exec(code(key)) for key in KEYS}

        async def take(aw):
            return await aw

        awaitables = loop.run_until_complete(start())
        tasks = {key: loop.create_task(take(aw)) for key, aw in awaitables.items()}
        values = {}
        frames = {asyncio.events.Handle._run.__code__, take.__code__}
        with Storm(seed=seed, frames=frames) as storm:
            while tasks:
                storm.on = True
                try:
                    loop.run_until_complete(asyncio.wait(list(tasks.values())))
                except KeyboardInterrupt:
                    pass
                storm.on = False
                for key, task in list(tasks.items()):
                    if not task.done():
                        continue
                    if isinstance(task.exception(), KeyboardInterrupt):
                        tasks[key] = loop.create_task(take(awaitables[key]))
                    else:
                        values[key] = task.result()
                        del tasks[key]
        # Most of them came while a reply was read, and are raised after it.
        assert storm.sent > 0
        assert sorted((key, r.error(), r.value()) for key, r in values.items()) == EXPECTED
    finally:
        loop.run_until_complete(asyncio.sleep(0))
        loop.close()


def test_ctrl_c_while_a_call_reads_its_reply_leaves_the_client_working(logged, padded):
    # A call that raised has lost its reply with it; one that returned has
    # its whole result, and the client serves every later request.
    returned = []
    with Storm(seed=3) as storm:
        for key in KEYS:
            storm.on = True
            try:
                r = logged.exec(code(key))
            except KeyboardInterrupt:
                storm.on = False
                continue
            storm.on = False
            returned.append((key, r))
    assert storm.raised > 0
    assert all((r.error(), r.value()) == (0, key) for key, r in returned)
    assert [logged.exec(code(key)).value() for key in KEYS] == KEYS
    batch = pyVRQ.Batch(4)
    for key in KEYS:
        batch.exec(logged, code(key), key=key)
    assert whole(batch) == EXPECTED


def test_ctrl_c_during_a_login_of_the_iteration_keeps_the_task():
    out = run_script(
        """
        import json, os, signal, threading, pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import actions as act

        signal.signal(signal.SIGINT, signal.default_int_handler)

        with VrqTestServer({"u": "p"}) as srv:
            srv.set_login("u", act.Error(1, "later"))
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            batch = pyVRQ.Batch(2, 1)
            added = [batch.exec(c, f"return '{key}';", key=key)[0] for key in ("a", "b")]
            hold = act.Hold(act.LoginOk())
            srv.set_login("u", hold)

            def press():
                hold.wait_arrived(1, 30)
                os.kill(os.getpid(), signal.SIGINT)

            threading.Thread(target=press).start()
            it = iter(batch)
            try:
                next(it)
                interrupted = False
            except KeyboardInterrupt:
                interrupted = True
            waiting = len(it)
            srv.set_login("u", act.LoginOk())
            hold.release()
            keys = sorted(r.key() for r in it if r.error() == 0)
            print(json.dumps({"added": added, "interrupted": interrupted, "waiting": waiting, "keys": keys}))
            c.logout()
        """
    )
    assert out == {"added": [2, 2], "interrupted": True, "waiting": 2, "keys": ["a", "b"]}
