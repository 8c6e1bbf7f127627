"""Over HTTP a request's packet reaches the server at most once: a push under
way when its session ends (a logout, the Client dropped, or collected with
a reference cycle), or whose connection closes once the server has taken
it or while the server reads it, is never sent again, whichever of the
session's connections it went out on. A push written to a kept connection
that the server had closed for idling, which it cannot have taken, goes
again on a new one: every request is answered, run once. The front end
counts the pushes that carried each packet, and the server the requests it
ran."""

import asyncio
import collections

import gc
import threading

import pytest

import pyVRQ
from awaiting import delivered
from conftest import PASSWORD, USER
from tests.peer import HttpPushPull
from tests.peer import actions as act
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(120)

WAIT = 10.0
# The timeout of a request that only its push's failure may end, well within
# WAIT: one sent again that the server ran again ends there instead.
LIMIT_MS = 5000
INTERRUPTED = (1, "network interruption")
# A session pushes on a few connections in turn: rounds with 0 to ROUNDS - 1
# requests before the one that matters send it on each of them, one that
# has carried a request before.
ROUNDS = 8


@pytest.fixture
def http(server):
    with HttpPushPull(server) as front:
        yield front


def outcome(result):
    return result.error(), result.message()


def awaited(client, code, **options):
    aw = client.async_exec(code, **options)
    return lambda: outcome(delivered(aw))


def on_another_thread(client, code, **options):
    got = []
    thread = threading.Thread(target=lambda: got.append(outcome(client.exec(code, **options))))
    thread.start()

    def result():
        thread.join(WAIT)
        assert not thread.is_alive()
        return got[0]

    return result


PUSHES = {"awaited": awaited, "synchronous on another thread": on_another_thread}


def logout(box):
    box[0].logout()


def drop(box):
    box.clear()


def collect_cycle(box):
    cycle = [box.pop()]
    cycle.append(cycle)
    del cycle
    gc.collect()


def carrying(http, push):
    """How many pushes carried the packet of `push`."""
    return sum(r.body == push.body for r in http.of_kind("push"))


def runs_of(server, push):
    """How many times the server ran the request that `push` carried."""
    vid = pk.peek_packet(push.body)[0]
    return len([e for e in server.requests(pk.T_RUN, conn=push.session) if e.vid == vid])


def logged_in(http):
    client = pyVRQ.Client(http.url, USER, PASSWORD, "", 0, "", "")
    assert client.login() == 1
    return client


@pytest.mark.parametrize(
    "end, push",
    [(logout, awaited), (logout, on_another_thread), (drop, awaited), (collect_cycle, awaited)],
    ids=["logout, awaited", "logout, synchronous on another thread", "drop, awaited", "cycle collected, awaited"],
)
def test_a_push_under_way_when_the_session_ends_is_not_sent_again(http, end, push):
    sent, results = [], []
    for before in range(ROUNDS):
        box = [logged_in(http)]
        for _ in range(before):
            assert outcome(box[0].exec("return 0;")) == (0, "")
        http.park("push", types=lambda t: t == pk.T_RUN)
        start = len(http.requests)
        result = push(box[0], f"return {before};")
        held = http.wait_for(lambda r: r.index >= start and r.misbehaved == "parked", WAIT)
        ends = len(http.of_kind("end"))
        end(box)
        results.append(result())
        # The session's end goes out once the request has been given up.
        http.wait_until(lambda: len(http.of_kind("end")) > ends, WAIT)
        http.release()
        sent.append(carrying(http, held))
    assert (sent, results) == ([1] * ROUNDS, [INTERRUPTED] * ROUNDS)


