"""A fork while other threads are inside the runtime beneath the client:
encoding and decoding values (the module's own functions and the runtime's
C functions, whose stream handles live in one registry), formatting dates
and numbers through format settings filled from a locale, comparing text
under a code page's collation, writing the runtime's log, keeping tables in
the global cache, and sending requests over TCP or HTTP, logins included.
Whatever lock those threads held at the fork, every child finishes a request
of its own and the same work in its only thread; a child that hangs is
stopped by an alarm and fails the test.

The threads that hammer the runtime call its C functions through ctypes,
which lets go of the interpreter for each call, as a host's threads do: the
fork finds them anywhere inside the runtime's code."""

import pytest

from test_fork import run

pytestmark = pytest.mark.timeout(300)

BODY = """
import ctypes, signal

lib = ctypes.CDLL(pyVRQ.__file__)
P = ctypes.c_void_p
for name, result, args in [
    ("VRQ_GetGlobalL", P, []),
    ("VRQ_NewObject", P, []),
    ("VRQ_FreeObj", None, [P, P]),
    ("VRQ_SetString", ctypes.c_int, [P, P, ctypes.c_char_p]),
    ("VRQ_ObjToStrm", P, [P, P, ctypes.c_int, ctypes.c_int]),
    ("VRQ_StrmInfoEx", P, [P, ctypes.c_void_p]),
    ("VRQ_DelStrm", None, [P]),
    ("VRQ_MemToObj", ctypes.c_int, [P, P, ctypes.c_char_p, ctypes.c_int]),
    ("VRQ_GetGFormat", P, [P]),
    ("VR_DateTimeToString", P, [ctypes.c_char_p, P, ctypes.c_double]),
    ("FloatToTextFmtA", ctypes.c_int, [ctypes.c_char_p, ctypes.c_double, ctypes.c_bool, ctypes.c_char_p, P]),
    ("VRQ_Free", None, [P]),
    ("VRQ_StrComp_CP", ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                                      ctypes.c_bool]),
    ("WriteToLog", None, [ctypes.c_char_p]),
    ("VRQ_SetGlobalCache", ctypes.c_int, [P, ctypes.c_char_p, ctypes.c_char_p, P, ctypes.c_double]),
    ("VRQ_GetGlobalCache", ctypes.c_int, [P, ctypes.c_char_p, ctypes.c_char_p, P, ctypes.c_int]),
]:
    getattr(lib, name).restype = result
    getattr(lib, name).argtypes = args

TABLE = pyVRQ.EncodeStream({"open": 10.5, "close": 11.25, "name": "浦发银行", "days": [1, 2, 3]})

def encode_decode():
    # The runtime's stream handles (registered while they live), and the
    # module's own encode and decode.
    L = lib.VRQ_GetGlobalL()
    cell, back = lib.VRQ_NewObject(), lib.VRQ_NewObject()
    lib.VRQ_SetString(L, cell, b"a text to encode")
    handle = lib.VRQ_ObjToStrm(L, cell, 0, 0)
    info = (ctypes.c_uint64 * 2)()
    data = lib.VRQ_StrmInfoEx(handle, info)
    ok = lib.VRQ_MemToObj(L, back, ctypes.string_at(data, info[1]), info[1])
    lib.VRQ_DelStrm(handle)
    lib.VRQ_FreeObj(L, cell)
    lib.VRQ_FreeObj(L, back)
    return ok == 1 and pyVRQ.DecodeStream(pyVRQ.EncodeStream([1, "二", 3.5])) == [1, "二", 3.5]

# Format settings for a state whose host writes in another code page are
# filled from that code page's locale on each change of page.
CODE_PAGE = ctypes.CFUNCTYPE(ctypes.c_int64, P, ctypes.c_int, P, P)
pages = threading.local()

@CODE_PAGE
def code_page(L, code, p, q):
    if code != 13:
        return 0
    pages.n = getattr(pages, "n", 0) + 1
    return (936, 65001)[pages.n % 2]

STATE = (ctypes.c_void_p * 18)()
STATE[11] = ctypes.cast(code_page, ctypes.c_void_p)

def format_text():
    settings = lib.VRQ_GetGFormat(STATE)
    text = lib.VR_DateTimeToString(b"yyyy-mm-dd hh:nn:ss", settings, 46000.5)
    got = ctypes.string_at(text)
    lib.VRQ_Free(text)
    number = ctypes.create_string_buffer(64)
    n = lib.FloatToTextFmtA(number, 1234567.5, False, b"#,##0.00", settings)
    return got == b"2025-12-09 12:00:00" and n > 0

def collate():
    # Text compared under a code page's collation: a locale made for each.
    return lib.VRQ_StrComp_CP(936, "银行".encode("gbk"), -1, "证券".encode("gbk"), -1, True) != 0

def log():
    lib.WriteToLog(b"a record written while other processes fork")
    return True

def cache():
    # A table kept in the global cache: its keys are interned in the
    # cache's shared state.
    L = lib.VRQ_GetGlobalL()
    cell, back = lib.VRQ_NewObject(), lib.VRQ_NewObject()
    lib.VRQ_MemToObj(L, cell, TABLE, len(TABLE))
    stored = lib.VRQ_SetGlobalCache(L, None, b"fork-test", cell, 0.0)
    got = lib.VRQ_GetGlobalCache(L, None, b"fork-test", back, 1)
    lib.VRQ_FreeObj(L, cell)
    lib.VRQ_FreeObj(L, back)
    return stored == 1 and got == 1

WORK = {"encode": encode_decode, "format": format_text, "collate": collate, "log": log, "cache": cache}
assert all(work() for work in WORK.values())

stop = threading.Event()
shared = make_client()
assert shared.login() == 1

# The threads work while the parent forks, and wait while the children run:
# the children's requests are served by this process's own server, which
# the threads would otherwise starve on a loaded machine.
hammering = threading.Event()

def keep_doing(work):
    def loop():
        while not stop.is_set():
            hammering.wait()
            work()
    thread = threading.Thread(target=loop, daemon=True)
    thread.start()
    return thread

def fresh_login():
    # A new Client logs in on a thread of its own: the login's encode.
    c = make_client()
    c.login()
    c.logout()

threads = [keep_doing(work) for work in (encode_decode, encode_decode, format_text, format_text, collate, collate,
                                          log, log, cache)]
threads += [keep_doing(lambda: shared.exec("return 1;")) for _ in range(2)]
threads += [keep_doing(fresh_login) for _ in range(2)]

def child():
    signal.alarm(20)  # a hang ends the child with SIGALRM
    got = {name: work() for name, work in WORK.items()}
    got["request"] = answer(make_client().exec("child"))
    return got

def fork_child():
    readable, writable = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(readable)
        try:
            got = child()
        except BaseException as e:
            got = "child failed: " + repr(e)
        os.write(writable, json.dumps(got).encode())
        os._exit(0)
    os.close(writable)
    return pid, readable

# Forks in batches: ten children at a time, each forked a moment after the
# last while the threads go on; then the threads wait and the batch's
# children are waited for.
outcomes = []
for batch in range(FORKS // 10):
    children = []
    hammering.set()
    for n in range(10):
        time.sleep(0.005)
        children.append(fork_child())
    hammering.clear()
    for pid, readable in children:
        _, status = os.waitpid(pid, 0)
        with os.fdopen(readable) as inp:
            got = inp.read()
        outcomes.append([json.loads(got) if got else None, os.waitstatus_to_exitcode(status)])
    if any(status != 0 for _, status in outcomes):
        break  # a child that hung took its 20 seconds: enough said
stop.set()
hammering.set()
for thread in threads:
    thread.join(30)
print(json.dumps({"outcomes": outcomes, "parent": answer(shared.exec("parent"))}))
"""

# Children forked per mode: while these threads hammer the runtime, a child
# that inherits a held lock comes within the first twenty forks or so; an
# HTTP child's login takes longer, and both modes share the runtime.
FORKS = {"tcp": 20, "http": 10}


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_no_child_hangs_on_a_lock_a_parent_thread_held(mode):
    out = run(mode, f"FORKS = {FORKS[mode]}\n" + BODY)
    child = {"encode": True, "format": True, "collate": True, "log": True, "cache": True, "request": [0, "child"]}
    assert out["outcomes"] == [[child, 0]] * FORKS[mode]
    assert out["parent"] == [0, "parent"]
