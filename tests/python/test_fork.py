"""A program that forks: a child of os.fork() or of a multiprocessing pool
with the fork start method gets a working module of its own. A new Client
there connects at once, a Client it inherited logs in anew on a connection
of its own and never reads or writes the parent's, answers never cross
between parent and child, and the child exits normally, whatever the
parent was doing at the fork. The parent goes on undisturbed. Python code
that the server's requests run (a procedure, the fallback callback, the
echo function) may fork too: its child ends when that code returns, as the
child of a multiprocessing fork ends (test_fork_child_ending.py).

Each case runs in a fresh interpreter with its own loopback server, so that
the forked children copy a small process and never the test runner; a
child reports through a pipe and ends with sys.exit, as programs do."""

import pytest

from script_runner import run_script

pytestmark = pytest.mark.timeout(180)

# The program every case runs first: a server (with its HTTP front end in
# HTTP mode), a way to make Clients of it, and fork_child(), which runs a
# function in a forked child that then exits normally, and gives what the
# function returned, the child's exit status, and whether it hung.
PRELUDE = """
import json, os, sys, threading, time
import pyVRQ
from tests.peer import HttpPushPull, VrqTestServer
from tests.peer import actions as act
from tests.peer import packets as pk

MODE = {mode!r}
srv = VrqTestServer({{"u": "p"}})
srv.start()
# Requests whose code holds "slow" are answered after a second.
srv.add_rule(act.Delay(1.0, act.Echo()), contains="slow")
front = HttpPushPull(srv) if MODE == "http" else None
if front is not None:
    front.start()

def make_client():
    if MODE == "http":
        return pyVRQ.Client(front.url, "u", "p", "", 0, "", "")
    return pyVRQ.Client("u", "p", "127.0.0.1", srv.port)

def answer(result):
    value = result.value()
    return [result.error(), value.get("body") if isinstance(value, dict) else value]

def fork_child(work, limit=60):
    readable, writable = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(readable)
        try:
            got = work()
        except BaseException as e:
            got = "child failed: " + repr(e)
        with os.fdopen(writable, "w") as out:
            out.write(json.dumps(got))
        sys.exit(0)
    os.close(writable)
    with os.fdopen(readable) as inp:
        got = inp.read()
    deadline = time.monotonic() + limit
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return json.loads(got) if got else None, os.waitstatus_to_exitcode(status), False
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return json.loads(got) if got else None, None, True
        time.sleep(0.02)
"""


def run(mode, body):
    return run_script(PRELUDE.format(mode=mode) + body, timeout=170)


