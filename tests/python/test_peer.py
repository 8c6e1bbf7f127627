"""Tests of the loopback VRQ test server (tests/peer): its value codec, its
packet framing and message bodies, and the server over real sockets."""

import os
import pathlib
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tests.peer import VrqTestServer  # noqa: E402
from tests.peer import actions as act  # noqa: E402
from tests.peer import packets as pk  # noqa: E402
from tests.peer import value_codec as vc  # noqa: E402

pytestmark = pytest.mark.timeout(20)


def h(text: str) -> bytes:
    return bytes.fromhex(text.replace(" ", ""))


# Python values whose stream form both codecs must agree on; a cross-check
# against the module's EncodeStream / DecodeStreamV2 reuses this list.
SAMPLE_VALUES = [
    0,
    1,
    -1,
    2**31 - 1,
    -(2**31),
    2**31,
    -(2**63),
    2**63 - 1,
    1.5,
    -0.25,
    float("inf"),
    1e300,
    "",
    "abc",
    "中文字符",
    "tab\tnewline\n",
    b"",
    b"\x00\xff\x10",
    None,
    [1, 2, 3],
    [1, "two", 3.0, None, b"five"],
    {"a": 1, "b": [1.5, "x"]},
    {1: "a", 5: None},
    {"name": "x", 0: "zero", 2**40: "big"},
    {"nested": {"deep": [{"k": b"v", "n": [[1], [2, [3]]]}]}},
    [{"date": 45000.5, "close": 10.25, "vol": 2**33}, {"date": 45001.5, "close": 10.5, "vol": 7}],
]


# ---------------------------------------------------------------- value codec

# (value to encode, stream bytes, value the stream decodes to)
STREAM_EXAMPLES = [
    (1, "00 01000000", 1),
    (None, "0a", None),
    ("abc", "02 03000000 61626300", "abc"),
    ("", "02 00000000 00", ""),
    ("中", "02 02000000 d6d0 00", "中"),
    (vc.Utf16("\u4e2d"), "18 01000000 2d4e 0000", "\u4e2d"),
    (b"\x01\x02\x03", "0b 03000000 010203", b"\x01\x02\x03"),
    (1.5, "01 000000000000f83f", 1.5),
    (2**31, "14 0000008000000000", 2**31),
    (vc.Int64(-2), "14 feffffffffffffff", -2),
    (vc.Interned("k"), "06 01000000 6b00", "k"),
    ({"a": 1, 5: None}, "05 02000000 06 01000000 6100 00 01000000 00 05000000 0a", {"a": 1, 5: None}),
    ([7, 8], "05 02000000 00 00000000 00 07000000 00 01000000 00 08000000", {0: 7, 1: 8}),
    # packed table: row 1 {a: 1, b: "x"}, row 2 {a: 2.5}; the double decides a's type
    (
        vc.PackedTable({1: {"a": 1, "b": "x"}, 2: {"a": 2.5}}),
        "85 02000000 02000000 01 01000000 6100 02 01000000 6200"
        " 000000000000f03f 01000000 7800  0000000000000440 ffffffff",
        {0: {"a": 1.0, "b": "x"}, 1: {"a": 2.5, "b": None}},
    ),
    (vc.PackedTable([{}]), "85 00000000", {}),
    # compact arrays: uniform int32 list; mixed list; two-dimensional records
    (
        vc.CompactArray([1, 2, 3]),
        "90 03000000 00000000 00000000 00000000 01000000 28000000 28000000 01000000 02000000 03000000",
        {0: 1, 1: 2, 2: 3},
    ),
    (
        vc.CompactArray([1, "a"]),
        "90 02000000 00000000 00000000 00000000 00000000 2b000000 2a000000 00 01000000 02 00000000 01000000 61",
        {0: 1, 1: "a"},
    ),
    (
        vc.CompactArray([{"x": 1}, {"x": 2}]),
        "90 02000000 01000000 00000000 01000000 01000000 2e000000 2d000000 00000000 01000000 00"
        " 01000000 02000000 78",
        {0: {"x": 1}, 1: {"x": 2}},
    ),
]


