"""Client in HTTP push/pull mode against the loopback test server behind its
HTTP front end: the login over begin, push and pull, every request kind in
both forms, replies split across pulls, refusals and failures in
last_error, a held pull and a server that goes away, awaited requests
whose pushes the front end parks (back at once, ended at their timeout,
cancelled after the push, in their thread's order), the token's place,
proxies with and without credentials, the pull thread's end, the time
limits, and the server's own requests arriving through the pull."""

import asyncio
import contextlib
import datetime
import gc
import os
import pathlib
import threading
import time
import urllib.parse

import pytest

import pyVRQ
from awaiting import delivered
from conftest import PASSWORD, USER, thread_names
from script_runner import run_script
from tests.peer import ConnectProxy, HttpPushPull, ProxyAnswer, VrqTestServer
from tests.peer import actions as act
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(60)

WAIT = 10.0
TOKEN = "a b&c=d%"  # needs encoding in a query


@pytest.fixture
def http(server):
    with HttpPushPull(server) as front:
        yield front


@pytest.fixture
def hclient(http):
    c = pyVRQ.Client(http.url, USER, PASSWORD, "", 0, "", "")
    yield c
    c.logout()


def awaited(*awaitables):
    async def main():
        return await asyncio.gather(*awaitables)

    return asyncio.run(main())


def session_threads():
    """The threads of live HTTP sessions: a pull and a forget thread each.
    A session released on one of its own threads ends there, and that thread
    may still be on its way out for a moment after the other has gone: the
    pairs are read again until they match."""
    deadline = time.monotonic() + WAIT
    while True:
        names = thread_names()
        pulls, forgets = names.count("http pull"), names.count("http forget")
        if pulls == forgets or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    assert pulls == forgets, names
    return pulls


def no_login(client):
    r = client.exec("return 1;")
    return (r.error(), r.message()) == (-1, "not login.")


# ---------------------------------------------------------------- the session


def test_every_request_travels_through_begin_push_pull_and_end(server, http, hclient, tmp_path):
    http.set_begin(token=TOKEN)
    server.add_user(USER, PASSWORD, usercfg="EventList=a;b\n")
    assert hclient.login() == 1
    assert (hclient.last_error(), hclient.is_logined(), hclient.is_closed()) == ([0, ""], 1, 0)
    assert (hclient.userConfig, hclient.server_list()) == ("EventList=a;b\n", ["a", "b"])
    assert session_threads() == 1

    r = hclient.exec("return 1;", service="ignored", timeout=5000)
    assert (r.error(), r.value()["body"]) == (0, "return 1;")
    assert hclient.admin("status") == "OK:status"
    assert hclient.exec("job()", bgrun=1, resultname="kept").error() == 0
    listed = hclient.list_bgrun()
    assert listed[0] == "+OK" and listed[1][1] == "job()"
    assert hclient.stop_bgrun(listed[1][0]) == 1
    assert hclient.upload(11, "k", {"v": 1})[0] == 0
    assert hclient.download_list(11)[1][0][0] == "k"
    assert pyVRQ.DecodeStream(hclient.download(11, "k")[1]["data"]) == {"v": 1}
    assert hclient.remove(11, "k")[0] == 0
    done = awaited(
        hclient.async_exec("return 2;"),
        hclient.async_admin("again"),
        hclient.async_upload(12, "j", [1, 2]),
        hclient.async_download_list(12),
        hclient.async_download(12, "j"),
    )
    assert (done[0].error(), done[0].value()["body"], done[1]) == (0, "return 2;", "OK:again")
    assert [d[0] for d in done[2:]] == [0, 0, 0]
    assert awaited(hclient.async_remove(12, "j"))[0][0] == 0

    # One session: no service name reached the server, every reply was
    # forgotten and the login came first.
    requests = [e for e in server.log if e.kind == "request"]
    assert requests[0].msg_type == pk.T_LOGIN and requests[0].password_ok
    assert {e.event_name for e in requests} == {""}
    answered = {e.vid for e in requests}
    server.wait_until(lambda: answered <= {e.vid for e in server.log if e.kind == "remove"}, WAIT)
    assert len({e.conn for e in server.log}) == 1

    hclient.logout()
    assert (hclient.is_logined(), hclient.is_closed(), session_threads()) == (0, 1, 0)
    kinds = [r.kind for r in http.requests]
    assert kinds[0] == "begin" and kinds.count("end") == 1 and set(kinds) == {"begin", "push", "pull", "end"}
    assert http.of_kind("end")[0].status == 200
    # The token sits in the query of every push, pull and end, and nowhere
    # else: not in a header, a body, the client's texts or the runtime's log.
    (begin,) = http.of_kind("begin")
    assert begin.query == {} and begin.body == b""
    for r in http.requests[1:]:
        assert r.query == {"token": TOKEN}
        assert urllib.parse.quote(TOKEN) not in str(r.headers) and TOKEN.encode() not in r.body
    shown = repr(hclient) + str(hclient) + repr(hclient.last_error())
    logs = pathlib.Path(os.environ["XDG_DATA_HOME"])
    written = "".join(p.read_text(errors="replace") for p in logs.rglob("*") if p.is_file())
    assert TOKEN not in shown + written and urllib.parse.quote(TOKEN) not in written


