"""Batch, Iterator and Task against the loopback test server: exec, call and
query through a batch at several windows, the window never exceeded (the
server's high-water mark of requests in flight), results in the order their
requests end with their keys, busy replies and lost connections sent again
after a pause, tasks that cannot be sent coming out with their error, the
length of an iterator, the requests a batch builds against those of the
Client, lifetimes, several threads at once, and Ctrl-C."""

import datetime
import gc
import pickle
import re
import struct
import threading
import time

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from script_runner import run_script
from tests.peer import actions as act
from tests.peer import packets as pk
from tests.peer import value_codec as vc

pytestmark = pytest.mark.timeout(120)

WAIT = 10.0
BUSY = "无法执行太多的在线任务。"


def until(condition, limit=WAIT):
    """Waits for a condition that something else brings about."""
    end = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < end, "the condition was not met in time"
        time.sleep(0.01)


def runs(srv, contains=""):
    return [e for e in srv.requests() if e.msg_type in pk.RUN_TYPES and contains in (e.code or "")]


def keyed(results):
    return {r.key(): r for r in results}


def outcome(r):
    return (r.error(), r.message())


# Adds one task of each kind; the code of each carries its mark, so that
# server rules can pick it out.
ADDERS = {
    "exec": lambda b, c, mark, key: b.exec(c, f"return '{mark}';", key=key),
    "call": lambda b, c, mark, key: b.call(c, "f", mark, key=key),
    "query": lambda b, c, mark, key: b.query(c, stock=mark, cycle="日线", begin_time=20240101,
                                            end_time=20240131, key=key),
}


def marked(mark):
    """A rule predicate for the task whose request carries mark (in its code
    or, for call and query, among its arguments)."""
    return lambda e: mark in (e.code or "") or mark in (e.paras or [])


# ---------------------------------------------------------------- classes


def test_an_empty_batch_ends_at_once_and_its_iterator_is_its_own():
    for batch in (pyVRQ.Batch(), pyVRQ.Batch(3), pyVRQ.Batch(parallel=3, reconnect=1), pyVRQ.Batch(0, 1)):
        it = iter(batch)
        assert iter(it) is it and len(it) == 0
        with pytest.raises(StopIteration):
            next(it)
        assert list(batch) == []


@pytest.mark.parametrize("make", [
    lambda: pyVRQ.Batch(), lambda: iter(pyVRQ.Batch()),
])
def test_batches_and_iterators_refuse_pickling(make):
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(make())


def test_tasks_are_made_by_batches_only(client):
    with pytest.raises(TypeError):
        pyVRQ.Task()
    (_, task) = pyVRQ.Batch().exec(client, "return 1;")
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(task)
    with pytest.raises(TypeError, match="not initialised"):
        pyVRQ.Task.__new__(pyVRQ.Task).id()
    with pytest.raises(TypeError, match="not initialised"):
        pyVRQ.Batch.__new__(pyVRQ.Batch).exec(client, "return 1;")


def test_a_client_argument_must_be_a_client():
    batch = pyVRQ.Batch()
    for add in (lambda: batch.exec(None, "return 1;"), lambda: batch.call("c", "f"),
                lambda: batch.query(None, stock="x", cycle="日线", begin_time=1.0, end_time=2.0)):
        with pytest.raises(TypeError):
            add()
    assert len(iter(batch)) == 0


def test_docstrings_and_signatures():
    assert pyVRQ.Batch.__doc__ == "用于调度一系列函数执行"
    assert pyVRQ.Task.__doc__ == "Batch类执行任务的标识"
    assert pyVRQ.Batch.__init__.__doc__.startswith("__init__(self: pyVRQ.Batch, parallel: int, reconnect: int)\n\n构造Batch对象")
    for name, summary in (("exec", "调度执行任意代码。"), ("call", "调度调用函数。"), ("query", "调度查询数据。")):
        doc = getattr(pyVRQ.Batch, name).__doc__
        assert doc.startswith(f"{name}(self: pyVRQ.Batch, client: pyVRQ.Client, ")
        assert f"\n\n{summary}\n\nParameters:\n" in doc and "\nkey: " in doc
        assert "timeout" not in doc and "bgrun" not in doc
    assert pyVRQ.Batch.__iter__.__doc__.startswith("__iter__(self: pyVRQ.Batch) -> pyVRQ.Iterator")
    assert pyVRQ.Task.id.__doc__ == "id(self: pyVRQ.Task) -> int\n\n任务整数类型ID\n"
    assert pyVRQ.Task.key.__doc__.startswith("key(self: pyVRQ.Task, key: str = '') -> str")


