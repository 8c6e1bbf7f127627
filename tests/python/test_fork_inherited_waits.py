"""A signal handler that forks while its thread waits in a synchronous call
(a login the server holds, a request it has not answered yet): the child
returns from the handler into a wait for what is the parent's, and the call
ends there at once as one whose connection was lost; the parent's call goes
on and ends as it would have.

Each case runs in a fresh interpreter with its own loopback server (the
programs of test_fork.py); the server holds the awaited answer until the
child has ended, so nothing but the child's own wait can end its call."""

import pytest

from test_fork import run

pytestmark = pytest.mark.timeout(180)

# What the main thread waits in: how the server holds it (`held` parks the
# awaited answer until it is released), the call, what the child does after
# it (the inherited Client logs in anew on a connection of the child's own),
# and what the child's and the parent's calls answer.
CALLS = {
    "login": {
        "setup": """
held = act.Hold(act.LoginOk())
srv.set_login("u", held)
c = make_client()
""",
        "call": "[c.login(), c.last_error()]",
        "child after": "None",
        "child": [[0, [1, "network interruption"]], None],
        "parent": [1, [0, ""]],
    },
    "exec": {
        "setup": """
held = act.Hold(act.Echo())
srv.add_rule(held, contains="held")
c = make_client()
assert c.login() == 1
""",
        "call": "(lambda r: answer(r) + [r.message()])(c.exec('held call'))",
        "child after": "answer(c.exec('child'))",
        "child": [[1, None, "network interruption"], [0, "child"]],
        "parent": [0, "held call", ""],
    },
}


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_wait_a_signal_handler_forked_in_ends_at_once_in_the_child(mode, call):
    case = CALLS[call]
    out = run(
        mode,
        f"""
import signal
{case["setup"]}
readable, writable = os.pipe()
forked = []

def fork_in_wait(signum, frame):
    pid = os.fork()
    forked.append(pid)
    if pid == 0:
        # Back into the wait; a child that hangs there ends with SIGALRM.
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.alarm(10)

signal.signal(signal.SIGALRM, fork_in_wait)
main = threading.get_ident()
child = {{}}

def interrupt_then_answer():
    assert held.wait_arrived(1, 30)
    signal.pthread_kill(main, signal.SIGALRM)
    deadline = time.monotonic() + 60
    while not forked and time.monotonic() < deadline:
        time.sleep(0.01)
    child["status"] = "not forked"
    while forked and time.monotonic() < deadline:
        done, status = os.waitpid(forked[0], os.WNOHANG)
        if done:
            child["status"] = os.waitstatus_to_exitcode(status)
            break
        time.sleep(0.02)
    else:
        if forked:
            os.kill(forked[0], 9)
            child["status"] = "hung"
    # Only now may the parent's call have its answer.
    held.release()

helper = threading.Thread(target=interrupt_then_answer)
helper.start()
got = {case["call"]}
if forked == [0]:
    with os.fdopen(writable, "w") as report:
        report.write(json.dumps([got, {case["child after"]}]))
    os._exit(0)
helper.join(90)
os.close(writable)
with os.fdopen(readable) as report:
    child["got"] = json.loads(report.read() or "null")
print(json.dumps({{"parent": got, "child": child, "after": answer(c.exec("parent after"))}}))
""",
    )
    assert out["child"] == {"status": 0, "got": case["child"]}
    assert out["parent"] == case["parent"]
    assert out["after"] == [0, "parent after"]