@pytest.mark.parametrize("prefix, body", [("", b""), ("East+", b"remote=east")])
def test_the_remote_name_is_the_body_of_begin(http, prefix, body):
    c = pyVRQ.Client(prefix + http.url, USER, PASSWORD, "", 0, "", "")
    assert c.login() == 1
    assert http.of_kind("begin")[0].body == body
    assert http.sessions()[0].remote == (body[7:].decode() or None)
    c.logout()


def test_threads_share_one_session_and_get_their_own_answers(server, http, hclient):
    failures = []

    def work(n):
        for i in range(10):
            code = f"return {n * 100 + i};"
            r = hclient.exec(code, timeout=10000)
            if r.error() != 0 or r.value()["body"] != code:
                failures.append((code, r.error(), r.message()))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert len(http.of_kind("begin")) == 1


@pytest.mark.parametrize("count", [1.5, 2])
def test_replies_split_across_pulls_are_put_together(server, http, hclient, count):
    assert hclient.login() == 1
    http.split_pulls(count)
    first, second = awaited(hclient.async_exec("return 'a';"), hclient.async_exec("return 'b';"))
    assert (first.value()["body"], second.value()["body"]) == ("return 'a';", "return 'b';")
    assert hclient.exec("return 3;").value()["body"] == "return 3;"


def test_server_packets_that_no_request_waits_for_leave_the_session_working(server, http, hclient):
    assert hclient.login() == 1
    server.push_echo("你好")
    server.push_raw(pk.build_packet(pk.T_RUN, pk.run_reply_body(5), vid=99999))
    assert hclient.exec("return 1;").value()["body"] == "return 1;"
    assert len(http.of_kind("begin")) == 1