@pytest.mark.parametrize("value, stream, decoded", STREAM_EXAMPLES, ids=[s[1][:20] for s in STREAM_EXAMPLES])
def test_stream_examples_encode_and_decode(value, stream, decoded):
    assert vc.encode(value).hex(" ") == h(stream).hex(" ")
    assert vc.decode(h(stream), exact=True) == decoded


DECODE_ONLY = [
    ("00 2a000000 ffff", 42),  # bytes after the value are ignored
    ("03", None),  # a tag without payload reads as nil
    ("10", None),
    ("ff", None),
    # a pair whose key is a plain string (tag 2) is dropped
    ("05 02000000 02 01000000 6100 00 01000000 00 05000000 0a", {5: None}),
    # packed int32 cell holding the missing-value marker
    ("85 01000000 01000000 00 01000000 6100 b9ec7457", {0: {"a": None}}),
    # one-dimensional compact array with names, shared type nil
    ("90 01000000 00000000 01000000 0a000000 01000000 25000000 24000000 00000000 01000000 6b", {"k": None}),
    # compact cell holding a complete value (a table) in the string area
    (
        "90 01000000 00000000 00000000 05000000 01000000 2f000000 24000000 00000000 0b000000"
        " 05 01000000 00 00000000 0a",
        {0: {0: None}},
    ),
    # matrix of two named columns, one row
    ("11 02000000 01000000 06 01000000 6100 06 01000000 6200 00 01000000 0a",
     vc.Matrix(["a", "b"], [[1, None]])),
    ("1b 00000000 02000000 0100000000000000 0200000000000000 05000000 06000000",
     vc.TypedArray(0, (1, 2), [5, 6])),
    # native instance: {"type": "Foo", "content": 3}
    ("87 05 02000000 06 04000000 7479706500 02 03000000 466f6f00 06 07000000 636f6e74656e7400 00 03000000",
     vc.NativeInstance("Foo", 3)),
]


@pytest.mark.parametrize("stream, expected", DECODE_ONLY)
def test_decode_only_examples(stream, expected):
    assert vc.decode(h(stream)) == expected


MALFORMED = [
    ("", "empty stream"),
    ("02 0a000000 6162636465", "string longer than the stream"),
    ("02 ffffffff 00", "negative string length"),
    ("05 40420f00" + "00" * 15, "a million pairs announced in 20 bytes"),
    ("05 ffffff7f 00", "count near 2**31"),
    ("05 abaaaa2a" + "00" * 6, "count whose 6n+4 wraps in 32 bits"),
    ("05 02000000 00 01000000 00 01000000 00 01000000 00 02000000", "duplicate key"),
    ("1b 02000000 01000000 0100000000000000 00000000", "typed array element type 2"),
    ("1b 00000000 00000000", "typed array of 0 dimensions"),
    ("1b 00000000 41000000" + "01" * 8 * 65, "typed array of 65 dimensions"),
    ("1b 01000000 01000000 0a00000000000000 00", "typed array elements missing"),
    ("11 00000000 00000000", "matrix of 0 columns"),
    ("11 ffff0000 ffff0000 0a", "matrix cells announced beyond the stream"),
    ("90" + "00" * 28, "compact array of 0 elements"),
    ("90 01000000 00000000 00000000 00000000 02000000 1c000000 1c000000", "compact type flag 2"),
    ("90 ffffff7f 00000000 00000000 0a000000 01000000 1c000000 1c000000", "2**31 nil cells in 28 bytes"),
    ("90 01000000 00000000 00000000 02000000 01000000 24000000 24000000 00000000 05000000",
     "compact string outside the body"),
    ("90 02000000 00000000 01000000 00000000 00000000 1c000000 1c000000", "compact names not matching"),
    ("85 ffffff7f 00000000", "2**31 packed rows without fields"),
    ("85 02000000 01000000 00 01000000 6100 01000000", "packed rows beyond the stream"),
    ("05 01000000 00 00000000 " * 300 + "0a", "nesting deeper than the limit"),
    ("87 00 01000000", "native instance that is not a table"),
]


