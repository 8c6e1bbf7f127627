"""Client.async_call and Client.async_query against the loopback test server:
awaited in asyncio one by one and many at once, deadlines and the cancel
they send, requests refused or not logged in that complete at once, and
arguments of the wrong type that raise before an Awaitable exists."""

import asyncio
import datetime
import math

import pytest

import pyVRQ
from awaiting import at_once, awaited
from tests.peer import packets as pk
from tests.peer.actions import Hold, Never, Value

pytestmark = pytest.mark.timeout(60)

WAIT = 10.0
QUERY = {"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131}


def runs(srv):
    return [e for e in srv.requests() if e.msg_type in pk.RUN_TYPES]


def test_awaited_call_and_query_return_their_results(server, logged):
    rows = [{"date": 45293.0, "close": 10.5}]
    server.add_rule(Value(rows), contains="query_")

    async def main():
        return await logged.async_call("f", 1, "中", stock="SH600000"), await logged.async_query(**QUERY)

    called, queried = asyncio.run(main())
    assert isinstance(called, pyVRQ.VRResultValue) and called.error() == 0
    # The echo hands the request back.
    assert called.value()["sysparam"] == {"@FindRule@": 0, "StockID": "SH600000", "Paras": [1, "中"]}
    # A query's result is dated by its "date" column.
    assert queried.value() == [{"date": datetime.datetime(2024, 1, 2), "close": 10.5}]
    call_sent, query_sent = runs(server)
    assert call_sent.code.endswith("return f(Paras[0],Paras[1]);\n\t\t\tEND.\n\t\t\t ")
    assert query_sent.paras == [45293.0, 45322.0, "SH600000"]
    assert logged.task_list() == []


def test_many_calls_and_queries_at_once_get_their_own_answers(server, logged):
    count = 64

    async def main():
        return await asyncio.gather(*(
            logged.async_call("f", i) if i % 2 else logged.async_query(**dict(QUERY, stock=f"S{i}"))
            for i in range(count)
        ))

    results = asyncio.run(main())
    assert [r.value()["sysparam"]["Paras"][0 if i % 2 else 2] for i, r in enumerate(results)] == [
        i if i % 2 else f"S{i}" for i in range(count)
    ]
    assert len(runs(server)) == count
    assert logged.task_list() == []


@pytest.mark.parametrize(
    "send",
    [
        lambda c, t: c.async_call("slow", 1, timeout=t),
        lambda c, t: c.async_query(**QUERY, timeout=t),
    ],
    ids=["async_call", "async_query"],
)
@pytest.mark.parametrize("timeout", [-1, 50])
def test_a_passed_deadline_gives_the_timeout_and_cancels(server, logged, send, timeout):
    server.add_rule(Never())

    async def main():
        return await send(logged, timeout)

    result = asyncio.run(main())
    assert (result.error(), result.message()) == (-3, "timeout")
    sent = server.wait_for(lambda e: e.msg_type in pk.RUN_TYPES, WAIT)
    server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == sent.vid, WAIT)


def test_a_reply_before_the_deadline_is_the_value(server, logged):
    hold = Hold()
    server.add_rule(hold)
    aw = logged.async_call("f", timeout=60_000)
    assert aw.__next__() is None
    assert hold.wait_arrived(1, WAIT)
    hold.release()

    async def main():
        return await aw

    assert asyncio.run(main()).error() == 0


def test_an_awaiter_that_gives_up_cancels_the_call(server, logged):
    server.add_rule(Never())

    async def main():
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(logged.async_query(**QUERY), 0.01)

    asyncio.run(main())
    sent = server.wait_for(lambda e: e.msg_type in pk.RUN_TYPES, WAIT)
    server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == sent.vid, WAIT)
    assert logged.task_list() == []


@pytest.mark.parametrize(
    "send, message",
    [
        (lambda c: c.async_call("f;g"), "function name is not a name."),
        (lambda c: c.async_call("f", cycle="x'"), "cycle contains a quote, a backslash or a line break."),
        (lambda c: c.async_call("f", time=math.nan), "time is not a finite number."),
        (lambda c: c.async_query(**dict(QUERY, fields="a\\b")), "field name contains a quote, a backslash or a line break."),
        (lambda c: c.async_query(**dict(QUERY, begin_time=math.nan)), "begin_time is not a finite number."),
    ],
)
def test_refused_requests_complete_at_once_and_send_nothing(server, logged, send, message):
    result = at_once(send(logged))
    assert (result.error(), result.message()) == (-2, message)
    assert logged.task_list() == []
    assert awaited(logged.async_call("after")).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]


def test_without_login_the_result_is_there_at_once():
    c = pyVRQ.Client("u", "p", "127.0.0.1", 1)
    for aw in (c.async_call("f", 2**70), c.async_call("f;g"), c.async_query(**QUERY, timeout=-1)):
        result = at_once(aw)
        assert (result.error(), result.message()) == (-1, "not login.")
    assert c.task_list() == []


@pytest.mark.parametrize(
    "send, error",
    [
        (lambda c: c.async_query(**dict(QUERY, cycle=5)), TypeError),
        (lambda c: c.async_query(**dict(QUERY, fields=[1])), TypeError),
        (lambda c: c.async_call("f", rate=1.5), TypeError),
        (lambda c: c.async_call("f", stok="SH600000"), TypeError),
        (lambda c: c.async_query(**dict(QUERY, end_time="2024-13-01")), ValueError),
        (lambda c: c.async_query(stock="SH600000", cycle="日线", begin_time=1.0), TypeError),
    ],
)
def test_arguments_raise_before_the_login_is_looked_at(send, error):
    c = pyVRQ.Client("u", "p", "127.0.0.1", 1)
    with pytest.raises(error):
        send(c)
    assert c.task_list() == []


@pytest.mark.parametrize(
    "send, error",
    [
        (lambda c: c.async_call("f", rate=1.5), TypeError),
        (lambda c: c.async_call("f", {1}), RuntimeError),
        (lambda c: c.async_query(**dict(QUERY, precision="2")), TypeError),
    ],
)
def test_arguments_of_the_wrong_type_raise_and_send_nothing(server, logged, send, error):
    with pytest.raises(error):
        send(logged)
    assert logged.task_list() == []
    assert awaited(logged.async_call("after")).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]