QUERY = {"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131}
ROWS = [{"date": 45293.0, "close": 10.5}]
DATED_ROWS = [{"date": datetime.datetime(2024, 1, 2), "close": 10.5}]


def batch_of_every_kind(c):
    batch = pyVRQ.Batch(2)
    batch.exec(c, "return 'b';", key="exec")
    batch.call(c, "f", "b", key="call")
    batch.query(c, **QUERY, key="query")
    return {r.key(): r for r in batch}


def async_login_then_exec(c):
    (logged_in,) = awaited(c.async_login())
    return [logged_in, c.exec("return 'a';").value()["body"]]


# Each request kind that main's transports share, from a client that has not
# logged in yet (so that exec-free kinds log in by themselves) and what it
# must bring back.
KINDS = {
    "call": (lambda c: c.call("f", 1, "中", stock="SH600000").value()["sysparam"],
             {"@FindRule@": 0, "StockID": "SH600000", "Paras": [1, "中"]}),
    "query": (lambda c: c.query(**QUERY).value(), DATED_ROWS),
    "async_call": (lambda c: c.login() and awaited(c.async_call("f", 2))[0].value()["sysparam"]["Paras"], [2]),
    "async_query": (lambda c: c.login() and awaited(c.async_query(**QUERY))[0].value(), DATED_ROWS),
    "async_login": (async_login_then_exec, [1, "return 'a';"]),
    "batch": (lambda c: {k: (r.error(), r.key()) for k, r in batch_of_every_kind(c).items()},
              {k: (0, k) for k in ("exec", "call", "query")}),
}


@pytest.mark.parametrize("kind", list(KINDS))
def test_calls_queries_logins_and_batches_travel_through_the_session(server, http, hclient, kind):
    send, expected = KINDS[kind]
    server.add_rule(act.Value(ROWS), contains="query_")
    assert send(hclient) == expected
    assert (hclient.is_logined(), hclient.task_list(), session_threads()) == (1, [], 1)
    # One session carried it all, and every answered request was forgotten.
    assert len(http.of_kind("begin")) == 1
    runs = {e.vid for e in server.requests() if e.msg_type in pk.RUN_TYPES}
    assert runs
    server.wait_until(lambda: runs <= {e.vid for e in server.log if e.kind == "remove"}, WAIT)
    if kind == "async_login":
        (out,) = awaited(hclient.async_logout())
        assert (out, hclient.is_logined(), session_threads()) == (0, 0, 0)
        assert len(http.of_kind("end")) == 1


def test_a_batch_task_whose_push_is_refused_comes_out_with_the_transport_failure(server, http, hclient):
    assert hclient.login() == 1
    http.refuse_pushes(lambda t: t == pk.T_RUN)
    batch = pyVRQ.Batch(2, reconnect=1)
    batch.exec(hclient, "return 1;", key="k")
    (r,) = list(batch)
    assert (r.key(), r.error(), r.message()) == ("k", 1, "network interruption")


def test_a_batch_without_reconnect_begins_a_new_session_for_a_client_whose_session_failed(server, http, hclient):
    assert hclient.login() == 1
    http.answer_pulls(500)
    for _ in range(int(WAIT * 100)):
        if hclient.is_logined() == 0:
            break
        threading.Event().wait(0.01)
    assert (hclient.is_logined(), hclient.is_closed()) == (0, 1)
    batch = pyVRQ.Batch(2, 0)
    assert batch.exec(hclient, "return 1;", key="k")[0] == 1
    assert [(r.key(), r.error()) for r in batch] == [("k", 0)]
    assert len(http.of_kind("begin")) == 2


# ---------------------------------------------------------------- the server's own requests


@pytest.fixture
def register():
    """register_proc for one test, under names of its own; afterwards the
    names go to a function that holds nothing."""
    names = []

    def register_for_test(name, procedure):
        names.append(name)
        pyVRQ.register_proc(name, procedure)

    yield register_for_test
    for name in names:
        pyVRQ.register_proc(name, lambda *args: None)


@pytest.mark.parametrize("answer", [[1, "two", 3.5], "x" * 5000], ids=["plain", "compressed"])
def test_server_requests_pulled_reach_the_procedures_and_their_answers_are_pushed(
    server, http, hclient, register, answer
):
    assert hclient.login() == 1
    http.split_pulls(1.5)
    echoed = []
    register("echo", echoed.append)
    register("http_answer", lambda *args: answer)
    server.push_echo("行情 ok")
    vid = server.push_client_request("call", "http_answer", [1], prefix=b"PFX1", key_tail=b"KT56")
    server.wait_client_reply(vid, WAIT)
    entry = server.client_reply_entry(vid, WAIT)
    assert entry.body == pk.client_reply_body(b"PFX1", "call", answer)
    assert (entry.vid, entry.msg_type, entry.key_name) == (vid, pk.T_CLIENT_REQUEST, bytes(36) + b"KT56")
    # The echo was handled before the request that came after it.
    assert echoed == ["行情 ok"]
    # Pushed into the session that the request was pulled from.
    assert len({e.conn for e in server.log}) == 1


def test_a_procedure_pulled_in_may_call_exec_on_its_own_client(server, http, hclient, register):
    assert hclient.login() == 1
    server.add_rule(act.Value("from the server"), code="inner")

    def nested(x):
        result = hclient.exec("inner", timeout=int(WAIT * 1000))
        return [x, result.error(), result.value()]

    register("http_nested", nested)
    vid = server.push_client_request("call", "http_nested", [7])
    assert server.wait_client_reply(vid, WAIT).value == {0: 7, 1: 0, 2: "from the server"}
    assert hclient.exec("return 1;").error() == 0


# ---------------------------------------------------------------- refusals


@pytest.mark.parametrize(
    "arrange, expected, ended",
    [
        (lambda srv, http: http.set_begin(403), [-1, "disconnected."], False),
        (lambda srv, http: http.set_begin(body="Token=abc"), [-4, "no session token."], False),
        (lambda srv, http: http.set_begin(body="token"), [-4, "no session token."], False),
        (lambda srv, http: http.set_begin(body="token="), [-4, "no session token."], False),
        (lambda srv, http: http.set_begin(body="token=" + "x" * 20_000_000), [-4, "session token too long."], False),
        (lambda srv, http: srv.add_user(USER, "other"), [1, "user or password error."], True),
        (lambda srv, http: srv.set_login(USER, act.Malformed()), [-4, "can't decode value"], True),
        (lambda srv, http: http.refuse_pushes(lambda t: t == pk.T_LOGIN), [1, "login error."], True),
        (lambda srv, http: http.answer_pulls(500, 500), [-1, "connect error."], False),
        (lambda srv, http: http.stop(), [-1, "disconnected."], False),
    ],
    ids=["begin 403", "other word", "no equals sign", "empty token", "begin too long", "wrong password",
         "login reply undecodable", "login push refused", "pull refused", "nothing listening"],
)
@pytest.mark.parametrize("login", [lambda c: c.login(), lambda c: awaited(c.async_login())[0]],
                         ids=["login", "async_login"])
def test_refusals_and_failures_give_their_last_error(server, http, arrange, expected, ended, login):
    c = pyVRQ.Client(http.url, USER, PASSWORD, "", 0, "", "")
    arrange(server, http)
    assert login(c) == 0
    # The first reason stays: the session's end after it replaces nothing.
    assert c.last_error() == expected
    assert (c.is_logined(), c.is_closed()) == (0, 1)
    assert no_login(c)
    assert session_threads() == 0
    # A session that the server answered is ended; one that failed or never
    # began is not.
    assert len(http.of_kind("end")) == (2 if ended else 0)


def test_a_refused_push_fails_its_request_only(server, http, hclient):
    assert hclient.login() == 1
    http.refuse_pushes(lambda t: t == pk.T_RUN)
    r = hclient.exec("return 1;")
    assert (r.error(), r.message()) == (1, "network interruption")
    (aw,) = awaited(hclient.async_exec("return 2;"))
    assert (aw.error(), aw.message()) == (1, "network interruption")
    assert hclient.is_logined() == 1
    http.refuse_pushes(None)
    assert hclient.exec("return 3;").value()["body"] == "return 3;"
    assert len(http.of_kind("begin")) == 1


def answered(result):
    """[error, message] of a request's result, as the stored-key calls give
    theirs."""
    return [result.error(), result.message()]


@pytest.mark.parametrize(
    "misbehave, msg_type, send, expected",
    [
        ("trickle", pk.T_RUN, lambda c: answered(c.exec("return 1;", timeout=1000)), [-3, "timeout."]),
        ("leave_unanswered", pk.T_RUN, lambda c: answered(c.call("f", timeout=1000)), [-3, "timeout."]),
        ("trickle", pk.T_KEY_LIST, lambda c: c.download_list(11, 1000), [-3, "timeout"]),
    ],
)
def test_a_request_timeout_bounds_its_push(server, http, hclient, misbehave, msg_type, send, expected):
    assert hclient.login() == 1
    getattr(http, misbehave)("push", types=lambda t: t == msg_type)
    assert send(hclient) == expected
    # Only that request failed: the session goes on.
    assert hclient.exec("return 2;", timeout=int(WAIT * 1000)).value()["body"] == "return 2;"
    assert (hclient.is_logined(), len(http.of_kind("begin"))) == (1, 1)


# ---------------------------------------------------------------- awaited requests

# Each awaited request: its message type, a call with a timeout (in ms; 0:
# none), how its value is read, and what the test server answers (its store
# is empty: a key is not found); admin takes no timeout.
AWAITED = {
    "exec": (pk.T_RUN, lambda c, t: c.async_exec("return 1;", timeout=t),
             lambda r: [r.error(), r.value()["body"]], [0, "return 1;"]),
    "call": (pk.T_RUN, lambda c, t: c.async_call("f", 2, timeout=t),
             lambda r: [r.error(), r.value()["sysparam"]["Paras"]], [0, [2]]),
    "query": (pk.T_RUN, lambda c, t: c.async_query(**QUERY, timeout=t),
              lambda r: [r.error(), r.value()], [0, DATED_ROWS]),
    "admin": (pk.T_ADMIN, lambda c, t: c.async_admin("status"), lambda r: r, "OK:status"),
    "download_list": (pk.T_KEY_LIST, lambda c, t: c.async_download_list(11, t), lambda r: r, [0, []]),
    "download": (pk.T_KEY_DOWNLOAD, lambda c, t: c.async_download(11, "k", 0, t), lambda r: r[0], 1),
    "upload": (pk.T_KEY_UPLOAD, lambda c, t: c.async_upload(11, "k", {"v": 1}, t), lambda r: r[0], 0),
    "remove": (pk.T_KEY_DELETE, lambda c, t: c.async_remove(11, "k", t), lambda r: r[0], 1),
}


def timed_out(result):
    """[-3, "timeout"] for the timeout value of any awaited request."""
    return [result.error(), result.message()] if isinstance(result, pyVRQ.VRResultValue) else result


def held_push(http):
    """The push the front end parked, once it is parked."""
    return http.wait_for(lambda r: r.kind == "push" and r.misbehaved == "parked", WAIT)


@pytest.fixture
def hlogged(server, http, hclient):
    server.add_rule(act.Value(ROWS), contains="query_")
    assert hclient.login() == 1
    return hclient


@pytest.mark.parametrize("kind", list(AWAITED))
def test_an_awaited_request_returns_while_the_server_holds_its_push(http, hlogged, kind):
    msg_type, send, read, expected = AWAITED[kind]
    http.park("push", types=lambda t: t == msg_type)

    async def main():
        aw = send(hlogged, 0)
        # Back with the push still held: the loop goes on meanwhile, and the
        # push, on a thread of the session, until the server serves it.
        held = await asyncio.to_thread(held_push, http)
        assert held.status is None
        http.release()
        return await aw

    assert read(asyncio.run(main())) == expected
    assert "http push" in thread_names()


@pytest.mark.parametrize("kind", [k for k in AWAITED if k != "admin"])
def test_an_awaited_request_whose_push_is_held_answers_at_its_timeout(server, http, hlogged, kind):
    msg_type, send, read, expected = AWAITED[kind]
    http.park("push", types=lambda t: t == msg_type)

    async def main():
        first = await send(hlogged, 300)
        # Its push ended there: the next request of the loop, which goes out
        # after it, answers long before the connect limit.
        return first, await asyncio.wait_for(send(hlogged, 0), WAIT)

    first, then = asyncio.run(main())
    assert timed_out(first) == [-3, "timeout"]
    assert read(then) == expected
    # The held packet never reached the server, and the session goes on.
    assert len(server.requests(msg_type)) == 1
    assert (hlogged.is_logined(), len(http.of_kind("begin"))) == (1, 1)


def test_a_request_cancelled_while_its_push_is_held_is_cancelled_after_it(server, http, hlogged):
    server.add_rule(act.Never(), contains="held")
    http.park("push", types=lambda t: t == pk.T_RUN)
    aw = hlogged.async_exec("return 'held';")
    held_push(http)
    (key,) = hlogged.task_list()
    assert hlogged.task_cancel(key) == 1
    assert delivered(aw).cancelled()
    http.release()
    run = server.wait_for(lambda e: e.msg_type == pk.T_RUN, WAIT)
    cancel = server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == run.vid, WAIT)
    assert [e for e in server.log if e is run or e is cancel] == [run, cancel]


