"""How the child of a fork inside Python code that the server's requests
run (a procedure, the fallback callback, the echo function) ends, as a
child of a multiprocessing fork ends: it waits for the threads it started
itself, flushes sys.stdout and sys.stderr, and exits with the code of its
SystemExit (0 after a return, 1 after an uncaught exception, which it
prints), whatever threads it left running. It runs none of the parent's
exit handlers: the parent's temporary directory and the parent's atexit
handlers are left alone, also when the parent is already running its own.

Each case runs in a fresh interpreter with its own loopback server
(test_fork's prelude)."""

import pytest

from test_fork import CHILD_ENDED, FORKING_HANDLERS, FORKS, run

pytestmark = pytest.mark.timeout(180)

# What the child starts before its code ends. Each prints "late;" well
# after that code has ended, unless the child waits for it.
STARTS = {
    "nothing": "",
    "thread": """
    threading.Thread(target=lambda: (time.sleep(0.3), print("late", end=";"))).start()
""",
    # A task still queued when the code ends.
    "executor": """
    from concurrent.futures import ThreadPoolExecutor
    pool = ThreadPoolExecutor(1)
    pool.submit(time.sleep, 0.3)
    pool.submit(print, "late", end=";")
""",
    "client thread": """
    def uses_a_client():
        time.sleep(0.1)
        print("late" if answer(make_client().exec("child thread")) == [0, "child thread"] else "wrong", end=";")
    threading.Thread(target=uses_a_client).start()
""",
}

# How the code ends in the child: the statement, the child's exit status and
# what the child writes besides its own lines.
ENDINGS = {
    "return": ("return 'child'", 0, []),
    "sys.exit(3)": ("sys.exit(3)", 3, []),
    "exception": ("raise ValueError('boom')", 1, ["Traceback (most recent call last):", "ValueError: boom"]),
    "sys.exit(None)": ("sys.exit(None)", 0, []),
    "sys.exit(text)": ("sys.exit('leaving early')", 1, ["leaving early\n"]),
}

CASES = [
    ("tcp", "procedure", "return", "nothing"),
    *(("tcp", "procedure", ending, start)
      for ending in ("return", "sys.exit(3)", "exception") for start in STARTS if start != "nothing"),
    ("http", "procedure", "return", "thread"),
    ("http", "procedure", "sys.exit(3)", "client thread"),
    ("http", "procedure", "exception", "executor"),
    ("tcp", "procedure", "sys.exit(None)", "thread"),
    ("tcp", "procedure", "sys.exit(text)", "executor"),
    ("tcp", "fallback callback", "return", "thread"),
    ("tcp", "echo function", "exception", "client thread"),
]


@pytest.mark.parametrize("mode, handler, ending, start", CASES, ids=["-".join(case) for case in CASES])
def test_the_child_waits_for_its_threads_and_leaves_the_parents_exit_work_alone(mode, handler, ending, start):
    trigger, parent_reply = FORKING_HANDLERS[handler]
    end, status, written = ENDINGS[ending]
    out = run(
        mode,
        """
import atexit, tempfile

c = make_client()
assert c.login() == 1
# The parent's: removed at its exit, and still in use meanwhile.
kept = tempfile.TemporaryDirectory()
# Whoever runs the parent's exit handler writes its process id here.
ran_r, ran_w = os.pipe()
os.set_blocking(ran_r, False)
atexit.register(lambda: os.write(ran_w, f"{os.getpid()};".encode()))
"""
        + FORKS
        + """
    sys.stderr = sys.stdout
"""
        + STARTS[start]
        + """
    print("ending", end=";")
    """
        + end
        + trigger
        + CHILD_ENDED
        + """
try:
    ran = os.read(ran_r, 1000).decode()
except BlockingIOError:
    ran = ""
print(json.dumps({"status": status, "output": output, "kept": os.path.isdir(kept.name), "ran": ran,
                  "reply": reply, "replies": replies, "after": answer(c.exec("return 7;"))}))
""",
    )
    output = out.pop("output")
    assert out == {"status": status, "kept": True, "ran": "", "reply": parent_reply, "replies": 1,
                   "after": [0, "return 7;"]}
    # Its own lines, the late one of what it started included, and what it
    # prints about its ending.
    late = "" if start == "nothing" else "late;"
    if written:
        assert output.startswith("ending;") and output.count("late;") == len(late) // len("late;"), output
        assert all(text in output for text in written), output
    else:
        assert output == "ending;" + late


def test_a_child_forked_while_the_parent_runs_its_exit_handlers_runs_none_of_them():
    # The parent's last statement has run: its atexit handler registered last
    # runs first, and then the module's own waits for the procedure, which
    # forks only once that handler has run.
    out = run(
        "tcp",
        """
import atexit

c = make_client()
assert c.login() == 1
in_exit = threading.Event()
ran_r, ran_w = os.pipe()
os.set_blocking(ran_r, False)

def exit_handler():
    os.write(ran_w, f"{os.getpid()};".encode())
    in_exit.set()

atexit.register(exit_handler)
readable, writable = os.pipe()
started = threading.Event()

def forks():
    started.set()
    in_exit.wait(60)
    time.sleep(0.2)
    pid = os.fork()
    if pid == 0:
        os.close(readable)
        sys.stdout = os.fdopen(writable, "w")
        print("child", end=";")
        return "child"
    os.close(writable)
    with os.fdopen(readable) as inp:
        output = inp.read()
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    ran_by = ["parent" if int(p) == os.getpid() else "child" for p in os.read(ran_r, 1000).decode().split(";") if p]
    print(json.dumps({"in exit": in_exit.is_set(), "status": status, "output": output, "ran by": ran_by}))
    return "parent"

pyVRQ.register_proc("forks", forks)
srv.push_client_request("call", "forks")
assert started.wait(60)
""",
    )
    assert out == {"in exit": True, "status": 0, "output": "child;", "ran by": ["parent"]}
