"""An awaited request costs the event loop nothing while it is pending:
polled inside a running loop the Awaitable hands the task a future of that
loop, which the completion (on a network thread) or the deadline resolves.
Outside a loop a pending poll still returns None. Against the loopback test
server."""

import asyncio
import gc
import os
import time

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from awaiting import delivered
from tests.peer import packets as pk
from tests.peer.actions import Hold, Never

pytestmark = pytest.mark.timeout(120)

WAIT = 10.0
# Process CPU seconds per second that a loop with pending awaits may use; a
# loop that polls them without pause uses a whole core.
IDLE_CPU = 0.5


@pytest.fixture
def hold(server):
    h = Hold()
    server.add_rule(h, contains="held")
    yield h
    h.release()


async def cpu_per_second(seconds):
    """Process CPU time per second of wall time while this loop sleeps."""
    wall, cpu = time.monotonic(), time.process_time()
    await asyncio.sleep(seconds)
    return (time.process_time() - cpu) / (time.monotonic() - wall)


def test_a_pending_poll_gives_none_outside_a_loop_and_a_future_of_the_running_loop_inside(logged, hold):
    aw = logged.async_exec("held")
    assert hold.wait_arrived(1, WAIT)
    assert aw.__next__() is None
    assert aw.send(None) is None
    assert aw.send("ignored") is None

    async def inside():
        waiter = aw.__next__()
        assert isinstance(waiter, asyncio.Future)
        assert waiter.get_loop() is asyncio.get_running_loop()
        assert not waiter.done()
        hold.release()
        await asyncio.wait([waiter])  # resolved by the completion
        with pytest.raises(StopIteration) as stop:
            aw.__next__()
        return stop.value.value

    assert asyncio.run(inside()).value()["body"] == "held"


def test_a_thousand_pending_awaits_leave_the_loop_idle(server, logged, hold):
    codes = [f"held {i}" for i in range(1000)]

    async def main():
        tasks = [asyncio.ensure_future(logged.async_exec(code)) for code in codes]
        await asyncio.sleep(0)  # every task has polled once and sleeps
        assert hold.wait_arrived(len(codes), WAIT)
        idle = await cpu_per_second(1.0)
        hold.release()
        return idle, await asyncio.gather(*tasks)

    idle, results = asyncio.run(main())
    assert idle < IDLE_CPU
    assert [r.value()["body"] for r in results] == codes
    assert logged.task_list() == []


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


class NoReaderLoop(asyncio.SelectorEventLoop):
    """A loop that cannot watch a file descriptor, as some loops cannot."""

    def add_reader(self, *args):
        raise NotImplementedError


@pytest.mark.parametrize("new_loop", [asyncio.new_event_loop, NoReaderLoop], ids=["selector loop", "no add_reader"])
def test_rounds_of_awaits_in_one_loop_complete_and_leave_no_descriptor(logged, new_loop):
    """Completions reach the loop whether it can watch a descriptor or not,
    and a loop that runs round after round keeps none of them open."""

    async def round_of(n):
        results = await asyncio.gather(*(logged.async_exec(f"round {n} {i}") for i in range(20)))
        assert [r.error() for r in results] == [0] * 20
        gc.collect()  # the round's operations go, and the loop's drain with them

    loop = new_loop()
    try:
        loop.run_until_complete(round_of(0))
        before = open_descriptors()
        for n in range(1, 30):
            loop.run_until_complete(round_of(n))
        loop.run_until_complete(asyncio.sleep(0))  # a take-down handed to the loop runs
        assert open_descriptors() <= before + 1
    finally:
        loop.close()
    assert logged.task_list() == []


def test_deadlines_fire_while_nothing_arrives(server, logged):
    server.add_rule(Never(), contains="slow")
    count = 100

    async def main():
        tasks = [asyncio.ensure_future(logged.async_exec(f"slow {i}", timeout=1000)) for i in range(count)]
        await asyncio.sleep(0)
        idle = await cpu_per_second(0.5)
        past = await logged.async_exec("slow now", timeout=-1)
        return idle, past, await asyncio.gather(*tasks)

    idle, past, results = asyncio.run(main())
    assert idle < IDLE_CPU
    assert {(r.error(), r.message()) for r in results + [past]} == {(-3, "timeout")}
    # Each deadline cancelled its request on the server.
    sent = {e.vid for e in server.requests(pk.T_RUN) if "slow" in (e.code or "")}
    server.wait_until(lambda: sent <= {e.vid for e in server.log if e.msg_type == pk.T_CANCEL}, WAIT)
    assert len(sent) == count + 1


def test_a_completion_after_the_loop_closed_breaks_nothing(logged, hold):
    aw = logged.async_exec("held")

    async def wait_once():
        return aw.__next__()  # armed with a future of this loop

    waiter = asyncio.run(wait_once())  # the loop is closed when run returns
    assert not waiter.done()
    hold.release()
    assert delivered(aw).value()["body"] == "held"
    # The network thread that met the closed loop goes on serving.
    after = logged.async_exec("after")

    async def await_after():
        return await after

    assert asyncio.run(await_after()).error() == 0


async def made_in_a_loop(logged, code):
    return logged.async_exec(code)


def forgotten(server, code):
    """The server was told to forget the run request of code."""
    run = server.wait_for(lambda e: e.msg_type == pk.T_RUN and e.code == code, WAIT)
    server.wait_for(lambda e: e.kind == "remove" and e.vid == run.vid, WAIT)
    return True


def test_a_request_made_in_a_loop_that_closed_is_completed_where_it_arrives(server, logged, hold):
    aw = asyncio.run(made_in_a_loop(logged, "held"))
    hold.release()  # the reply comes after the loop has closed
    assert delivered(aw).value()["body"] == "held"
    assert forgotten(server, "held")


def test_a_loop_that_stopped_does_not_keep_the_value_from_a_poll_elsewhere(server, logged, hold):
    loop = asyncio.new_event_loop()
    try:
        aw = loop.run_until_complete(made_in_a_loop(logged, "held"))
        hold.release()  # the reply is handed to a loop that is not running
        assert delivered(aw).value()["body"] == "held"
    finally:
        loop.close()
    assert forgotten(server, "held")


def test_dropping_an_awaitable_whose_loop_stopped_finishes_its_request(server, logged, hold):
    loop = asyncio.new_event_loop()
    try:
        aw = loop.run_until_complete(made_in_a_loop(logged, "held 1"))
        late = loop.run_until_complete(made_in_a_loop(logged, "held 2"))
        assert hold.wait_arrived(2, WAIT)
        hold.release()
        assert delivered(late).error() == 0  # the first reply has come too
        del aw
        gc.collect()
        assert forgotten(server, "held 1")
        assert logged.task_list() == []
    finally:
        loop.close()


def test_destroying_the_client_wakes_the_awaiting_task(server):
    server.add_rule(Never(), code="pending")
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert c.login() == 1

    async def main():
        task = asyncio.ensure_future(c.async_exec("pending"))
        await asyncio.sleep(0)
        await asyncio.get_running_loop().run_in_executor(
            None, server.wait_for, lambda e: e.msg_type == pk.T_RUN and e.code == "pending", WAIT
        )
        return task

    async def run():
        nonlocal c
        task = await main()
        del c
        gc.collect()
        return await task

    result = asyncio.run(run())
    assert (result.error(), result.message()) == (1, "network interruption")