def test_a_thread_requests_reach_the_server_in_the_order_it_made_them(server, http, hlogged):
    http.park("push", types=lambda t: t == pk.T_KEY_UPLOAD)
    upload = hlogged.async_upload(11, "k", {"v": 1})
    held_push(http)
    # Behind the held upload: a request given up in line is never pushed,
    # and this thread's own request waits for the line.
    given_up = hlogged.async_download(11, "k", 0, 200)
    assert delivered(given_up) == [-3, "timeout"]
    assert hlogged.download(11, "k", 0, 200) == [-3, "timeout"]
    http.release()
    assert delivered(upload)[0] == 0
    assert hlogged.download(11, "k")[0] == 0
    assert len(server.requests(pk.T_KEY_DOWNLOAD)) == 1


def test_logout_cuts_an_awaited_push_and_ends_the_push_threads(http, hlogged):
    http.park("push", types=lambda t: t == pk.T_RUN)
    aw = hlogged.async_exec("return 1;")
    held_push(http)
    hlogged.logout()
    assert "http push" not in thread_names()
    r = delivered(aw)
    assert (r.error(), r.message()) == (1, "network interruption")


def test_a_request_that_times_out_behind_a_trickling_pull_ends_the_session(server, http, hclient):
    assert hclient.exec("return 1;").error() == 0
    http.trickle("pull")
    # The pull has been inside its answer for a while before the request.
    http.wait_for(lambda r: r.kind == "pull" and r.trickled >= 2, WAIT)
    runs = len(server.requests(pk.T_RUN))
    unlimited = {}
    waiter = threading.Thread(target=lambda: unlimited.update(r=hclient.exec("return 'no limit';")))
    waiter.start()
    server.wait_until(lambda: len(server.requests(pk.T_RUN)) > runs, WAIT)
    r = hclient.exec("return 2;", timeout=1000)
    waiter.join(WAIT)
    assert (r.error(), r.message()) == (-3, "timeout.")
    assert (unlimited["r"].error(), unlimited["r"].message()) == (1, "network interruption")
    assert hclient.is_logined() == 0
    # The next request begins a new session.
    assert hclient.exec("return 3;").value()["body"] == "return 3;"
    assert (len(http.of_kind("begin")), session_threads()) == (2, 1)


