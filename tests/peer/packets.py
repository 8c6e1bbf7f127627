"""Packets of the VRQ wire protocol, and the message bodies the test server
reads and writes.

A packet is an 84-byte header (magic "dBuG"), then, unless it is header-only,
a region of ``length`` bytes: the 8-byte data header and the body, plain
(mode 0), zlib-compressed (mode 5), zlib-compressed behind a 16-byte
length prefix (mode 8), or that prefixed form enciphered (modes 6, 7, 9 and
10, with the keys of ``ciphers.CipherKeys``). All integers are
little-endian.
"""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass, field
from typing import Any

from . import ciphers
from . import value_codec as vc

MAGIC = b"dBuG"
HEADER_SIZE = 84
DATA_HEADER_SIZE = 8
PROTOCOL_VERSION = 4

MODE_PLAIN = 0
MODE_ZLIB = 5
MODE_PREFIXED = 8
MODE_RIJNDAEL = ciphers.MODE_RIJNDAEL
MODE_RSA = ciphers.MODE_RSA
MODE_AES = ciphers.MODE_AES
MODE_OPENSSL_RSA = ciphers.MODE_OPENSSL_RSA
MODE_REMOVE = 0x80000000

# Message types.
T_LOGIN = 1
T_LOGOUT = 3
T_KEY_DOWNLOAD = 257
T_KEY_UPLOAD = 258
T_KEY_LIST = 259
T_KEY_DELETE = 262
T_RUN = 513
T_CANCEL = 514
T_RUN_BG = 769
T_LIST_BG = 770
T_STOP_BG = 771
T_ADMIN = 772
T_ECHO = 1025
T_CLIENT_REQUEST = 1026

RUN_TYPES = (T_RUN, T_RUN_BG)
# Request types whose body is one value stream.
STREAM_BODY_TYPES = (T_LOGIN, T_KEY_DOWNLOAD, T_KEY_UPLOAD, T_KEY_LIST, T_KEY_DELETE, T_RUN, T_RUN_BG, T_STOP_BG)

DEFAULT_MAX_PACKET = 64 << 20

# magic, reserved, vid, mode (kept unsigned), length, key name, event name, ext
_HEADER = struct.Struct("<4sIiIi40s20sI")
_DATA_HEADER = struct.Struct("<IHBB")
assert _HEADER.size == HEADER_SIZE and _DATA_HEADER.size == DATA_HEADER_SIZE


class PacketError(ValueError):
    """Bytes that break the packet format or exceed a size limit."""


class BodyError(ValueError):
    """A message body that does not have the expected content."""


# ---------------------------------------------------------------- headers


@dataclass
class Header:
    vid: int = 0
    mode: int = MODE_PLAIN
    length: int = 0
    key_name: bytes = b""
    event_name: bytes = b""
    ext: int = 0
    reserved: int = 0
    magic: bytes = MAGIC

    def pack(self) -> bytes:
        return _HEADER.pack(
            self.magic[:4].ljust(4, b"\0"),
            self.reserved,
            self.vid,
            self.mode & 0xFFFFFFFF,
            self.length,
            self.key_name[:40],
            self.event_name[:20],
            self.ext,
        )

    @classmethod
    def unpack(cls, data: bytes) -> Header:
        if len(data) < HEADER_SIZE:
            raise PacketError(f"header needs {HEADER_SIZE} bytes, got {len(data)}")
        magic, reserved, vid, mode, length, key, event, ext = _HEADER.unpack_from(data)
        return cls(vid, mode, length, key, event, ext, reserved, magic)

    @property
    def event_text(self) -> str:
        return self.event_name.split(b"\0", 1)[0].decode("gbk", "replace")


# ---------------------------------------------------------------- regions


