"""Client connects and logs in against the loopback test server: every
constructor form, direct and through a CONNECT proxy, host texts refused
before anything is sent, refusals recorded in last_error, reconnects, the time limit of connect and login, Ctrl-C while
waiting, a logout during a login (one the server holds, and one waiting
behind it), a request after the network threads stopped, and fail-over
over the alternative endpoints."""

import asyncio
import dis
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import pyVRQ
from conftest import PASSWORD, REFUSED_LOGINS, ROOT, USER, client_with_held_login, eventually, open_sockets, thread_names
from tests.peer import ConnectProxy, HttpPushPull, ProxyAnswer, VrqTestServer
from tests.peer import actions as act
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(60)


def logins(srv):
    return srv.requests(pk.T_LOGIN)


# How each constructor form reaches the server: (arguments, whether a proxy
# tunnels it). The INI form is written to a file first.
FORMS = {
    "direct": lambda port, proxy, ini: (USER, PASSWORD, "127.0.0.1", port),
    "proxy": lambda port, proxy, ini: (USER, PASSWORD, "127.0.0.1", port, "127.0.0.1", proxy),
    "proxy with user": lambda port, proxy, ini: (USER, PASSWORD, "127.0.0.1", port, "127.0.0.1", proxy, "pu", "pp"),
    "ini": lambda port, proxy, ini: (ini(f"user={USER}\npassword={PASSWORD}\nip=127.0.0.1\nport={port}\n"),),
    "ini with proxy": lambda port, proxy, ini: (
        ini(f"user={USER}\npassword={PASSWORD}\nip=127.0.0.1\nport={port}\n[proxy]\nip=127.0.0.1\nport={proxy}\n"),
    ),
}


@pytest.mark.parametrize("form", list(FORMS))
def test_every_constructor_form_logs_in(server, tmp_path, form):
    def ini(text):
        path = tmp_path / "client.ini"
        path.write_text(text, encoding="utf-8")
        return str(path)

    server.add_user(USER, PASSWORD, usercfg="EventList=a;b\nother=1\n")
    with ConnectProxy(target_port=server.port) as proxy:
        c = pyVRQ.Client(*FORMS[form](server.port, proxy.port, ini))
        assert c.login() == 1
        assert (c.last_error(), c.is_logined(), c.is_closed()) == ([0, ""], 1, 0)
        assert c.userConfig == "EventList=a;b\nother=1\n"
        assert c.server_list() == ["a", "b"]
        assert [e.user for e in logins(server)] == [USER]
        assert logins(server)[0].password_ok
        # The login is forgotten once answered.
        server.wait_for(lambda e: e.kind == "remove" and e.vid == logins(server)[0].vid)
        tunnelled = [r for r in proxy.requests if r.tunnel_opened]
        assert len(tunnelled) == (1 if "proxy" in form else 0)
        assert c.login() == 1  # a live login is reused
        assert len(logins(server)) == 1
        c.logout()


@pytest.mark.parametrize("user, password", [("pu", "pp"), ("", "ignored")])
def test_connect_request_names_the_server_and_carries_basic_credentials(server, user, password):
    with ConnectProxy(target_port=server.port) as proxy:
        c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port, "127.0.0.1", proxy.port, user, password)
        assert c.login() == 1
        req = proxy.wait_for_request()
        assert (req.method, req.target, req.version) == ("CONNECT", f"127.0.0.1:{server.port}", "HTTP/1.1")
        assert req.headers["host"] == f"127.0.0.1:{server.port}"
        assert req.proxy_authorization == ((user, password) if user else None)
        assert ("proxy-authorization" in req.headers) == bool(user)
        c.logout()


# Host texts that name no host: one that writes header lines into the
# CONNECT request, one that ends it and puts a second behind it, lone line
# breaks, and a NUL, before which the C library would stop reading.
BAD_HOSTS = {
    "CR LF and a header": "127.0.0.1\r\nX-Injected: 1",
    "a second request": "127.0.0.1:1 HTTP/1.1\r\n\r\nCONNECT 127.0.0.1",
    "LF": "127.0.0.1\n",
    "CR": "127.0.0.1\rX",
    "NUL": "127.0.0.1\0.example",
}