@pytest.mark.parametrize("mode", ["tcp", "http"])
@pytest.mark.parametrize(
    "before",
    [
        "c = make_client()",  # never connected
        "c = make_client(); assert c.login() == 1",
        "c = make_client(); assert c.login() == 1; c.exec('return 1;')",
        # A server request handled: the Client's worker thread runs.
        """
        c = make_client(); assert c.login() == 1
        pyVRQ.register_proc("hello", lambda: "hi")
        vid = srv.push_client_request("call", "hello")
        assert srv.wait_client_reply(vid, 20) is not None
        """,
        # Requests of the parent in flight at the fork.
        """
        c = make_client(); assert c.login() == 1
        pending = [c.async_exec("slow"), c.async_exec("slow")]
        waiter = threading.Thread(target=lambda: c.exec("slow"))
        waiter.start()
        srv.wait_until(lambda: len([e for e in srv.requests() if e.code == "slow"]) >= 3, 20)
        """,
    ],
    ids=["never connected", "logged in", "after a request", "after a server request", "requests in flight"],
)
def test_a_child_exits_normally(mode, before):
    out = run(
        mode,
        "\n".join(line[8:] if line.startswith("        ") else line for line in before.strip("\n").splitlines())
        + """
got, status, hung = fork_child(lambda: "exiting")
print(json.dumps({"got": got, "status": status, "hung": hung, "parent": answer(c.exec("return 7;"))}))
""",
    )
    assert out == {"got": "exiting", "status": 0, "hung": False, "parent": [0, "return 7;"]}


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_parent_and_child_answers_never_cross(mode):
    out = run(
        mode,
        """
c = make_client()
assert c.login() == 1
rounds = []
for i in range(3):
    # The parent's request is on its way when the child starts its own.
    parent = {}
    waiter = threading.Thread(target=lambda: parent.update(slow=answer(c.exec(f"slow parent {i}"))))
    waiter.start()
    srv.wait_until(lambda: any(e.code == f"slow parent {i}" for e in srv.requests()), 20)

    def child():
        before = c.is_logined()
        inherited = [answer(c.exec(f"child inherited {i} {n}")) for n in range(3)]
        fresh = make_client()
        return {"before": before, "inherited": inherited, "fresh": answer(fresh.exec(f"child fresh {i}")),
                "after": c.is_logined()}

    got, status, hung = fork_child(child)
    waiter.join(30)
    parent["after"] = answer(c.exec(f"parent after {i}"))
    rounds.append({"child": got, "status": status, "hung": hung, "parent": parent})

# The child's requests went on connections (or sessions) of their own.
by_code = {}
for e in srv.requests(pk.T_RUN):
    by_code.setdefault(e.code, set()).add(e.conn)
parent_conns = set().union(*(by_code[f"slow parent {i}"] for i in range(3)))
child_conns = set().union(*(conns for code, conns in by_code.items() if code.startswith("child")))
print(json.dumps({"rounds": rounds, "apart": not (parent_conns & child_conns)}))
""",
    )
    assert out["apart"]
    for i, got in enumerate(out["rounds"]):
        assert got == {
            "child": {
                "before": 0,
                "inherited": [[0, f"child inherited {i} {n}"] for n in range(3)],
                "fresh": [0, f"child fresh {i}"],
                "after": 1,
            },
            "status": 0,
            "hung": False,
            "parent": {"slow": [0, f"slow parent {i}"], "after": [0, f"parent after {i}"]},
        }


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_login_under_way_in_the_parent_holds_nothing_up_in_the_child(mode):
    # A thread of the parent is inside the Client's login, which holds the
    # Client's lock, when the parent forks: the child logs the same Client in
    # at once, and the parent's login ends as it would have.
    out = run(
        mode,
        """
held = [act.Delay(3.0, act.LoginOk())]
srv.set_login("u", act.Call(lambda entry: held.pop() if held else act.LoginOk()))
c = make_client()
parent = {}
waiter = threading.Thread(target=lambda: parent.update(login=c.login()))
waiter.start()
srv.wait_until(lambda: any(e.msg_type == pk.T_LOGIN for e in srv.requests()), 20)
got, status, hung = fork_child(lambda: [c.login(), answer(c.exec("child"))])
waiter.join(30)
print(json.dumps({"child": got, "status": status, "hung": hung, "parent": parent["login"],
                  "after": answer(c.exec("parent"))}))
""",
    )
    assert out == {"child": [1, [0, "child"]], "status": 0, "hung": False, "parent": 1, "after": [0, "parent"]}


def test_a_child_of_a_parent_pushing_an_awaited_request_logs_in_on_its_own():
    # The parent's push thread is in the middle of an awaited request's push,
    # which the front end parks, when the parent forks: the child's inherited
    # Client logs in anew at once, and the parent's request is served once
    # the front end lets its push through, pushed that once.
    out = run(
        "http",
        """
import asyncio
c = make_client()
assert c.login() == 1
front.park("push", types=lambda t: t == pk.T_RUN)
aw = c.async_exec("return 'parked';")
parked = front.wait_for(lambda r: r.kind == "push" and r.misbehaved == "parked", 20)
got, status, hung = fork_child(lambda: [c.is_logined(), answer(c.exec("child"))])
front.release()

async def parent():
    return answer(await aw)

print(json.dumps({"child": got, "status": status, "hung": hung, "parent": asyncio.run(parent()),
                  "pushed": sum(r.body == parked.body for r in front.of_kind("push"))}))
""",
    )
    assert out == {"child": [0, [0, "child"]], "status": 0, "hung": False, "parent": [0, "return 'parked';"],
                   "pushed": 1}


