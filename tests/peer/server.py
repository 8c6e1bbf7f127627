"""``VrqTestServer``: a VRQ server on 127.0.0.1 for tests.

The server runs its own asyncio loop in a background thread. Tests talk to it
from their own threads: they set users and rules, push server-initiated
packets, and read the log of everything the server received.

    with VrqTestServer({"u": "p"}) as srv:
        srv.add_rule(Value(42), contains="answer")
        ... connect a client to srv.port ...
        entry = srv.wait_for(lambda e: e.msg_type == T_RUN)

Every received frame is length-checked against ``max_packet`` before its
bytes are read, and every body is decoded with bounded work; a peer that
breaks the format is recorded in ``errors`` and disconnected.
"""

from __future__ import annotations

import asyncio
import ipaddress
import itertools
import socket
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Callable

from . import ciphers
from . import packets as pk
from . import value_codec as vc
from .actions import Action, Echo, Error, LoginOk, RequestContext
from .loop_thread import LoopThreadServer
from .stores import (
    AdminOk,
    BackgroundList,
    BackgroundRuns,
    BackgroundStart,
    BackgroundStop,
    KeyDelete,
    KeyDownload,
    KeyList,
    KeyStore,
    KeyUpload,
)
from .waits import WAIT

LOOPBACK = "127.0.0.1"

# (errorno, errormsg) of the server's own refusals.
BAD_LOGIN = (1, "user or password error.")
NOT_LOGGED_IN = (2, "not login.")
BAD_REQUEST = (3, "request body does not decode.")
UNSUPPORTED = (4, "request type not supported by the test server.")

_MASK = "***"


@dataclass
class Received:
    """One packet the server received, as parsed."""

    index: int
    conn: int
    time: float
    kind: str  # "request", "heartbeat", "remove", "header-only" or "undecoded"
    vid: int
    mode: int  # as it arrived
    length: int  # the header's length field
    msg_type: int | None
    version: int
    flags: int
    event_name: str
    key_name: bytes = field(repr=False)
    ext: int
    body: bytes = field(repr=False)  # after the data header, decoded
    value: Any = None  # decoded body; a login's password is masked
    error: str | None = None  # why the body did not decode
    user: str | None = None  # user name of a login request
    password_ok: bool | None = None  # login: the password matched the user table
    cancelled: bool = False  # a cancel for this request arrived before its reply

    @property
    def code(self) -> str | None:
        """Program text of a run request, or the text of an admin request."""
        if self.msg_type in pk.RUN_TYPES and isinstance(self.value, dict):
            body = self.value.get("body")
            return body if isinstance(body, str) else None
        if self.msg_type == pk.T_ADMIN and isinstance(self.value, str):
            return self.value
        return None

    @property
    def code_bytes(self) -> bytes | None:
        """Program text of a run request exactly as its bytes arrived (GBK)."""
        if self.msg_type in pk.RUN_TYPES and self.error is None:
            return pk.run_code_bytes(self.body)
        return None

    @property
    def sysparam(self) -> dict | None:
        """System parameters of a run request, in the order they arrived."""
        if self.msg_type in pk.RUN_TYPES and isinstance(self.value, dict):
            sp = self.value.get("sysparam")
            return sp if isinstance(sp, dict) else None
        return None

    @property
    def paras(self) -> list | None:
        """Positional arguments of a function call (its "Paras" table, keyed
        0..n-1), in order; None when the request carries none."""
        table = (self.sysparam or {}).get("Paras")
        return vc.as_list(table) if isinstance(table, dict) else None


@dataclass
class Sent:
    conn: int
    size: int
    vid: int | None  # of the first packet in the write, when its header parses
    msg_type: int | None  # when its data header can be read


@dataclass
class ConnectionInfo:
    id: int
    user: str | None
    logged_in: bool
    closed: bool
    peer: tuple


@dataclass
class _User:
    password: str = field(repr=False)
    login: Action


@dataclass
class Rule:
    action: Action
    types: tuple
    code: str | None = None
    contains: str | None = None
    match: Callable | None = None
    times: int | None = None
    used: int = 0

    def matches(self, entry: Received) -> bool:
        if entry.msg_type not in self.types:
            return False
        if self.times is not None and self.used >= self.times:
            return False
        if self.code is not None and entry.code != self.code:
            return False
        if self.contains is not None and self.contains not in (entry.code or ""):
            return False
        return self.match is None or bool(self.match(entry))