# Each constructor form with the bad text in one place, and the argument
# the refusal names.
BAD_HOST_FORMS = {
    "host through the proxy": (lambda bad, srv, proxy, http: (USER, PASSWORD, bad, srv, "127.0.0.1", proxy), "host"),
    "host through the proxy with a user": (
        lambda bad, srv, proxy, http: (USER, PASSWORD, bad, srv, "127.0.0.1", proxy, "pu", "pp"),
        "host",
    ),
    "host direct": (lambda bad, srv, proxy, http: (USER, PASSWORD, bad, srv), "host"),
    "proxy host": (lambda bad, srv, proxy, http: (USER, PASSWORD, "127.0.0.1", srv, bad, proxy), "proxy_host"),
    "url": (lambda bad, srv, proxy, http: (http.replace("127.0.0.1", bad), USER, PASSWORD, "", 0, "", ""), "url"),
    "proxy host of the url form": (
        lambda bad, srv, proxy, http: (http, USER, PASSWORD, bad, proxy, "pu", "pp"),
        "proxy_host",
    ),
}


@pytest.mark.parametrize("form", list(BAD_HOST_FORMS))
@pytest.mark.parametrize("bad", list(BAD_HOSTS.values()), ids=list(BAD_HOSTS))
def test_a_host_holding_a_line_break_or_a_nul_is_refused_before_anything_is_sent(server, form, bad):
    args, name = BAD_HOST_FORMS[form]
    with ConnectProxy(target_port=server.port) as proxy, HttpPushPull(server) as http:
        with pytest.raises(ValueError) as err:
            pyVRQ.Client(*args(bad, server.port, proxy.port, http.url))
        assert str(err.value) == f"Client(): argument '{name}' must not hold a line break or a NUL"
        assert (proxy.connections, server.connections(), http.requests) == (0, [], [])


@pytest.mark.parametrize(
    "key, text", [("ip", "ip=127.0.0.1\0.example\n"), ("proxy.ip", "[proxy]\nip=127.0.0.1\rX\nport=1\n")]
)
def test_an_ini_host_holding_a_line_break_or_a_nul_names_the_key_and_the_file(tmp_path, key, text):
    path = tmp_path / "client.ini"
    path.write_text(f"user=u\npassword=p\nport=1\n{text}", newline="")
    with pytest.raises(ValueError) as err:
        pyVRQ.Client(str(path))
    assert str(err.value) == f"Client(): key '{key}' of {path} must not hold a line break or a NUL"


@pytest.mark.parametrize(
    "answer, error",
    [
        (ProxyAnswer.status(407, "Proxy Authentication Required"), [407, "Proxy Authentication Required"]),
        (ProxyAnswer.status(403, "Forbidden"), [403, "Proxy error"]),
        (ProxyAnswer.status(401, "Unauthorized"), [401, "Unauthorized"]),
        (ProxyAnswer.raw(b"HTTP/1.1  200 OK\r\n\r\n"), [-1, "connect error"]),
        (ProxyAnswer.raw(b""), [2, "End of file"]),  # closed without a word
    ],
)
def test_proxy_refusals_land_in_last_error(server, answer, error):
    with ConnectProxy(answer, target_port=server.port) as proxy:
        c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port, "127.0.0.1", proxy.port, "pu", "proxy-Secr3t")
        assert c.login() == 0
        assert c.last_error() == error
        r = c.exec("return 1;")
        assert (r.error(), r.message()) == (-1, "not login.")
    assert logins(server) == []


@pytest.mark.parametrize("login, error", REFUSED_LOGINS)
def test_refused_logins_are_recorded(server, login, error):
    password = PASSWORD
    if login is None:
        password = "wrong"
    else:
        server.set_login(USER, login)
    c = pyVRQ.Client(USER, password, "127.0.0.1", server.port)
    assert c.login() == 0
    assert c.last_error() == error
    assert (c.is_logined(), c.is_closed()) == (0, 1)
    r = c.exec("return 1;")
    assert (r.error(), r.message()) == (-1, "not login.")
    # The refused connection is closed, not left to the server.
    server.wait_until(lambda: all(conn.closed for conn in server.connections()))


def test_no_server_means_not_login_and_the_system_error(closed_port):
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", closed_port)
    r = c.exec("return 1;")
    assert (r.error(), r.message(), str(r)) == (-1, "not login.", "VRResultValue<-ERROR:not login.>")
    code, text = c.last_error()
    assert code != 0 and text
    assert c.login() == 0


def test_blocked_host_is_not_contacted(server):
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    c.TEST_block_ip("10.9.9.9")
    c.TEST_block_ip("127.0.0.1")
    assert c.login() == 0
    assert c.last_error() == [-1, "ip 127.0.0.1 blocked."]
    c.TEST_block_ip("")
    assert c.login() == 1
    assert len(server.connections()) == 1
    c.logout()


