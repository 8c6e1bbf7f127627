"""``ConnectProxy``: an HTTP proxy on 127.0.0.1 that accepts CONNECT, for tests.

It records every request's exact bytes and answers the way a test asks:

    with VrqTestServer({"u": "p"}) as srv, ConnectProxy(target_port=srv.port) as proxy:
        ... connect a client to proxy.port, naming any host ...
        req = proxy.wait_for_request()
        assert req.proxy_authorization == ("pu", "pp")

``ProxyAnswer`` says what follows a request: a 200 that opens a tunnel (the
proxy then relays bytes both ways to 127.0.0.1, never anywhere else), any
other status, bytes that are no status line at all, the answer split across
several writes, extra bytes after the answer's header, or no answer.

A plain HTTP request in absolute form ("POST http://host:port/path ...", as
an HTTP client sends through a proxy) is forwarded when the answer opens
tunnels: in origin form, without its proxy headers, to 127.0.0.1 at the
target port (or the URL's), one request per connection; the server's answer
comes back marked "Connection: close". With any other answer the request
gets that answer. Either way it is recorded like a CONNECT, with its
``Proxy-Authorization``.

The proxy runs its own asyncio loop in a background thread. Requests are
bounded (header size, connection count, time to send the header), and
``stop`` closes every connection and joins the thread.
"""

from __future__ import annotations

import asyncio
import base64
import binascii
import threading
import urllib.parse
from dataclasses import dataclass, field
from typing import Any

from .loop_thread import LoopThreadServer
from .waits import WAIT

LOOPBACK = "127.0.0.1"
_END_OF_HEADER = b"\r\n\r\n"


@dataclass(frozen=True)
class ProxyAnswer:
    """What the proxy does once a request's header has arrived.

    ``data`` is written to the client (``None``: nothing is ever written and
    the connection is held until the client or ``stop`` ends it). With
    ``tunnel`` the proxy then relays bytes to and from the target; without it
    the connection is closed. ``chunks`` splits ``data`` into writes of these
    sizes (the rest goes in one last write), ``pause`` seconds apart.
    """

    data: bytes | None
    tunnel: bool = False
    chunks: tuple = ()
    pause: float = 0.05

    @classmethod
    def established(
        cls, status_line: bytes = b"HTTP/1.1 200 Connection established", *, extra: bytes = b"", chunks: tuple = ()
    ) -> ProxyAnswer:
        """A status line and an empty header, ``extra`` bytes right after
        them, then the tunnel."""
        return cls(status_line + _END_OF_HEADER + extra, tunnel=True, chunks=chunks)

    @classmethod
    def status(cls, code: int, reason: str, *, chunks: tuple = ()) -> ProxyAnswer:
        """A refusal: the status line and an empty header, then the close."""
        return cls(f"HTTP/1.1 {code} {reason}".encode() + _END_OF_HEADER, chunks=chunks)

    @classmethod
    def raw(cls, data: bytes, *, tunnel: bool = False, chunks: tuple = ()) -> ProxyAnswer:
        """Bytes as they are, a malformed status line for instance."""
        return cls(data, tunnel=tunnel, chunks=chunks)

    @classmethod
    def silent(cls) -> ProxyAnswer:
        return cls(None)

    def pieces(self) -> list:
        data = self.data or b""
        out, start = [], 0
        for size in self.chunks:
            if start >= len(data):
                break
            out.append(data[start : start + size])
            start += size
        if start < len(data):
            out.append(data[start:])
        return out


@dataclass
class ConnectRequest:
    """One request the proxy received."""

    conn: int
    raw: bytes = field(repr=False)  # exactly as received, up to and including the blank line
    method: str
    target: str  # the request line's authority, "host:port"
    version: str
    headers: dict  # lower-cased name -> value; a repeated name keeps its last value
    writes: list = field(default_factory=list, repr=False)  # the answer's pieces as written
    tunnel_opened: bool = False
    forwarded: bool = False  # a request in absolute form that reached its target
    body: bytes = field(default=b"", repr=False)  # of a forwarded request

    @property
    def proxy_authorization(self) -> tuple | None:
        """(user, password) of a Basic Proxy-Authorization header, else None."""
        value = self.headers.get("proxy-authorization", "")
        scheme, _, token = value.partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            user, sep, password = base64.b64decode(token.strip(), validate=True).decode("utf-8").partition(":")
        except (binascii.Error, UnicodeDecodeError):
            return None
        return (user, password) if sep else None


