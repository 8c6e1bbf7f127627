"""Client.async_login and async_logout against the loopback test server:
a login directly and through a CONNECT proxy, one that is logged in
already, refusals and failures with what last_error records, the time
limits, a login that ends after its Client is gone, the logout that is
done when its call returns, and one that ends a login asked for before it."""

import asyncio
import gc
import socket
import threading

import pytest

import pyVRQ
from conftest import PASSWORD, REFUSED_LOGINS, USER, client_with_held_login
from awaiting import at_once, awaited
from script_runner import run_script
from tests.peer import ConnectProxy, ProxyAnswer
from tests.peer import actions as act
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(60)

WAIT = 10.0


def logins(server):
    return server.requests(pk.T_LOGIN)


@pytest.mark.parametrize("through_proxy", [False, True], ids=["direct", "proxy"])
def test_async_login_connects_and_logs_in(server, through_proxy):
    server.add_user(USER, PASSWORD, usercfg="EventList=a;b\n")
    with ConnectProxy(target_port=server.port) as proxy:
        extra = ("127.0.0.1", proxy.port) if through_proxy else ()
        c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port, *extra)
        assert awaited(c.async_login()) == 1
        assert (c.last_error(), c.is_logined(), c.is_closed()) == ([0, ""], 1, 0)
        assert c.userConfig == "EventList=a;b\n"
        assert c.server_list() == ["a", "b"]
        [login] = logins(server)
        assert (login.user, login.password_ok) == (USER, True)
        server.wait_for(lambda e: e.kind == "remove" and e.vid == login.vid, WAIT)
        assert [r.tunnel_opened for r in proxy.requests] == ([True] if through_proxy else [])
        # The session is the one requests use.
        assert c.exec("return 1;").error() == 0
        assert len(server.connections()) == 1
        c.logout()


def test_a_logged_in_client_is_ready_at_once_and_sends_nothing(server, client):
    assert client.login() == 1
    aw = client.async_login()
    assert at_once(aw) == 1
    assert len(logins(server)) == 1
    assert len(server.connections()) == 1
    assert client.task_list() == []


def test_during_the_login_the_client_has_a_connection_that_is_not_logged_in(server):
    hold = act.Hold(then=act.LoginOk())
    server.set_login(USER, hold)
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    try:
        aw = c.async_login()
        assert hold.wait_arrived(1, WAIT)
        assert (c.is_logined(), c.is_closed()) == (0, 0)
        assert len(c.task_list()) == 1
        assert c.task_cancel(c.task_list()[0]) == 0  # a login cannot be cancelled
        r = c.async_exec("return 1;")
        assert at_once(r).error() == -1  # "not login." while it logs in
    finally:
        hold.release()
    assert awaited(aw) == 1
    assert (c.is_logined(), c.is_closed(), c.task_list()) == (1, 0, [])
    c.logout()


@pytest.mark.parametrize("login, error", REFUSED_LOGINS)
def test_refused_logins_deliver_0_and_record_why(server, login, error):
    password = "wrong" if login is None else PASSWORD
    if login is not None:
        server.set_login(USER, login)
    c = pyVRQ.Client(USER, password, "127.0.0.1", server.port)
    assert awaited(c.async_login()) == 0
    assert c.last_error() == error
    assert (c.is_logined(), c.is_closed()) == (0, 1)
    # The refused connection is closed, not left to the server.
    server.wait_until(lambda: all(conn.closed for conn in server.connections()), WAIT)


def test_a_successful_login_clears_an_earlier_failure(server):
    server.set_login(USER, act.Error(9, "stopped"))
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert c.login() == 0
    assert c.last_error() == [9, "stopped"]
    server.set_login(USER, act.LoginOk())
    assert awaited(c.async_login()) == 1
    assert c.last_error() == [0, ""]
    c.logout()


@pytest.mark.parametrize(
    "route, error",
    [
        ("no server", None),  # the system's refusal: its code and text
        ("proxy refuses", [407, "Proxy Authentication Required"]),
    ],
)
def test_connect_failures_deliver_0_and_record_the_connect_error(server, closed_port, route, error):
    with ConnectProxy(ProxyAnswer.status(407, "Proxy Authentication Required")) as proxy:
        routes = {
            "no server": ("127.0.0.1", closed_port),
            "proxy refuses": ("127.0.0.1", server.port, "127.0.0.1", proxy.port, "pu", "pp"),
        }
        c = pyVRQ.Client(USER, PASSWORD, *routes[route])
        assert awaited(c.async_login()) == 0
        code, text = c.last_error()
        if error is None:
            assert code > 0 and text
        else:
            assert [code, text] == error
        assert (c.is_logined(), c.is_closed()) == (0, 1)
    assert logins(server) == []