# ---------------------------------------------------------------- the end of a session


HOSTILE_PULLS = {
    "front end stopped": lambda srv, http: http.stop(),
    "pull answered 500": lambda srv, http: http.answer_pulls(500),
    "wrong magic": lambda srv, http: srv.push_raw(b"GuBd" + pk.build_packet(pk.T_RUN, b"")[4:]),
    "packet above the cap": lambda srv, http: srv.push_raw(
        pk.Header(vid=1, length=0x7FFFFF00).pack()
    ),
    "damaged zlib body": lambda srv, http: srv.push_raw(
        pk.Header(vid=1, mode=pk.MODE_ZLIB, length=20).pack() + b"\x78\x9c" + b"\xff" * 18
    ),
    "server ended the session": lambda srv, http: srv.close_connections(),
}


@pytest.mark.parametrize("hostile", list(HOSTILE_PULLS))
def test_a_failed_pull_ends_every_waiter(server, http, hclient, hostile):
    assert hclient.login() == 1
    hold = act.Hold(act.Never())
    server.add_rule(hold)
    results = {}
    waiter = threading.Thread(target=lambda: results.update(sync=hclient.exec("return 'held';")))
    waiter.start()

    async def pending():
        aw = hclient.async_exec("return 'held too';")
        await asyncio.sleep(0)
        await asyncio.to_thread(hold.wait_arrived, 2, WAIT)
        await asyncio.to_thread(HOSTILE_PULLS[hostile], server, http)
        return await aw

    got = asyncio.run(pending())
    waiter.join(WAIT)
    for r in (results["sync"], got):
        assert (r.error(), r.message()) == (1, "network interruption")
    assert (hclient.is_logined(), hclient.is_closed()) == (0, 1)
    # The next request begins a new session when the front end still serves.
    server.clear_rules()
    r = hclient.exec("return 'again';")
    if hostile == "front end stopped":
        assert (r.error(), r.message()) == (-1, "not login.")
        assert hclient.last_error() == [-1, "disconnected."]
    else:
        assert r.value()["body"] == "return 'again';"
        assert len(http.of_kind("begin")) == 2
    assert session_threads() == (0 if hostile == "front end stopped" else 1)


