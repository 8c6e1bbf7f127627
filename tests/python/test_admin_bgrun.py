"""Client.admin and async_admin, list_bgrun and stop_bgrun against the
loopback test server: what goes on the wire, the answers and failures, the
login on demand, stop_bgrun's fixed wait, and Ctrl-C during a wait."""

import datetime
import fnmatch

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from awaiting import awaited
from script_runner import run_script
from tests.peer import actions as act
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(60)

WAIT = 10.0


def forgotten(server, vid):
    server.wait_for(lambda e: e.kind == "remove" and e.vid == vid, WAIT)


def removed_vids(server):
    return {e.vid for e in server.log if e.kind == "remove"}


# ---------------------------------------------------------------- registration

# The members of Client in their registration order.
ORDER = [
    "exec", "async_exec", "call", "async_call", "query", "async_query", "admin", "login", "is_logined",
    "is_closed", "async_admin", "async_login", "async_logout", "task_list", "task_cancel", "logout",
    "set_callback", "list_bgrun", "stop_bgrun", "default_service", "server_list", "TEST_disconnect",
    "TEST_block_ip", "last_error", "download_list", "download", "upload", "remove", "async_download_list",
    "async_download", "async_upload", "async_remove", "userConfig",
]

# member: (the parameters its signature shows after "self: pyVRQ.Client",
# as patterns, since pybind11 spells int and float its own way; the result
# type; the docstring)
SIGNATURES = {
    "admin": (["arg0: str"], "str", "执行admin命令"),
    "async_admin": (["arg0: str"], "Awaitable", "异步执行admin命令"),
    "set_callback": (["arg0: *Callable"], "None", "设置rdo2的回调函数"),
    "list_bgrun": ([], "list", "列出所有委托执行"),
    "stop_bgrun": (["arg0: *"], "int", "停止指定的委托执行任务"),
    "download_list": (["type: *", "timeout: * = 0"], "object", "按指定的类型下载列表"),
    "download": (["type: *", "key: str", "crc: * = 0", "timeout: * = 0"], "object", "下载指定数据"),
    "upload": (["type: *", "key: str", "data: object", "timeout: * = 0"], "object", "上传数据"),
    "remove": (["type: *", "key: str", "timeout: * = 0"], "object", "删除指定数据"),
    "async_download_list": (["type: *", "timeout: * = 0"], "Awaitable", "异步按指定的类型下载列表"),
    "async_download": (["type: *", "key: str", "crc: * = 0", "timeout: * = 0"], "Awaitable", "异步下载指定数据"),
    "async_upload": (["type: *", "key: str", "data: object", "timeout: * = 0"], "Awaitable", "异步上传数据"),
    "async_remove": (["type: *", "key: str", "timeout: * = 0"], "Awaitable", "异步删除指定数据"),
}


def test_members_are_registered_in_order_with_their_signatures_and_docstrings():
    assert [name for name in vars(pyVRQ.Client) if not name.startswith("_")] == ORDER
    for name, (params, result, doc) in SIGNATURES.items():
        signature, blank, text, end = getattr(pyVRQ.Client, name).__doc__.split("\n")
        prefix, suffix = f"{name}(self: pyVRQ.Client", f") -> {result}"
        assert signature.startswith(prefix) and signature.endswith(suffix), signature
        shown = [p.strip() for p in signature[len(prefix) : -len(suffix)].split(",")[1:]]
        assert len(shown) == len(params), signature
        assert all(fnmatch.fnmatchcase(s, p) for s, p in zip(shown, params)), signature
        assert (blank, text, end) == ("", doc, "")


# ---------------------------------------------------------------- admin


@pytest.mark.parametrize("command", ["status", "", "查看 状态", "x" * 5000])
def test_admin_sends_the_text_plain_with_its_nul_and_returns_the_answer(client, server, command):
    assert client.admin(command) == "OK:" + command
    (sent,) = server.requests(pk.T_ADMIN)
    # Plain however long (the compressible long text too), no service name.
    assert (sent.mode, sent.body, sent.event_name) == (pk.MODE_PLAIN, command.encode("gbk") + b"\0", "")
    forgotten(server, sent.vid)


def test_async_admin_sends_the_same_text_compressed(client, server):
    command = "y" * 5000
    assert client.login() == 1
    assert awaited(client.async_admin(command)) == "OK:" + command
    (sent,) = server.requests(pk.T_ADMIN)
    assert (sent.mode, sent.body) == (pk.MODE_ZLIB, command.encode("gbk") + b"\0")
    forgotten(server, sent.vid)


@pytest.mark.parametrize(
    "action, check",
    [
        (act.Text("完成"), lambda text: text == "完成"),
        # Past the 100 ms steps: the wait goes on.
        (act.Delay(0.3, act.Text("late")), lambda text: text == "late"),
        # Bytes that are no GBK text still make a str.
        (act.Malformed(b"ok\xff\x80"), lambda text: isinstance(text, str) and text.startswith("ok")),
        # A lost connection leaves no text.
        (act.Close(), lambda text: text == ""),
    ],
)
@pytest.mark.parametrize("form", ["sync", "async"])
def test_admin_answers(client, server, action, check, form):
    server.add_rule(action, types=pk.T_ADMIN)
    assert client.login() == 1
    text = client.admin("cmd") if form == "sync" else awaited(client.async_admin("cmd"))
    assert check(text), text


def test_admin_command_with_a_nul_is_refused_before_anything_is_sent(client, server):
    assert client.login() == 1
    for call in (client.admin, client.async_admin):
        with pytest.raises(ValueError, match="NUL"):
            call("stop\0all")
    assert server.requests(pk.T_ADMIN) == []