class _Connection:
    def __init__(self, conn_id: int, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        self.id = conn_id
        self.reader = reader
        self.writer = writer
        self.peer = writer.get_extra_info("peername") or ("", 0)
        self.user: str | None = None
        self.logged_in = False
        self.closed = False
        self.silenced = False  # a stalled packet: nothing more is written
        self.lock = asyncio.Lock()  # one packet is written whole before the next
        self.pending: dict = {}  # vid -> (task, ctx)
        self.tasks: set = set()

    async def write(self, data: bytes, pause: float | None = None) -> None:
        if self.closed or self.silenced:
            return
        async with self.lock:
            if pause is None:
                self.writer.write(data)
                await self.writer.drain()
                return
            for i in range(len(data)):
                if self.closed:
                    return
                self.writer.write(data[i : i + 1])
                await self.writer.drain()
                await asyncio.sleep(pause)

    def close(self, abort: bool = False) -> None:
        self.closed = True
        if abort:
            self.writer.transport.abort()
        else:
            self.writer.close()

    def info(self) -> ConnectionInfo:
        return ConnectionInfo(self.id, self.user, self.logged_in, self.closed, tuple(self.peer[:2]))


class VrqTestServer(LoopThreadServer):
    """A fake VRQ server bound to 127.0.0.1 (or ``host``, another loopback
address) on an ephemeral port (or ``port``).

    ``users`` maps user names to passwords. ``reply_mode`` is the body mode
    of the server's packets (0, 5 or 8, or an enciphered mode 6, 7, 9 or 10
    with its key in ``cipher_keys``, which also deciphers received bodies).
    ``reply_key_name`` goes into the key-name field of enciphered replies. ``heartbeat`` > 0 sends a heartbeat
    on every connection at that interval in seconds. ``tag_replies`` puts
    {"conn", "vid", "seq", "user"} into the "env" of run replies, so that
    concurrent clients can check they got their own answer.
    """

    name = "test server"
    thread_name = "vrq-test-server"

    def __init__(
        self,
        users: dict | None = None,
        *,
        reply_mode: int = pk.MODE_ZLIB,
        max_packet: int = pk.DEFAULT_MAX_PACKET,
        heartbeat: float = 0.0,
        answer_heartbeats: bool = False,
        tag_replies: bool = True,
        require_login: bool = True,
        port: int = 0,
        host: str = LOOPBACK,
        cipher_keys: ciphers.CipherKeys | None = None,
        reply_key_name: bytes = b"",
    ) -> None:
        if not ipaddress.ip_address(host).is_loopback:
            raise ValueError("the test server listens on loopback addresses only")
        super().__init__()
        self.host = host
        self.reply_mode = reply_mode
        self.max_packet = max_packet
        self.heartbeat = heartbeat
        self.answer_heartbeats = answer_heartbeats
        self.tag_replies = tag_replies
        self.require_login = require_login
        self.cipher_keys = cipher_keys
        self.reply_key_name = bytes(reply_key_name)
        self._want_port = port

        self._cond = threading.Condition()
        self._users: dict = {}
        self._rules: list = []
        # Stored keys and background runs, kept across connections.
        self.keys = KeyStore()
        self.bgruns = BackgroundRuns()
        self._defaults: dict = {
            pk.T_RUN: Echo(),
            pk.T_RUN_BG: BackgroundStart(),
            pk.T_ADMIN: AdminOk(),
            pk.T_LIST_BG: BackgroundList(),
            pk.T_STOP_BG: BackgroundStop(),
            pk.T_KEY_UPLOAD: KeyUpload(),
            pk.T_KEY_DOWNLOAD: KeyDownload(),
            pk.T_KEY_LIST: KeyList(),
            pk.T_KEY_DELETE: KeyDelete(),
        }
        self.fallback: Action = Error(*UNSUPPORTED)
        self._log: list = []
        self._sent: list = []
        self._errors: list = []
        self._client_replies: dict = {}
        self._conns: dict = {}
        self._conn_ids = itertools.count(1)
        self._push_vids = itertools.count(1_000_001)
        self._seq = itertools.count(1)
        # Requests other than logins being answered (received, their action
        # not yet ended), now and at most so far.
        self._in_flight = 0
        self._in_flight_high = 0

        for name, password in (users or {}).items():
            self.add_user(name, password)

    # ------------------------------------------------------------ lifecycle

    @property
    def address(self) -> tuple:
        return (self.host, self._port)

    async def _open_server(self) -> asyncio.Server:
        return await asyncio.start_server(self._serve, self.host, self._want_port)

    def _loop_failed(self, exc: BaseException) -> None:
        self._error(0, f"event loop failed: {exc!r}")

    async def _shutdown(self) -> None:
        if self._server is not None:
            self._server.close()
        for conn in list(self._conns.values()):
            if not conn.closed:
                conn.close(abort=True)
            for t in list(conn.tasks):
                t.cancel()
        await asyncio.sleep(0)

    def _submit(self, coro: Any, timeout: float = WAIT) -> Any:
        loop = self._loop
        if self._thread is None or loop is None:
            coro.close()
            raise RuntimeError("the test server is not running")
        return asyncio.run_coroutine_threadsafe(coro, loop).result(timeout)

    # ------------------------------------------------------------ users and rules

    def add_user(self, name: str, password: str, *, login: Action | None = None, usercfg: str | None = "") -> None:
        """Adds or replaces a user. ``login`` is what a login with the right
        password gets (default: success with ``usercfg``); use Error, Malformed,
        Never, Close or Delay for the other answers."""
        with self._cond:
            self._users[name] = _User(password, login or LoginOk(usercfg))

    def set_login(self, name: str, action: Action) -> None:
        with self._cond:
            self._users[name].login = action

    def add_rule(
        self,
        action: Action,
        *,
        types: tuple | int = pk.RUN_TYPES,
        code: str | None = None,
        contains: str | None = None,
        match: Callable | None = None,
        times: int | None = None,
    ) -> Rule:
        """Requests of ``types`` that match (exact ``code``, a substring
        ``contains`` of the code, a predicate ``match`` on the log entry) get
        ``action``, at most ``times`` times. Rules are tried in the order they
        were added; without a match the default action of the type applies."""
        rule = Rule(action, (types,) if isinstance(types, int) else tuple(types), code, contains, match, times)
        with self._cond:
            self._rules.append(rule)
        return rule

    def clear_rules(self) -> None:
        with self._cond:
            self._rules.clear()

    def set_default(self, msg_type: int, action: Action) -> None:
        with self._cond:
            self._defaults[msg_type] = action

    def _pick_action(self, entry: Received) -> Action:
        with self._cond:
            for rule in self._rules:
                if rule.matches(entry):
                    rule.used += 1
                    return rule.action
            return self._defaults.get(entry.msg_type, self.fallback)

    # ------------------------------------------------------------ log

    @property
    def log(self) -> list:
        with self._cond:
            return list(self._log)

    @property
    def sent(self) -> list:
        with self._cond:
            return list(self._sent)

    @property
    def errors(self) -> list:
        """(connection id, text) of every protocol or internal error."""
        with self._cond:
            return list(self._errors)

    def requests(self, msg_type: int | None = None, conn: int | None = None) -> list:
        return [
            e
            for e in self.log
            if e.kind == "request" and (msg_type is None or e.msg_type == msg_type) and (conn is None or e.conn == conn)
        ]

    @property
    def in_flight(self) -> int:
        """Requests other than logins received and not yet answered (their
        action has not ended)."""
        with self._cond:
            return self._in_flight

    @property
    def in_flight_high(self) -> int:
        """The most requests other than logins that were in flight at once
        since the start or the last ``reset_in_flight_high``."""
        with self._cond:
            return self._in_flight_high

    def reset_in_flight_high(self) -> None:
        with self._cond:
            self._in_flight_high = self._in_flight

    def clear_log(self) -> None:
        with self._cond:
            self._log.clear()
            self._sent.clear()
            self._errors.clear()

    def wait_for(self, predicate: Callable, timeout: float = WAIT) -> Received:
        """The first log entry that satisfies ``predicate``, waiting for it."""
        found: list = []

        def check() -> bool:
            for e in self._log:
                if predicate(e):
                    found.append(e)
                    return True
            return False

        with self._cond:
            if not self._cond.wait_for(check, timeout):
                raise TimeoutError("no matching packet reached the test server")
        return found[0]

    def wait_until(self, condition: Callable, timeout: float = WAIT) -> None:
        """Waits until ``condition()`` is true; it is checked whenever the
        server records something."""
        with self._cond:
            if not self._cond.wait_for(condition, timeout):
                raise TimeoutError("condition not met in time")

    def _error(self, conn_id: int, text: str) -> None:
        with self._cond:
            self._errors.append((conn_id, text))
            self._cond.notify_all()

    def _record(self, conn: _Connection, packet: pk.Packet) -> Received:
        h = packet.header
        if packet.header_only:
            kind = "heartbeat" if packet.is_heartbeat else "remove" if packet.is_remove else "header-only"
        else:
            kind = "request" if packet.decoded else "undecoded"
        entry = Received(
            0, conn.id, time.monotonic(), kind, h.vid, packet.arrived_mode, h.length, packet.msg_type,
            packet.version, packet.flags, h.event_text, h.key_name, h.ext, packet.body,
        )
        if kind == "request":
            try:
                entry.value = pk.decode_request_body(packet.msg_type, packet.body)
            except (vc.StreamError, pk.BodyError) as exc:
                entry.error = str(exc)
            if packet.msg_type == pk.T_LOGIN:
                self._check_login(entry)
        with self._cond:
            entry.index = len(self._log)
            self._log.append(entry)
            self._cond.notify_all()
        return entry

    def _check_login(self, entry: Received) -> None:
        if entry.error is not None:
            return
        try:
            req = pk.decode_login(entry.body)
        except (vc.StreamError, pk.BodyError) as exc:
            entry.error = str(exc)
            return
        entry.user = req.username
        with self._cond:
            user = self._users.get(req.username)
        entry.password_ok = user is not None and user.password == req.password
        entry.value = dict(entry.value, password=_MASK)

    # ------------------------------------------------------------ connections

    def connections(self) -> list:
        with self._cond:
            return [c.info() for c in self._conns.values()]

    def wait_connections(self, count: int, timeout: float = WAIT) -> list:
        """Waits until ``count`` connections have been accepted in all."""
        self.wait_until(lambda: len(self._conns) >= count, timeout)
        return self.connections()

    def _pick_conn(self, conn: int | None) -> _Connection:
        with self._cond:
            if conn is not None:
                found = self._conns.get(conn)
                if found is None:
                    raise LookupError(f"no connection {conn}")
                return found
            open_conns = [c for c in self._conns.values() if not c.closed]
            logged = [c for c in open_conns if c.logged_in]
            if not (logged or open_conns):
                raise LookupError("no open connection")
            return (logged or open_conns)[-1]

    def close_connections(self, abort: bool = False) -> None:
        """Closes every open connection from the server's side."""

        async def close_all() -> None:
            for c in list(self._conns.values()):
                if not c.closed:
                    c.close(abort)

        self._submit(close_all())

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        conn = _Connection(next(self._conn_ids), reader, writer)
        sock = writer.get_extra_info("socket")
        if sock is not None:
            try:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
        with self._cond:
            self._conns[conn.id] = conn
            self._cond.notify_all()
        if self.heartbeat > 0:
            self._start_task(conn, self._heartbeat_loop(conn))
        try:
            await self._read_loop(conn)
        except (ConnectionError, OSError):
            pass
        except Exception as exc:
            self._error(conn.id, f"internal error: {exc!r}")
        finally:
            if not conn.closed:
                conn.close()
            for t in list(conn.tasks):
                t.cancel()
            with self._cond:
                self._cond.notify_all()

    async def _read_loop(self, conn: _Connection) -> None:
        while not conn.closed:
            try:
                head = await conn.reader.readexactly(pk.HEADER_SIZE)
            except asyncio.IncompleteReadError as exc:
                if exc.partial:
                    self._error(conn.id, f"connection closed inside a packet header ({len(exc.partial)} bytes)")
                return
            header = pk.Header.unpack(head)
            try:
                pk.check_header(header, self.max_packet)
            except pk.PacketError as exc:
                self._error(conn.id, str(exc))
                return
            try:
                region = await conn.reader.readexactly(header.length) if header.length else b""
            except asyncio.IncompleteReadError as exc:
                self._error(conn.id, f"connection closed inside a packet body ({len(exc.partial)} of {header.length} bytes)")
                return
            if self._take_frame(conn, header, region) is not None:
                return

    def _take_frame(self, conn: Any, header: pk.Header, region: bytes) -> str | None:
        """Records and dispatches one packet; the error that refused it, else
        None."""
        try:
            packet = pk.packet_from_parts(header, region, self.max_packet, self.cipher_keys)
        except pk.PacketError as exc:
            self._error(conn.id, str(exc))
            return str(exc)
        entry = self._record(conn, packet)
        self._dispatch(conn, packet, entry)
        return None

    # ------------------------------------------------------------ other transports

    def adopt(self, make: Callable[[int], Any]) -> Any:
        """A connection that reaches the server another way (a session of
        the HTTP front end): ``make(id)`` builds it with the attributes of a
        connection (``id``, ``user``, ``logged_in``, ``closed``,
        ``silenced``, ``pending``, ``tasks``, ``peer``, ``info()``,
        ``close(abort)``) and a coroutine ``write(data, pause)`` that
        carries the server's bytes to the client. From then on the server
        serves it as one of its own: logins, rules, pushed packets."""
        with self._cond:
            conn = make(next(self._conn_ids))
            self._conns[conn.id] = conn
            self._cond.notify_all()
        return conn

    def receive(self, conn: Any, data: bytes, timeout: float = WAIT) -> str | None:
        """Takes whole packets that reached an adopted connection (any
        thread); the error that refused them, else None."""
        return self._submit(self._receive(conn, bytes(data)), timeout)

    async def _receive(self, conn: Any, data: bytes) -> str | None:
        at = 0
        while at < len(data):
            try:
                header = pk.Header.unpack(data[at : at + pk.HEADER_SIZE])
                pk.check_header(header, self.max_packet)
            except pk.PacketError as exc:
                self._error(conn.id, str(exc))
                return str(exc)
            end = at + pk.HEADER_SIZE + header.length
            if end > len(data):
                text = f"packet cut short ({len(data) - at} of {end - at} bytes)"
                self._error(conn.id, text)
                return text
            refused = self._take_frame(conn, header, data[at + pk.HEADER_SIZE : end])
            if refused is not None:
                return refused
            at = end
        return None

    def _dispatch(self, conn: _Connection, packet: pk.Packet, entry: Received) -> None:
        if packet.header_only:
            if packet.is_heartbeat and self.answer_heartbeats:
                self._start_task(conn, conn.write(pk.HEARTBEAT))
            return
        if not packet.decoded:
            self._error(conn.id, f"body mode {packet.arrived_mode:#x} is not decoded by the test server")
            return
        t = packet.msg_type
        if t == pk.T_CANCEL:
            self._cancel(conn, packet.vid)
            return
        if t == pk.T_LOGOUT:
            conn.logged_in = False
            return
        if t == pk.T_CLIENT_REQUEST:
            with self._cond:
                self._client_replies[packet.vid] = entry.value if entry.error is None else entry.error
                self._cond.notify_all()
            return
        if t == pk.T_LOGIN:
            action = self._login_action(entry)
        elif entry.error is not None:
            action = Error(*BAD_REQUEST)
        elif self.require_login and not conn.logged_in:
            action = Error(*NOT_LOGGED_IN)
        else:
            action = self._pick_action(entry)
        ctx = RequestContext(self, conn, packet, entry, next(self._seq))
        task = self._start_task(conn, self._run_action(ctx, action))
        conn.pending[packet.vid] = (task, ctx)
        task.add_done_callback(lambda t, vid=packet.vid: _drop_pending(conn, vid, t))
        if t != pk.T_LOGIN:
            self._count_in_flight(+1)
            task.add_done_callback(lambda _t: self._count_in_flight(-1))

    def _count_in_flight(self, change: int) -> None:
        with self._cond:
            self._in_flight += change
            self._in_flight_high = max(self._in_flight_high, self._in_flight)
            self._cond.notify_all()

    def _login_action(self, entry: Received) -> Action:
        if not entry.password_ok:
            return Error(*BAD_LOGIN)
        with self._cond:
            return self._users[entry.user].login

    def _cancel(self, conn: _Connection, vid: int) -> None:
        pending = conn.pending.get(vid)
        if pending is None:
            return
        task, ctx = pending
        ctx.entry.cancelled = True
        if not ctx.sending:  # never cut a reply that is being written
            task.cancel()

    async def _run_action(self, ctx: RequestContext, action: Action) -> None:
        try:
            await action.run(ctx)
        except asyncio.CancelledError:
            pass
        except (ConnectionError, OSError):
            pass
        except Exception as exc:
            self._error(ctx.conn.id, f"{action!r} failed: {exc!r}")

    def _start_task(self, conn: _Connection, coro: Any) -> asyncio.Task:
        task = asyncio.get_running_loop().create_task(coro)
        conn.tasks.add(task)
        task.add_done_callback(conn.tasks.discard)
        return task

    async def _send(self, conn: _Connection, data: bytes, pause: float | None = None) -> None:
        # Only the first bytes are looked at: a bomb is never inflated here.
        vid, msg_type = pk.peek_packet(data)
        with self._cond:
            self._sent.append(Sent(conn.id, len(data), vid, msg_type))
            self._cond.notify_all()
        await conn.write(data, pause)

    async def _heartbeat_loop(self, conn: _Connection) -> None:
        while not conn.closed:
            await asyncio.sleep(self.heartbeat)
            await conn.write(pk.HEARTBEAT)

    # ------------------------------------------------------------ server-initiated packets

    def push_raw(self, data: bytes, *, conn: int | None = None) -> None:
        """Writes bytes as they are to a connection (default: the latest
        logged-in one)."""
        target = self._pick_conn(conn)
        self._submit(self._send(target, bytes(data)))

    def send_heartbeat(self, *, conn: int | None = None) -> None:
        self.push_raw(pk.HEARTBEAT, conn=conn)

    def push_echo(self, text: str, *, conn: int | None = None, vid: int = 0, mode: int | None = None) -> None:
        """An echo message (type 1025) carrying ``text`` in GBK."""
        data = pk.build_packet(
            pk.T_ECHO, pk.text_body(text), vid=vid, mode=self.reply_mode if mode is None else mode,
            keys=self.cipher_keys,
        )
        self.push_raw(data, conn=conn)

    def push_client_request(
        self,
        cmd_type: str,
        cmd_text: str,
        params: Any = None,
        data: Any = None,
        *,
        conn: int | None = None,
        vid: int | None = None,
        prefix: bytes = b"\0\0\0\0",
        key_tail: bytes = b"\0\0\0\0",
        extra: dict | None = None,
        mode: int | None = None,
    ) -> int:
        """A client request (type 1026); returns its request id, whose reply
        ``wait_client_reply`` gives. ``key_tail`` fills header bytes 56..59,
        which the client copies into its reply."""
        vid = next(self._push_vids) if vid is None else vid
        body = pk.client_request_body(cmd_type, cmd_text, params, data, prefix=prefix, extra=extra)
        packet = pk.build_packet(
            pk.T_CLIENT_REQUEST,
            body,
            vid=vid,
            mode=self.reply_mode if mode is None else mode,
            key_name=bytes(36) + bytes(key_tail)[:4].ljust(4, b"\0"),
            keys=self.cipher_keys,
        )
        self.push_raw(packet, conn=conn)
        return vid

    def wait_client_reply(self, vid: int, timeout: float = WAIT) -> pk.ClientReply:
        """The client's answer to the client request ``vid``."""
        with self._cond:
            if not self._cond.wait_for(lambda: vid in self._client_replies, timeout):
                raise TimeoutError(f"no client reply for request {vid}")
            reply = self._client_replies[vid]
        if isinstance(reply, str):
            raise pk.BodyError(f"client reply for request {vid} does not decode: {reply}")
        return reply

    def client_reply_entry(self, vid: int, timeout: float = WAIT) -> Received:
        """The log entry of the client's answer to request ``vid`` (its header
        included)."""
        return self.wait_for(lambda e: e.msg_type == pk.T_CLIENT_REQUEST and e.vid == vid, timeout)


def _drop_pending(conn: _Connection, vid: int, task: asyncio.Task) -> None:
    current = conn.pending.get(vid)
    if current is not None and current[0] is task:
        del conn.pending[vid]
