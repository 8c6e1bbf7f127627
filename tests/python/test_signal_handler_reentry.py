"""Signal handlers that use the very object whose call they interrupt, on
the main thread, against the loopback test server: a result in the middle
of stn(), value() and dataframe(), a batch being iterated, a client
logging in (and one logged out by the handler), an awaitable being polled,
and a client in the middle of an HTTP push; and an asynchronous request's
completion that uses its client. A timer's handler
runs every few milliseconds while the call runs and reads and changes that
object; the call and the handler's own calls answer in full, and the
handler never finds its thread holding a lock of the module. A handler
that raises ends the call with its exception, and the object answers in
full afterwards.

Each case runs in an interpreter of its own: a hang is the fault, and the
script's own watchdog (faulthandler) ends it with every thread's stack."""

import pytest

from script_runner import run_script

pytestmark = pytest.mark.timeout(300)

# What every script shares. run(fn, args, touch, raising) calls fn(*args)
# with SIGALRM every 2 ms; while the call runs (the interpreter's own call
# and return events say when) the handler checks that its thread holds no
# lock of the module and calls touch(), or raises KeyboardInterrupt at its
# first run when raising. A handler that comes while another one is still
# running (inside a long call of touch) does nothing. It gives the call's
# value, or "raised", and how many handlers ran inside the call.
PRELUDE = """
import faulthandler, json, os, signal, struct, sys, threading
import pyVRQ
from tests.peer import HttpPushPull, VrqTestServer
from tests.peer import actions as act
from tests.peer import packets as pk
from tests.python.process_state import eventually, open_sockets, thread_names

faulthandler.dump_traceback_later(240, exit=True)
signal.signal(signal.SIGINT, signal.default_int_handler)
HELD = []


def watched(fn, args):
    # The one call of this code object is watched.
    return fn(*args)


def run(fn, args, touch, raising=False):
    monitoring = sys.monitoring
    tool = monitoring.PROFILER_ID
    events = monitoring.events
    state = {"inside": False, "busy": False, "runs": 0}

    def started(code, offset, callable, arg0):
        if callable is fn:
            state["inside"] = True

    def ended(code, offset, callable, arg0):
        if callable is fn:
            state["inside"] = False

    def handler(signum, frame):
        if not state["inside"] or state["busy"]:
            return
        state["runs"] += 1
        HELD.append(pyVRQ._testing.held_locks())
        if raising:
            state["inside"] = False
            raise KeyboardInterrupt
        state["busy"] = True
        try:
            touch()
        finally:
            state["busy"] = False

    monitoring.use_tool_id(tool, "signal handler reentry")
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        monitoring.register_callback(tool, events.CALL, started)
        monitoring.register_callback(tool, events.C_RETURN, ended)
        monitoring.register_callback(tool, events.C_RAISE, ended)
        monitoring.set_local_events(tool, watched.__code__, events.CALL | events.C_RETURN | events.C_RAISE)
        signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
        try:
            value = watched(fn, args)
        except KeyboardInterrupt:
            value = "raised"
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        monitoring.set_local_events(tool, watched.__code__, 0)
        monitoring.free_tool_id(tool)
        signal.signal(signal.SIGALRM, previous)
    return value, state["runs"]


def report(**found):
    found["held"] = sorted(set(HELD))
    found["looks_under_locks"] = pyVRQ._testing.looks_under_locks()
    print(json.dumps(found))
"""

