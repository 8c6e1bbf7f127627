"""Awaitable and Client.async_exec: polling, asyncio, deadlines, task_list
and task_cancel, an awaiter that gives up (cancelled, closed, Ctrl-C), and
a Client destroyed under a pending request, against the loopback test
server."""

import asyncio
import datetime
import gc
import pathlib
import sys
import threading

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from awaiting import delivered, poll
from script_runner import run_script

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tests.peer import packets as pk  # noqa: E402
from tests.peer.actions import Hold, Never, Value  # noqa: E402

pytestmark = pytest.mark.timeout(60)

WAIT = 10.0


def run_request(server, code):
    return server.wait_for(lambda e: e.msg_type in pk.RUN_TYPES and e.code == code, WAIT)


# ---------------------------------------------------------------- no server


# The iteration protocol both ways: the builtin next() (the type's slot, which
# an awaiting coroutine uses) and the method __next__ behave alike.
POLLS = [pytest.param(next, id="next"), pytest.param(lambda aw: aw.__next__(), id="__next__")]


@pytest.mark.parametrize("poll_once", POLLS)
def test_an_awaitable_made_from_python_has_no_future(poll_once):
    aw = pyVRQ.Awaitable()
    assert aw.__iter__() is aw
    assert aw.__await__() is aw
    with pytest.raises(RuntimeError):
        poll_once(aw)


@pytest.mark.parametrize("poll_once", POLLS)
@pytest.mark.parametrize("timeout", [0, -1, 100])
def test_not_logged_in_is_ready_at_once_and_not_listed(timeout, poll_once):
    c = pyVRQ.Client("u", "p", "127.0.0.1", 1)
    aw = c.async_exec("1", timeout=timeout)
    assert c.task_list() == []
    with pytest.raises(StopIteration) as stop:
        poll_once(aw)
    result = stop.value.value
    assert isinstance(result, pyVRQ.VRResultValue)
    assert (result.error(), result.message()) == (-1, "not login.")
    with pytest.raises(RuntimeError):  # the value was taken
        poll_once(aw)


def test_async_exec_takes_code_by_position_or_keyword_and_the_rest_by_keyword():
    c = pyVRQ.Client("u", "p", "127.0.0.1", 1)
    for aw in (c.async_exec("1"), c.async_exec(code="1", service="s", rate=5, resultname="")):
        assert delivered(aw).error() == -1
    with pytest.raises(TypeError):
        c.async_exec("1", "service")
    # No key, or a capsule that is no key of this client: nothing to cancel.
    assert c.task_cancel(None) == 0
    assert c.task_cancel(datetime.datetime_CAPI) == 0


# ---------------------------------------------------------------- with the server


def test_awaited_in_asyncio_returns_the_result(server, logged):
    server.add_rule(Value({"answer": 42}), code="answer")

    async def main():
        return await logged.async_exec("answer", stock="SH600000")

    result = asyncio.run(main())
    assert isinstance(result, pyVRQ.VRResultValue)
    assert (result.error(), result.cancelled()) == (0, False)
    assert result.value() == {"answer": 42}
    assert run_request(server, "answer").sysparam["StockID"] == "SH600000"
    # The forget packet follows the reply.
    server.wait_for(lambda e: e.kind == "remove" and e.vid == run_request(server, "answer").vid, WAIT)


def test_many_awaitables_in_one_loop_get_their_own_answers(logged):
    codes = [f"return {i};" for i in range(64)]

    async def main():
        return await asyncio.gather(*(logged.async_exec(code) for code in codes))

    results = asyncio.run(main())
    # The echo sends each request table back as the data.
    assert [r.value()["body"] for r in results] == codes
    assert logged.task_list() == []


def test_event_loops_on_several_threads_share_one_client(logged):
    def loop(thread):
        codes = [f"return {thread * 100 + i};" for i in range(16)]

        async def main():
            return await asyncio.gather(*(logged.async_exec(code) for code in codes))

        answers[thread] = [r.value()["body"] for r in asyncio.run(main())] == codes

    answers = {}
    threads = [threading.Thread(target=loop, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(WAIT)
    assert answers == {t: True for t in range(4)}


def test_negative_timeout_delivers_timeout_at_the_first_poll_and_cancels(server, logged):
    server.add_rule(Never(), code="slow")
    aw = logged.async_exec("slow", timeout=-1)
    vid = run_request(server, "slow").vid
    result = delivered(aw)
    assert (result.error(), result.message()) == (-3, "timeout")
    server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == vid, WAIT)


def test_task_cancel_of_a_pending_request(server, logged):
    hold = Hold()
    server.add_rule(hold, code="held")
    try:
        aw = logged.async_exec("held")
        assert hold.wait_arrived(1, WAIT)
        keys = logged.task_list()
        assert len(keys) == 1
        assert logged.task_cancel(keys[0]) == 1
        result = delivered(aw)
        assert result.cancelled()
        vid = run_request(server, "held").vid
        server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == vid, WAIT)
        # Completed now: nothing to cancel, nothing listed.
        assert logged.task_cancel(keys[0]) == 0
        assert logged.task_list() == []
    finally:
        hold.release()


def test_task_list_shows_only_pending_requests(server, logged):
    hold = Hold()
    server.add_rule(hold, contains="held")
    try:
        pending = [logged.async_exec(f"held {i}") for i in range(2)]
        assert delivered(logged.async_exec("quick")).error() == 0
        assert hold.wait_arrived(2, WAIT)
        assert len(logged.task_list()) == 2
    finally:
        hold.release()
    for aw in pending:
        assert delivered(aw).error() == 0
    assert logged.task_list() == []