def test_destroying_the_client_ends_its_waiters_and_the_session(server, http):
    c = pyVRQ.Client(http.url, USER, PASSWORD, "", 0, "", "")
    assert c.login() == 1
    server.add_rule(act.Never())
    aw = c.async_exec("return 1;")
    server.wait_for(lambda e: e.msg_type == pk.T_RUN)
    del c
    gc.collect()
    assert session_threads() == 0
    (r,) = awaited(aw)
    assert (r.error(), r.message()) == (1, "network interruption")
    http.wait_for(lambda r: r.kind == "end")


def test_timeouts_cancel_and_replies_are_forgotten_by_push(server, http, hclient):
    assert hclient.login() == 1
    answered = hclient.exec("return 1;")
    assert answered.error() == 0
    server.add_rule(act.Never())
    r = hclient.exec("return 2;", timeout=200)
    assert (r.error(), r.message()) == (-3, "timeout.")
    held = server.requests(pk.T_RUN)[-1]
    server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == held.vid, WAIT)
    server.wait_for(lambda e: e.kind == "remove" and e.vid == server.requests(pk.T_RUN)[0].vid, WAIT)
    assert held.vid not in {e.vid for e in server.log if e.kind == "remove"}
    # Each went out in a push of its own: the cancel with its data header,
    # the forget packet as a bare header.
    sizes = {len(r.body) for r in http.of_kind("push")}
    assert {92, 84} <= sizes


def test_logout_and_a_new_login_begin_a_new_session(http, hclient):
    for round_ in range(2):
        assert hclient.login() == 1
        assert session_threads() == 1
        hclient.TEST_disconnect() if round_ == 0 else hclient.logout()
        assert (hclient.is_logined(), session_threads()) == (0, 0)
    assert len(http.of_kind("begin")) == len(http.of_kind("end")) == 2
    tokens = [r.query["token"] for r in http.of_kind("end")]
    assert tokens[0] != tokens[1]


def test_an_empty_pull_pauses_before_the_next(server):
    with HttpPushPull(server, hold=0) as http:
        c = pyVRQ.Client(http.url, USER, PASSWORD, "", 0, "", "")
        assert c.login() == 1
        before = len(http.of_kind("pull"))
        threading.Event().wait(1.0)
        # 50 ms between empty pulls: about 20 in a second, far fewer than
        # a client that asks again at once would make.
        assert len(http.of_kind("pull")) - before <= 40
        assert c.exec("return 1;").error() == 0
        c.logout()


# ---------------------------------------------------------------- proxies


@pytest.mark.parametrize("credentials", [("", ""), ("pu", "p@ss:w0rd é")])
def test_through_a_proxy_with_and_without_credentials(server, http, credentials):
    with ConnectProxy(target_port=http.port, max_connections=10_000) as proxy:
        c = pyVRQ.Client(http.url.replace("127.0.0.1", "vrq.invalid"), USER, PASSWORD, "127.0.0.1", proxy.port,
                         *credentials)
        assert c.login() == 1
        assert c.exec("return 1;").value()["body"] == "return 1;"
        assert c.admin("x") == "OK:x"
        c.logout()
        # A connection that the logout cut before its request is the only
        # trouble the proxy may see.
        assert {text for _, text in proxy.errors} <= {"connection closed inside the request header (0 bytes)"}
        seen = proxy.requests
        assert {r.method for r in seen} == {"GET", "POST"}
        assert all(r.target.startswith(f"http://vrq.invalid:{http.port}/vrq/") for r in seen)
        expected = credentials if credentials[0] else None
        assert {r.proxy_authorization for r in seen} == {expected}
        # Every begin, push and end reached the server behind the proxy (the
        # last pull may have been cut by the logout on its way), without the
        # proxy's headers.
        posts = [r for r in seen if r.method == "POST"]
        assert all(r.forwarded for r in posts)
        # Pushes travel side by side on several connections: the proxy and
        # the server may see them in different orders, and a push the proxy
        # forwarded as the logout ended (a forget) reaches the server a
        # moment later.
        forwarded = sorted(urllib.parse.urlsplit(r.target).path for r in posts)

        def behind():
            return sorted(r.target.split("?")[0] for r in http.requests if r.method == "POST")

        with contextlib.suppress(TimeoutError):
            http.wait_until(lambda: behind() == forwarded)
        assert behind() == forwarded
        assert not any("proxy-authorization" in r.headers for r in http.requests)


