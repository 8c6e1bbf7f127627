"""``HttpPushPull``: the HTTP push/pull front end of a ``VrqTestServer``, for
tests of the client's HTTP mode.

It serves, on 127.0.0.1, the four requests of the mode under a base path:

- ``POST <path>/begin`` (body ``remote=<name>`` or none) hands out a
  session token as the text ``token=<token>``, or answers as ``set_begin``
  asks (a refusal, a malformed line);
- ``POST <path>/push?token=T`` takes one packet in its body and gives it to
  the server, or answers 500 when ``refuse_pushes`` says so;
- ``GET <path>/pull?token=T`` is a long poll: it answers with every byte
  the server has written to the session, or with nothing once it has been
  held ``hold`` seconds; ``split_pulls`` makes pulls carry one and a half
  packets, or two packets at once; ``answer_pulls`` gives pulls another
  status, ``stall_pulls`` holds them for good;
- ``POST <path>/end?token=T`` ends the session; its pulls answer 410.

Any of the four may also be made to misbehave, a given number of times:
``trickle`` answers 200 with a large Content-Length and then one byte every
half second, for as long as the client listens; ``leave_unanswered`` never
answers at all. A pull that is held when it is told to trickle trickles at
once. Begin, push and end may also be parked (``park``) until the test
``release``s them, then served as usual. A push may be served and then
left with its connection closed and no answer (``hang_up``), as by a
server that goes away once it has taken a request, or closed once half
of it or none of it has been read (``cut_push``). ``close_idle`` closes
every connection on which no request comes for a while, as a server's
keep-alive limit does, and ``wait_idle_closed`` waits until the client has
seen every such close.

Each session is a connection of the server (``VrqTestServer.adopt``), so
the server's users, rules, actions and pushed packets (``push_echo``,
``push_client_request``, ``push_raw``) work on it as on a TCP connection.

    with VrqTestServer({"u": "p"}) as srv, HttpPushPull(srv) as http:
        client = pyVRQ.Client(http.url, "u", "p", "", 0, "", "")

Every request is recorded (``requests``, ``wait_for``) with its target,
headers and body. Bodies are bounded; ``stop``
cuts every connection, held pulls included, and joins every thread.
"""

from __future__ import annotations

import asyncio
import itertools
import math
import secrets
import select
import socket
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any, Callable

from . import packets as pk
from .server import ConnectionInfo, VrqTestServer
from .waits import WAIT

LOOPBACK = "127.0.0.1"
_MAX_BEGIN_BODY = 4096


@dataclass
class HttpRequest:
    """One request the front end received."""

    index: int
    kind: str  # "begin", "push", "pull", "end" or "other"
    method: str
    target: str  # as on the request line
    query: dict  # name -> last value
    headers: dict = field(repr=False)  # lower-cased name -> value
    body: bytes = field(repr=False)
    session: int | None = None  # the server's connection id
    status: int | None = None  # None while a pull is held, or when none was sent
    sent: int = 0  # body bytes of the answer
    # "trickle" once its answer's head went out, "unanswered", "parked",
    # "hung up" once served and closed, "cut after half" or "cut after none"
    # when closed while its body was read
    misbehaved: str | None = None
    trickled: int = 0  # bytes of a trickled answer's body written so far

    @property
    def token(self) -> str | None:
        return self.query.get("token")


class HttpSession:
    """One session: a connection of the server whose bytes wait in
    ``outbox`` for the next pull."""

    def __init__(self, front: HttpPushPull, conn_id: int, token: str, remote: str | None, peer: tuple) -> None:
        self.front = front
        self.id = conn_id
        self.token = token
        self.remote = remote
        self.peer = peer
        self.user: str | None = None
        self.logged_in = False
        self.closed = False
        self.ended = False  # by an end request
        self.silenced = False
        self.pending: dict = {}
        self.tasks: set = set()
        self.outbox = bytearray()

    async def write(self, data: bytes, pause: float | None = None) -> None:
        if pause is None:
            self.front._queue(self, data)
            return
        for i in range(len(data)):
            if self.closed or self.silenced:
                return
            self.front._queue(self, data[i : i + 1])
            await asyncio.sleep(pause)

    def close(self, abort: bool = False) -> None:
        self.front._close_session(self)

    def info(self) -> ConnectionInfo:
        return ConnectionInfo(self.id, self.user, self.logged_in, self.closed, tuple(self.peer[:2]))


