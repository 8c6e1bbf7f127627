"""What the test server keeps between requests: stored keys and background
runs, with the actions that answer admin commands, key requests and
background-run requests from them.

The server's defaults use these actions; a rule (``add_rule`` with
``types=``) still overrides any of them, so a test can make a request fail
(``Error``), go unanswered (``Never``) or drop the connection (``Close``).

- ``KeyStore``: keys by (type, name), each with its data bytes, a checksum
  (the zlib CRC-32 of the data as a signed 32-bit int, sent as
  "lastmodified") and a day number (sent as "datetime"). A download whose
  "lastmodified" equals the stored checksum gets the key without its data.
- ``BackgroundRuns``: runs started by background run requests (type 769),
  listed (770) and stopped (771) by their handle.
"""

from __future__ import annotations

import itertools
import threading
import time
import zlib
from dataclasses import dataclass

from . import packets as pk
from . import value_codec as vc
from .actions import Action, RequestContext

KEY_NOT_FOUND = (1, "key not found.")
RUN_NOT_FOUND = (1, "no such background run.")
BAD_KEY_REQUEST = (3, "key request without an int type and a text key name.")

# Day numbers count days since 1899-12-30; 1970-01-01 is day 25569.
_UNIX_EPOCH_DAY = 25569.0


def day_number(seconds: float | None = None) -> float:
    """The day number of a Unix time (default: now), in UTC."""
    return (time.time() if seconds is None else seconds) / 86400.0 + _UNIX_EPOCH_DAY


def checksum(data: bytes) -> int:
    """The CRC-32 of the data as a signed 32-bit int, as it travels."""
    crc = zlib.crc32(data)
    return crc - (1 << 32) if crc >= 1 << 31 else crc


@dataclass
class StoredKey:
    data: bytes
    crc: int
    when: float  # day number


class KeyStore:
    """Keys by (type, name); safe to use from the tests' threads."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._keys: dict = {}

    def put(self, key_type: int, name: str, data: bytes, when: float | None = None) -> StoredKey:
        stored = StoredKey(bytes(data), checksum(bytes(data)), day_number() if when is None else when)
        with self._lock:
            self._keys[(key_type, name)] = stored
        return stored

    def get(self, key_type: int, name: str) -> StoredKey | None:
        with self._lock:
            return self._keys.get((key_type, name))

    def delete(self, key_type: int, name: str) -> bool:
        with self._lock:
            return self._keys.pop((key_type, name), None) is not None

    def names(self, key_type: int) -> list:
        """(name, stored key) of one type, by name."""
        with self._lock:
            return sorted((n, k) for (t, n), k in self._keys.items() if t == key_type)


@dataclass
class BackgroundRun:
    handle: float
    name: str
    submitted: int  # Unix seconds


class BackgroundRuns:
    """Runs by handle; handles are floats with a fraction, so a client that
    rounds them to ints names another run."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._runs: dict = {}
        self._handles = itertools.count(1)

    def start(self, name: str) -> BackgroundRun:
        with self._lock:
            run = BackgroundRun(next(self._handles) + 0.5, name, int(time.time()))
            self._runs[run.handle] = run
        return run

    def stop(self, handle: float) -> bool:
        with self._lock:
            return self._runs.pop(handle, None) is not None

    def runs(self) -> list:
        with self._lock:
            return list(self._runs.values())


# ---------------------------------------------------------------- admin


class AdminOk(Action):
    """Answers an admin command with "OK:" and the command."""

    async def run(self, ctx: RequestContext) -> None:
        await ctx.reply(pk.text_body("OK:" + ctx.request))


# ---------------------------------------------------------------- stored keys


def _key_request(ctx: RequestContext) -> tuple | None:
    """(type, name) of a key request, or None when it has neither."""
    req = ctx.request
    if not isinstance(req, dict) or type(req.get("type")) is not int:
        return None
    name = req.get("keyname")
    return (req["type"], name) if isinstance(name, str) else None