def test_background_run_without_result_name_is_refused_at_once(server, logged):
    aw = logged.async_exec("bg", bgrun=1, resultname="")
    with pytest.raises(StopIteration) as stop:
        aw.__next__()
    assert (stop.value.value.error(), stop.value.value.message()) == (-2, "resultname is empty")
    assert logged.task_list() == []
    assert not server.requests(pk.T_RUN_BG)


INTERRUPTED = (1, "network interruption")


@pytest.mark.parametrize("timeout, outcomes", [(0, {INTERRUPTED}), (-1, {INTERRUPTED, (-3, "timeout")})])
def test_destroying_the_client_under_a_pending_request(server, timeout, outcomes):
    """The close wakes the request, whose completion then runs without its
    Client; a deadline that passes first gives the timeout and no cancel."""
    server.add_rule(Never(), code="pending")
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert c.login() == 1
    aw = c.async_exec("pending", timeout=timeout)
    run_request(server, "pending")
    del c
    gc.collect()
    result = delivered(aw)
    assert (result.error(), result.message()) in outcomes
    assert not [e for e in server.log if e.msg_type == pk.T_CANCEL]


# ---------------------------------------------------------------- an awaiter that gives up


def cancel_vids(server):
    return {e.vid for e in server.log if e.msg_type == pk.T_CANCEL}


def give_up_by_wait_for(aw):
    async def main():
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(aw, 0.01)

    asyncio.run(main())


def give_up_by_task_cancel(aw):
    async def main():
        task = asyncio.ensure_future(aw)
        await asyncio.sleep(0)  # the task polls once and waits
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())


def give_up_by_closing_the_coroutine(aw):
    async def waiting():
        await aw

    coro = waiting()
    assert coro.send(None) is None  # waiting on the pending request
    coro.close()


def give_up_by_throwing_an_instance(aw):
    with pytest.raises(ValueError, match="^stop$"):
        aw.throw(ValueError("stop"))


def give_up_by_throwing_a_class_and_value(aw):
    with pytest.raises(ValueError, match="^stop$"):
        aw.throw(ValueError, "stop")


@pytest.mark.parametrize(
    "give_up",
    [
        give_up_by_wait_for,
        give_up_by_task_cancel,
        give_up_by_closing_the_coroutine,
        give_up_by_throwing_an_instance,
        give_up_by_throwing_a_class_and_value,
    ],
)
def test_an_awaiter_that_gives_up_cancels_the_request(server, logged, give_up):
    server.add_rule(Never(), code="slow")
    aw = logged.async_exec("slow")
    vid = run_request(server, "slow").vid
    give_up(aw)
    # Cancelled before the awaiter went on: the request completed as
    # cancelled and is no longer pending.
    assert logged.task_list() == []
    assert delivered(aw).cancelled()
    # The client goes at once; the cancel and the forget were out before it
    # closed, each once and in that order.
    logged.logout()
    server.wait_for(lambda e: e.kind == "remove" and e.vid == vid, WAIT)
    assert [(e.kind, e.msg_type) for e in server.log if e.vid == vid] == [
        ("request", pk.T_RUN), ("request", pk.T_CANCEL), ("remove", None)]


def test_wait_for_timeouts_leave_nothing_pending(server, logged):
    server.add_rule(Never(), code="slow")
    rounds = 200

    async def main():
        for _ in range(rounds):
            with pytest.raises(TimeoutError):
                await asyncio.wait_for(logged.async_exec("slow"), 0.001)
        return logged.task_list()

    assert asyncio.run(main()) == []

    def slow_vids():
        return {e.vid for e in server.requests(pk.T_RUN) if e.code == "slow"}

    server.wait_until(lambda: len(slow_vids()) == rounds, WAIT)
    vids = slow_vids()
    server.wait_until(lambda: vids <= cancel_vids(server), WAIT)


def test_giving_up_after_the_answer_sends_no_cancel(server, logged):
    aw = logged.async_exec("return 1;")
    vid = run_request(server, "return 1;").vid
    server.wait_for(lambda e: e.kind == "remove" and e.vid == vid, WAIT)
    with pytest.raises(asyncio.CancelledError):
        aw.throw(asyncio.CancelledError())
    aw.close()
    assert delivered(aw).error() == 0
    assert delivered(logged.async_exec("after")).error() == 0  # a later packet has arrived
    assert vid not in cancel_vids(server)


def test_throw_refuses_what_is_no_exception(logged):
    aw = logged.async_exec("return 1;")
    with pytest.raises(TypeError):
        aw.throw(42)
    with pytest.raises(TypeError):
        aw.throw(ValueError("x"), "a separate value")


def test_ctrl_c_inside_asyncio_run_cancels_the_awaited_request():
    script = """
        import asyncio, json, os, signal, pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import actions as act, packets as pk

        # A shell that starts the tests in the background ignores SIGINT,
        # and the interpreter then keeps it ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)

        with VrqTestServer({"u": "p"}) as srv:
            srv.add_rule(act.Never(), code="wait")
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            assert c.login() == 1

            async def main():
                aw = c.async_exec("wait")
                asyncio.get_running_loop().call_soon(os.kill, os.getpid(), signal.SIGINT)
                await aw

            try:
                asyncio.run(main())
                interrupted = False
            except KeyboardInterrupt:
                interrupted = True
            run = srv.wait_for(lambda e: e.msg_type == pk.T_RUN and e.code == "wait", 30)
            srv.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == run.vid, 30)
            print(json.dumps({"interrupted": interrupted, "pending": len(c.task_list())}))
    """
    assert run_script(script) == {"interrupted": True, "pending": 0}