class _Httpd(ThreadingHTTPServer):
    # Clients that log in side by side connect at once: a short backlog
    # would drop connects, which the kernel tries again only a second later.
    request_queue_size = 64

    def __init__(self, front: HttpPushPull) -> None:
        self.front = front
        super().__init__((LOOPBACK, 0), _Handler)

    def process_request(self, request: Any, client_address: Any) -> None:
        # A thread per connection, joined by stop(); daemon, so that a
        # client that still pulls cannot hold up the interpreter's exit.
        self.front._track(request, True)
        thread = threading.Thread(target=self.process_request_thread, args=(request, client_address),
                                  name="http-push-pull-connection", daemon=True)
        self.front._started(thread)
        thread.start()

    def shutdown_request(self, request: Any) -> None:
        self.front._track(request, False)
        super().shutdown_request(request)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "vrq-test-http"
    disable_nagle_algorithm = True  # an answer's header and body go out at once

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002
        pass

    def handle_one_request(self) -> None:
        if not self.server.front._request_comes(self):
            self.close_connection = True
            return
        super().handle_one_request()

    def do_GET(self) -> None:
        self._serve("GET")

    def do_POST(self) -> None:
        self._serve("POST")

    def _serve(self, method: str) -> None:
        try:
            self.server.front._handle(self, method)
        except OSError:
            # The client went away, or the connection was cut on purpose.
            self.close_connection = True


