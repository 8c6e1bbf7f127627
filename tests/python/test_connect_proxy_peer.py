"""Tests of the loopback CONNECT proxy (tests/peer/connect_proxy.py), driven
by raw sockets: tunnels, refusals, and the forwarding of plain requests in
absolute form."""

import base64
import pathlib
import socket
import sys
import threading

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tests.peer.connect_proxy import ConnectProxy, ProxyAnswer  # noqa: E402

pytestmark = pytest.mark.timeout(30)

WAIT = 5.0


class EchoTarget:
    """A server on 127.0.0.1 that sends a greeting, then echoes."""

    GREETING = b"target-hello;"

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.sock.settimeout(WAIT)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(WAIT)
            conn.sendall(self.GREETING)
            try:
                while data := conn.recv(4096):
                    conn.sendall(data)
            except OSError:
                pass

    def close(self):
        self.sock.close()
        self.thread.join(WAIT)


@pytest.fixture
def target():
    t = EchoTarget()
    yield t
    t.close()


def connect(proxy):
    return socket.create_connection(proxy.address, timeout=WAIT)


def recv_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def recv_all(s):
    """Everything until the proxy closes; a close that discards unread
    request bytes arrives as a reset."""
    data = b""
    try:
        while chunk := s.recv(4096):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def connect_request(target="vrq.invalid:443", auth=None):
    lines = [f"CONNECT {target} HTTP/1.1", f"Host: {target}"]
    if auth is not None:
        lines.append("Proxy-Authorization: Basic " + base64.b64encode(auth).decode())
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def test_records_the_exact_request_and_its_basic_credentials(target):
    request = connect_request(auth=b"pu:p:w")
    with ConnectProxy(target_port=target.port) as proxy, connect(proxy) as s:
        s.sendall(request)
        got = proxy.wait_for_request()
    assert got.raw == request
    assert (got.method, got.target, got.version) == ("CONNECT", "vrq.invalid:443", "HTTP/1.1")
    assert got.proxy_authorization == ("pu", "p:w")
    assert got.headers["host"] == "vrq.invalid:443"


@pytest.mark.parametrize(
    "header, credentials",
    [
        (None, None),
        ("Proxy-Authorization: Bearer abc", None),
        ("Proxy-Authorization: Basic !!!", None),
        ("Proxy-Authorization: Basic " + base64.b64encode(b"nocolon").decode(), None),
        ("proxy-authorization: basic " + base64.b64encode(b"a:").decode(), ("a", "")),
    ],
)
def test_reads_only_well_formed_basic_credentials(header, credentials):
    lines = ["CONNECT h:1 HTTP/1.1"] + ([header] if header else [])
    with ConnectProxy(ProxyAnswer.status(403, "Forbidden")) as proxy, connect(proxy) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        assert proxy.wait_for_request().proxy_authorization == credentials


def test_tunnels_both_ways_after_200_with_extra_bytes_first(target):
    answer = ProxyAnswer.established(extra=b"EXTRA")
    with ConnectProxy(answer, target_port=target.port) as proxy, connect(proxy) as s:
        s.sendall(connect_request() + b"early")  # bytes behind the header go to the target too
        head = b"HTTP/1.1 200 Connection established\r\n\r\nEXTRA"
        assert recv_exactly(s, len(head)) == head
        expected = EchoTarget.GREETING + b"early"
        assert recv_exactly(s, len(expected)) == expected
        s.sendall(b"ping")
        assert recv_exactly(s, 4) == b"ping"
        assert proxy.wait_for_request().tunnel_opened


def test_takes_the_tunnel_port_from_the_request_line(target):
    with ConnectProxy() as proxy, connect(proxy) as s:
        s.sendall(connect_request(f"any.invalid:{target.port}"))
        head = b"HTTP/1.1 200 Connection established\r\n\r\n"
        assert recv_exactly(s, len(head) + len(EchoTarget.GREETING)) == head + EchoTarget.GREETING


@pytest.mark.parametrize(
    "answer, sent",
    [
        (ProxyAnswer.status(407, "Proxy Authentication Required"),
         b"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"),
        (ProxyAnswer.status(403, "Forbidden", chunks=(3, 5)), b"HTTP/1.1 403 Forbidden\r\n\r\n"),
        (ProxyAnswer.raw(b"HTTP/1.1  200 OK\r\n\r\n"), b"HTTP/1.1  200 OK\r\n\r\n"),
        (ProxyAnswer.raw(b"garbage without line end"), b"garbage without line end"),
        (ProxyAnswer.raw(b""), b""),
    ],
)
def test_answers_then_closes_without_a_tunnel(answer, sent):
    with ConnectProxy(answer) as proxy, connect(proxy) as s:
        s.sendall(connect_request())
        assert recv_all(s) == sent
        assert not proxy.wait_for_request().tunnel_opened


