"""Requests the server sends on its own, against the loopback test server:
echo texts, client requests answered by registered procedures or the
fallback callback (the reply checked byte by byte), "RunningData"
notifications that get no reply, procedures that use their own Client,
failures inside Python that leave the client working, file commands that
are refused whatever name the server sends, and the worker thread that
handles them.

A Client's worker takes the server's packets in the order they came, so a
request whose reply has arrived shows that everything pushed before it was
handled: that is how these tests wait, never by time."""

import gc
import os
import pathlib
import sys
import threading
import zlib

import pytest

import pyVRQ
from conftest import PASSWORD, USER, thread_names
from script_runner import run_script
from stream_bytes import tint, tlist, traw, ttable, ttext, twide
from tests.peer import actions as act
from tests.peer import packets as pk
from tests.peer import value_codec as vc

pytestmark = pytest.mark.timeout(60)

WAIT = 20.0  # seconds: a bound on every wait, never a pace

@pytest.fixture
def logged_in(client):
    assert client.login() == 1
    return client


@pytest.fixture
def register():
    """register_proc for one test. Registrations are process-wide and cannot
    be taken back: each test registers what it relies on itself, under names
    of its own, and afterwards the names go to a function that holds
    nothing, so that no Client stays alive in the table."""
    names = []

    def register_for_test(name, procedure):
        names.append(name)
        pyVRQ.register_proc(name, procedure)

    yield register_for_test
    for name in names:
        pyVRQ.register_proc(name, _released)


def _released(*args):
    return None