@pytest.mark.parametrize("push", list(PUSHES.values()), ids=list(PUSHES))
def test_a_push_whose_connection_closes_once_the_server_took_it_is_not_sent_again(server, http, push):
    # Run, but never answered.
    server.add_rule(act.Never(), contains="unanswered")
    client = logged_in(http)
    sent, runs, results = [], [], []
    for before in range(ROUNDS):
        for _ in range(before):
            assert outcome(client.exec("return 0;")) == (0, "")
        http.hang_up(types=lambda t: t == pk.T_RUN)
        start = len(http.requests)
        results.append(push(client, f"return 'unanswered {before}';", timeout=LIMIT_MS)())
        (hung,) = [r for r in http.requests if r.index >= start and r.misbehaved == "hung up"]
        sent.append(carrying(http, hung))
        runs.append(runs_of(server, hung))
    # The session goes on.
    assert outcome(client.exec("return 0;")) == (0, "")
    client.logout()
    assert (sent, runs, results) == ([1] * ROUNDS, [1] * ROUNDS, [INTERRUPTED] * ROUNDS)


@pytest.mark.parametrize("push", list(PUSHES.values()), ids=list(PUSHES))
@pytest.mark.parametrize("read", ["half", "none"])
def test_a_push_whose_connection_closes_while_the_server_reads_it_is_not_sent_again(server, http, read, push):
    # The connection was open when the push went out: nothing tells the client
    # that the server did not take it.
    client = logged_in(http)
    sent, runs, results = [], [], []
    for before in range(ROUNDS):
        for _ in range(before):
            assert outcome(client.exec("return 0;")) == (0, "")
        http.cut_push(read)
        start = len(http.requests)
        code = f"return 'cut {before}';"
        results.append(push(client, code, timeout=LIMIT_MS)())
        carried = [r for r in http.requests[start:]
                   if r.kind == "push" and int(r.headers["content-length"]) > pk.HEADER_SIZE]
        sent.append([r.misbehaved for r in carried])
        runs.append(sum(e.code == code for e in server.requests(pk.T_RUN)))
    assert outcome(client.exec("return 0;")) == (0, "")
    client.logout()
    assert (sent, runs, results) == ([[f"cut after {read}"]] * ROUNDS, [0] * ROUNDS, [INTERRUPTED] * ROUNDS)


# A round sends one request per push connection of the session, so that each
# goes out on a kept connection that the server closed, none on one that the
# round itself opened.
PER_ROUND = 4
IDLE_ROUNDS = 3


def synchronous(client, codes):
    return [client.exec(code, timeout=LIMIT_MS) for code in codes]


def awaited_together(client, codes):
    async def main():
        return await asyncio.gather(*(client.async_exec(code, timeout=LIMIT_MS) for code in codes))

    return asyncio.run(main())


def batched(client, codes):
    batch = pyVRQ.Batch(PER_ROUND)
    for code in codes:
        assert batch.exec(client, code, key=code)[0] == 1
    by_key = {r.key(): r for r in batch}
    return [by_key[code] for code in codes]


REQUESTS = {"synchronous": synchronous, "awaited": awaited_together, "batched": batched}


@pytest.mark.parametrize("idle", [0.02, 0.1, 0.3], ids=["20 ms", "100 ms", "300 ms"])
@pytest.mark.parametrize("send", list(REQUESTS.values()), ids=list(REQUESTS))
def test_a_request_sent_after_the_server_closed_its_idle_connection_goes_again_once(server, http, idle, send):
    http.close_idle(idle)
    client = logged_in(http)
    answers, codes = [], []
    for round_ in range(IDLE_ROUNDS):
        # Every kept push connection closed by the server, and the close
        # arrived, before anything goes out.
        http.wait_idle_closed()
        sent = [f"return 'round {round_} request {i}';" for i in range(PER_ROUND)]
        codes += sent
        answers += [(r.error(), r.value()["body"] if r.error() == 0 else r.message()) for r in send(client, sent)]
    client.logout()
    runs = collections.Counter(e.code for e in server.requests(pk.T_RUN))
    assert (answers, [runs[code] for code in codes]) == ([(0, code) for code in codes], [1] * len(codes))
    # Each round but the last left one connection per lane, closed before the
    # next round went out on them.
    assert http.idle_closes >= (IDLE_ROUNDS - 1) * PER_ROUND