def test_a_child_never_shuts_the_parents_connection_down():
    # The child drops its copy of the descriptor only: the server sees the
    # parent's connection open after the child has gone, and the parent's
    # requests still travel on it.
    out = run(
        "tcp",
        """
c = make_client()
assert c.login() == 1
first = {conn.id for conn in srv.connections() if not conn.closed}
got, status, hung = fork_child(lambda: answer(c.exec("child")))
still = {conn.id for conn in srv.connections() if not conn.closed}
c.exec("parent")
used = {e.conn for e in srv.requests(pk.T_RUN) if e.code == "parent"}
print(json.dumps({"child": got, "status": status, "kept": first <= still, "same": used <= first}))
""",
    )
    assert out == {"child": [0, "child"], "status": 0, "kept": True, "same": True}


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_fork_pool_uses_inherited_and_new_clients(mode):
    out = run(
        mode,
        """
import multiprocessing

shared = make_client()
assert shared.login() == 1

def work(n):
    own = make_client()
    return [answer(shared.exec(f"shared {n}")), answer(own.exec(f"own {n}"))]

with multiprocessing.get_context("fork").Pool(3) as pool:
    results = pool.map(work, range(9), chunksize=1)
print(json.dumps({"results": results, "parent": answer(shared.exec("parent"))}))
""",
    )
    assert out == {
        "results": [[[0, f"shared {n}"], [0, f"own {n}"]] for n in range(9)],
        "parent": [0, "parent"],
    }


# Where the Python code that forks runs: what makes the server's request
# reach it, and the reply the parent's request gets.
FORKING_HANDLERS = {
    "procedure": (
        """
pyVRQ.register_proc("forks", forks)
vid = srv.push_client_request("call", "forks")
""",
        "parent",
    ),
    "fallback callback": (
        """
c.set_callback(lambda name, params: forks())
vid = srv.push_client_request("call", "nothing registered")
""",
        "parent",
    ),
    # Taken in order: the echo has been handled when the request after it is
    # answered (nil: nothing answers it).
    "echo function": (
        """
pyVRQ.register_proc("echo", lambda text: forks())
srv.push_echo("fork")
vid = srv.push_client_request("call", "nothing registered")
""",
        None,
    ),
}

# How the code ends in the child, and the child's exit status. What the
# child prints is buffered in its sys.stdout, a pipe to the parent: it
# arrives when the child's ending flushes it, and not after os._exit. The
# atexit handler the child registers never runs.
FORK_ENDINGS = {
    "return": ("return 'child'", 0, "printed;"),
    "sys.exit": ("sys.exit(3)", 3, "printed;"),
    "os._exit": ("os._exit(4)", 4, ""),
}

# forks(), for the code of a server request: the parent's copy returns
# "parent"; the child's goes on with sys.stdout a pipe to the parent, and
# then with the lines that follow (indented by four).
FORKS = """
readable, writable = os.pipe()
child = []

def forks():
    pid = os.fork()
    if pid:
        child.append(pid)
        return "parent"
    os.close(readable)
    sys.stdout = os.fdopen(writable, "w")
"""

# After a trigger (FORKING_HANDLERS): the reply the server got, the child's
# exit status ("hung" when it had to be killed), what it wrote to the pipe
# and how many replies the server got to that request.
CHILD_ENDED = """
reply = srv.wait_client_reply(vid, 60).value
deadline = time.monotonic() + 90
while not (done := os.waitpid(child[0], os.WNOHANG))[0] and time.monotonic() < deadline:
    time.sleep(0.02)
if not done[0]:
    os.kill(child[0], 9)
os.close(writable)
with os.fdopen(readable) as inp:
    output = inp.read()
status = os.waitstatus_to_exitcode(done[1]) if done[0] else "hung"
replies = [e.vid for e in srv.requests(pk.T_CLIENT_REQUEST)].count(vid)
"""