def test_splits_its_answer_into_the_writes_asked_for(target):
    answer = ProxyAnswer.established(chunks=(1, 8, 4))
    with ConnectProxy(answer, target_port=target.port) as proxy, connect(proxy) as s:
        s.sendall(connect_request())
        head = b"HTTP/1.1 200 Connection established\r\n\r\n"
        assert recv_exactly(s, len(head)) == head
        req = proxy.wait_for_request()
        proxy.wait_until(lambda: req.tunnel_opened)
    assert req.writes == [head[:1], head[1:9], head[9:13], head[13:]]


def test_a_silent_proxy_holds_the_connection_until_stopped():
    proxy = ConnectProxy(ProxyAnswer.silent()).start()
    try:
        s = connect(proxy)
        s.sendall(connect_request())
        assert proxy.wait_for_request().writes == []
    finally:
        proxy.stop()
    with s:
        assert recv_all(s) == b""  # closed by the stop, nothing written


@pytest.mark.parametrize(
    "proxy_args, send, error",
    [
        ({"max_header": 64}, b"CONNECT h:1 HTTP/1.1\r\n" + b"X: " + b"y" * 200, "longer than 64"),
        ({}, b"CONNECT h:1 HTTP/1.1\r\n", "closed inside the request header"),
        ({"header_timeout": 0.2}, b"CONNECT h:1", "in time"),
    ],
)
def test_bounds_what_it_reads(proxy_args, send, error):
    with ConnectProxy(**proxy_args) as proxy:
        s = connect(proxy)
        with s:
            s.sendall(send)
            if "closed" in error:
                s.shutdown(socket.SHUT_WR)
            assert recv_all(s) == b""
        proxy.wait_until(lambda: proxy.errors)
        assert error in proxy.errors[0][1]
        assert proxy.requests == []


def test_refuses_connections_over_its_limit():
    with ConnectProxy(ProxyAnswer.silent(), max_connections=1) as proxy:
        with connect(proxy) as first, connect(proxy) as second:
            assert recv_all(second) == b""
            proxy.wait_until(lambda: proxy.errors)
            assert proxy.errors == [(2, "too many connections")]
            first.sendall(connect_request())
            proxy.wait_for_request()


def test_a_failed_tunnel_is_recorded_and_closed(closed_port):
    with ConnectProxy(target_port=closed_port) as proxy, connect(proxy) as s:
        s.sendall(connect_request())
        recv_all(s)
        proxy.wait_until(lambda: proxy.errors)
        assert "refused" in proxy.errors[0][1]


def test_stops_cleanly_and_frees_its_port():
    proxy = ConnectProxy().start()
    address = proxy.address
    proxy.stop()
    proxy.stop()  # a second stop does nothing
    assert not any(t.name == "connect-proxy" for t in threading.enumerate())
    # The port is free to bind again; held, no other test's server can take
    # it before the connect finds nothing listening there.
    with socket.socket() as held:
        held.bind(address)
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(address, timeout=WAIT).close()


class HttpTarget:
    """An HTTP server on 127.0.0.1 that takes one request and answers it."""

    ANSWER = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi"

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.sock.settimeout(WAIT)
        self.port = self.sock.getsockname()[1]
        self.received = b""
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(WAIT)
            try:
                while b"\r\n\r\n" not in self.received or len(self.received.split(b"\r\n\r\n", 1)[1]) < 5:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    self.received += chunk
                conn.sendall(self.ANSWER)
            except OSError:
                pass

    def close(self):
        self.sock.close()
        self.thread.join(WAIT)


def test_forwards_a_request_in_absolute_form_without_its_proxy_headers():
    target = HttpTarget()
    request = (
        f"POST http://vrq.invalid:{target.port}/vrq/push?token=t HTTP/1.1\r\nHost: vrq.invalid:{target.port}\r\n"
        "Proxy-Authorization: Basic " + base64.b64encode(b"pu:pp").decode() + "\r\n"
        "Proxy-Connection: Keep-Alive\r\nContent-Length: 5\r\n\r\nbytes"
    ).encode()
    try:
        with ConnectProxy(target_port=target.port) as proxy, connect(proxy) as s:
            s.sendall(request)
            answer = recv_all(s)
            got = proxy.wait_for_request()
    finally:
        target.close()
    assert (got.method, got.proxy_authorization, got.forwarded, got.body) == ("POST", ("pu", "pp"), True, b"bytes")
    head, body = target.received.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    assert lines[0] == b"POST /vrq/push?token=t HTTP/1.1"
    assert b"Connection: close" in lines and not any(x.lower().startswith(b"proxy-") for x in lines)
    assert body == b"bytes"
    assert answer == b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"


def test_a_request_in_absolute_form_gets_a_refusal_as_it_stands():
    with ConnectProxy(ProxyAnswer.status(407, "Proxy Authentication Required")) as proxy, connect(proxy) as s:
        s.sendall(b"GET http://vrq.invalid:1/vrq/pull?token=t HTTP/1.1\r\nHost: vrq.invalid:1\r\n\r\n")
        assert recv_all(s) == b"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"
        assert proxy.wait_for_request().forwarded is False