@pytest.mark.parametrize("stream, why", MALFORMED, ids=[m[1] for m in MALFORMED])
def test_malformed_streams_are_refused(stream, why):
    with pytest.raises(vc.StreamError):
        vc.decode(h(stream))


def test_sample_values_round_trip():
    for value in SAMPLE_VALUES:
        stream = vc.encode(value)
        assert vc.listify(vc.decode(stream, exact=True)) == value, value
    # tables keep string keys first, then integer keys, whatever the dict order
    assert list(vc.decode(vc.encode({0: "a", "s": 1, 1: "b"}))) == ["s", 0, 1]


def test_encode_options_and_refusals():
    assert vc.encode("中", text="utf16") == h("18 01000000 2d4e 0000")
    # bytes that are not GBK survive a decode and a re-encode unchanged
    odd = h("02 03000000 ff8161 00")
    assert vc.encode(vc.decode(odd)) == odd
    # int64 keys and values outside int32
    assert vc.decode(vc.encode({2**40: vc.Int64(3)})) == {2**40: 3}
    assert type(vc.decode(vc.encode(vc.Int64(3)))) is vc.Int64
    for bad in (object(), 2**64, "\U0001f600", vc.CompactArray({"a": 1, 0: 2}), vc.CompactArray([])):
        with pytest.raises(vc.StreamError):
            vc.encode(bad)


def test_listify_and_as_list():
    assert vc.as_list({1: "b", 0: "a"}) == ["a", "b"]
    with pytest.raises(ValueError):
        vc.as_list({0: "a", 2: "c"})
    assert vc.listify({0: {0: 1, 1: 2}, 1: {"k": {0: None}}}) == [[1, 2], {"k": [None]}]


# ---------------------------------------------------------------- packets


def test_packet_layout():
    data = pk.build_packet(513, b"xyz", vid=7, event_name=b"service-name-longer-than-20", ext=0)
    assert data[:4] == b"dBuG"
    assert struct.unpack_from("<iIi", data, 8) == (7, 0, 11)
    assert data[20:60] == bytes(40)
    assert data[60:80] == b"service-name-longer-"  # cut to 20 bytes, no terminator
    assert data[80:84] == bytes(4)
    assert struct.unpack_from("<IHBB", data, 84) == (513, 4, 0, 0)
    assert data[92:] == b"xyz"


CONTROL_PACKETS = [
    (pk.HEARTBEAT, b"dBuG" + bytes(80)),
    (pk.build_remove(9), b"dBuG" + bytes(4) + h("09000000 00000080 00000000") + bytes(64)),
    (pk.build_cancel(9), b"dBuG" + bytes(4) + h("09000000 00000000 08000000") + bytes(64) + h("02020000 0400 00 00")),
    (pk.build_logout(), b"dBuG" + bytes(12) + h("08000000") + bytes(64) + h("03000000 0400 00 00")),
]


@pytest.mark.parametrize("built, expected", CONTROL_PACKETS)
def test_control_packets(built, expected):
    assert built == expected


@pytest.mark.parametrize("mode", [pk.MODE_PLAIN, pk.MODE_ZLIB, pk.MODE_PREFIXED])
@pytest.mark.parametrize("body", [b"", b"abc" * 200, os.urandom(300)], ids=["empty", "repetitive", "random"])
def test_packet_round_trip(mode, body):
    data = pk.build_packet(1026, body, vid=-5, mode=mode, key_name=bytes(36) + b"tail")
    packet, used = pk.parse_packet(data + b"next")
    assert used == len(data)
    assert (packet.vid, packet.arrived_mode, packet.msg_type, packet.version, packet.body) == (-5, mode, 1026, 4, body)
    assert packet.header.key_name[36:] == b"tail"