# A result of ROWS records; the handler reads its error and message every
# time, and converts the same result once each way, the interrupted way
# first (stn() inside the result's own stn(), ...). Every answer is checked
# against the one the result gave before the timer started.
RESULT = """
ROWS = 200_000
i32 = struct.Struct("<i").pack
row = pyVRQ.EncodeStream({"date": 45293.0, "open": 10.25, "close": 10.375})
records = b"\\x05" + i32(ROWS) + b"".join(b"\\x00" + i32(r) + row for r in range(ROWS))
R = pyVRQ.VRResultValue
with VrqTestServer({"u": "p"}) as srv:
    srv.add_rule(act.DataStream(records), contains="big")
    c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
    r = c.exec("return 'big';", timeout=30000)
    whole = {"stn": r.stn(), "value": r.value(), "dataframe": r.dataframe()}
    same = {"stn": lambda v: v == whole["stn"], "value": lambda v: v == whole["value"],
            "dataframe": lambda v: v.equals(whole["dataframe"])}
    fields = (r.error(), r.message())
    inner = {}

    def touch():
        if (r.error(), r.message()) != fields:
            inner["fields"] = False
        for name in [CALL] + [n for n in ("stn", "value", "dataframe") if n != CALL]:
            if name not in inner:
                inner[name] = same[name](getattr(r, name)())
                return

    value, runs = run(getattr(R, CALL), (r,), touch)
    outer = same[CALL](value)
    raised, _ = run(getattr(R, CALL), (r,), None, raising=True)
    again = same[CALL](getattr(r, CALL)())
    c.logout()
report(outer=outer, inner=inner, runs=runs, raised=raised, again=again)
"""

# A batch of padded replies (read with Python objects, looking at the
# signals) iterated step by step; the handler counts the batch and adds to
# it. Then a handler that raises interrupts a step, and the iteration goes
# on: every task comes out once, with its own value.
BATCH = """
from tests.python.padded_replies import Padded, code

KEYS = [f"k{i}" for i in range(16)]
with VrqTestServer({"u": "p"}) as srv:
    srv.add_rule(Padded(), contains="return '")
    c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
    batch = pyVRQ.Batch(4, 0)
    for key in KEYS:
        batch.exec(c, code(key), key=key)
    added, counted = [], []

    def touch():
        counted.append(len(iter(batch)))
        if len(added) < 4:
            added.append(f"added{len(added)}")
            batch.exec(c, code(added[-1]), key=added[-1])

    it = iter(batch)
    out, runs, raised = [], 0, 0
    while True:
        step, ran = run(next, (it, None), touch, raising=len(out) == 3 and not raised)
        runs += ran
        if step == "raised":
            raised += 1
            continue
        if step is None:
            break
        out.append([step.key(), step.error(), step.value()])
    c.logout()
report(keys=sorted(k for k, e, v in out if e == 0 and v == k), expected=sorted(KEYS + added),
       runs=runs, raised=raised, counted=len(counted))
"""

# A login the server holds, over TCP or HTTP; the handler asks the client
# whether it is logged in and for its last error, makes a request and logs
# in (neither can wait for the login it interrupted: both answer at once
# that it is not logged in), and lets the server answer after a few runs.
# Then a login interrupted by a handler that raises ends with
# KeyboardInterrupt and "interrupted.", and the next login succeeds.
LOGIN = """
with VrqTestServer({"u": "p"}) as srv:
    front = HttpPushPull(srv).start() if MODE == "http" else None
    make = (lambda: pyVRQ.Client(front.url, "u", "p", "", 0, "", "")) if front else (
        lambda: pyVRQ.Client("u", "p", "127.0.0.1", srv.port))
    held = act.Hold(act.LoginOk())
    srv.set_login("u", held)
    c = make()
    inner = []

    def touch():
        r = c.exec("return 5;")
        inner.append([c.is_logined(), c.last_error(), [r.error(), r.message()], c.login()])
        if len(inner) == 3:
            held.release()

    logged_in, runs = run(pyVRQ.Client.login, (c,), touch)
    after = c.exec("return 6;").value()["body"]
    c.logout()
    srv.set_login("u", act.Hold(act.LoginOk()))
    d = make()
    raised, _ = run(pyVRQ.Client.login, (d,), None, raising=True)
    interrupted = d.last_error()
    srv.set_login("u", act.LoginOk())
    again = d.login()
    d.logout()
    if front:
        front.stop()
report(logged_in=logged_in, after=after, inner=inner[:3], runs=runs, raised=raised,
       interrupted=interrupted, again=again)
"""

