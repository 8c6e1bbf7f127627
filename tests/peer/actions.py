"""What the test server does with one request.

An action runs as its own task on the server's event loop with a
``RequestContext``; it answers through ``ctx.reply`` (a packet with the
request's id and type) or ``ctx.send`` (bytes as they are). Wrappers such as
``Delay``, ``ByteByByte`` or ``WrongMagic`` change how the action they wrap is
delivered. Hostile answers: ``Bomb`` (a reply that inflates to a given size),
``Stall`` (a reply that stops after its first bytes) and ``ZeroExtentArray``.
"""

from __future__ import annotations

import asyncio
import functools
import struct
import threading
from typing import Any, Callable

from . import packets as pk
from . import value_codec as vc
from .waits import WAIT


class _TagMarker:
    def __repr__(self) -> str:
        return "TAG"


# As the env of a run reply: the server's reply tag {"conn", "vid", "seq", "user"}.
TAG = _TagMarker()


class RequestContext:
    """One request being answered. ``send`` and ``build`` can be replaced in a
    derived context, which is how the delivery wrappers work."""

    def __init__(self, server: Any, conn: Any, packet: pk.Packet, entry: Any, seq: int) -> None:
        self.server = server
        self.conn = conn
        self.packet = packet
        self.entry = entry
        self.seq = seq
        self.sending = False
        self._send: Callable = self._default_send
        self._build: Callable = self._default_build

    @property
    def request(self) -> Any:
        """The decoded request (a table for run requests, text for admin)."""
        return self.entry.value

    @property
    def vid(self) -> int:
        return self.packet.vid

    def tag(self) -> dict:
        return {"conn": self.conn.id, "vid": self.vid, "seq": self.seq, "user": self.conn.user or ""}

    def build(self, body: bytes, mode: int | None = None, msg_type: int | None = None) -> bytes:
        return self._build(body, mode, msg_type)

    async def send(self, data: bytes) -> None:
        await self._send(data)

    async def reply(self, body: bytes, mode: int | None = None) -> None:
        await self.send(self.build(body, mode))

    def derive(self, *, send: Callable | None = None, build: Callable | None = None) -> RequestContext:
        sub = RequestContext(self.server, self.conn, self.packet, self.entry, self.seq)
        sub._send = send or self.send
        sub._build = build or self.build
        sub._parent = self
        return sub

    def mark_sending(self) -> None:
        ctx = self
        while ctx is not None:
            ctx.sending = True
            ctx = getattr(ctx, "_parent", None)

    async def _default_send(self, data: bytes) -> None:
        self.mark_sending()
        await self.server._send(self.conn, data)

    def _default_build(self, body: bytes, mode: int | None, msg_type: int | None) -> bytes:
        mode = self.server.reply_mode if mode is None else mode
        return pk.build_packet(
            self.packet.msg_type if msg_type is None else msg_type,
            body,
            vid=self.vid,
            mode=mode,
            key_name=self.server.reply_key_name if mode in pk.ciphers.ENCIPHERED_MODES else b"",
            keys=self.server.cipher_keys,
        )


class Action:
    async def run(self, ctx: RequestContext) -> None:
        raise NotImplementedError

    def __repr__(self) -> str:
        return type(self).__name__


def _env(ctx: RequestContext, env: Any) -> Any:
    if env is TAG:
        return ctx.tag() if ctx.server.tag_replies else None
    return env


# ---------------------------------------------------------------- answers


class LoginOk(Action):
    """Accepts the login: the connection is logged in as the request's user."""

    def __init__(self, usercfg: str | None = "", mode: int | None = None) -> None:
        self.usercfg = usercfg
        self.mode = mode

    async def run(self, ctx: RequestContext) -> None:
        ctx.conn.user = ctx.entry.user
        ctx.conn.logged_in = True
        await ctx.reply(pk.login_reply_body(0, None, self.usercfg), self.mode)


class Echo(Action):
    """A run request gets its own request table back as "data"; a text
    request (admin) its text; any other request its body bytes."""

    def __init__(self, env: Any = TAG, mode: int | None = None) -> None:
        self.env = env
        self.mode = mode

    async def run(self, ctx: RequestContext) -> None:
        t = ctx.packet.msg_type
        if t in pk.RUN_TYPES:
            body = pk.run_reply_body(ctx.request, env=_env(ctx, self.env))
        elif t == pk.T_ADMIN:
            body = pk.text_body(ctx.request)
        else:
            body = ctx.packet.body
        await ctx.reply(body, self.mode)


class Value(Action):
    """A run reply whose "data" is ``value``."""

    def __init__(self, value: Any, env: Any = TAG, mode: int | None = None, text: str = "gbk") -> None:
        self.value = value
        self.env = env
        self.mode = mode
        self.text = text

    async def run(self, ctx: RequestContext) -> None:
        await ctx.reply(pk.run_reply_body(self.value, env=_env(ctx, self.env), text=self.text), self.mode)