async def _refuse(ctx: RequestContext, error: tuple) -> None:
    await ctx.reply(pk.error_body(*error))


class KeyUpload(Action):
    """Stores the "data" bytes; answers {"type", "lastmodified", "keyname",
    "datetime"} as the server's upload reply does."""

    async def run(self, ctx: RequestContext) -> None:
        key = _key_request(ctx)
        data = ctx.request.get("data") if key else None
        if key is None or not isinstance(data, bytes):
            await _refuse(ctx, BAD_KEY_REQUEST)
            return
        stored = ctx.server.keys.put(key[0], key[1], data)
        reply = {"type": key[0], "lastmodified": stored.crc, "keyname": key[1], "datetime": stored.when}
        await ctx.reply(vc.encode(reply))


class KeyDownload(Action):
    """The key with its data, or without it when the request's
    "lastmodified" equals the stored checksum."""

    async def run(self, ctx: RequestContext) -> None:
        key = _key_request(ctx)
        if key is None:
            await _refuse(ctx, BAD_KEY_REQUEST)
            return
        stored = ctx.server.keys.get(*key)
        if stored is None:
            await _refuse(ctx, KEY_NOT_FOUND)
            return
        unchanged = ctx.request.get("lastmodified") == stored.crc
        reply = {
            "type": key[0],
            "lastmodified": stored.crc,
            "keyname": key[1],
            "datetime": stored.when,
            "data": b"" if unchanged else stored.data,
        }
        await ctx.reply(vc.encode(reply))


class KeyList(Action):
    """The keys of the request's type: rows of "lastmodified", "datetime" and
    "key", by name."""

    async def run(self, ctx: RequestContext) -> None:
        req = ctx.request
        if not isinstance(req, dict) or type(req.get("type")) is not int:
            await _refuse(ctx, BAD_KEY_REQUEST)
            return
        rows = ctx.server.keys.names(req["type"])
        reply = {
            "type": req["type"],
            "lastmodified": {i: k.crc for i, (_, k) in enumerate(rows)},
            "datetime": {i: k.when for i, (_, k) in enumerate(rows)},
            "key": {i: name for i, (name, _) in enumerate(rows)},
        }
        await ctx.reply(vc.encode(reply))


class KeyDelete(Action):
    """Deletes the key; answers {"type", "keyname"}."""

    async def run(self, ctx: RequestContext) -> None:
        key = _key_request(ctx)
        if key is None:
            await _refuse(ctx, BAD_KEY_REQUEST)
            return
        if not ctx.server.keys.delete(*key):
            await _refuse(ctx, KEY_NOT_FOUND)
            return
        await ctx.reply(vc.encode({"type": key[0], "keyname": key[1]}))


# ---------------------------------------------------------------- background runs


class BackgroundStart(Action):
    """Starts a background run named after the request's code; answers the
    plain envelope {"errorno": 0}."""

    async def run(self, ctx: RequestContext) -> None:
        ctx.server.bgruns.start(ctx.entry.code or "")
        await ctx.reply(pk.error_body(0))


class BackgroundList(Action):
    async def run(self, ctx: RequestContext) -> None:
        now = int(time.time())
        rows = [(r.handle, r.name, r.submitted, now - r.submitted) for r in ctx.server.bgruns.runs()]
        await ctx.reply(pk.bg_list_reply_body(rows))


class BackgroundStop(Action):
    """Stops the run of the request's "FuncHandle": {"errorno": 0}, or an
    error for a handle that names no run."""

    async def run(self, ctx: RequestContext) -> None:
        req = ctx.request
        handle = req.get("FuncHandle") if isinstance(req, dict) else None
        if isinstance(handle, float) and ctx.server.bgruns.stop(handle):
            await ctx.reply(pk.error_body(0))
        else:
            await _refuse(ctx, RUN_NOT_FOUND)