# ---------------------------------------------------------------- window and order


@pytest.mark.parametrize("kind", ADDERS)
@pytest.mark.parametrize("parallel", [1, 5, 50])
def test_the_window_holds_and_every_result_comes_with_its_key(client, server, kind, parallel):
    hold = act.Hold()
    server.add_rule(hold)
    count = 2 * parallel + 3
    batch = pyVRQ.Batch(parallel)
    added = [ADDERS[kind](batch, client, f"m{i}", f"k{i}") for i in range(count)]
    assert [status for status, _ in added] == [1] * count
    it = iter(batch)
    assert len(it) == count - parallel
    assert hold.wait_arrived(parallel, WAIT)
    assert server.in_flight == parallel
    hold.release()
    results = list(it)
    assert len(results) == count and len(it) == 0
    by_key = keyed(results)
    assert sorted(by_key) == sorted(f"k{i}" for i in range(count))
    assert {k: outcome(r) for k, r in by_key.items()} == {f"k{i}": (0, "") for i in range(count)}
    if parallel == 1:
        assert [r.key() for r in results] == [f"k{i}" for i in range(count)]
    assert server.in_flight_high == parallel
    # Every task went out once, under the id it shows.
    ids = [task.id() for _, task in added]
    assert sorted(ids) == sorted(e.vid for e in runs(server)) and 0 not in ids

    # And every reply was forgotten on the server, once.
    def forgotten():
        return sorted(e.vid for e in server.log if e.kind == "remove" and e.vid in ids)

    until(lambda: len(forgotten()) >= count)
    assert forgotten() == sorted(ids)


def test_results_come_in_the_order_their_requests_end(client, server):
    holds = []
    for i in range(4):
        holds.append(act.Hold())
        server.add_rule(holds[-1], contains=f"'n{i}'")
    batch = pyVRQ.Batch(4)
    for i in range(4):
        batch.exec(client, f"return 'n{i}';", key=f"k{i}")
    for h in holds:
        assert h.wait_arrived(1, WAIT)
    it = iter(batch)
    for i in (2, 0, 3, 1):
        holds[i].release()
        assert next(it).key() == f"k{i}"
    with pytest.raises(StopIteration):
        next(it)


def test_the_length_counts_what_waits_to_be_sent(client, server):
    batch = pyVRQ.Batch(5)
    tasks = [batch.exec(client, f"return {i};", key=f"k{i}")[1] for i in range(7)]
    it = iter(batch)
    # In flight not counted; the window is refilled when the next result is
    # asked for, not when one is taken.
    assert len(it) == 2
    assert [t.id() == 0 for t in tasks] == [False] * 5 + [True] * 2
    next(it)
    assert len(it) == 2
    next(it)
    assert len(it) == 1 and tasks[5].id() != 0
    assert len(list(it)) == 5 and len(it) == 0
    # After the end, a new task is the next result, of this iterator or a new one.
    batch.call(client, "f", key="late")
    assert next(it).key() == "late"
    batch.call(client, "f", key="later")
    assert [r.key() for r in iter(batch)] == ["later"]


@pytest.mark.parametrize("parallel", [0, -3, -(10**30)])
def test_a_window_below_one_counts_as_one(client, server, parallel):
    hold = act.Hold()
    server.add_rule(hold)
    batch = pyVRQ.Batch(parallel)
    for i in range(3):
        assert batch.exec(client, f"return {i};")[0] == 1
    assert len(iter(batch)) == 2
    assert hold.wait_arrived(1, WAIT)
    hold.release()
    assert len(list(batch)) == 3
    assert server.in_flight_high == 1


# ---------------------------------------------------------------- sent again


def busy_gbk():
    return act.Error(-1, BUSY)


def busy_utf8():
    text = BUSY.encode("utf-8")
    message = vc.RawValue(b"\x02" + struct.pack("<i", len(text)) + text + b"\x00")
    return act.Reply({"errorno": -1, "errormsg": message})