class DataStream(Action):
    """A run reply whose "data" is ``data``, bytes already in the stream
    format (a large value made by a faster encoder than this package's)."""

    def __init__(self, data: bytes, mode: int | None = None) -> None:
        self.body = pk.run_reply_body(data_stream=bytes(data))
        self.mode = mode

    async def run(self, ctx: RequestContext) -> None:
        await ctx.reply(self.body, self.mode)


class Error(Action):
    """A reply envelope with an error number and message."""

    def __init__(self, errorno: int, errormsg: str | None = None, mode: int | None = None) -> None:
        self.errorno = errorno
        self.errormsg = errormsg
        self.mode = mode

    async def run(self, ctx: RequestContext) -> None:
        await ctx.reply(pk.error_body(self.errorno, self.errormsg), self.mode)

    def __repr__(self) -> str:
        return f"Error({self.errorno}, {self.errormsg!r})"


class Reply(Action):
    """A reply whose body is ``value`` as one stream (the whole envelope)."""

    def __init__(self, value: Any, mode: int | None = None) -> None:
        self.value = value
        self.mode = mode

    async def run(self, ctx: RequestContext) -> None:
        await ctx.reply(vc.encode(self.value), self.mode)


class Text(Action):
    """A reply whose body is GBK text (the form of admin replies)."""

    def __init__(self, text: str, nul: bool = False, mode: int | None = None) -> None:
        self.text = text
        self.nul = nul
        self.mode = mode

    async def run(self, ctx: RequestContext) -> None:
        await ctx.reply(pk.text_body(self.text, self.nul), self.mode)


# A table that announces 2**31 - 1 pairs in five bytes.
GARBAGE_BODY = b"\x05\xff\xff\xff\x7f"


class Malformed(Action):
    """A well-framed reply whose body is ``body`` as it stands."""

    def __init__(self, body: bytes = GARBAGE_BODY, mode: int | None = None) -> None:
        self.body = bytes(body)
        self.mode = mode

    async def run(self, ctx: RequestContext) -> None:
        await ctx.reply(self.body, self.mode)


class Bomb(Action):
    """A mode-5 reply whose region (data header and body) inflates to
    ``size`` bytes, made without holding them. By default the body is all
    zeros, which is no reply envelope; with ``valid`` it is a run reply whose
    "data" is one binary value of zeros, filling the size exactly."""

    def __init__(self, size: int, valid: bool = False) -> None:
        self.size = size
        self.valid = valid

    async def run(self, ctx: RequestContext) -> None:
        region = _bomb_region(ctx.packet.msg_type, self.size, self.valid)
        await ctx.send(pk.build_packet_with_region(region, vid=ctx.vid, mode=pk.MODE_ZLIB))

    def __repr__(self) -> str:
        return f"Bomb({self.size}, valid={self.valid})"


@functools.lru_cache(maxsize=4)
def _bomb_region(msg_type: int, size: int, valid: bool) -> bytes:
    head = pk.data_header(msg_type)
    if valid:
        # {"errorno": 0, "data": <stream of one binary of n zeros>}, its
        # binaries' lengths patched in; the zeros come last.
        envelope = vc.encode({"errorno": 0, "data": b""})[:-4]
        n = size - len(head) - len(envelope) - 4 - 5
        if n < 0:
            raise ValueError("size too small for a valid reply")
        head += envelope + struct.pack("<I", n + 5) + b"\x0b" + struct.pack("<I", n)
    return pk.zlib_region_of_zeros(head, size)


class Stall(Action):
    """A reply header announcing ``announce`` bytes after it, then only the
    first ``send`` of them (a data header and zeros), then silence: nothing
    more is written on the connection until it closes."""

    def __init__(self, announce: int = 1 << 20, send: int = 100) -> None:
        if not pk.DATA_HEADER_SIZE <= send < announce:
            raise ValueError("a stall sends part of what it announces")
        self.announce = announce
        self.send = send

    async def run(self, ctx: RequestContext) -> None:
        part = pk.data_header(ctx.packet.msg_type) + bytes(self.send - pk.DATA_HEADER_SIZE)
        await ctx.send(pk.build_packet_with_region(part, vid=ctx.vid, length=self.announce))
        ctx.conn.silenced = True


# A typed array of doubles with the shape (2**40, 0): a 25-byte value that
# announces an enormous first extent and holds no element.
ZERO_EXTENT_ARRAY = vc.TypedArray(1, (1 << 40, 0), [])


class ZeroExtentArray(Value):
    """A run reply whose "data" is ZERO_EXTENT_ARRAY."""

    def __init__(self, env: Any = TAG, mode: int | None = None) -> None:
        super().__init__(ZERO_EXTENT_ARRAY, env=env, mode=mode)


class WriteRaw(Action):
    """Writes ``data`` to the socket with no framing at all."""

    def __init__(self, data: bytes) -> None:
        self.data = bytes(data)

    async def run(self, ctx: RequestContext) -> None:
        await ctx.send(self.data)