class HttpPushPull:
    """The front end, bound to 127.0.0.1 on an ephemeral port, serving under
    ``path``. ``hold`` is how long a pull waits for bytes before it answers
    with none (0: at once)."""

    def __init__(self, server: VrqTestServer, *, path: str = "/vrq", hold: float = 2.0) -> None:
        self.server = server
        self.path = "/" + path.strip("/") if path.strip("/") else ""
        self.hold = hold
        self._cond = threading.Condition()
        self._records: list = []
        self._sessions: dict = {}  # token -> HttpSession
        self._sockets: set = set()
        self._threads: list = []
        self._begin: tuple = (200, None, None)  # status, whole body, token
        self._push_refusal: Callable | None = None
        self._pull_plan: list = []
        self._pull_statuses: list = []
        self._stall = False
        self._idle_limit: float | None = None
        self._last_kinds: dict = {}  # socket -> kind of its last request
        self._idle_closed: list = []  # the client's ports of connections closed for idling
        self._misbehaviour: list = []  # [kind, how, types, times left]
        self._releases = 0  # how many times release() ran
        self._stopping = False
        self._httpd: _Httpd | None = None
        self._thread: threading.Thread | None = None
        self._tokens = itertools.count(1)

    # ------------------------------------------------------------ lifecycle

    @property
    def port(self) -> int:
        return self._httpd.server_address[1]

    @property
    def url(self) -> str:
        return f"http://{LOOPBACK}:{self.port}{self.path}"

    def start(self) -> HttpPushPull:
        self._httpd = _Httpd(self)
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="http-push-pull", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._httpd is None:
            return
        with self._cond:
            self._stopping = True
            self._cond.notify_all()
        self._httpd.shutdown()
        self._cut_sockets()
        self._httpd.server_close()
        self._thread.join(10)
        with self._cond:
            threads = list(self._threads)
        for t in threads:
            t.join(10)
        with self._cond:
            sessions = list(self._sessions.values())
        for s in sessions:
            self._close_session(s)
        self._httpd = None

    def __enter__(self) -> HttpPushPull:
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    def _cut_sockets(self) -> None:
        with self._cond:
            sockets = list(self._sockets)
            self._cond.notify_all()
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _started(self, thread: threading.Thread) -> None:
        with self._cond:
            self._threads = [t for t in self._threads if t.is_alive()]
            self._threads.append(thread)

    def _track(self, sock: Any, add: bool) -> None:
        with self._cond:
            if add:
                self._sockets.add(sock)
            else:
                self._sockets.discard(sock)
                self._last_kinds.pop(sock, None)

    # ------------------------------------------------------------ behaviour

    def set_begin(self, status: int = 200, body: str | None = None, token: str | None = None) -> None:
        """What begin answers from now on: ``status``; the text ``body`` as it
        stands, or ``token=<token>`` (a fresh token each time when None)."""
        with self._cond:
            self._begin = (status, body, token)

    def refuse_pushes(self, predicate: Callable | None) -> None:
        """Pushes whose packet's message type satisfies ``predicate(type)``
        (type None for a packet without a body) get 500 and never reach the
        server; None takes every push again."""
        with self._cond:
            self._push_refusal = predicate

    def split_pulls(self, *counts: float) -> None:
        """The next pulls that bring packets carry these many packets each:
        2 waits for two packets and sends both in one answer, 1.5 sends the
        first packet and the first half of the second (the rest follows)."""
        with self._cond:
            self._pull_plan.extend(counts)

    def answer_pulls(self, *statuses: int) -> None:
        """The next pulls answer at once with these statuses, in turn."""
        with self._cond:
            self._pull_statuses.extend(statuses)
            self._cond.notify_all()

    def stall_pulls(self, stall: bool = True) -> None:
        """Pulls are held without an answer until the connection ends."""
        with self._cond:
            self._stall = stall
            self._cond.notify_all()

    def trickle(self, kind: str, times: int = 1, types: Callable | None = None) -> None:
        """The next ``times`` requests of ``kind`` ("begin", "push", "pull" or
        "end"; of the pushes only those whose packet's message type
        satisfies ``types``) answer 200 with a Content-Length of 1 MiB and
        then one byte every 0.5 s, until the client goes away: the bytes of
        a token for a begin, of heartbeat packets for a pull, zeros
        otherwise. A trickled request is not served: its packet never
        reaches the server, its session does not end."""
        self._misbehave(kind, "trickle", times, types)

    def leave_unanswered(self, kind: str, times: int = 1, types: Callable | None = None) -> None:
        """The next ``times`` requests of ``kind`` (as for ``trickle``) get no
        answer at all: they are held until the client goes away."""
        self._misbehave(kind, "unanswered", times, types)

    def park(self, kind: str, times: int = 1, types: Callable | None = None) -> None:
        """The next ``times`` requests of ``kind`` ("begin", "push" or "end";
        of the pushes only those whose packet's message type satisfies
        ``types``) get no answer until ``release`` runs, and are then served
        as usual; one whose client goes away meanwhile is not served. A
        parked request is recorded with ``misbehaved`` "parked" once it
        waits."""
        if kind == "pull":
            raise ValueError("a pull waits for packets as the front end's hold says")
        self._misbehave(kind, "parked", times, types)

    def hang_up(self, times: int = 1, types: Callable | None = None) -> None:
        """The next ``times`` pushes (of those whose packet's message type
        satisfies ``types``) are served, and then their connection closes
        without an answer."""
        self._misbehave("push", "hang_up", times, types)

    def close_idle(self, after: float | None) -> None:
        """From now on a connection on which no request arrives for ``after``
        seconds after its last answer (or its opening) is closed, as a server
        closes a kept-alive connection that idles; None keeps them open. A
        connection already waiting for its next request keeps the limit it
        had."""
        with self._cond:
            self._idle_limit = after

    @property
    def idle_closes(self) -> int:
        """How many connections were closed for idling."""
        with self._cond:
            return len(self._idle_closed)

    def wait_idle_closed(self, timeout: float = WAIT) -> None:
        """Waits until every connection but those whose last request was a
        pull has closed, and the client's end of each one closed for idling
        has taken the close (it is no longer established): a request sent
        then finds every kept push connection closed by the server."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                pushing = [s for s in self._sockets if self._last_kinds.get(s) != "pull"]
                if not pushing and not _established(self.port, self._idle_closed):
                    return
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("a connection was not closed, or the client did not see it")
                self._cond.wait(min(left, 0.005))

    def cut_push(self, read: str, times: int = 1) -> None:
        """The next ``times`` pushes that carry more than a packet header have
        their connection closed once ``read`` of the body has been read
        ("half" or "none"), without an answer: their packet never reaches
        the server. Recorded with ``misbehaved`` "cut after half" or "cut
        after none" and the body read."""
        self._misbehave("push-cut", read, times, None)

    def release(self) -> None:
        """Serves every request parked now."""
        with self._cond:
            self._releases += 1
            self._cond.notify_all()

    def _misbehave(self, kind: str, how: str, times: int, types: Callable | None) -> None:
        with self._cond:
            self._misbehaviour.append([kind, how, types, times])
            self._cond.notify_all()

    def _take_misbehaviour(self, kind: str, body: bytes) -> str | None:
        """How the request of ``kind`` with ``body`` misbehaves, if it does;
        the caller holds the lock."""
        for rule in self._misbehaviour:
            rule_kind, how, types, _ = rule
            if rule_kind != kind or (types is not None and not types(pk.peek_packet(body)[1])):
                continue
            rule[3] -= 1
            if rule[3] <= 0:
                self._misbehaviour.remove(rule)
            return how
        return None

    # ------------------------------------------------------------ records

    @property
    def requests(self) -> list:
        with self._cond:
            return list(self._records)

    def of_kind(self, kind: str) -> list:
        return [r for r in self.requests if r.kind == kind]

    def sessions(self) -> list:
        with self._cond:
            return list(self._sessions.values())

    def wait_for(self, predicate: Callable, timeout: float = WAIT) -> HttpRequest:
        """The first recorded request that satisfies ``predicate``."""
        found: list = []

        def check() -> bool:
            for r in self._records:
                if predicate(r):
                    found.append(r)
                    return True
            return False

        with self._cond:
            if not self._cond.wait_for(check, timeout):
                raise TimeoutError("no matching request reached the HTTP front end")
        return found[0]

    def wait_until(self, condition: Callable, timeout: float = WAIT) -> None:
        with self._cond:
            if not self._cond.wait_for(condition, timeout):
                raise TimeoutError("condition not met in time")

    # ------------------------------------------------------------ serving

    def _queue(self, session: HttpSession, data: bytes) -> None:
        with self._cond:
            if not session.closed:
                session.outbox += data
            self._cond.notify_all()

    def _close_session(self, session: HttpSession) -> None:
        with self._cond:
            session.closed = True
            self._cond.notify_all()

    def _request_comes(self, h: _Handler) -> bool:
        """Whether a request arrives on h's connection within the idle limit
        (or the connection ends); a connection left idle is recorded as
        closed for it."""
        with self._cond:
            after = self._idle_limit
        if after is None:
            return True
        poll = select.poll()
        poll.register(h.connection, select.POLLIN)
        if poll.poll(after * 1000):
            return True
        with self._cond:
            self._idle_closed.append(h.client_address[1])
            self._cond.notify_all()
        return False

    def _handle(self, h: _Handler, method: str) -> None:
        split = urllib.parse.urlsplit(h.path)
        query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
        name = split.path[len(self.path) :] if split.path.startswith(self.path) else ""
        kind = {("POST", "/begin"): "begin", ("POST", "/push"): "push", ("GET", "/pull"): "pull",
                ("POST", "/end"): "end"}.get((method, name), "other")
        limit = _MAX_BEGIN_BODY if kind in ("begin", "end", "other") else self.server.max_packet + pk.HEADER_SIZE
        try:
            length = int(h.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if not 0 <= length <= limit:
            h.close_connection = True
            self._answer(h, None, 413)
            return
        cut = None
        if kind == "push" and length > pk.HEADER_SIZE:
            with self._cond:
                cut = self._take_misbehaviour("push-cut", b"")
        body = h.rfile.read(length // 2 if cut == "half" else 0 if cut else length) if length else b""
        with self._cond:
            record = HttpRequest(len(self._records), kind, method, h.path, query,
                                 {k.lower(): v for k, v in h.headers.items()}, body)
            self._records.append(record)
            self._last_kinds[h.connection] = kind
            session = self._sessions.get(query.get("token")) if "token" in query else None
            if session is not None:
                record.session = session.id
            if cut is not None:
                record.misbehaved = f"cut after {cut}"
                h.close_connection = True
                self._cond.notify_all()
                return
            self._cond.notify_all()
            how = self._take_misbehaviour(kind, body) if kind != "pull" else None
        if how == "parked":
            if not self._parked(h, record):
                return
            how = None
        if how == "hang_up":
            self._hang_up(h, record, session, body)
        elif how is not None:
            self._misbehave_now(h, record, kind, how)
        elif kind == "begin":
            self._do_begin(h, record, body)
        elif kind == "push":
            self._do_push(h, record, session, body)
        elif kind == "pull":
            self._do_pull(h, record, session)
        elif kind == "end":
            if session is not None:
                with self._cond:
                    session.ended = True
                self._close_session(session)
            self._answer(h, record, 200 if session is not None else 404)
        else:
            self._answer(h, record, 404)

    def _answer(self, h: _Handler, record: HttpRequest | None, status: int, body: bytes = b"") -> None:
        # Recorded first: the client may act on the answer at once.
        if record is not None:
            with self._cond:
                record.status = status
                record.sent = len(body)
                self._cond.notify_all()
        h.send_response(status)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        if body:
            h.wfile.write(body)
        h.wfile.flush()

    def _misbehave_now(self, h: _Handler, record: HttpRequest, kind: str, how: str) -> None:
        h.close_connection = True
        if how == "unanswered":
            with self._cond:
                record.misbehaved = how
                self._cond.notify_all()
                while not self._stopping and self._peer_open(h):
                    self._cond.wait(0.1)
            return
        pattern = {"begin": b"token=trickled-", "pull": pk.HEARTBEAT}.get(kind, b"\0")
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", str(1 << 20))
        h.end_headers()
        h.wfile.flush()
        with self._cond:
            record.status = 200
            record.misbehaved = how
            self._cond.notify_all()
        for i in itertools.count():
            h.wfile.write(pattern[i % len(pattern) :][:1])
            h.wfile.flush()
            with self._cond:
                record.trickled += 1
                self._cond.notify_all()
                if self._cond.wait_for(lambda: self._stopping, 0.5):
                    return

    def _hang_up(self, h: _Handler, record: HttpRequest, session: HttpSession | None, body: bytes) -> None:
        if session is not None and not session.closed:
            self.server.receive(session, body)
        with self._cond:
            record.misbehaved = "hung up"
            self._cond.notify_all()
        h.close_connection = True

    def _parked(self, h: _Handler, record: HttpRequest) -> bool:
        """Waits for the next release: True then, False when the client went
        away or the front end stops first."""
        with self._cond:
            record.misbehaved = "parked"
            releases = self._releases
            self._cond.notify_all()
            while self._releases == releases:
                if self._stopping or not self._peer_open(h):
                    h.close_connection = True
                    return False
                self._cond.wait(0.1)
        return True

    def _do_begin(self, h: _Handler, record: HttpRequest, body: bytes) -> None:
        with self._cond:
            status, text, token = self._begin
        if status != 200:
            self._answer(h, record, status)
            return
        if text is not None:
            self._answer(h, record, 200, text.encode())
            return
        token = token or f"{next(self._tokens)}-{secrets.token_hex(8)}"
        form = dict(urllib.parse.parse_qsl(body.decode("latin-1"))) if body else {}
        peer = h.client_address

        def make(conn_id: int) -> HttpSession:
            return HttpSession(self, conn_id, token, form.get("remote"), peer)

        session = self.server.adopt(make)
        with self._cond:
            self._sessions[token] = session
            record.session = session.id
        self._answer(h, record, 200, f"token={token}".encode())

    def _do_push(self, h: _Handler, record: HttpRequest, session: HttpSession | None, body: bytes) -> None:
        if session is None or session.closed:
            self._answer(h, record, 404)
            return
        with self._cond:
            refusal = self._push_refusal
        if refusal is not None and refusal(pk.peek_packet(body)[1]):
            self._answer(h, record, 500)
            return
        refused = self.server.receive(session, body)
        self._answer(h, record, 400 if refused else 200)

    def _do_pull(self, h: _Handler, record: HttpRequest, session: HttpSession | None) -> None:
        if session is None:
            self._answer(h, record, 404)
            return
        deadline = time.monotonic() + self.hold
        with self._cond:
            while True:
                if self._stopping or h.connection.fileno() < 0:
                    h.close_connection = True
                    return
                how = self._take_misbehaviour("pull", b"")
                if how is not None:
                    break
                if self._pull_statuses:
                    status, data = self._pull_statuses.pop(0), b""
                    break
                if self._stall:
                    self._cond.wait(0.5)
                    if not self._peer_open(h):
                        h.close_connection = True
                        return
                    continue
                n = self._deliverable(session)
                if n:
                    status, data = 200, bytes(session.outbox[:n])
                    del session.outbox[:n]
                    break
                if session.closed:
                    status, data = 410, b""
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    status, data = 200, b""
                    break
                self._cond.wait(min(left, 0.5))
                if not self._peer_open(h):
                    h.close_connection = True
                    return
        if how is not None:
            self._misbehave_now(h, record, "pull", how)
            return
        try:
            self._answer(h, record, status, data)
        except OSError:
            h.close_connection = True

    @staticmethod
    def _peer_open(h: _Handler) -> bool:
        """False once the client has closed its end (an aborted pull)."""
        try:
            h.connection.setblocking(False)
            try:
                return h.connection.recv(1, socket.MSG_PEEK) != b""
            finally:
                h.connection.setblocking(True)
        except BlockingIOError:
            return True
        except OSError:
            return False

    def _deliverable(self, session: HttpSession) -> int:
        """Bytes of the outbox the next pull takes (0: none yet)."""
        box = session.outbox
        if not box:
            return 0
        if not self._pull_plan:
            return len(box)
        count = self._pull_plan[0]
        sizes, at = [], 0
        while at + pk.HEADER_SIZE <= len(box) and len(sizes) < math.ceil(count):
            length = int.from_bytes(box[at + 16 : at + 20], "little", signed=True)
            if length < 0 or at + pk.HEADER_SIZE + length > len(box):
                break
            sizes.append(pk.HEADER_SIZE + length)
            at += sizes[-1]
        if len(sizes) < math.ceil(count):
            return 0
        self._pull_plan.pop(0)
        whole = int(count)
        n = sum(sizes[:whole])
        if whole < len(sizes):
            n += int(sizes[whole] * (count - whole))
        return n


def _established(server_port: int, client_ports: list) -> bool:
    """Whether any of the client's ends of connections to server_port from
    client_ports (all on 127.0.0.1) is still established: has not yet taken
    the server's close."""
    ends = {f"0100007F:{port:04X} 0100007F:{server_port:04X}" for port in client_ports}
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if f"{fields[1]} {fields[2]}" in ends and fields[3] == "01":
                return True
    return False