def test_prefixed_region_layout():
    region = bytes(range(100))
    encoded = pk.encode_region(region, pk.MODE_PREFIXED)
    plain, compressed, zero = struct.unpack_from("<IIQ", encoded)
    assert (plain, compressed, zero) == (100, len(encoded) - 16, 0)
    assert pk.decode_region(encoded, pk.MODE_PREFIXED) == region


def test_parse_waits_for_whole_packets():
    assert pk.parse_packet(pk.HEARTBEAT[:83]) == (None, 0)
    head = pk.Header(vid=1, length=100).pack()
    assert pk.parse_packet(head + bytes(66)) == (None, 0)
    packet, used = pk.parse_packet(head + struct.pack("<IHBB", 513, 4, 0, 0) + bytes(92))
    assert used == 184 and len(packet.body) == 92
    # a packet split over three reads and two packets in one
    framer = pk.Framer()
    two = pk.build_packet(1, b"a", vid=1, mode=5) + pk.build_packet(2, b"b", vid=2)
    assert framer.feed(two[:50]) == [] and framer.feed(two[50:60]) == []
    assert [p.vid for p in framer.feed(two[60:])] == [1, 2]


def _with_region(region: bytes, mode: int, length: int | None = None) -> bytes:
    return pk.Header(vid=3, mode=mode, length=len(region) if length is None else length).pack() + region


PARSE_ERRORS = [
    (b"GuBd" + bytes(80), "wrong magic"),
    (_with_region(b"", 0, length=-1), "negative length"),
    (_with_region(bytes(1001), 0), "length above the limit"),
    (_with_region(b"\x78\x9c" + bytes(20), 5), "damaged zlib"),
    (_with_region(zlib.compress(bytes(100_000)), 5), "zlib bomb beyond the limit"),
    (_with_region(zlib.compress(bytes(300))[:-4], 5), "zlib stream cut short"),
    (_with_region(zlib.compress(bytes(300)) + b"xx", 5), "bytes after the zlib stream"),
    (_with_region(struct.pack("<II8x", 10, 0) + zlib.compress(bytes(300)), 8), "mode 8 plain length understated"),
    (_with_region(b"abcd", 0), "region without a data header"),
]


@pytest.mark.parametrize("data, why", PARSE_ERRORS, ids=[e[1] for e in PARSE_ERRORS])
def test_bad_packets_are_refused(data, why):
    with pytest.raises(pk.PacketError):
        pk.parse_packet(data, max_packet=1000)


def test_undecoded_mode_takes_its_type_from_ext():
    packet, _ = pk.parse_packet(pk.Header(vid=4, mode=6, length=5, ext=513).pack() + b"\x01\x02\x03\x04\x05")
    assert (packet.decoded, packet.msg_type, packet.body) == (False, 513, b"\x01\x02\x03\x04\x05")


def test_message_bodies():
    login = pk.login_body("u", "p")
    assert login.startswith(h("05 03000000 06 08000000") + b"username\0")
    value = vc.decode(login)
    assert list(value) == ["username", "password", "ver"] and type(value["ver"]) is float
    assert pk.decode_login(login).username == "u" and "'p'" not in repr(pk.decode_login(login))
    for bad in (vc.encode(5), vc.encode({"username": "u", "password": 1})):
        with pytest.raises(pk.BodyError):
            pk.decode_login(bad)

    ok = vc.decode(pk.run_reply_body([1, 2], env={"e": 1}))
    assert list(ok) == ["errorno", "data", "env"] and vc.decode(ok["data"]) == {0: 1, 1: 2}
    assert vc.decode(pk.run_reply_body(None, errorno=5, errormsg="bad")) == {"errorno": 5, "errormsg": "bad"}

    reply = pk.decode_client_reply(pk.client_reply_body(b"PFX1", "t" * 300, 3))
    assert (reply.prefix, reply.flag, len(reply.cmd_type), reply.value) == (b"PFX1", 1, 44, 3)
    body = pk.client_request_body("call", "add", [1, 2], prefix=b"abcd")
    assert body[:4] == b"abcd" and vc.decode(body[4:]) == {"CmdType": "call", "CmdText": "add", "CmdParam": {0: 1, 1: 2}}