# A login the server holds, over TCP or HTTP, whose handler logs the client
# out once the server has the login, then lets the server answer: the logout
# stands. The login answers 0 with the reason, the client is logged out, the
# connection or session the login was making is let go of (no socket of it
# left open, no thread of its session left), and the next request logs in
# again.
LOGOUT = """
def session_threads():
    return [n for n in thread_names() if n.startswith("http ")]


with VrqTestServer({"u": "p"}) as srv:
    front = HttpPushPull(srv).start() if MODE == "http" else None
    c = pyVRQ.Client(front.url, "u", "p", "", 0, "", "") if front else pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
    listening = open_sockets()
    held = act.Hold(act.LoginOk())
    srv.set_login("u", held)
    inner = []

    def touch():
        if not inner and held.arrived:
            inner.append(c.logout())
            inner.append(c.is_logined())
            held.release()

    logged_in, runs = run(pyVRQ.Client.login, (c,), touch)
    state = [c.is_logined(), c.is_closed(), c.last_error()]
    threads = session_threads()
    # Both ends of what the login opened close; the server's end once it
    # has read the client's close.
    eventually(lambda: open_sockets() <= listening, message=open_sockets)
    left = open_sockets() - listening
    after = c.exec("return 6;").value()["body"]
    logins = len(srv.requests(pk.T_LOGIN))
    c.logout()
    if front:
        front.stop()
report(logged_in=logged_in, inner=inner, state=state, threads=threads, left=left, after=after, logins=logins)
"""

# A request whose push over HTTP the server's front leaves unanswered: the
# handler asks the client whether it is logged in, makes a request (pushed
# on another connection of the session) and, last, logs out, which cuts
# the push it interrupted. Then a handler that raises ends such a push with
# KeyboardInterrupt, and the client answers the next request.
PUSH = """
with VrqTestServer({"u": "p"}) as srv:
    front = HttpPushPull(srv).start()
    c = pyVRQ.Client(front.url, "u", "p", "", 0, "", "")
    assert c.login() == 1
    inner = []

    def touch():
        if len(inner) < 3:
            r = c.exec("return 5;")
            inner.append([c.is_logined(), r.error(), r.value()["body"]])
        elif len(inner) == 3:
            inner.append(c.logout())

    front.leave_unanswered("push", types=lambda t: t in pk.RUN_TYPES)
    cut, runs = run(pyVRQ.Client.exec, (c, "return 1;"), touch)
    assert c.login() == 1
    front.leave_unanswered("push", types=lambda t: t in pk.RUN_TYPES)
    raised, _ = run(pyVRQ.Client.exec, (c, "return 2;"), None, raising=True)
    again = c.exec("return 3;").value()["body"]
    c.logout()
    front.stop()
report(cut=cut.error() != 0, inner=inner, runs=runs, raised=raised, again=again)
"""


# An awaitable polled by an asyncio task: the loop's create_future, which
# the poll calls, sends a signal, and its handler, run inside that poll,
# polls the same awaitable. That poll is refused as a generator's would be;
# the task's own await gives the value.
AWAIT = """
import asyncio
with VrqTestServer({"u": "p"}) as srv:
    srv.add_rule(act.Delay(0.2, act.Echo()), contains="slow")
    c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
    assert c.login() == 1
    inner = []
    state = {"aw": None}

    class Loop(asyncio.SelectorEventLoop):
        def create_future(self):
            if state["aw"] is not None and not inner:
                os.kill(os.getpid(), signal.SIGUSR1)
            return super().create_future()

    def handler(signum, frame):
        HELD.append(pyVRQ._testing.held_locks())
        try:
            next(state["aw"])
            inner.append("polled")
        except ValueError as e:
            inner.append(str(e))

    signal.signal(signal.SIGUSR1, handler)

    async def main():
        state["aw"] = c.async_exec("slow")
        return await state["aw"]

    loop = Loop()
    value = loop.run_until_complete(main()).value()["body"]
    loop.close()
    c.logout()
report(inner=inner, value=value)
"""