@pytest.mark.parametrize("ending", FORK_ENDINGS, ids=FORK_ENDINGS.keys())
@pytest.mark.parametrize("handler", FORKING_HANDLERS, ids=FORKING_HANDLERS.keys())
@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_fork_in_the_code_of_a_server_request_ends_the_child_with_that_code(mode, handler, ending):
    trigger, parent_reply = FORKING_HANDLERS[handler]
    end, status, output = FORK_ENDINGS[ending]
    out = run(
        mode,
        """
import atexit

c = make_client()
assert c.login() == 1
"""
        + FORKS
        + """
    atexit.register(lambda: print("atexit", end=";"))
    print("printed", end=";")
    """
        + end
        + trigger
        + CHILD_ENDED
        + """
print(json.dumps({"status": status, "output": output, "reply": reply, "replies": replies,
                  "after": answer(c.exec("return 7;"))}))
""",
    )
    # One reply, the parent's: the child's copy of the connection is left alone.
    assert out == {"status": status, "output": output, "reply": parent_reply, "replies": 1,
                   "after": [0, "return 7;"]}


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_objects_other_threads_are_inside_answer_in_the_child(mode):
    # Other threads of the parent are inside a long conversion of a big
    # result (holding its lock, or writing its values' text), polling an
    # awaitable, iterating a batch and waiting in a Client's call when the
    # parent forks, at a different moment each round: the child finds the
    # same objects answering (the result's text in full) and exits
    # normally; the parent's threads go on to their ends. A child that hangs
    # on a lock is ended by its alarm (status -14).
    out = run(
        mode,
        """
import random, signal
rows = [{"a": i, "b": i / 3, "c": f"text {i}"} for i in range(50000)]
srv.add_rule(act.DataStream(pyVRQ.EncodeStream(rows)), contains="big")
c = make_client()
assert c.login() == 1
r = c.exec("big")
assert r.error() == 0
text = r.stn()
stop = threading.Event()
done = {}
failed = []
shared = {"awaitable": c.async_exec("slow awaited")}
batch = pyVRQ.Batch(parallel=2)
batch_iterator = [iter(batch)]

def keep(name, work):
    def loop():
        try:
            while not stop.is_set():
                work()
                done[name] = done.get(name, 0) + 1
        except BaseException as e:
            failed.append(f"{name}: {e!r}")
    thread = threading.Thread(target=loop, daemon=True)
    thread.start()
    return thread

def poll():
    try:
        while next(shared["awaitable"]) is None:
            time.sleep(0.001)
    except StopIteration as e:
        assert e.value.error() == 0
    shared["awaitable"] = c.async_exec("slow awaited")

def iterate():
    for n in range(2):
        assert batch.exec(c, f"slow batch {n}")[0] == 1
    it = iter(batch)
    batch_iterator[0] = it
    assert sorted(answer(result)[1] for result in it) == ["slow batch 0", "slow batch 1"]

def call():
    assert answer(c.exec("slow call")) == [0, "slow call"]

threads = [keep("stn", lambda: r.stn()), keep("dataframe", lambda: r.dataframe()), keep("poll", poll),
           keep("batch", iterate), keep("call", call)]
srv.wait_until(lambda: len([e for e in srv.requests() if (e.code or "").startswith("slow")]) >= 4, 20)

def child():
    signal.alarm(60)
    got = {"error": r.error(), "rows": len(r.value()), "stn": r.stn() == text}
    try:
        got["awaitable"] = "pending" if next(shared["awaitable"]) is None else "?"
    except StopIteration as e:
        got["awaitable"] = "done" if e.value.error() == 0 else "failed"
    except RuntimeError as e:
        # The parent's poll had taken its value at the fork, before it
        # started the next: an awaitable whose result was delivered.
        got["awaitable"] = "delivered" if "already delivered" in str(e) else repr(e)
    got["batch"] = len(batch_iterator[0]) >= 0
    got["logined"] = c.is_logined()
    got["fresh"] = answer(c.exec("child"))
    return got

rounds = []
for i in range(4):
    time.sleep(random.uniform(0, 0.4))
    got, status, hung = fork_child(child)
    rounds.append({"child": got, "status": status, "hung": hung})
    if status != 0:
        break
stop.set()
for thread in threads:
    thread.join(60)
print(json.dumps({"rounds": rounds, "failed": failed, "joined": not any(t.is_alive() for t in threads),
                  "ran": sorted(done), "after": answer(c.exec("parent"))}))
""",
    )
    for got in out["rounds"]:
        assert got["status"] == 0 and not got["hung"]
        assert got["child"]["awaitable"] in ("pending", "done", "delivered")
        del got["child"]["awaitable"]
        assert got["child"] == {"error": 0, "rows": 50000, "stn": True, "batch": True, "logined": 0,
                                "fresh": [0, "child"]}
    assert out["failed"] == [] and out["joined"]
    assert out["ran"] == ["batch", "call", "dataframe", "poll", "stn"]
    assert out["after"] == [0, "parent"]