def test_run_code_bytes_are_the_program_text_as_it_travelled():
    code = "return '表' + \"\\\";\n"
    assert pk.run_code_bytes(pk.run_request_body(code)) == code.encode("gbk")
    # Bytes that are no GBK come back as they are; the key need not come first.
    odd = vc.encode({"sysparam": {}, "body": "a\udc81\udcff"})
    assert pk.run_code_bytes(odd) == b"a\x81\xff"
    for bodyless in (vc.encode({"body": 5}), vc.encode({"code": "x"}), vc.encode("body")):
        assert pk.run_code_bytes(bodyless) is None


# ---------------------------------------------------------------- the server


# A bound on every wait of the raw client, never a pace: a slow action (a
# reply sent a byte at a time) on a loaded machine stays well inside it.
WAIT = 20.0


class RawClient:
    """A minimal blocking client that speaks the wire protocol directly."""

    def __init__(self, address, timeout=WAIT):
        self.sock = socket.create_connection(address, timeout=timeout)
        self.framer = pk.Framer()
        self.queue = []
        self.next_vid = 1

    def send(self, data):
        self.sock.sendall(data)

    def request(self, msg_type, body=b"", mode=pk.MODE_ZLIB, event=b""):
        vid = self.next_vid
        self.next_vid += 1
        self.send(pk.build_packet(msg_type, body, vid=vid, mode=mode, event_name=event))
        return vid

    def recv(self, timeout=WAIT):
        """The next packet; None when the server closed the connection."""
        deadline = time.monotonic() + timeout
        while not self.queue:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                return None
            self.queue += self.framer.feed(data)
        return self.queue.pop(0)

    def silent_for(self, seconds):
        """True when nothing arrives within ``seconds``."""
        if self.queue:
            return False
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        self.queue += self.framer.feed(data)
        return False

    def login(self, user="u", password="p"):
        vid = self.request(pk.T_LOGIN, pk.login_body(user, password))
        packet = self.recv()
        assert packet.vid == vid and packet.msg_type == pk.T_LOGIN
        return vc.decode(packet.body)

    def run(self, code, sysparam=None, event=b""):
        vid = self.request(pk.T_RUN, pk.run_request_body(code, sysparam), event=event)
        return vid

    def close(self):
        self.sock.close()


@pytest.fixture
def server():
    with VrqTestServer({"u": "p"}) as srv:
        yield srv


@pytest.fixture
def client(server):
    c = RawClient(server.address)
    yield c
    c.close()


def test_login_run_and_forget(server, client):
    server.add_user("u", "p", usercfg="cfg-text")
    assert client.login() == {"errorno": 0, "usercfg": "cfg-text"}
    vid = client.run("return 1;", {"StockID": "SH600000"}, event=b"svc")
    packet = client.recv()
    reply = pk.decode_run_reply(packet.body)
    assert (packet.vid, packet.msg_type, packet.arrived_mode) == (vid, pk.T_RUN, pk.MODE_ZLIB)
    assert reply.data == {"body": "return 1;", "sysparam": {"@FindRule@": 0, "StockID": "SH600000"}}
    assert reply.env == {"conn": 1, "vid": vid, "seq": reply.env["seq"], "user": "u"}
    client.send(pk.build_remove(vid))

    server.wait_for(lambda e: e.kind == "remove" and e.vid == vid)
    login, run, remove = server.log
    assert login.value == {"username": "u", "password": "***", "ver": 0.0} and login.password_ok
    assert "'p'" not in repr(login)
    assert (run.code, run.sysparam["StockID"], run.event_name, run.mode) == ("return 1;", "SH600000", "svc", 5)
    assert remove.mode == pk.MODE_REMOVE and server.errors == []