# ---------------------------------------------------------------- login on demand


@pytest.mark.parametrize(
    "call, refused, msg_type",
    [
        (lambda c: c.admin("status"), "not login.", pk.T_ADMIN),
        (lambda c: c.list_bgrun(), ["-ERROR: not login!"], pk.T_LIST_BG),
        (lambda c: c.stop_bgrun(1.5), 0, pk.T_STOP_BG),
    ],
)
def test_each_logs_in_first_and_a_failed_login_sends_nothing(server, call, refused, msg_type):
    good = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    call(good)
    assert len(server.requests(msg_type)) == 1
    bad = pyVRQ.Client(USER, "wrong", "127.0.0.1", server.port)
    assert call(bad) == refused
    assert len(server.requests(pk.T_LOGIN)) == 2
    assert len(server.requests(msg_type)) == 1
    good.logout()
    bad.logout()


def test_async_admin_does_not_log_in():
    c = pyVRQ.Client("u", "p", "127.0.0.1", 1)
    aw = c.async_admin("status")
    with pytest.raises(StopIteration) as stop:
        aw.__next__()
    assert stop.value.value == "not login"
    assert c.task_list() == []


# ---------------------------------------------------------------- background runs


def test_background_runs_are_listed_and_stopped_by_their_handle(client, server):
    assert client.list_bgrun() == ["+OK"]
    (request,) = server.requests(pk.T_LIST_BG)
    assert request.body == b""  # the data header only
    names = ["任务一()", "job2()"]
    for name in names:
        assert client.exec(name, bgrun=1, resultname="stored").error() == 0
    listed = client.list_bgrun()
    assert listed[0] == "+OK"
    kept = server.bgruns.runs()
    assert len(listed) == 1 + len(kept) == 3
    for (handle, name, submitted, elapsed), run in zip(listed[1:], kept):
        assert (type(handle), handle, name) == (float, run.handle, run.name)
        assert submitted == datetime.datetime.fromtimestamp(run.submitted)
        assert type(elapsed) is int and elapsed >= 0

    first = listed[1][0]
    assert client.stop_bgrun(first) == 1
    stop = server.requests(pk.T_STOP_BG)[0]
    assert (stop.value, stop.mode) == ({"FuncHandle": first}, pk.MODE_PLAIN)
    forgotten(server, stop.vid)
    assert [run[1] for run in client.list_bgrun()[1:]] == names[1:]
    # The run has gone: the server refuses, and that is no success.
    assert client.stop_bgrun(first) == 0


@pytest.mark.parametrize(
    "action, listed",
    [
        (act.Error(9, "禁止查看"), ["-ERROR:禁止查看"]),
        (act.Error(9), ["-ERROR:"]),
        (act.Malformed(), []),
        (act.Reply(5), []),
        (act.Close(), []),
    ],
)
def test_list_bgrun_failures(client, server, action, listed):
    server.add_rule(action, types=pk.T_LIST_BG)
    assert client.list_bgrun() == listed


@pytest.mark.parametrize(
    "action, stopped",
    [
        (act.Reply({"errorno": 0}), 1),
        (act.Reply({}), 1),
        (act.Error(9, "busy"), 0),
        (act.Malformed(), 0),
        (act.Close(), 0),
    ],
)
def test_stop_bgrun_gives_1_only_for_errorno_0(client, server, action, stopped):
    server.add_rule(action, types=pk.T_STOP_BG)
    assert client.stop_bgrun(7.25) == stopped


def test_stop_bgrun_without_an_answer_gives_up_after_its_wait_and_cancels(client, server):
    server.add_rule(act.Never(), types=pk.T_STOP_BG)
    assert client.stop_bgrun(7.25) == 0
    (stop,) = server.requests(pk.T_STOP_BG)
    server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == stop.vid, WAIT)
    # A later request's forget packet has come; none came for the stop.
    client.admin("after")
    forgotten(server, server.requests(pk.T_ADMIN)[0].vid)
    assert stop.vid not in removed_vids(server)


# ---------------------------------------------------------------- Ctrl-C


def test_ctrl_c_cancels_each_waiting_request_and_raises():
    out = run_script(
        """
        import json, os, signal, threading, pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import actions as act, packets as pk

        signal.signal(signal.SIGINT, signal.default_int_handler)

        with VrqTestServer({"u": "p"}) as srv:
            for t in (pk.T_ADMIN, pk.T_LIST_BG, pk.T_KEY_DOWNLOAD, pk.T_RUN):
                srv.add_rule(act.Never(), types=t)
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            c.login()
            out = {}
            for name, t, call in (("admin", pk.T_ADMIN, lambda: c.admin("wait")),
                                  ("list_bgrun", pk.T_LIST_BG, c.list_bgrun),
                                  ("download", pk.T_KEY_DOWNLOAD, lambda: c.download(1, "k")),
                                  ("exec", pk.T_RUN, lambda: c.exec("wait"))):
                def press():
                    srv.wait_for(lambda e: e.msg_type == t, 30)
                    os.kill(os.getpid(), signal.SIGINT)
                threading.Thread(target=press).start()
                try:
                    call()
                    out[name] = "returned"
                except KeyboardInterrupt:
                    sent = srv.wait_for(lambda e: e.msg_type == t, 30)
                    srv.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == sent.vid, 30)
                    out[name] = "interrupted and cancelled"
            print(json.dumps(out))
        """
    )
    assert out == dict.fromkeys(["admin", "list_bgrun", "download", "exec"], "interrupted and cancelled")