@pytest.mark.parametrize(
    "scheme, answer, expected",
    [
        ("http", ProxyAnswer.status(407, "Proxy Authentication Required"), [407, "Proxy Authentication Required"]),
        ("https", ProxyAnswer.status(407, "Proxy Authentication Required"), [407, "Proxy Authentication Required"]),
        ("https", ProxyAnswer.status(403, "Forbidden"), [403, "Proxy error"]),
        # Any other refusal of a plain HTTP proxy may be the server's own.
        ("http", ProxyAnswer.status(403, "Forbidden"), [-1, "disconnected."]),
    ],
)
def test_a_proxy_that_refuses_the_way_is_named_in_last_error(scheme, answer, expected):
    with ConnectProxy(answer) as proxy:
        c = pyVRQ.Client(f"{scheme}://vrq.invalid:9/vrq", USER, PASSWORD, "127.0.0.1", proxy.port, "pu", "wrong")
        assert c.login() == 0
        assert c.last_error() == expected
        assert (len(proxy.requests), session_threads()) == (1, 0)


# ---------------------------------------------------------------- time limits and exit


def test_time_limits_of_begin_login_and_pull():
    got = run_script(
        f"""
        import json, socket, threading
        import pyVRQ
        from tests.peer import HttpPushPull, VrqTestServer
        from tests.peer import actions as act

        out = {{}}
        # A server that takes the connection and never answers begin.
        with socket.socket() as mute:
            mute.bind(("127.0.0.1", 0))
            mute.listen()
            c = pyVRQ.Client(f"http://127.0.0.1:{{mute.getsockname()[1]}}/vrq", "{USER}", "{PASSWORD}", "", 0, "", "")
            out["begin"] = [c.login(), c.last_error()]

        with VrqTestServer({{"{USER}": "{PASSWORD}"}}) as srv, HttpPushPull(srv, hold=600) as http:
            srv.set_login("{USER}", act.Never())
            c = pyVRQ.Client(http.url, "{USER}", "{PASSWORD}", "", 0, "", "")
            out["login"] = [c.login(), c.last_error()]
            srv.add_user("{USER}", "{PASSWORD}")
            assert c.login() == 1
            # The pull is held with nothing to say for longer than its limit.
            srv.add_rule(act.Never())
            r = c.exec("return 1;")
            out["pull"] = [r.error(), r.message(), c.is_logined()]
            c.logout()
        print(json.dumps(out))
        """,
        env={"PYVRQ_CONNECT_TIMEOUT": "1"},
    )
    assert got == {
        "begin": [0, [-3, "connect timeout."]],
        "login": [0, [-3, "connect timeout."]],
        "pull": [1, "network interruption", 0],
    }


def test_trickling_and_unanswered_exchanges_end_at_the_connect_limit():
    got = run_script(
        f"""
        import json
        import pyVRQ
        from tests.peer import HttpPushPull, VrqTestServer
        from tests.peer import packets as pk

        login = lambda t: t == pk.T_LOGIN
        CASES = {{
            "begin trickles": lambda http: http.trickle("begin"),
            "begin unanswered": lambda http: http.leave_unanswered("begin"),
            "login push trickles": lambda http: http.trickle("push", types=login),
            "login push unanswered": lambda http: http.leave_unanswered("push", types=login),
        }}
        out = {{}}
        with VrqTestServer({{"{USER}": "{PASSWORD}"}}) as srv, HttpPushPull(srv) as http:
            for name, arrange in CASES.items():
                arrange(http)
                c = pyVRQ.Client(http.url, "{USER}", "{PASSWORD}", "", 0, "", "")
                # Failed, then logged in once the front end behaves again.
                out[name] = [c.login(), c.last_error(), c.login()]
                c.logout()
            # A trickling end holds up the logout no longer than the limit.
            c = pyVRQ.Client(http.url, "{USER}", "{PASSWORD}", "", 0, "", "")
            assert c.login() == 1
            http.trickle("end")
            c.logout()
            out["end trickles"] = [c.is_logined(), http.of_kind("end")[-1].misbehaved]
        print(json.dumps(out))
        """,
        env={"PYVRQ_CONNECT_TIMEOUT": "2"},
    )
    timed_out = [0, [-3, "connect timeout."], 1]
    assert got == {
        "begin trickles": timed_out,
        "begin unanswered": timed_out,
        "login push trickles": timed_out,
        "login push unanswered": timed_out,
        "end trickles": [0, "trickle"],
    }