def inflate(data: bytes, cap: int) -> bytes:
    """One whole zlib stream, refusing output beyond ``cap`` bytes."""
    d = zlib.decompressobj()
    try:
        out = d.decompress(data, cap + 1)
    except zlib.error as exc:
        raise PacketError(f"zlib stream does not inflate: {exc}") from None
    if len(out) > cap or d.unconsumed_tail:
        raise PacketError(f"zlib stream inflates beyond {cap} bytes")
    if not d.eof:
        raise PacketError("zlib stream ends before its end marker")
    if d.unused_data:
        raise PacketError(f"{len(d.unused_data)} bytes after the zlib stream")
    return out


def encode_region(region: bytes, mode: int, keys: ciphers.CipherKeys | None = None) -> bytes:
    if mode in ciphers.ENCIPHERED_MODES:
        key = keys.for_mode(mode) if keys else None
        if key is None:
            raise ValueError(f"the test server has no key for mode {mode}")
        return ciphers.encode_enciphered(region, mode, key)
    if mode == MODE_PLAIN:
        return region
    if mode == MODE_ZLIB:
        return zlib.compress(region)
    if mode == MODE_PREFIXED:
        packed = zlib.compress(region)
        return struct.pack("<II8x", len(region), len(packed)) + packed
    raise ValueError(f"the test server cannot encode mode {mode}")