class ConnectProxy(LoopThreadServer):
    """A CONNECT proxy bound to 127.0.0.1 on an ephemeral port.

    ``answer`` is what every request gets (``set_answer`` changes it for
    later requests). ``target_port`` is where tunnels lead; ``None`` takes
    the port from the request line. The host is always 127.0.0.1.
    Connections beyond ``max_connections`` since the start are closed at
    once, and so is one whose header is longer than ``max_header`` or not
    complete after ``header_timeout`` seconds. A forwarded request's body
    may hold at most ``max_body`` bytes.
    """

    name = "proxy"
    thread_name = "connect-proxy"

    def __init__(
        self,
        answer: ProxyAnswer | None = None,
        *,
        target_port: int | None = None,
        max_header: int = 16384,
        max_connections: int = 32,
        header_timeout: float = 10.0,
        max_body: int = 64 << 20,
    ) -> None:
        super().__init__()
        self._answer = answer or ProxyAnswer.established()
        self.target_port = target_port
        self.max_header = max_header
        self.max_connections = max_connections
        self.header_timeout = header_timeout
        self.max_body = max_body
        self._cond = threading.Condition()
        self._requests: list = []
        self._errors: list = []
        self._accepted = 0
        self._writers: set = set()
        self._tasks: set = set()

    # ------------------------------------------------------------ lifecycle

    @property
    def address(self) -> tuple:
        return (LOOPBACK, self._port)

    async def _open_server(self) -> asyncio.Server:
        return await asyncio.start_server(self._serve, LOOPBACK, 0, limit=self.max_header)

    async def _shutdown(self) -> None:
        if self._server is not None:
            self._server.close()
        for w in list(self._writers):
            w.transport.abort()
        for t in list(self._tasks):
            t.cancel()
        await asyncio.sleep(0)

    # ------------------------------------------------------------ records

    def set_answer(self, answer: ProxyAnswer) -> None:
        with self._cond:
            self._answer = answer

    @property
    def requests(self) -> list:
        with self._cond:
            return list(self._requests)

    @property
    def connections(self) -> int:
        """How many connections the proxy has accepted."""
        with self._cond:
            return self._accepted

    @property
    def errors(self) -> list:
        """(connection number, text) of every refused or failed connection."""
        with self._cond:
            return list(self._errors)

    def wait_for_request(self, index: int = 0, timeout: float = WAIT) -> ConnectRequest:
        """The request number ``index`` (0 the first), waiting for it."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self._requests) > index, timeout):
                raise TimeoutError("no request reached the proxy")
            return self._requests[index]

    def wait_until(self, condition: Any, timeout: float = WAIT) -> None:
        """Waits until ``condition()`` is true; checked whenever the proxy
        records something."""
        with self._cond:
            if not self._cond.wait_for(condition, timeout):
                raise TimeoutError("condition not met in time")

    def _error(self, conn: int, text: str) -> None:
        with self._cond:
            self._errors.append((conn, text))
            self._cond.notify_all()

    def _changed(self) -> None:
        with self._cond:
            self._cond.notify_all()

    # ------------------------------------------------------------ serving

    def _track(self, coro: Any) -> asyncio.Task:
        task = asyncio.get_running_loop().create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        self._tasks.add(asyncio.current_task())
        self._writers.add(writer)
        with self._cond:
            self._accepted += 1
            conn = self._accepted
        try:
            if conn > self.max_connections:
                self._error(conn, "too many connections")
                return
            await self._handle(conn, reader, writer)
        except (ConnectionError, OSError):
            pass
        finally:
            writer.transport.abort()
            self._writers.discard(writer)
            self._tasks.discard(asyncio.current_task())
            self._changed()

    async def _handle(self, conn: int, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            head = await asyncio.wait_for(reader.readuntil(_END_OF_HEADER), self.header_timeout)
        except asyncio.LimitOverrunError:
            self._error(conn, f"request header longer than {self.max_header} bytes")
            return
        except asyncio.IncompleteReadError as exc:
            self._error(conn, f"connection closed inside the request header ({len(exc.partial)} bytes)")
            return
        except TimeoutError:
            self._error(conn, "no complete request header in time")
            return
        request = _parse_request(conn, head)
        with self._cond:
            self._requests.append(request)
            answer = self._answer
            self._cond.notify_all()
        if answer.data is None:
            while await reader.read(65536):  # held until the client or stop ends it
                pass
            return
        if request.method != "CONNECT" and answer.tunnel:
            await self._forward(request, reader, writer)
            return
        for i, piece in enumerate(answer.pieces()):
            if i:
                await asyncio.sleep(answer.pause)
            writer.write(piece)
            await writer.drain()
            with self._cond:
                request.writes.append(piece)
                self._cond.notify_all()
        if answer.tunnel:
            await self._tunnel(request, reader, writer)

    async def _tunnel(self, request: ConnectRequest, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        port = self.target_port if self.target_port is not None else _port_of(request.target)
        if port is None:
            self._error(request.conn, f"no port in the request target {request.target!r}")
            return
        try:
            target_reader, target_writer = await asyncio.open_connection(LOOPBACK, port)
        except OSError as exc:
            self._error(request.conn, f"target 127.0.0.1:{port} refused: {exc}")
            return
        self._writers.add(target_writer)
        with self._cond:
            request.tunnel_opened = True
            self._cond.notify_all()
        try:
            relays = [self._track(_relay(reader, target_writer)), self._track(_relay(target_reader, writer))]
            await asyncio.wait(relays, return_when=asyncio.FIRST_COMPLETED)
            for r in relays:
                r.cancel()
        finally:
            target_writer.transport.abort()
            self._writers.discard(target_writer)


    async def _forward(
        self, request: ConnectRequest, reader: asyncio.StreamReader, writer: asyncio.StreamWriter
    ) -> None:
        target = urllib.parse.urlsplit(request.target)
        try:
            length = int(request.headers.get("content-length", "0") or 0)
            port = self.target_port if self.target_port is not None else target.port or 80
        except ValueError:
            length, port = -1, None
        if target.scheme != "http" or port is None or not 0 <= length <= self.max_body:
            self._error(request.conn, f"cannot forward {request.method} {request.target!r}")
            writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            await writer.drain()
            return
        body = await reader.readexactly(length) if length else b""
        origin = (target.path or "/") + (f"?{target.query}" if target.query else "")
        lines = request.raw[: -len(_END_OF_HEADER)].decode("latin-1").split("\r\n")
        kept = [
            line
            for line in lines[1:]
            if line.partition(":")[0].strip().lower() not in ("proxy-authorization", "proxy-connection", "connection")
        ]
        head = "\r\n".join([f"{request.method} {origin} {request.version}", *kept, "Connection: close"])
        try:
            target_reader, target_writer = await asyncio.open_connection(LOOPBACK, port)
        except OSError as exc:
            self._error(request.conn, f"target 127.0.0.1:{port} refused: {exc}")
            writer.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            await writer.drain()
            return
        self._writers.add(target_writer)
        with self._cond:
            request.body = body
            request.forwarded = True
            self._cond.notify_all()
        try:
            target_writer.write(head.encode("latin-1") + _END_OF_HEADER + body)
            await target_writer.drain()
            answer_head = await target_reader.readuntil(_END_OF_HEADER)
            status_line, _, rest = answer_head.partition(b"\r\n")
            rest_lines = [x for x in rest.split(b"\r\n") if x and not x.lower().startswith(b"connection:")]
            writer.write(b"\r\n".join([status_line, *rest_lines, b"Connection: close"]) + _END_OF_HEADER)
            await _relay(target_reader, writer)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            self._error(request.conn, "the target's answer has no complete header")
        finally:
            target_writer.transport.abort()
            self._writers.discard(target_writer)


async def _relay(source: asyncio.StreamReader, sink: asyncio.StreamWriter) -> None:
    try:
        while data := await source.read(65536):
            sink.write(data)
            await sink.drain()
    except (ConnectionError, OSError):
        pass


def _parse_request(conn: int, head: bytes) -> ConnectRequest:
    lines = head[: -len(_END_OF_HEADER)].decode("latin-1").split("\r\n")
    method, target, version = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = {}
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if sep:
            headers[name.strip().lower()] = value.strip()
    return ConnectRequest(conn, head, method, target, version, headers)


def _port_of(target: str) -> int | None:
    _, sep, port = target.rpartition(":")
    return int(port) if sep and port.isdigit() and 0 < int(port) < 65536 else None