LOGIN_ANSWERS = [
    ("p", None, lambda c: c.recv().body == pk.login_reply_body(0, None, "")),
    ("wrong", None, lambda c: vc.decode(c.recv().body) == {"errorno": 1, "errormsg": "user or password error."}),
    ("p", act.Error(7, "locked"), lambda c: vc.decode(c.recv().body) == {"errorno": 7, "errormsg": "locked"}),
    ("p", act.Malformed(), lambda c: c.recv().body == act.GARBAGE_BODY),
    ("p", act.Never(), lambda c: c.silent_for(0.2)),
    ("p", act.Close(), lambda c: c.recv() is None),
]


@pytest.mark.parametrize("password, answer, check", LOGIN_ANSWERS, ids=["ok", "bad-password", "error", "garbage", "silent", "close"])
def test_login_answers(server, client, password, answer, check):
    if answer is not None:
        server.add_user("u", "p", login=answer)
    client.request(pk.T_LOGIN, pk.login_body("u", password))
    assert check(client)


def _run_reply(c, vid):
    packet = c.recv()
    assert packet.vid == vid
    return pk.decode_run_reply(packet.body)


RUN_ACTIONS = [
    ("value", act.Value({"k": [1.5]}, env=None), lambda c, v: _run_reply(c, v).data == {"k": {0: 1.5}}),
    ("error", act.Error(5, "bad"), lambda c, v: _error_of(_run_reply(c, v)) == (5, "bad", None)),
    ("garbage", act.Malformed(), lambda c, v: c.recv().body == act.GARBAGE_BODY),
    ("delay", act.Delay(0.05, act.Value(1)), lambda c, v: _run_reply(c, v).data == 1),
    ("byte-by-byte", act.ByteByByte(act.Value("slow")), lambda c, v: _run_reply(c, v).data == "slow"),
    ("duplicate", act.Duplicate(act.Value(2)), lambda c, v: [c.recv().vid, c.recv().vid] == [v, v]),
    ("plain", act.Value(3, mode=0), lambda c, v: c.recv().arrived_mode == 0),
    ("prefixed", act.Value(3, mode=8), lambda c, v: c.recv().arrived_mode == 8),
    ("close", act.Close(), lambda c, v: c.recv() is None),
    ("never", act.Never(), lambda c, v: c.silent_for(0.2)),
    ("call", act.Call(lambda e: len(e.code)), lambda c, v: _run_reply(c, v).data == len("code")),
    ("steps", act.Steps(act.Value(4), act.Close()), lambda c, v: _run_reply(c, v).data == 4 and c.recv() is None),
    ("bomb", act.Bomb(1 << 20), lambda c, v: _bomb(c, v, 1 << 20) == bytes((1 << 20) - 8)),
    ("valid bomb", act.Bomb(1 << 20, valid=True), lambda c, v: _bomb_data(c, v, 1 << 20)),
    ("stall", act.Stall(1 << 20, 100), lambda c, v: _stalled(c, v, 1 << 20, 100)),
    ("zero extent", act.ZeroExtentArray(env=None), lambda c, v: _raw_data(c, v) == ZERO_EXTENT_STREAM),
]

# Tag 27, doubles (1), two extents: 2**40 and 0; no element.
ZERO_EXTENT_STREAM = h("1b 01000000 02000000 0000000000010000 0000000000000000")


def _bomb(c, vid, size):
    """The body of a mode-5 reply whose region inflated to ``size`` bytes."""
    packet = c.recv()
    assert (packet.vid, packet.arrived_mode, pk.DATA_HEADER_SIZE + len(packet.body)) == (vid, pk.MODE_ZLIB, size)
    assert packet.header.length < size // 500  # a bomb indeed
    return packet.body