def test_connect_and_login_have_the_time_limit_of_the_synchronous_login():
    out = run_script(
        """
        import asyncio, json, pyVRQ
        from tests.peer import ConnectProxy, ProxyAnswer, VrqTestServer
        from tests.peer import actions as act

        async def login(c):
            return [await c.async_login(), c.last_error(), c.is_closed()]

        with VrqTestServer({"u": "p"}) as srv, ConnectProxy(ProxyAnswer.silent()) as proxy:
            srv.set_login("u", act.Never())
            never = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
            silent = pyVRQ.Client("u", "p", "127.0.0.1", srv.port, "127.0.0.1", proxy.port)
            out = {"login": asyncio.run(login(never)), "connect": asyncio.run(login(silent))}
            srv.wait_until(lambda: all(conn.closed for conn in srv.connections()), 10)
            print(json.dumps(out))
        """,
        env={"PYVRQ_CONNECT_TIMEOUT": "0.5"},
    )
    assert out == {"login": [0, [-3, "login timeout."], 1], "connect": [0, [-3, "connect timeout."], 1]}


class GatedProxy:
    """A CONNECT proxy that opens the tunnel (answers 200) only once
    ``open`` is called, and then notes when the client closes."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.requested = threading.Event()
        self.gate = threading.Event()
        self.closed_by_client = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            self.listener.settimeout(WAIT)
            conn, _ = self.listener.accept()
            with conn:
                conn.settimeout(WAIT)
                head = b""
                while b"\r\n\r\n" not in head:
                    head += conn.recv(1024)
                self.requested.set()
                self.gate.wait(WAIT)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                try:
                    closed = conn.recv(1024) == b""
                except ConnectionResetError:
                    closed = True
                if closed:
                    self.closed_by_client.set()
        except OSError:
            pass  # the test fails on the events it waits for

    def open(self):
        self.gate.set()

    def close(self):
        self.gate.set()
        self.thread.join(WAIT)
        self.listener.close()


def test_a_connect_that_ends_after_the_client_is_gone_touches_nothing_and_delivers_0(server):
    proxy = GatedProxy()
    try:
        c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port, "127.0.0.1", proxy.port)
        aw = c.async_login()
        assert proxy.requested.wait(WAIT)
        del c
        gc.collect()
        proxy.open()
        assert awaited(aw) == 0
        # The connection nobody can use any more is closed, and no login went out.
        assert proxy.closed_by_client.wait(WAIT)
    finally:
        proxy.close()
    assert logins(server) == []


def test_a_login_reply_after_the_client_is_gone_delivers_0(server):
    hold = act.Hold(then=act.LoginOk())
    server.set_login(USER, hold)
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    aw = c.async_login()
    try:
        assert hold.wait_arrived(1, WAIT)
        del c
        gc.collect()
    finally:
        hold.release()
    assert awaited(aw) == 0
    server.wait_until(lambda: all(conn.closed for conn in server.connections()), WAIT)


def test_a_login_overtaken_by_a_synchronous_one_closes_its_connection(server):
    hold = act.Hold(then=act.LoginOk())
    arrived = []

    def first_held(entry):
        arrived.append(entry)
        return hold if len(arrived) == 1 else act.LoginOk()

    server.set_login(USER, act.Call(first_held))
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    aw = c.async_login()
    try:
        assert hold.wait_arrived(1, WAIT)
        assert c.login() == 1  # on a connection of its own, which the Client keeps
    finally:
        hold.release()
    assert awaited(aw) == 1  # the Client is logged in
    server.wait_until(lambda: [conn.closed for conn in server.connections()] == [True, False], WAIT)
    assert c.exec("return 1;").error() == 0
    assert len(server.connections()) == 2
    c.logout()


def test_async_logout_is_done_when_the_call_returns(server, client):
    assert client.login() == 1
    aw = client.async_logout()
    assert (client.is_logined(), client.is_closed()) == (0, 1)
    assert at_once(aw) == 0
    assert client.task_list() == []
    server.wait_until(lambda: all(conn.closed for conn in server.connections()), WAIT)
    # Without a connection it is the same; awaited, it gives 0 as well.
    assert awaited(client.async_logout()) == 0
    # A later request logs in again.
    assert client.exec("return 1;").error() == 0
    assert len(logins(server)) == 2


@pytest.mark.parametrize("mode", ["tcp", "http"])
def test_a_logout_right_after_async_login_ends_that_login(server, mode):
    # Over TCP the connect may or may not be done when the logout comes;
    # over HTTP the login's thread may not have begun. The server holds the
    # login until after the logout either way.
    with client_with_held_login(server, mode) as (c, held):

        async def main():
            login = c.async_login()
            logout = at_once(c.async_logout())
            held.release()
            return logout, await login

        assert asyncio.run(main()) == (0, 0)
        assert (c.last_error(), c.is_logined()) == ([-1, "logged out."], 0)
        assert c.exec("return 1;").error() == 0
        c.logout()


def test_async_logout_of_a_client_that_never_connected():
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", 1)
    assert at_once(c.async_logout()) == 0
    assert (c.is_logined(), c.is_closed(), c.last_error()) == (0, 1, [0, ""])