def test_a_closed_connection_is_replaced_by_the_next_request(client, server):
    assert client.login() == 1
    client.TEST_disconnect()
    assert (client.is_logined(), client.is_closed()) == (0, 1)
    r = client.exec("return 1;")
    assert r.error() == 0
    assert [e.conn for e in logins(server)] == [1, 2]
    assert (client.is_logined(), client.is_closed()) == (1, 0)
    client.logout()
    assert (client.is_logined(), client.is_closed()) == (0, 1)
    server.wait_until(lambda: all(conn.closed for conn in server.connections()))


def test_heartbeats_keep_an_idle_connection(server, tmp_path):
    # The server stays silent: only the client's own writes, its heartbeats
    # among them, keep the link alive past three one-second intervals.
    path = tmp_path / "client.ini"
    path.write_text(f"user={USER}\npassword={PASSWORD}\nip=127.0.0.1\nport={server.port}\nheartbeat=1\n")
    c = pyVRQ.Client(str(path))
    assert c.exec("return 1;").error() == 0
    time.sleep(6.5)
    assert (c.is_logined(), c.is_closed()) == (1, 0)
    heartbeats = [e for e in server.log if e.kind == "heartbeat"]
    assert len(heartbeats) >= 2  # one every two seconds at most: idle seconds are whole
    assert c.exec("return 2;").error() == 0
    assert [e.conn for e in logins(server)] == [1]
    assert len(server.connections()) == 1
    c.logout()