def _bomb_data(c, vid, size):
    data = vc.decode(vc.decode(_bomb(c, vid, size))["data"])
    return isinstance(data, bytes) and data == bytes(len(data)) and len(data) > size - 64


def _raw_data(c, vid):
    packet = c.recv()
    assert packet.vid == vid
    return vc.decode(packet.body)["data"]


def _stalled(c, vid, announce, sent):
    """The reply stops after its first bytes, and the connection stays silent
    (a later request gets no answer either)."""
    while not c.silent_for(0.2):
        pass
    partial = bytes(c.framer.buffer)
    head = pk.Header.unpack(partial)
    c.run("more")
    return not c.queue and (head.vid, head.length, len(partial)) == (vid, announce, pk.HEADER_SIZE + sent) and c.silent_for(0.2)


def _error_of(reply):
    return reply.errorno, reply.errormsg, reply.data


@pytest.mark.parametrize("name, action, check", RUN_ACTIONS, ids=[a[0] for a in RUN_ACTIONS])
def test_run_actions(server, client, name, action, check):
    server.add_rule(action, code="code")
    client.login()
    vid = client.run("code")
    assert check(client, vid)


def test_wrong_magic_breaks_the_clients_framing(server, client):
    server.add_rule(act.WrongMagic(act.Value(1)))
    client.login()
    client.run("x")
    with pytest.raises(pk.PacketError, match="invalid head"):
        client.recv()


def test_rules_match_in_order_and_expire(server, client):
    server.add_rule(act.Value("first"), contains="a", times=1)
    server.add_rule(act.Value("by-match"), match=lambda e: e.sysparam.get("X") == 1)
    client.login()
    answers = []
    for code, sp in (("abc", None), ("abc", None), ("zzz", {"X": 1})):
        answers.append(_run_reply(client, client.run(code, sp)).data)
    assert answers == ["first", {"body": "abc", "sysparam": {"@FindRule@": 0}}, "by-match"]


def test_requests_before_login_are_refused(server, client):
    vid = client.run("x")
    assert _run_reply(client, vid).errorno == 2


def test_hold_release_and_cancel(server, client):
    hold = act.Hold(act.Value("released"))
    server.add_rule(hold)
    client.login()
    first = client.run("first")
    second = client.run("second")
    assert hold.wait_arrived(2)
    assert client.silent_for(0.1)
    client.send(pk.build_cancel(first))
    server.wait_for(lambda e: e.msg_type == pk.T_CANCEL)
    hold.release()
    packet = client.recv()
    assert packet.vid == second and pk.decode_run_reply(packet.body).data == "released"
    assert client.silent_for(0.1)  # the cancelled request never gets a reply
    assert [e.cancelled for e in server.requests(pk.T_RUN)] == [True, False]


def test_together_writes_replies_in_one_write(server, client):
    server.add_rule(act.Together(2, act.Value("t")))
    client.login()
    first = client.run("a")
    assert client.silent_for(0.1)
    second = client.run("b")
    assert [client.recv().vid, client.recv().vid] == [first, second]
    last_write = server.sent[-1]
    assert last_write.vid == first and last_write.size > 2 * pk.HEADER_SIZE + 16