@pytest.mark.parametrize("busy", [busy_gbk, busy_utf8])
@pytest.mark.parametrize("reconnect", [0, 1])
def test_busy_replies_are_sent_again_after_growing_pauses(client, server, busy, reconnect):
    server.add_rule(busy(), contains="'busy'", times=3)
    batch = pyVRQ.Batch(2, reconnect)
    _, task = batch.exec(client, "return 'busy';", key="b")
    batch.exec(client, "return 'calm';", key="c")
    first_id = task.id()
    results = keyed(batch)
    assert {k: outcome(r) for k, r in results.items()} == {"b": (0, ""), "c": (0, "")}
    sent = runs(server, "'busy'")
    assert len(sent) == 4 and task.id() == sent[-1].vid != first_id
    # 0.1 s, then 0.2 s, then 0.4 s at least between a refusal and its resend.
    gaps = [later.time - earlier.time for earlier, later in zip(sent, sent[1:])]
    assert all(gap >= pause for gap, pause in zip(gaps, (0.09, 0.19, 0.39))), gaps
    # Each refused request was forgotten on the server.
    for entry in sent:
        server.wait_for(lambda e, vid=entry.vid: e.kind == "remove" and e.vid == vid, WAIT)


def test_a_task_comes_out_with_the_error_of_its_last_attempt(client, server):
    server.add_rule(busy_gbk(), contains="'busy'")
    batch = pyVRQ.Batch(2)
    pyVRQ._testing.batch_backoff(batch, 1, 4, 3)
    batch.exec(client, "return 'busy';", key="b")
    batch.exec(client, "return 'calm';", key="c")
    results = keyed(batch)
    assert outcome(results["b"]) == (-1, BUSY) and outcome(results["c"]) == (0, "")
    assert len(runs(server, "'busy'")) == 3


def hold_then_echo(server, marks):
    """Holds the first request of each mark; returns the holds."""
    holds = {}
    for mark in marks:
        holds[mark] = act.Hold()
        server.add_rule(holds[mark], contains=f"'{mark}'", times=1)
    return holds


def lose_connection_with_two_in_flight(client, server, reconnect):
    """Four tasks a to d in a window of two; the connection is lost while
    the server holds a and b. Returns each key's outcome."""
    holds = hold_then_echo(server, ["a", "b"])
    batch = pyVRQ.Batch(2, reconnect)
    for mark in "abcd":
        batch.exec(client, f"return '{mark}';", key=mark)
    for h in holds.values():
        assert h.wait_arrived(1, WAIT)
    server.close_connections()
    return {k: outcome(r) for k, r in keyed(batch).items()}


def test_without_reconnect_a_lost_connection_ends_its_tasks(client, server):
    results = lose_connection_with_two_in_flight(client, server, 0)
    # In flight: the connection's failure; queued: no login without reconnect.
    assert results == {"a": (1, "network interruption"), "b": (1, "network interruption"),
                       "c": (-1, "not login."), "d": (-1, "not login.")}
    assert len(runs(server)) == 2


def test_with_reconnect_a_lost_connection_is_logged_in_again_and_its_tasks_resent(client, server):
    results = lose_connection_with_two_in_flight(client, server, 1)
    assert results == dict.fromkeys("abcd", (0, ""))
    assert len(server.requests(pk.T_LOGIN)) == 2
    assert sorted(e.code for e in runs(server)) == sorted(
        ["return 'a';", "return 'b';"] * 2 + ["return 'c';", "return 'd';"])


def test_a_connection_closed_on_this_side_ends_its_requests(client, server):
    hold = act.Hold()
    server.add_rule(hold)
    batch = pyVRQ.Batch()
    batch.exec(client, "return 1;", key="k")
    assert hold.wait_arrived(1, WAIT)
    # Closed and still held by the client: the iteration does not wait on it.
    client.TEST_disconnect()
    assert [(r.key(), outcome(r)) for r in batch] == [("k", (1, "network interruption"))]
    hold.release()


# ---------------------------------------------------------------- logins


@pytest.fixture
def stranger(server):
    """A client whose password the server refuses."""
    c = pyVRQ.Client(USER, "wrong", "127.0.0.1", server.port)
    yield c
    c.logout()


def test_without_reconnect_a_client_that_cannot_log_in_gets_no_task(stranger, server):
    batch = pyVRQ.Batch()
    for add in ADDERS.values():
        assert add(batch, stranger, "m", "k") == [0, "not login."]
    assert len(iter(batch)) == 0 and list(batch) == []
    assert stranger.last_error()[0] != 0
    assert runs(server) == []