def decode_region(
    region: bytes, mode: int, max_size: int = DEFAULT_MAX_PACKET, keys: ciphers.CipherKeys | None = None
) -> bytes | None:
    """The plain region, or None for a mode that is carried but not decoded
    (an enciphered mode without its key, or whose body does not decipher)."""
    if mode in ciphers.ENCIPHERED_MODES:
        key = keys.for_mode(mode) if keys else None
        if key is None:
            return None
        try:
            return ciphers.decode_enciphered(region, mode, key, max_size)
        except ciphers.CipherError:
            return None
    if mode == MODE_PLAIN:
        return region
    if mode == MODE_ZLIB:
        return inflate(region, max_size)
    if mode == MODE_PREFIXED:
        if len(region) < 16:
            raise PacketError("mode-8 region shorter than its prefix")
        plain = struct.unpack_from("<I", region)[0]
        cap = min(plain + plain // 1000 + 12, max_size)
        return inflate(region[16:], cap)
    return None


# ---------------------------------------------------------------- packets


@dataclass
class Packet:
    """One packet as received, with its region decoded when the mode allows."""

    header: Header
    size: int  # bytes the packet took on the wire
    arrived_mode: int
    decoded: bool = True
    msg_type: int | None = None  # None for a header-only packet
    version: int = 0
    flags: int = 0
    body: bytes = b""  # after the data header (still encoded when not decoded)

    @property
    def vid(self) -> int:
        return self.header.vid

    @property
    def header_only(self) -> bool:
        return self.header.length == 0

    @property
    def is_heartbeat(self) -> bool:
        return self.header_only and self.header.pack() == HEARTBEAT

    @property
    def is_remove(self) -> bool:
        return self.header_only and self.arrived_mode == MODE_REMOVE


def build_packet(
    msg_type: int,
    body: bytes = b"",
    *,
    vid: int = 0,
    mode: int = MODE_PLAIN,
    event_name: bytes = b"",
    key_name: bytes = b"",
    ext: int = 0,
    version: int = PROTOCOL_VERSION,
    flags: int = 0,
    magic: bytes = MAGIC,
    keys: ciphers.CipherKeys | None = None,
) -> bytes:
    region = encode_region(_DATA_HEADER.pack(msg_type, version, flags, 0) + bytes(body), mode, keys)
    head = Header(vid, mode, len(region), key_name, event_name, ext, 0, magic)
    return head.pack() + region


def zlib_region_of_zeros(head: bytes, size: int, chunk: int = 1 << 20) -> bytes:
    """One zlib stream (mode 5) of ``head`` followed by zero bytes up to
    ``size`` bytes in all: a decompression bomb, made a chunk at a time so that
    the ``size`` bytes are never held."""
    if size < len(head):
        raise ValueError("the head does not fit the size")
    z = zlib.compressobj(9)
    out = [z.compress(head)]
    zeros = bytes(min(chunk, size))
    left = size - len(head)
    while left:
        n = min(left, len(zeros))
        out.append(z.compress(zeros[:n] if n < len(zeros) else zeros))
        left -= n
    out.append(z.flush())
    return b"".join(out)


def build_packet_with_region(region: bytes, *, vid: int = 0, mode: int = MODE_PLAIN, length: int | None = None) -> bytes:
    """A header for ``region`` as it stands (already encoded in ``mode``), then
    the region; ``length`` overrides the length the header announces."""
    return Header(vid, mode, len(region) if length is None else length).pack() + bytes(region)


def data_header(msg_type: int, version: int = PROTOCOL_VERSION, flags: int = 0) -> bytes:
    return _DATA_HEADER.pack(msg_type, version, flags, 0)


def build_header_only(vid: int = 0, mode: int = MODE_PLAIN, key_name: bytes = b"") -> bytes:
    return Header(vid, mode, 0, key_name).pack()


HEARTBEAT = MAGIC + bytes(HEADER_SIZE - 4)


def build_remove(vid: int) -> bytes:
    return build_header_only(vid, MODE_REMOVE)


def build_cancel(vid: int) -> bytes:
    return build_packet(T_CANCEL, vid=vid)


def build_logout() -> bytes:
    return build_packet(T_LOGOUT)


def packet_from_parts(
    header: Header, region: bytes, max_size: int = DEFAULT_MAX_PACKET, keys: ciphers.CipherKeys | None = None
) -> Packet:
    """A packet from its header and the ``header.length`` bytes after it."""
    size = HEADER_SIZE + len(region)
    if header.length == 0:
        return Packet(header, size, header.mode, msg_type=None)
    plain = decode_region(region, header.mode, max_size, keys)
    if plain is None:
        # Carried undecoded: the type comes from ext, as the packet view does.
        return Packet(header, size, header.mode, decoded=False, msg_type=header.ext, body=region)
    if len(plain) < DATA_HEADER_SIZE:
        raise PacketError(f"region of {len(plain)} bytes has no data header")
    msg_type, version, flags, _ = _DATA_HEADER.unpack_from(plain)
    return Packet(header, size, header.mode, True, msg_type, version, flags, plain[DATA_HEADER_SIZE:])


def peek_packet(data: bytes) -> tuple:
    """(vid, message type) of the packet at the start of ``data`` as far as
    its first bytes tell, inflating no more than the data header; None for
    what they do not tell (a partial or broken packet)."""
    try:
        header = Header.unpack(data)
        check_header(header, 0x7FFFFFFF)
    except PacketError:
        return None, None
    if header.length == 0:
        return header.vid, None
    region = memoryview(data)[HEADER_SIZE : HEADER_SIZE + header.length]
    try:
        if header.mode == MODE_PLAIN:
            first = bytes(region[:DATA_HEADER_SIZE])
        elif header.mode == MODE_ZLIB:
            first = zlib.decompressobj().decompress(region, DATA_HEADER_SIZE)
        elif header.mode == MODE_PREFIXED:
            first = zlib.decompressobj().decompress(region[16:], DATA_HEADER_SIZE)
        else:
            return header.vid, header.ext
    except zlib.error:
        return header.vid, None
    if len(first) < DATA_HEADER_SIZE:
        return header.vid, None
    return header.vid, _DATA_HEADER.unpack_from(first)[0]


def check_header(header: Header, max_packet: int = DEFAULT_MAX_PACKET) -> None:
    if header.magic != MAGIC:
        raise PacketError(f"invalid head: magic {header.magic!r}")
    if header.length < 0:
        raise PacketError(f"negative packet length {header.length}")
    if header.length > max_packet:
        raise PacketError(f"packet length {header.length} above the limit {max_packet}")


def parse_packet(buf: bytes, max_packet: int = DEFAULT_MAX_PACKET) -> tuple:
    """(packet, bytes used) for the packet at the start of ``buf``; (None, 0)
    while the buffer does not hold a whole packet yet."""
    if len(buf) < HEADER_SIZE:
        return None, 0
    header = Header.unpack(buf)
    check_header(header, max_packet)
    total = HEADER_SIZE + header.length
    if len(buf) < total:
        return None, 0
    return packet_from_parts(header, bytes(buf[HEADER_SIZE:total]), max_packet), total


class Framer:
    """Splits a byte stream into packets."""

    def __init__(self, max_packet: int = DEFAULT_MAX_PACKET) -> None:
        self.max_packet = max_packet
        self.buffer = bytearray()

    def feed(self, data: bytes) -> list:
        self.buffer += data
        out = []
        while True:
            packet, used = parse_packet(self.buffer, self.max_packet)
            if packet is None:
                return out
            del self.buffer[:used]
            out.append(packet)


# ---------------------------------------------------------------- bodies


def envelope(errorno: int | None, errormsg: str | None) -> dict:
    out: dict = {}
    if errorno is not None:
        out["errorno"] = errorno
    if errormsg is not None:
        out["errormsg"] = errormsg
    return out


def error_body(errorno: int, errormsg: str | None = None) -> bytes:
    return vc.encode(envelope(errorno, errormsg))


@dataclass
class LoginRequest:
    username: str
    password: str = field(repr=False)
    ver: float = 0.0


def login_body(username: str, password: str, ver: float = 0.0) -> bytes:
    return vc.encode({"username": username, "password": password, "ver": float(ver)})


def decode_login(body: bytes) -> LoginRequest:
    value = vc.decode(body)
    if not isinstance(value, dict):
        raise BodyError("login body is not a table")
    user, password = value.get("username"), value.get("password")
    if not isinstance(user, str) or not isinstance(password, str):
        raise BodyError("login body without a text user name and password")
    ver = value.get("ver")
    return LoginRequest(user, password, float(ver) if isinstance(ver, (int, float)) else 0.0)


def login_reply_body(errorno: int = 0, errormsg: str | None = None, usercfg: str | None = "") -> bytes:
    out = envelope(errorno, errormsg)
    if usercfg is not None:
        out["usercfg"] = usercfg
    return vc.encode(out)


@dataclass
class RunRequest:
    code: str
    sysparam: dict
    value: dict  # the whole request table


def run_request_body(code: str, sysparam: dict | None = None) -> bytes:
    return vc.encode({"body": code, "sysparam": {"@FindRule@": 0, **(sysparam or {})}})


def decode_run_request(body: bytes) -> RunRequest:
    value = vc.decode(body)
    if not isinstance(value, dict) or not isinstance(value.get("body"), str):
        raise BodyError("run request without a text body")
    sysparam = value.get("sysparam")
    if sysparam is not None and not isinstance(sysparam, dict):
        raise BodyError("run request whose sysparam is not a table")
    return RunRequest(value["body"], sysparam or {}, value)




def run_code_bytes(body: bytes) -> bytes | None:
    """The program text of a run request as its bytes travelled (GBK, no
    decoding), or None when the request table has no text "body"."""
    d = vc.Decoder(body)
    if d.u8() != vc.TAG_TABLE:
        return None
    for _ in range(d.length("table count")):
        key = d.value()
        if key == "body" and d.remaining() > 0 and d.data[d.pos] == vc.TAG_STRING:
            d.pos += 1
            n = d.length("string length")
            return d.take(n + 1, "string")[:n]
        d.value()
    return None


def run_reply_body(
    data: Any = None,
    *,
    errorno: int | None = 0,
    errormsg: str | None = None,
    env: Any = None,
    data_stream: bytes | None = None,
    text: str = "gbk",
) -> bytes:
    """{"errorno", "errormsg", "data", "env"}: "data" and "env" are binaries
    holding nested streams; an error reply carries no "data"."""
    out = envelope(errorno, errormsg)
    if not errorno:
        out["data"] = data_stream if data_stream is not None else vc.encode(data, text=text)
        if env is not None:
            out["env"] = vc.encode(env, text=text)
    return vc.encode(out, text=text)


@dataclass
class RunReply:
    errorno: int
    errormsg: str | None
    data: Any
    env: Any
    value: dict


def decode_run_reply(body: bytes) -> RunReply:
    value = vc.decode(body)
    if not isinstance(value, dict):
        raise BodyError("run reply is not a table")
    errorno = value.get("errorno")
    errorno = errorno if type(errorno) is int else 0
    errormsg = value.get("errormsg") if isinstance(value.get("errormsg"), str) else None
    data = env = None
    if isinstance(value.get("data"), bytes):
        data = vc.decode(value["data"])
    if isinstance(value.get("env"), bytes):
        env = vc.decode(value["env"])
    return RunReply(errorno, errormsg, data, env, value)


def text_body(text: str, nul: bool = False) -> bytes:
    return vc.gbk_bytes(text) + (b"\0" if nul else b"")


def decode_text_body(body: bytes) -> str:
    """A GBK text body, without one terminating NUL."""
    if body.endswith(b"\0"):
        body = body[:-1]
    return body.decode("gbk", "surrogateescape")


def bg_list_reply_body(rows: list = ()) -> bytes:
    """Background-run list: rows of (handle, name, submit time, elapsed time)."""
    rows = list(rows)
    return vc.encode(
        {
            "errorno": 0,
            "FuncHandle": {i: float(r[0]) for i, r in enumerate(rows)},
            "FuncName": {i: r[1] for i, r in enumerate(rows)},
            "SubmitTime": {i: int(r[2]) for i, r in enumerate(rows)},
            "ElapsedTime": {i: int(r[3]) for i, r in enumerate(rows)},
        }
    )


def client_request_body(
    cmd_type: str,
    cmd_text: str,
    params: Any = None,
    data: Any = None,
    *,
    prefix: bytes = b"\0\0\0\0",
    extra: dict | None = None,
) -> bytes:
    """Body of a server-to-client request (type 1026): a four-byte prefix and
    the command table."""
    if len(prefix) != 4:
        raise ValueError("the prefix has four bytes")
    table: dict = {"CmdType": cmd_type, "CmdText": cmd_text}
    if params is not None:
        table["CmdParam"] = params
    if data is not None:
        table["CmdData"] = data
    table.update(extra or {})
    return bytes(prefix) + vc.encode(table)


@dataclass
class ClientReply:
    """The client's answer to a type-1026 request."""

    prefix: bytes
    flag: int
    cmd_type: bytes  # as many bytes as the length byte says
    value: Any


def client_reply_body(prefix: bytes, cmd_type: str, value: Any) -> bytes:
    t = vc.gbk_bytes(cmd_type)
    n = len(t) % 256
    return bytes(prefix) + bytes([1, n]) + t[:n] + vc.encode(value)


def decode_client_reply(body: bytes) -> ClientReply:
    if len(body) < 6:
        raise BodyError("client reply shorter than its fixed part")
    n = body[5]
    if len(body) < 6 + n + 1:
        raise BodyError("client reply too short for its command type")
    value = vc.decode(body[6 + n :])
    return ClientReply(body[:4], body[4], body[6 : 6 + n], value)


def decode_request_body(msg_type: int | None, body: bytes) -> Any:
    """What a received request carries, by its type (raises on a bad body)."""
    if msg_type in STREAM_BODY_TYPES:
        return vc.decode(body)
    if msg_type == T_ADMIN:
        return decode_text_body(body)
    if msg_type == T_CLIENT_REQUEST:
        return decode_client_reply(body)
    if not body:
        return None
    return vc.decode(body)