def run_script(script, env=None, timeout=60):
    """Runs a Python script in a fresh interpreter with the test peers
    importable; returns the JSON object its last output line holds."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        cwd=ROOT,
        env={**os.environ, "PYTHONPATH": f"{ROOT}:{os.environ.get('PYTHONPATH', '')}", **(env or {})},
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_connect_and_login_have_a_time_limit():
    out = run_script(
        """
        import json, pyVRQ
        from tests.peer import ConnectProxy, ProxyAnswer, VrqTestServer
        from tests.peer import actions as act
        with VrqTestServer({"u": "p"}, ) as srv, ConnectProxy(ProxyAnswer.silent()) as proxy:
            srv.set_login("u", act.Never())
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            silent = pyVRQ.Client("u", "p", "127.0.0.1", srv.port, "127.0.0.1", proxy.port)
            r = c.exec("return 1;")
            print(json.dumps({"login": c.last_error(), "exec": [r.error(), r.message()],
                              "proxy": [silent.login(), silent.last_error()]}))
        """,
        env={"PYVRQ_CONNECT_TIMEOUT": "0.5"},
    )
    assert out == {"login": [-3, "login timeout."], "exec": [-1, "not login."], "proxy": [0, [-3, "connect timeout."]]}


def test_ctrl_c_cancels_a_waiting_request_and_raises():
    out = run_script(
        """
        import json, os, signal, threading, pyVRQ
        from tests.peer import ConnectProxy, ProxyAnswer, VrqTestServer
        from tests.peer import actions as act, packets as pk

        # A shell that starts the tests in the background ignores SIGINT,
        # and the interpreter then keeps it ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)

        def interrupted(call, arrived):
            # Ctrl-C once the peer holds the request, however slow the machine.
            def press():
                arrived()
                os.kill(os.getpid(), signal.SIGINT)
            threading.Thread(target=press).start()
            try:
                call()
            except KeyboardInterrupt:
                return True
            return False

        with ConnectProxy(ProxyAnswer.silent()) as proxy:
            stuck = pyVRQ.Client("u", "p", "127.0.0.1", 1, "127.0.0.1", proxy.port)
            connecting = [interrupted(stuck.login, lambda: proxy.wait_for_request(0, timeout=30)),
                          stuck.last_error()]
        with VrqTestServer({"u": "p"}) as srv:
            srv.add_rule(act.Never(), code="wait")
            c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            c.login()
            srv.wait_for(lambda e: e.kind == "remove")
            is_run = lambda e: e.msg_type == pk.T_RUN
            waiting = interrupted(lambda: c.exec("wait"), lambda: srv.wait_for(is_run, timeout=30))
            run = srv.wait_for(is_run)
            srv.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == run.vid, timeout=30)
            print(json.dumps({"connecting": connecting, "waiting": waiting, "after": c.exec("return 2;").error()}))
        """
    )
    assert out == {"connecting": [True, [-1, "interrupted."]], "waiting": True, "after": 0}


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_signal_handler_inside_a_login_wait_may_use_the_same_client(mode):
    # The login waits under the client's login lock and runs the signal
    # handlers as it waits; a handler that makes a request on the same
    # client gets "not login." at once instead of waiting for itself.
    out = run_script(
        f"""
        import json, os, signal, threading, pyVRQ
        from tests.peer import HttpPushPull, VrqTestServer
        from tests.peer import actions as act

        with VrqTestServer({{"u": "p"}}) as srv:
            held = act.Hold(act.LoginOk())
            srv.set_login("u", held)
            front = HttpPushPull(srv) if {mode!r} == "http" else None
            if front is not None:
                front.start()
                c = pyVRQ.Client(front.url, "u", "p", "", 0, "", "")
            else:
                c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            inside = []

            def handler(signum, frame):
                r = c.exec("return 5;")
                inside.append([r.error(), r.message()])
                held.release()

            signal.signal(signal.SIGUSR1, handler)
            def press():
                held.wait_arrived(timeout=30)
                os.kill(os.getpid(), signal.SIGUSR1)
            threading.Thread(target=press).start()
            logged_in = c.login()
            after = c.exec("return 6;").error()
            if front is not None:
                front.stop()
            print(json.dumps({{"inside": inside, "login": logged_in, "after": after}}))
        """,
        timeout=90,
    )
    assert out == {"inside": [[-1, "not login."]], "login": 1, "after": 0}


async def awaited_login(client):
    return await client.async_login()


LOGINS = {"login": pyVRQ.Client.login, "async_login": lambda c: asyncio.run(awaited_login(c))}


@pytest.mark.parametrize("phase", ["connecting", "logging in"])
@pytest.mark.parametrize("how", list(LOGINS))
@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_logout_from_another_thread_ends_the_login_under_way(server, mode, how, phase):
    # The logout comes while the connect is under way (through a proxy whose
    # answer takes a moment; over HTTP, a begin left unanswered), or while
    # the server holds the login, which it answers after the logout: the
    # login ends logged out all the same, and the next request logs in.
    held = act.Hold(act.LoginOk())
    server.set_login(USER, held)
    slow = ProxyAnswer(ProxyAnswer.established().data, tunnel=True, chunks=(8, 8, 8, 8), pause=0.25)
    with HttpPushPull(server) as front, ConnectProxy(target_port=server.port, answer=slow) as proxy:
        if mode == "http":
            c = pyVRQ.Client(front.url, USER, PASSWORD, "", 0, "", "")
            if phase == "connecting":
                front.leave_unanswered("begin")
            began = lambda: front.wait_for(lambda r: r.kind == "begin", timeout=30)
        else:
            c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port, "127.0.0.1", proxy.port)
            began = lambda: proxy.wait_for_request(timeout=30)
        under_way = began if phase == "connecting" else lambda: held.wait_arrived(timeout=30)

        def log_out():
            under_way()
            c.logout()
            held.release()

        other = threading.Thread(target=log_out)
        other.start()
        logged_in = LOGINS[how](c)
        other.join()
        assert (logged_in, c.last_error(), c.is_logined()) == (0, [-1, "logged out."], 0)
        # A logout before a login does not count against it.
        assert c.exec("return 6;").value()["body"] == "return 6;"
        assert c.is_logined() == 1
        c.logout()


def session_threads():
    return [name for name in thread_names() if name.startswith("http ")]


class LoginThread(threading.Thread):
    """A thread that logs the client in and keeps the answer."""

    def __init__(self, client):
        super().__init__()
        self.client = client
        self.answer = None

    def run(self):
        self.answer = self.client.login()

    def wait_asleep_in_login(self):
        """Returns once the thread sleeps inside its login call: its frame
        stands at the call and its task is asleep. The call sleeps only
        where it waits (for the login turn or the server), once it has been
        asked for; before it, the thread stands elsewhere or is not asleep."""
        code = LoginThread.run.__code__
        [call] = [i.offset for i in dis.get_instructions(code) if i.opname.startswith("CALL")]

        def asleep_in_login():
            frame = sys._current_frames().get(self.ident)
            if frame is None or frame.f_code is not code or frame.f_lasti != call:
                return False
            with open(f"/proc/self/task/{self.native_id}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] == "S"

        eventually(asleep_in_login)


@pytest.mark.parametrize("how", list(LOGINS))
@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_logout_ends_the_login_waiting_behind_another(server, mode, how):
    # The server holds the first login; a second, asked for meanwhile, waits
    # behind it for the login turn (an asynchronous one over TCP makes its
    # own connection and waits for the server too). A logout from a third
    # thread ends both: neither logs in once the server answers, nothing
    # they opened stays open, and the next request logs in.
    with client_with_held_login(server, mode) as (c, held):
        listening = open_sockets()
        if how == "login":
            first, second = LoginThread(c), LoginThread(c)
            first.start()
            assert held.wait_arrived(1, timeout=30)
            second.start()
            try:
                second.wait_asleep_in_login()
                c.logout()
            finally:
                held.release()
                first.join()
                second.join()
            answers = [first.answer, second.answer]
        else:

            async def both():
                first = c.async_login()
                assert held.wait_arrived(1, timeout=30)
                # Asked for once the call returns.
                second = c.async_login()
                c.logout()
                held.release()
                return [await first, await second]

            answers = asyncio.run(both())
        assert (answers, c.last_error(), c.is_logined()) == ([0, 0], [-1, "logged out."], 0)
        eventually(lambda: not session_threads(), message=session_threads)
        # Both ends of what the logins opened close: the server's once it
        # has read the client's close.
        eventually(lambda: open_sockets() <= listening, message=open_sockets)
        assert c.exec("return 6;").value()["body"] == "return 6;"
        assert c.is_logined() == 1
        c.logout()


def test_requests_after_the_network_threads_stopped_fail_at_once():
    # The hook registered before the import runs after the module's own
    # exit hook has stopped the network threads.
    out = run_script(
        """
        import atexit, json
        def late():
            r = logged.exec("return 1;")
            fresh = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            print(json.dumps({"exec": [r.error(), r.message()], "login": [fresh.login(), fresh.last_error()]}))
            srv.stop()
        atexit.register(late)
        import pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import actions as act
        srv = VrqTestServer({"u": "p"}).start()
        srv.add_rule(act.Never())
        logged = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
        assert logged.login() == 1
        """
    )
    assert out == {"exec": [1, "network interruption"], "login": [0, [-1, "network threads stopped."]]}


def test_fail_over_walks_the_alternatives_in_order():
    # The default endpoint 127.0.0.1:443 has no server; 127.0.0.2 refuses,
    # 127.0.0.3 and 127.0.0.4 serve.
    out = run_script(
        """
        import json, pyVRQ
        from tests.peer import VrqTestServer
        from tests.peer import packets as pk
        servers = {}
        try:
            for host in ("127.0.0.3", "127.0.0.4"):
                servers[host] = VrqTestServer({"u": "p"}, host=host, port=443).start()
        except RuntimeError as exc:
            print(json.dumps({"skip": str(exc)}))
            raise SystemExit(0)

        def where(*blocked):
            c = pyVRQ.Client("u", "p", "127.0.0.1", 443)
            for ip in blocked:
                c.TEST_block_ip(ip)
            before = {h: len(s.requests(pk.T_LOGIN)) for h, s in servers.items()}
            ok = c.login()
            c.logout()
            return [ok, c.last_error(), [h for h, s in servers.items() if len(s.requests(pk.T_LOGIN)) > before[h]]]

        out = {
            "free": where(),
            "third blocked": where("127.0.0.3"),
            "default blocked": where("127.0.0.1"),
            "all blocked": where("127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"),
            "custom port": [pyVRQ.Client("u", "p", "127.0.0.1", 1).login()],
        }
        for s in servers.values():
            s.stop()
        print(json.dumps(out))
        """,
        env={
            "PYVRQ_TEST_DEFAULT_SERVER": "127.0.0.1",
            "PYVRQ_TEST_FAILOVER_SERVERS": "127.0.0.2,127.0.0.2;127.0.0.3,127.0.0.3;127.0.0.4,127.0.0.4",
        },
    )
    if "skip" in out:
        pytest.skip(f"port 443 on loopback is not available: {out['skip']}")
    assert out["free"] == [1, [0, ""], ["127.0.0.3"]]
    assert out["third blocked"] == [1, [0, ""], ["127.0.0.4"]]
    assert out["default blocked"] == [1, [0, ""], ["127.0.0.3"]]
    assert out["all blocked"] == [0, [-1, "ip 127.0.0.1 blocked."], []]
    assert out["custom port"] == [0]