def test_with_reconnect_a_task_waits_for_its_login_and_then_gives_up(stranger, server):
    batch = pyVRQ.Batch(5, 1)
    pyVRQ._testing.batch_backoff(batch, 1, 2, 3)
    status, task = batch.call(stranger, "f", key="k")
    assert status == 2 and task.id() == 0 and len(iter(batch)) == 1
    (result,) = list(batch)
    assert (outcome(result), result.key()) == ((-1, "not login."), "k")
    assert runs(server) == []


def test_a_client_that_logs_in_later_gets_its_queued_tasks_sent(server):
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    server.set_login(USER, act.Error(1, "later"))
    batch = pyVRQ.Batch(5, 1)
    assert batch.exec(c, "return 1;", key="k")[0] == 2
    server.set_login(USER, act.LoginOk())
    assert [(outcome(r), r.key()) for r in batch] == [((0, ""), "k")]
    c.logout()


def test_after_a_logout_the_next_task_logs_in_anew(client, server):
    assert client.login() == 1
    client.logout()
    batch = pyVRQ.Batch(5, 0)
    assert batch.exec(client, "return 1;")[0] == 1
    assert [outcome(r) for r in batch] == [(0, "")]
    assert len(server.requests(pk.T_LOGIN)) == 2


@pytest.mark.parametrize("reconnect, status", [(0, 0), (1, 1)])
def test_a_connection_the_network_closed_is_reopened_only_with_reconnect(client, server, reconnect, status):
    assert client.login() == 1
    server.close_connections()
    until(lambda: client.is_closed() == 1)
    answer = pyVRQ.Batch(5, reconnect).exec(client, "return 1;")
    assert answer[0] == status
    if status == 0:
        assert answer == [0, "not login."]


def test_a_task_queued_for_a_client_that_lost_its_connection_comes_out_not_logged_in(client, server):
    hold = act.Hold()
    server.add_rule(hold, times=1)
    batch = pyVRQ.Batch(1, 0)
    batch.exec(client, "return 1;", key="sent")
    batch.exec(client, "return 2;", key="queued")
    assert hold.wait_arrived(1, WAIT)
    it = iter(batch)
    server.close_connections()
    assert [(r.key(), outcome(r)) for r in it] == [
        ("sent", (1, "network interruption")), ("queued", (-1, "not login."))]


# ---------------------------------------------------------------- keys


def test_keys_of_tasks_and_their_results(client, server):
    batch = pyVRQ.Batch(1)
    _, first = batch.exec(client, "return 1;", key="键一")
    _, second = batch.call(client, "f", 1, key="k2")
    _, third = batch.query(client, stock="SH600000", cycle="日线", begin_time=20240101, end_time=20240131)
    assert (first.key(), second.key(), third.key()) == ("键一", "k2", "")
    assert second.key("") == "k2"
    assert second.key("changed") == "changed" and second.key() == "changed"
    # The key a result carries is its task's key when it is taken.
    assert [r.key() for r in batch] == ["键一", "changed", ""]


@pytest.mark.parametrize("key", [1, b"k", None])
def test_a_call_key_must_be_a_str(client, server, key):
    batch = pyVRQ.Batch()
    with pytest.raises(TypeError, match="'key' must be str"):
        batch.call(client, "f", key=key)
    assert list(batch) == []


# ---------------------------------------------------------------- requests


def only_run(srv):
    (entry,) = runs(srv)
    srv.clear_log()
    return entry


def same_request(server, client_form, batch_form):
    """The run request a batch sends is the one its Client namesake sends."""
    client_form()
    expected = only_run(server)
    batch = pyVRQ.Batch()
    assert batch_form(batch)[0] == 1
    assert all(r.error() == 0 for r in batch)
    sent = only_run(server)
    assert (sent.msg_type, sent.event_name, sent.value) == (expected.msg_type, expected.event_name, expected.value)
    return sent


EXEC_ARGS = dict(service="svc", stock="SH600000", cycle="日线", time=20240102, rateday=-1, nday=-5, precision=3,
                 reportmode=1, emptymode=0, viewpoint="2024-01-02 10:00:00")


@pytest.mark.parametrize("rate, sent_rate", [(0, None), (3, 3)])
def test_exec_sends_what_client_exec_sends(client, server, rate, sent_rate):
    client_rate = {} if sent_rate is None else {"rate": sent_rate}
    sent = same_request(server, lambda: client.exec("return 1;", timeout=10_000, **EXEC_ARGS, **client_rate),
                        lambda b: b.exec(client, "return 1;", rate=rate, key="k", **EXEC_ARGS))
    assert sent.sysparam.get("bRate") == sent_rate
    assert sent.event_name == "svc"