class Call(Action):
    """``fn(entry)`` decides: it returns an Action to run, or a value that
    becomes the "data" of a run reply."""

    def __init__(self, fn: Callable) -> None:
        self.fn = fn

    async def run(self, ctx: RequestContext) -> None:
        result = self.fn(ctx.entry)
        if asyncio.iscoroutine(result):
            result = await result
        action = result if isinstance(result, Action) else Value(result)
        await action.run(ctx)


class Steps(Action):
    """Runs actions one after another (for example a reply, then Close)."""

    def __init__(self, *actions: Action) -> None:
        self.actions = actions

    async def run(self, ctx: RequestContext) -> None:
        for action in self.actions:
            await action.run(ctx)


# ---------------------------------------------------------------- timing


class Delay(Action):
    def __init__(self, seconds: float, then: Action | None = None) -> None:
        self.seconds = seconds
        self.then = then or Echo()

    async def run(self, ctx: RequestContext) -> None:
        await asyncio.sleep(self.seconds)
        await self.then.run(ctx)


class Hold(Action):
    """Parks each request until ``release()`` (callable from any thread);
    requests arriving after the release go straight through."""

    def __init__(self, then: Action | None = None) -> None:
        self.then = then or Echo()
        self._cond = threading.Condition()
        self._released = False
        self._arrived = 0
        self._waiters: list = []

    @property
    def arrived(self) -> int:
        with self._cond:
            return self._arrived

    def wait_arrived(self, count: int = 1, timeout: float = WAIT) -> bool:
        with self._cond:
            return self._cond.wait_for(lambda: self._arrived >= count, timeout)

    def release(self) -> None:
        with self._cond:
            self._released = True
            waiters, self._waiters = self._waiters, []
        for loop, fut in waiters:
            loop.call_soon_threadsafe(_resolve, fut)

    async def run(self, ctx: RequestContext) -> None:
        loop = asyncio.get_running_loop()
        fut = loop.create_future()
        with self._cond:
            self._arrived += 1
            self._cond.notify_all()
            if self._released:
                fut.set_result(None)
            else:
                self._waiters.append((loop, fut))
        await fut
        await self.then.run(ctx)


def _resolve(fut: asyncio.Future) -> None:
    if not fut.done():
        fut.set_result(None)


class Never(Action):
    """No reply, ever."""

    async def run(self, ctx: RequestContext) -> None:
        return None


class Close(Action):
    """Closes the connection (``abort`` resets it instead)."""

    def __init__(self, abort: bool = False) -> None:
        self.abort = abort

    async def run(self, ctx: RequestContext) -> None:
        ctx.conn.close(self.abort)


# ---------------------------------------------------------------- delivery


class ByteByByte(Action):
    """Writes the reply one byte per write."""

    def __init__(self, then: Action | None = None, pause: float = 0.0005) -> None:
        self.then = then or Echo()
        self.pause = pause

    async def run(self, ctx: RequestContext) -> None:
        async def send(data: bytes) -> None:
            ctx.mark_sending()
            await ctx.server._send(ctx.conn, data, pause=self.pause)

        await self.then.run(ctx.derive(send=send))


class Duplicate(Action):
    """Writes the reply twice in one write."""

    def __init__(self, then: Action | None = None) -> None:
        self.then = then or Echo()

    async def run(self, ctx: RequestContext) -> None:
        captured: list = []

        async def capture(data: bytes) -> None:
            captured.append(data)

        await self.then.run(ctx.derive(send=capture))
        if captured:
            await ctx.send(b"".join(captured) * 2)


class Together(Action):
    """Holds the replies of one connection until ``count`` requests met this
    action, then writes all of them in one write, in arrival order."""

    def __init__(self, count: int = 2, then: Action | None = None) -> None:
        self.count = count
        self.then = then or Echo()
        self._groups: dict = {}

    async def run(self, ctx: RequestContext) -> None:
        captured: list = []

        async def capture(data: bytes) -> None:
            captured.append(data)

        await self.then.run(ctx.derive(send=capture))
        group = self._groups.setdefault(ctx.conn.id, [])
        fut = asyncio.get_running_loop().create_future()
        group.append((b"".join(captured), fut))
        if len(group) < self.count:
            await fut
            return
        del self._groups[ctx.conn.id]
        await ctx.send(b"".join(data for data, _ in group))
        for _, f in group:
            _resolve(f)


class WrongMagic(Action):
    """The reply with ``magic`` in place of "dBuG"."""

    def __init__(self, then: Action | None = None, magic: bytes = b"GuBd") -> None:
        self.then = then or Echo()
        self.magic = bytes(magic)

    async def run(self, ctx: RequestContext) -> None:
        def build(body: bytes, mode: int | None = None, msg_type: int | None = None) -> bytes:
            return self.magic + ctx.build(body, mode, msg_type)[4:]

        await self.then.run(ctx.derive(build=build))