@pytest.fixture
def unraisable(monkeypatch):
    """What the worker reported through sys.unraisablehook."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


def reply_to(server, *args, **kwargs):
    vid = server.push_client_request(*args, **kwargs)
    return server.wait_client_reply(vid, WAIT)


def settled(server):
    """Returns once the worker has handled everything pushed so far."""
    reply_to(server, "sync", "test_server_requests: nothing registered")


def replied_vids(server):
    return {e.vid for e in server.requests(pk.T_CLIENT_REQUEST)}


def log_text():
    log = pathlib.Path(os.environ["XDG_DATA_HOME"]) / "pyVRQ" / "log"
    return "".join(p.read_text(encoding="latin-1") for p in sorted(log.glob("*.log"))) if log.is_dir() else ""


# ---------------------------------------------------------------- echo


def test_echo_goes_to_the_registered_receiver(logged_in, server, register):
    seen = []
    register("echo", seen.append)
    for text in ("你好", "", "two\nlines"):
        server.push_echo(text)
    settled(server)
    assert seen == ["你好", "", "two\nlines"]


def test_echo_without_a_receiver_is_printed():
    # A process of its own: in this one a receiver may have been registered.
    out = run_script(
        """
        import contextlib, io, json, pyVRQ
        from tests.peer import VrqTestServer

        with VrqTestServer({"u": "p"}) as srv:
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            assert c.login() == 1
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                srv.push_echo("行情 ok")
                srv.wait_client_reply(srv.push_client_request("sync", "none"), 30)
            print(json.dumps({"printed": printed.getvalue()}))
        """
    )
    assert out == {"printed": "ECHO:行情 ok\n"}


# ---------------------------------------------------------------- procedures

ANSWERS = [
    3,
    -7.25,
    2**40,
    "行情 text",
    None,
    True,
    [1, "two", [3.0]],
    {"a": 1, "b": [1, "x"]},
    "x" * 5000,  # compresses: the reply goes as mode 5
]


@pytest.mark.parametrize("answer", ANSWERS, ids=[type(a).__name__ + str(i) for i, a in enumerate(ANSWERS)])
def test_a_procedure_answer_comes_back_byte_exact(logged_in, server, answer, register):
    register("srv_answer", lambda: answer)
    vid = server.push_client_request("call", "srv_answer", prefix=b"PFX1", key_tail=b"KT56")
    server.wait_client_reply(vid, WAIT)
    entry = server.client_reply_entry(vid, WAIT)
    assert entry.body == pk.client_reply_body(b"PFX1", "call", answer)
    assert (entry.vid, entry.msg_type, entry.version, entry.flags) == (vid, pk.T_CLIENT_REQUEST, 4, 0)
    assert (entry.key_name, entry.event_name, entry.ext) == (bytes(36) + b"KT56", "", 0)
    # Compressed whenever zlib makes the data header and body smaller.
    region = pk.data_header(pk.T_CLIENT_REQUEST) + entry.body
    assert entry.mode == (pk.MODE_ZLIB if len(zlib.compress(region)) <= len(region) else pk.MODE_PLAIN)


def test_a_procedure_answer_writes_private_use_characters_as_gbks_pairs(logged_in, server, register):
    answer = {"k\ue765": ["x\ue000中", "\ue4c6"]}
    register("srv_pairs", lambda: answer)
    vid = server.push_client_request("call", "srv_pairs", prefix=b"PFX1")
    server.wait_client_reply(vid, WAIT)
    sent = ttable([(traw("k\ue765".encode("gb18030")),
                    tlist([traw("x\ue000中".encode("gb18030"), 2), traw(b"\xa1\x40", 2)]))])
    assert server.client_reply_entry(vid, WAIT).body == b"PFX1\x01\x04call" + sent


@pytest.mark.parametrize(
    "params, expected_args",
    [
        ([1, 2], (1, 2)),
        ({0: 1, 1: 2}, (1, 2)),
        ([], ()),
        (None, ()),  # no "CmdParam"
        ("solo", ("solo",)),
        ({"k": 1}, ({"k": 1},)),
        ({0: "a", 2: "c"}, ("a", None, "c")),  # a missing row is None
        ({0: "a", 10**9: "z"}, ({0: "a", 10**9: "z"},)),  # far too sparse for a list: one argument
        pytest.param(vc.RawValue(ttable([(ttext("k", 2), tint(1)), (twide("中文"), tint(2))])), ({"k": 1, "中文": 2},),
                     id="keys sent as plain and as UTF-16 texts"),
        # pairs of GBK's user-defined areas, in a text and in keys of either form
        pytest.param(vc.RawValue(tlist([traw(b"x\xfe\xa1" + "中文".encode("gbk")),
                                        ttable([(traw(b"k\xaa\xa1"), tint(1)), (twide("\ue765"), tint(2))])])),
                     ("x\ue468中文", {"k\ue000": 1, "\ue765": 2}), id="user-defined pairs"),
    ],
)
def test_parameters_become_positional_arguments(logged_in, server, params, expected_args, register):
    seen = []
    register("srv_args", lambda *args: seen.append(args) or len(args))
    reply = reply_to(server, "any word", "srv_args", params)
    assert seen == [expected_args] and reply.value == len(expected_args)


def test_procedure_names_are_exact_and_the_latest_registration_answers(logged_in, server, register):
    register("srv_Name", lambda: "first")
    register("srv_Name", lambda: "second")
    register("srv_名字", lambda: "gbk name")
    assert reply_to(server, "t", "srv_Name").value == "second"
    assert reply_to(server, "t", "srv_名字").value == "gbk name"
    assert reply_to(server, "t", "SRV_NAME").value is None


def test_a_command_type_of_300_bytes_is_echoed_by_its_length_mod_256(logged_in, server, register):
    register("srv_long_type", lambda: 1)
    reply = reply_to(server, "t" * 299 + "z", "srv_long_type", prefix=b"\xff\x00\x01\x02")
    assert (reply.prefix, reply.flag, reply.cmd_type, reply.value) == (b"\xff\x00\x01\x02", 1, b"t" * 44, 1)


# ---------------------------------------------------------------- fallback


def test_the_fallback_answers_what_no_procedure_does(logged_in, server, register):
    calls = []

    def fallback(name, params):
        calls.append((name, params))
        return {"name": name}

    assert logged_in.set_callback(fallback) is None
    assert reply_to(server, "rdo2", "srv_unregistered", {0: 1, 1: 2}).value == {"name": "srv_unregistered"}
    assert reply_to(server, "rdo2", "srv_未注册").value == {"name": "srv_未注册"}
    # A registered procedure still comes first.
    register("srv_registered", lambda: "procedure")
    assert reply_to(server, "rdo2", "srv_registered").value == "procedure"
    assert calls == [("srv_unregistered", [1, 2]), ("srv_未注册", None)]

    # Setting the same function again keeps it; another replaces it.
    logged_in.set_callback(fallback)
    logged_in.set_callback(lambda name, params: "replaced")
    assert reply_to(server, "x", "srv_unregistered").value == "replaced"
    assert len(calls) == 2


def test_without_procedure_or_fallback_the_answer_is_nil(logged_in, server):
    reply = reply_to(server, "call", "srv_nobody", [1], prefix=b"nil!")
    assert (reply.prefix, reply.cmd_type, reply.value) == (b"nil!", b"call", None)


def test_the_fallback_belongs_to_its_client(server):
    first = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    second = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    try:
        first.set_callback(lambda name, params: "first")
        assert first.login() == 1 and second.login() == 1
        conns = [c.id for c in server.connections()]
        assert reply_to(server, "x", "srv_whose", conn=conns[0]).value == "first"
        assert reply_to(server, "x", "srv_whose", conn=conns[1]).value is None
    finally:
        first.logout()
        second.logout()


# ---------------------------------------------------------------- RunningData


def test_running_data_reaches_only_its_procedure_and_is_never_answered(logged_in, server, register):
    seen, fallback_calls = [], []
    register("RunningData", lambda text, data: seen.append((text, data)) or "ignored")
    logged_in.set_callback(lambda name, params: fallback_calls.append(name))
    pushed = [
        server.push_client_request("RunningData", "tick", data={"p": 1.5}),
        server.push_client_request("runningdata", "again", [1], data=[1, 2]),
        server.push_client_request("RunningData", "", None),
    ]
    settled(server)
    assert seen == [("tick", {"p": 1.5}), ("again", [1, 2]), ("", None)]
    assert fallback_calls == ["test_server_requests: nothing registered"]
    assert not replied_vids(server) & set(pushed)


# ---------------------------------------------------------------- a procedure using its client


def test_a_procedure_that_calls_exec_on_its_own_client_completes(logged_in, server, register):
    server.add_rule(act.Value("from the server"), code="inner")

    def nested(x):
        result = logged_in.exec("inner", timeout=int(WAIT * 1000))
        return [x, result.error(), result.value()]

    register("srv_nested", nested)
    assert reply_to(server, "call", "srv_nested", [7]).value == {0: 7, 1: 0, 2: "from the server"}
    # Twice in a row: the worker is free again.
    assert reply_to(server, "call", "srv_nested", [8]).value == {0: 8, 1: 0, 2: "from the server"}


def test_a_procedure_waiting_on_its_client_does_not_hold_up_replies(logged_in, server, register):
    hold = act.Hold(act.Value("released"))
    server.add_rule(hold, code="held")
    register("srv_waits", lambda: logged_in.exec("held", timeout=int(WAIT * 1000)).value())
    vid = server.push_client_request("call", "srv_waits")
    assert hold.wait_arrived(1, WAIT)
    # The procedure waits for the held request; other replies still arrive.
    assert logged_in.exec("return 1;", timeout=int(WAIT * 1000)).error() == 0
    hold.release()
    assert server.wait_client_reply(vid, WAIT).value == "released"


# ---------------------------------------------------------------- failures in Python


class Unconvertible:
    pass


FAILURES = {
    "procedure raises": ("srv_raises", lambda *a: 1 / 0, ZeroDivisionError),
    "answer cannot be converted": ("srv_unconvertible", lambda *a: Unconvertible(), RuntimeError),
    "answer too large an int": ("srv_huge_int", lambda *a: 2**70, Exception),
    # bytes(n) takes no memory until read; the converter refuses it by its
    # length, and the rest of the list must not go out without it.
    "answer holds a string past the stream limit": ("srv_huge_bytes", lambda *a: [1, bytes(0x7FFF0001)],
                                                    RuntimeError),
    "wrong arity": ("srv_arity", lambda: 1, TypeError),
}


@pytest.mark.parametrize("name, procedure, error", FAILURES.values(), ids=FAILURES.keys())
def test_a_failing_procedure_answers_nil_and_leaves_the_client_working(
    logged_in, server, unraisable, register, name, procedure, error
):
    register(name, procedure)
    reply = reply_to(server, "call", name, [1], prefix=b"FAIL")
    assert (reply.prefix, reply.cmd_type, reply.value) == (b"FAIL", b"call", None)
    assert len(unraisable) == 1 and isinstance(unraisable[0].exc_value, error)
    assert logged_in.exec("return 1;", timeout=int(WAIT * 1000)).error() == 0
    register("srv_after_failure", lambda: "fine")
    assert reply_to(server, "call", "srv_after_failure").value == "fine"


def test_failing_fallback_echo_and_running_data_are_reported(logged_in, server, unraisable, register):
    logged_in.set_callback(lambda name, params: [][1])
    register("RunningData", lambda text, data: {}["missing"])
    register("echo", lambda text: int(text))
    server.push_echo("not a number")
    server.push_client_request("RunningData", "t")
    assert reply_to(server, "x", "srv_fallback_fails").value is None
    assert [type(u.exc_value) for u in unraisable] == [ValueError, KeyError, IndexError]
    assert logged_in.exec("return 1;", timeout=int(WAIT * 1000)).error() == 0


# ---------------------------------------------------------------- what gets no reply


def test_bodies_that_are_no_request_get_no_reply(logged_in, server):
    hostile = [
        b"",  # shorter than the prefix
        b"abc",
        b"abcd",  # a prefix and nothing after it
        b"abcd" + b"\x05\xff\xff\xff\x7f",  # a table that claims 2^31 pairs
        b"abcd" + vc.encode(5),  # not a table
        b"abcd" + vc.encode([1, 2]) [:-3],  # cut short
    ]
    vids = []
    for i, body in enumerate(hostile):
        vids.append(2_000_000 + i)
        server.push_raw(pk.build_packet(pk.T_CLIENT_REQUEST, body, vid=vids[-1], mode=pk.MODE_ZLIB))
    settled(server)
    assert not replied_vids(server) & set(vids)
    assert logged_in.is_logined() == 1


# ---------------------------------------------------------------- file commands


def hostile_names(tmp_path):
    """(alias, name) pairs a server might send; none may reach a file."""
    inside = tmp_path / "inside"
    inside.mkdir()
    (inside / "out").symlink_to("/etc")
    (inside / "escape.csv").symlink_to(tmp_path / "target.csv")
    return [
        ("", "/etc/passwd"),  # empty alias: the name as given
        ("", str(tmp_path / "target.csv")),
        ("", "relative.csv"),
        ("data", "/etc/passwd"),  # absolute below an alias
        ("data", "../../etc/passwd"),
        ("data", "a/../../target.csv"),
        ("data", "..\\..\\target.csv"),
        ("..", "target.csv"),
        ("local", "target.csv"),
        (str(inside), "out/passwd"),  # symbolic links that lead out
        (str(inside), "escape.csv"),
        ("", str(inside / "escape.csv")),
        ("data", "x.csv\r\nforged line"),
        (5, "target.csv"),  # not text
        ("data", None),
    ]


@pytest.mark.parametrize("command", ["importfile", "exportfile", "IMPORTFILE", "ExportFile"])
@pytest.mark.parametrize("cmd_type", ["rdo", "rdo2", "RDO2"])
def test_file_commands_are_refused_whatever_the_name(logged_in, server, tmp_path, command, cmd_type):
    (tmp_path / "target.csv").write_text("kept\n")
    exporting = command.lower() == "exportfile"
    for alias, name in hostile_names(tmp_path):
        params = [0, alias, name, "SECRET-EXPORT-CONTENT", 1, 0, 0, 1]
        reply = reply_to(server, cmd_type, command, params, prefix=b"FILE")
        assert (reply.prefix, reply.cmd_type, reply.value) == (b"FILE", cmd_type.encode(), None), (alias, name)
    assert (tmp_path / "target.csv").read_text() == "kept\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["inside", "target.csv"]
    log = log_text()
    direction = "write" if exporting else "read"
    assert f"): {direction} alias:data name:x.csv\\x0D\\x0Aforged line" in log
    assert f"): {direction} alias:(not text) name:target.csv" in log
    assert "SECRET-EXPORT-CONTENT" not in log


@pytest.mark.parametrize(
    "command, params",
    [
        ("importfile", [0, "data"]),  # an import needs parameters 0..2
        ("importfile", None),
        ("exportfile", [0, "data", "f.csv"]),  # an export 0..3
        ("exportfile", {0: 0, 1: "data", 2: "f.csv"}),
    ],
)
def test_file_commands_with_too_few_parameters_are_refused(logged_in, server, unraisable, command, params):
    assert reply_to(server, "rdo2", command, params).value is None
    assert not unraisable


def test_a_file_command_is_not_offered_to_procedures(logged_in, server, register):
    calls = []
    register("importfile", lambda *a: calls.append(a) or "procedure")
    logged_in.set_callback(lambda name, params: calls.append(name) or "fallback")
    assert reply_to(server, "rdo2", "importfile", [0, "data", "f.csv"]).value is None
    # Not a file command: "rd" is no "rdo", and an unknown rdo command text.
    assert reply_to(server, "rd", "importfile", [0, "data", "f.csv"]).value == "procedure"
    assert reply_to(server, "rdo2", "listfiles").value == "fallback"
    assert calls == [(0, "data", "f.csv"), "listfiles"]


# ---------------------------------------------------------------- the worker


def test_the_worker_starts_with_the_first_request_and_leaves_with_its_client(server):
    gc.collect()
    before = thread_names().count("server requests")
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert c.login() == 1
    assert thread_names().count("server requests") == before
    settled(server)
    assert thread_names().count("server requests") == before + 1
    c.logout()
    del c
    gc.collect()
    assert thread_names().count("server requests") == before


def test_a_client_destroyed_by_its_own_procedure(server, register):
    holder = {"client": pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)}
    assert holder["client"].login() == 1
    conn = server.connections()[-1].id

    def drop_client():
        holder.clear()  # the last reference: the Client goes on its worker
        gc.collect()
        return "dropped"

    register("srv_drop_client", drop_client)
    vid = server.push_client_request("call", "srv_drop_client", conn=conn)
    # The Client is gone before its answer could go: the connection closes
    # without one.
    server.wait_until(lambda: all(c.closed for c in server.connections() if c.id == conn), WAIT)
    assert vid not in replied_vids(server)


def test_interpreter_exit_stops_a_worker_inside_a_procedure():
    out = run_script(
        """
        import json, threading, pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import actions as act

        srv = VrqTestServer({"u": "p"})
        srv.start()
        srv.add_rule(act.Never(), code="forever")
        c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
        assert c.login() == 1
        waiting = threading.Event()

        def stuck():
            waiting.set()
            return c.exec("forever").error()  # ends when the exit hook stops the network

        pyVRQ.register_proc("stuck", stuck)
        srv.push_client_request("call", "stuck")
        assert waiting.wait(30)
        print(json.dumps({"exiting": True}))
        """
    )
    assert out == {"exiting": True}


def test_ctrl_c_ends_the_exit_hooks_wait_for_a_procedure():
    # The exit hook joins the worker of a procedure that runs on; Ctrl-C ends
    # that wait at once, and the interpreter goes on to exit. Ctrl-C is
    # pressed again and again, as a user would, until the process has gone.
    import signal
    import subprocess
    import textwrap
    import time

    from script_runner import ROOT

    program = textwrap.dedent(
        """
        import atexit, signal, threading, time, pyVRQ
        from tests.peer import VrqTestServer

        # Ctrl-C raises here even when the tests started with it ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        srv = VrqTestServer({"u": "p"})
        srv.start()
        c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
        assert c.login() == 1
        started = threading.Event()

        def slow():
            started.set()
            time.sleep(600)

        pyVRQ.register_proc("slow", slow)
        srv.push_client_request("call", "slow")
        assert started.wait(30)
        # Runs just before the module's own hook.
        atexit.register(lambda: print("exiting", flush=True))
        """
    )
    env = {**os.environ, "PYTHONPATH": f"{ROOT}:{os.environ.get('PYTHONPATH', '')}"}
    proc = subprocess.Popen([sys.executable, "-c", program], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "exiting\n"
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.3)
            proc.send_signal(signal.SIGINT)
        ended = proc.poll() is not None
    finally:
        proc.kill()
        _, err = proc.communicate()
    assert ended, err
    # Python's report names the hook the interrupt was raised in.
    assert "Exception ignored in atexit callback <built-in method shutdown_ios of " in err, err
    assert "KeyboardInterrupt" in err


def test_the_exit_hook_shows_its_signature():
    # The hook as the import hands it to atexit.register: a function of no
    # arguments that returns None, its doc and help() showing "() -> None".
    out = run_script(
        """
        import atexit, json, pydoc
        hooks = []
        register = atexit.register
        atexit.register = lambda f, *args, **kwargs: (hooks.append(f), register(f, *args, **kwargs))[1]
        import pyVRQ
        atexit.register = register
        [hook] = hooks
        shown = pydoc.render_doc(hook, renderer=pydoc.plaintext).splitlines()
        print(json.dumps({"doc": hook.__doc__, "help": shown[-1].strip(), "name": hook.__name__,
                          "returns": repr(hook())}))
        """
    )
    assert out == {"doc": "() -> None\n", "help": "() -> None", "name": "shutdown_ios", "returns": "None"}