def test_a_default_service_names_the_batch_requests(client, server):
    client.default_service("默认")
    batch = pyVRQ.Batch()
    batch.exec(client, "return 1;")
    batch.call(client, "f")
    batch.exec(client, "return 2;", service="own")
    list(batch)
    assert [e.event_name for e in runs(server)] == ["默认", "默认", "own"]


CALL_KEYWORDS = dict(cycle="日线", time=20240102, rate=1, rateday=0, precision=2,
                     viewpoint=datetime.datetime(2024, 1, 2, 9, 30), reportmode=1, emptymode=1, cyclefilter=5,
                     code="function g(); begin end;", service="svc", stock="SH600000", nday=3)


def test_call_sends_what_client_call_sends_without_timeout_or_bgrun(client, server):
    same_request(server, lambda: client.call("f", 1, "二", [3.5], **CALL_KEYWORDS),
                 lambda b: b.call(client, "f", 1, "二", [3.5], key="k", timeout=1, bgrun=1, **CALL_KEYWORDS))


def without_query_name(value):
    return re.sub(r"query_[0-9A-Za-z]{32}", "query_NAME", repr(value))


@pytest.mark.parametrize("cycle, fields", [("日线", None), ("成交明细", "open, close"), ("1分钟线", ["a", "b"])])
def test_query_sends_what_client_query_sends(client, server, cycle, fields):
    args = dict(stock="SH600000", cycle=cycle, begin_time=20240101, end_time="2024-01-31", rate=1, rateday=0.5,
                precision=2, service="svc", fields=fields, cyclefilter=1)
    client.query(**args)
    expected = only_run(server)
    batch = pyVRQ.Batch()
    assert batch.query(client, key="q", **args)[0] == 1
    assert batch.query(client=client, **args)[0] == 1
    assert [r.error() for r in batch] == [0, 0]
    for sent in runs(server):
        assert without_query_name(sent.value) == without_query_name(expected.value)
        assert sent.event_name == "svc"


def test_a_query_result_is_meant_as_a_frame_dated_by_its_date_column(client, server):
    server.add_rule(act.Value({"date": [45293.0], "close": [1.5]}))
    batch = pyVRQ.Batch()
    batch.query(client, stock="SH600000", cycle="日线", begin_time=20240101, end_time=20240131)
    batch.exec(client, "return 1;")
    query_result, exec_result = list(batch)
    assert query_result.value() == {"date": [datetime.datetime(2024, 1, 2)], "close": [1.5]}
    assert exec_result.value() == {"date": [45293.0], "close": [1.5]}


def test_a_view_point_of_a_call_must_be_a_datetime(client, server):
    batch = pyVRQ.Batch()
    for viewpoint in (20240102, "2024-01-02", 45293.0):
        with pytest.raises(TypeError, match="argument 'viewpoint' must be a datetime, date or time, not "):
            batch.call(client, "f", viewpoint=viewpoint)
    with pytest.raises(TypeError, match="argument 'viewpoint' must be a datetime, date, time or None, not int"):
        batch.query(client, stock="x", cycle="日线", begin_time=1.0, end_time=2.0, viewpoint=20240102)
    for viewpoint in (datetime.date(2024, 1, 2), datetime.time(9, 30)):
        assert batch.call(client, "f", viewpoint=viewpoint)[0] == 1
    assert len(list(batch)) == 2


def test_debug_prints_the_program_even_without_a_login(stranger, capsys):
    assert pyVRQ.Batch().call(stranger, "f", 1, debug=True) == [0, "not login."]
    assert "source:program vrcode;" in capsys.readouterr().out


@pytest.mark.parametrize("add, refusal", [
    (lambda b, c: b.call(c, "not a name"), "function name is not a name."),
    (lambda b, c: b.exec(c, "return 1;\0"), "code contains a NUL character."),
    (lambda b, c: b.query(c, stock="x", cycle="日'线", begin_time=1.0, end_time=2.0),
     "cycle contains a quote, a backslash or a line break."),
])
def test_a_request_the_client_would_refuse_adds_no_task(client, server, add, refusal):
    batch = pyVRQ.Batch()
    assert add(batch, client) == [0, refusal]
    assert list(batch) == [] and runs(server) == []