def test_server_initiated_packets(server, client):
    client.login()
    server.push_echo("你好")
    packet = client.recv()
    assert (packet.msg_type, packet.body) == (pk.T_ECHO, "你好".encode("gbk"))

    vid = server.push_client_request("call", "add", [1, 2], prefix=b"PFX1", key_tail=b"KT56")
    packet = client.recv()
    assert (packet.vid, packet.msg_type, packet.header.key_name[36:]) == (vid, pk.T_CLIENT_REQUEST, b"KT56")
    table = vc.decode(packet.body[4:])
    assert packet.body[:4] == b"PFX1" and vc.as_list(table["CmdParam"]) == [1, 2]
    answer = pk.client_reply_body(packet.body[:4], table["CmdType"], sum(vc.as_list(table["CmdParam"])))
    client.send(pk.build_packet(pk.T_CLIENT_REQUEST, answer, vid=vid, mode=5, key_name=packet.header.key_name))
    reply = server.wait_client_reply(vid)
    assert (reply.prefix, reply.cmd_type, reply.value) == (b"PFX1", b"call", 3)
    assert server.client_reply_entry(vid).key_name[36:] == b"KT56"

    server.send_heartbeat()
    assert client.recv().is_heartbeat


def test_periodic_heartbeats_and_answered_heartbeats():
    with VrqTestServer({"u": "p"}, heartbeat=0.05, answer_heartbeats=True) as srv:
        c = RawClient(srv.address)
        try:
            assert c.recv().is_heartbeat
            c.send(pk.HEARTBEAT)
            srv.wait_for(lambda e: e.kind == "heartbeat")
        finally:
            c.close()


HOSTILE_INPUT = [
    (b"GuBd" + bytes(80), "invalid head"),
    (pk.Header(length=2000).pack(), "above the limit"),
    (pk.Header(length=-8).pack(), "negative packet length"),
    (_with_region(b"\x78\x9c" + bytes(30), 5), "does not inflate"),
    (_with_region(zlib.compress(bytes(50_000)), 5), "inflates beyond"),
    (pk.HEARTBEAT[:40], "inside a packet header"),
    (pk.Header(length=100).pack() + bytes(10), "inside a packet body"),
]


@pytest.mark.parametrize("data, error", HOSTILE_INPUT, ids=[e[1] for e in HOSTILE_INPUT])
def test_hostile_client_frames_are_refused(data, error):
    with VrqTestServer({"u": "p"}, max_packet=1024) as srv:
        c = RawClient(srv.address)
        try:
            c.send(data)
            if error.startswith("inside"):
                c.sock.shutdown(socket.SHUT_WR)
            srv.wait_until(lambda: srv.errors)
            assert error in srv.errors[0][1]
            assert c.recv() is None  # the server hung up
        finally:
            c.close()


def test_undecodable_request_body_gets_an_error_reply(server, client):
    client.login()
    vid = client.request(pk.T_RUN, b"\x05\xff\xff\xff\x7f")
    assert _run_reply(client, vid).errorno == 3
    assert server.requests(pk.T_RUN)[0].error


def test_concurrent_clients_get_their_own_answers(server):
    server.add_rule(act.Delay(0.01, act.Echo()))
    failures = []

    def worker(n):
        c = RawClient(server.address)
        try:
            c.login()
            conns = set()
            for i in range(5):
                code = f"client {n} request {i}"
                vid = c.run(code)
                reply = _run_reply(c, vid)
                if reply.data["body"] != code or reply.env["vid"] != vid:
                    failures.append((n, i, reply))
                conns.add(reply.env["conn"])
            if len(conns) != 1:
                failures.append((n, conns))
        except Exception as exc:  # reported through failures
            failures.append((n, repr(exc)))
        finally:
            c.close()

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert failures == []
    assert len({e.conn for e in server.requests(pk.T_RUN)}) == 4


def test_standalone_server_prints_its_port():
    with subprocess.Popen(
        [sys.executable, "-m", "tests.peer", "--port", "0", "--user", "demo:secret"],
        cwd=ROOT,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    ) as proc:
        try:
            port = int(proc.stdout.readline())
            c = RawClient(("127.0.0.1", port))
            try:
                assert c.login("demo", "secret") == {"errorno": 0, "usercfg": ""}
            finally:
                c.close()
        finally:
            proc.terminate()
            _, err = proc.communicate(timeout=WAIT)
    assert proc.returncode == 0 and "secret" not in err