# The completion of an asynchronous request runs Python code on the network
# thread that read the reply: here the awaiting loop's call_soon_threadsafe
# (a loop that cannot watch a bell is asked that way), which sends another
# request on the same connection. It finds its thread holding no lock of the
# module.
COMPLETION = """
import asyncio
with VrqTestServer({"u": "p"}) as srv:
    srv.add_rule(act.Delay(0.1, act.Echo()), contains="slow")
    c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
    assert c.login() == 1
    inner = []

    class Loop(asyncio.SelectorEventLoop):
        def add_reader(self, *args):
            raise NotImplementedError

        def call_soon_threadsafe(self, *args, **kwargs):
            if not inner and threading.current_thread() is not threading.main_thread():
                HELD.append(pyVRQ._testing.held_locks())
                inner.append(type(c.async_exec("return 7;")).__name__)
            return super().call_soon_threadsafe(*args, **kwargs)

    async def main():
        return await c.async_exec("slow")

    loop = Loop()
    value = loop.run_until_complete(main()).value()["body"]
    loop.close()
    c.logout()
report(inner=inner, value=value)
"""


def run_case(body, **names):
    settings = "".join(f"{name} = {value!r}\n" for name, value in names.items())
    return run_script(PRELUDE + settings + body, env={"PYVRQ_CONNECT_TIMEOUT": "20"}, timeout=280)


def no_lock_held(out):
    # Every handler found its thread without a lock of the module, and no
    # look at the signals was made under one.
    assert out["held"] == [0]
    assert out["looks_under_locks"] == 0


@pytest.mark.parametrize("call", ["stn", "value", "dataframe"])
def test_a_handler_uses_the_result_it_interrupts(call):
    out = run_case(RESULT, CALL=call)
    assert out["runs"] > 0
    assert out["outer"] is True
    assert out["inner"][call] is True and all(v is True for v in out["inner"].values())
    assert out["raised"] == "raised" and out["again"] is True
    no_lock_held(out)


def test_a_handler_counts_and_adds_to_the_batch_it_interrupts():
    out = run_case(BATCH)
    assert out["runs"] > 0 and out["counted"] > 0
    assert out["keys"] == out["expected"]
    assert out["raised"] == 1
    no_lock_held(out)


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_handler_uses_the_client_whose_login_it_interrupts(mode):
    out = run_case(LOGIN, MODE=mode)
    assert out["runs"] >= 3
    assert out["inner"] == [[0, [0, ""], [-1, "not login."], 0]] * 3
    assert out["logged_in"] == 1 and out["after"] == "return 6;"
    assert out["raised"] == "raised" and out["interrupted"] == [-1, "interrupted."]
    assert out["again"] == 1
    no_lock_held(out)


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_handler_logs_out_the_client_whose_login_it_interrupts(mode):
    out = run_case(LOGOUT, MODE=mode)
    assert out["inner"] == [0, 0]
    assert out["logged_in"] == 0
    assert out["state"] == [0, 1, [-1, "logged out."]]
    assert out["threads"] == [] and out["left"] == 0
    assert out["after"] == "return 6;" and out["logins"] == 2
    no_lock_held(out)


def test_a_handler_polling_the_awaitable_it_interrupts_is_refused():
    out = run_case(AWAIT)
    assert out["inner"] == ["Awaitable already executing"]
    assert out["value"] == "slow"
    no_lock_held(out)


def test_an_asynchronous_completion_may_use_its_client():
    out = run_case(COMPLETION)
    assert out["inner"] == ["Awaitable"]
    assert out["value"] == "slow"
    no_lock_held(out)


def test_a_handler_uses_and_logs_out_the_client_whose_push_it_interrupts():
    out = run_case(PUSH)
    assert out["runs"] >= 4
    assert out["inner"] == [[1, 0, "return 5;"]] * 3 + [0]
    assert out["cut"] is True
    assert out["raised"] == "raised" and out["again"] == "return 3;"
    no_lock_held(out)