def test_arguments_of_the_wrong_type_raise_and_add_nothing(client, server):
    batch = pyVRQ.Batch()
    with pytest.raises(RuntimeError, match="set"):
        batch.call(client, "f", {1, 2})
    with pytest.raises(TypeError, match="precision"):
        batch.exec(client, "return 1;", precision="3")
    with pytest.raises(TypeError):
        batch.exec(client, "return 1;", "service by position")
    with pytest.raises(TypeError, match="cycle"):
        batch.query(client, stock="x", cycle=5, begin_time=1.0, end_time=2.0)
    with pytest.raises(OverflowError, match="args"):
        batch.call(client, "f", 1, [2**64])
    with pytest.raises(TypeError, match="'stock'"):
        batch.call(client, "f", stock=600000)
    assert len(iter(batch)) == 0 and list(batch) == []


# ---------------------------------------------------------------- lifetimes


def test_a_task_keeps_its_client_and_an_iterator_its_batch(server):
    batch = pyVRQ.Batch()
    batch.exec(pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port), "return 1;", key="k")
    it = iter(batch)
    del batch
    gc.collect()
    assert [(r.key(), r.error()) for r in it] == [("k", 0)]


def test_a_batch_destroyed_with_requests_in_flight_leaves_its_clients_working(client, server):
    hold = act.Hold()
    server.add_rule(hold, contains="'held'")
    batch = pyVRQ.Batch()
    _, task = batch.exec(client, "return 'held';", key="k")
    assert hold.wait_arrived(1, WAIT)
    del batch
    gc.collect()
    hold.release()
    assert task.key() == "k" and task.id() != 0
    assert client.exec("return 1;", timeout=10_000).error() == 0


# ---------------------------------------------------------------- threads


def test_threads_add_while_another_iterates(client, server):
    batch = pyVRQ.Batch(8)
    total, adders = 200, 4
    got = []

    def iterate():
        while len(got) < total:
            got.extend(batch)

    def add(n):
        for i in range(total // adders):
            batch.call(client, "f", i, key=f"{n}-{i}")

    threads = [threading.Thread(target=iterate)] + [threading.Thread(target=add, args=(n,)) for n in range(adders)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert sorted(r.key() for r in got) == sorted(f"{n}-{i}" for n in range(adders) for i in range(total // adders))
    assert all(r.error() == 0 for r in got)
    assert server.in_flight_high <= 8


def test_two_iterators_share_the_results_and_both_end(client, server):
    batch = pyVRQ.Batch(6)
    for i in range(60):
        batch.exec(client, f"return {i};", key=str(i))
    shares = [[], []]
    threads = [threading.Thread(target=lambda s=s: s.extend(iter(batch))) for s in shares]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert sorted(int(r.key()) for r in shares[0] + shares[1]) == list(range(60))


def test_adding_does_not_wait_for_a_waiting_iteration(client, server):
    hold = act.Hold()
    server.add_rule(hold, contains="'held'")
    batch = pyVRQ.Batch()
    batch.exec(client, "return 'held';", key="held")
    assert hold.wait_arrived(1, WAIT)
    got = []
    waiter = threading.Thread(target=lambda: got.append(next(iter(batch))))
    waiter.start()
    # The waiting iteration holds nothing that the adding needs.
    assert batch.exec(client, "return 'free';", key="free")[0] == 1
    waiter.join(WAIT)
    hold.release()
    waiter.join(WAIT)
    rest = list(batch)
    assert sorted(r.key() for r in got + rest) == ["free", "held"]


# ---------------------------------------------------------------- Ctrl-C


def test_ctrl_c_interrupts_a_waiting_iteration_and_loses_nothing():
    out = run_script(
        """
        import json, os, signal, threading, pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import actions as act

        signal.signal(signal.SIGINT, signal.default_int_handler)

        with VrqTestServer({"u": "p"}) as srv:
            hold = act.Hold()
            srv.add_rule(hold, contains="'held'")
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            batch = pyVRQ.Batch(1)
            batch.exec(c, "return 'first';", key="first")
            batch.exec(c, "return 'held';", key="held")
            it = iter(batch)
            first = next(it).key()

            # The held request goes out only from the next iteration, which
            # then waits for it.
            def press():
                hold.wait_arrived(1, 30)
                os.kill(os.getpid(), signal.SIGINT)

            threading.Thread(target=press).start()
            try:
                next(it)
                interrupted = False
            except KeyboardInterrupt:
                interrupted = True
            hold.release()
            print(json.dumps({"first": first, "interrupted": interrupted, "after": [r.key() for r in it]}))
            c.logout()
        """
    )
    assert out == {"first": "first", "interrupted": True, "after": ["held"]}