def test_ctrl_c_interrupts_a_login_a_trickling_exchange_or_a_wait_behind_an_awaited_push():
    got = run_script(
        f"""
        import asyncio, json, os, signal, sys, threading, time
        import pyVRQ
        from tests.peer import HttpPushPull, VrqTestServer
        from tests.peer import packets as pk

        # A shell that starts the tests in the background ignores SIGINT,
        # and the interpreter then keeps it ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)

        def interrupted(call, kind, msg_type=None):
            first = len(http.requests)
            http.trickle(kind, types=None if msg_type is None else lambda t: t == msg_type)

            def press():
                # Ctrl-C once the exchange trickles, however slow the machine.
                http.wait_for(lambda r: r.index >= first and r.kind == kind and r.trickled >= 1, timeout=30)
                os.kill(os.getpid(), signal.SIGINT)

            presser = threading.Thread(target=press)
            presser.start()
            try:
                call()
                raised = False
            except KeyboardInterrupt:
                raised = True
            presser.join()
            return raised

        with VrqTestServer({{"{USER}": "{PASSWORD}"}}) as srv, HttpPushPull(srv) as http:
            c = pyVRQ.Client(http.url, "{USER}", "{PASSWORD}", "", 0, "", "")
            out = {{
                "begin": [interrupted(c.login, "begin"), c.last_error()],
                "login push": [interrupted(c.login, "push", pk.T_LOGIN), c.last_error()],
            }}
            assert c.login() == 1
            out["exec push"] = interrupted(lambda: c.exec("return 1;"), "push", pk.T_RUN)
            out["after"] = [c.exec("return 2;").error(), len(http.of_kind("begin"))]

            # An exec that waits for its thread's awaited upload, whose push
            # the front end parks.
            http.park("push", types=lambda t: t == pk.T_KEY_UPLOAD)
            upload = c.async_upload(11, "k", 1)
            http.wait_for(lambda r: r.kind == "push" and r.misbehaved == "parked", timeout=30)
            main = threading.main_thread().ident

            def press():
                # Ctrl-C once the main thread is in the exec's call.
                while sys._current_frames()[main].f_code.co_name != "<lambda>":
                    time.sleep(0.01)
                os.kill(os.getpid(), signal.SIGINT)

            presser = threading.Thread(target=press)
            presser.start()
            try:
                (lambda: c.exec("return 3;"))()
                out["exec behind"] = False
            except KeyboardInterrupt:
                out["exec behind"] = True
            presser.join()
            http.release()

            async def uploaded():
                return (await upload)[0]

            out["upload"] = asyncio.run(uploaded())
            out["sent"] = sorted(e.code for e in srv.requests(pk.T_RUN) if e.code)
            c.logout()
        print(json.dumps(out))
        """
    )
    assert got == {
        "begin": [True, [-1, "interrupted."]],
        "login push": [True, [-1, "interrupted."]],
        "exec push": True,
        "after": [0, 3],
        "exec behind": True,
        "upload": 0,
        "sent": ["return 2;"],
    }


def test_async_login_leaves_the_event_loop_free_while_the_begin_trickles():
    got = run_script(
        f"""
        import asyncio, json
        import pyVRQ
        from tests.peer import HttpPushPull, VrqTestServer

        async def main(c, http):
            http.trickle("begin")
            try:
                await asyncio.wait_for(c.async_login(), 0.5)
                gave_up = False
            except TimeoutError:
                gave_up = True
            # The login goes on without its awaiter, to the connect limit.
            while c.last_error() == [0, ""]:
                await asyncio.sleep(0.05)
            return [gave_up, c.last_error(), await c.async_login()]

        with VrqTestServer({{"{USER}": "{PASSWORD}"}}) as srv, HttpPushPull(srv) as http:
            c = pyVRQ.Client(http.url, "{USER}", "{PASSWORD}", "", 0, "", "")
            out = asyncio.run(main(c, http))
            c.logout()
        print(json.dumps(out))
        """,
        env={"PYVRQ_CONNECT_TIMEOUT": "2"},
    )
    assert got == [True, [-3, "connect timeout."], 1]


def test_interpreter_exit_stops_a_session_that_was_never_closed():
    got = run_script(
        f"""
        import atexit, json, os

        def after():
            # Hooks run last first: this one runs after the module's own,
            # which was registered when pyVRQ was imported below.
            names = [n for n in thread_names() if n in ("http pull", "http forget")]
            try:
                next(pending)
                ended = None
            except StopIteration as stop:
                ended = [stop.value.error(), stop.value.message()]
            print(json.dumps({{"session threads": len(names), "pending": ended}}), flush=True)
            http.stop()
            srv.stop()

        atexit.register(after)

        import pyVRQ
        from tests.peer import HttpPushPull, VrqTestServer
        from tests.peer import actions as act
        from tests.python.process_state import thread_names

        srv = VrqTestServer({{"{USER}": "{PASSWORD}"}}).start()
        http = HttpPushPull(srv).start()
        client = pyVRQ.Client(http.url, "{USER}", "{PASSWORD}", "", 0, "", "")
        assert client.login() == 1
        srv.add_rule(act.Never())
        pending = client.async_exec("return 1;")
        srv.wait_for(lambda e: e.msg_type == 513)
        """
    )
    assert got == {"session threads": 0, "pending": [1, "network interruption"]}
