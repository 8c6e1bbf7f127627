"""Stored keys against the loopback test server, each request in its
synchronous form and awaited in asyncio: upload, list, download (checksum
unchanged and changed) and remove of each key type, what goes on the wire,
the server's errors, lost connections and replies that do not decode,
timeouts (a cancel and no forget packet), clients that are not logged in,
keys and values refused before sending; then what only the awaitable forms
have: many at once, deadlines, task_list and task_cancel, an awaiter that
gives up, and a Client destroyed under a pending request."""

import asyncio
import concurrent.futures
import gc
import math

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from awaiting import at_once, awaited, delivered
from tests.peer import actions as act
from tests.peer import packets as pk
from tests.peer import value_codec as vc
from tests.peer.stores import KEY_NOT_FOUND, AdminOk, KeyDelete, KeyDownload, KeyList, KeyUpload, checksum

pytestmark = pytest.mark.timeout(60)

WAIT = 10.0
LIMIT = 10_000  # milliseconds: a bound on waits that should not end by it

# The request type of each operation, and a call of it with its keywords.
TYPES = {
    "download_list": pk.T_KEY_LIST,
    "download": pk.T_KEY_DOWNLOAD,
    "upload": pk.T_KEY_UPLOAD,
    "remove": pk.T_KEY_DELETE,
}
ARGS = {
    "download_list": (5,),
    "download": (5, "键"),
    "upload": (5, "键", {"v": 1}),
    "remove": (5, "键"),
}
# The test server's own answers.
STORE = {"download_list": KeyList(), "download": KeyDownload(), "upload": KeyUpload(), "remove": KeyDelete()}


def is_empty_store_answer(name, got):
    """What the operation of ARGS gets from the test server's empty store."""
    if name == "upload":
        return got[0] == 0 and got[1]["keyname"] == "键"
    return got == {"download_list": [0, []], "download": list(KEY_NOT_FOUND), "remove": list(KEY_NOT_FOUND)}[name]


def call(client, form, name, *args, **kwargs):
    """The synchronous method, or the asynchronous twin awaited in asyncio."""
    if form == "sync":
        return getattr(client, name)(*args, **kwargs)
    return awaited(getattr(client, "async_" + name)(*args, **kwargs))


@pytest.fixture(params=["sync", "async"])
def form(request):
    return request.param


def removed_vids(server):
    return {e.vid for e in server.log if e.kind == "remove"}


def assert_cancelled_not_forgotten(server, client, request):
    server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == request.vid, WAIT)
    # A later request's forget packet has come; none came for this one.
    assert client.admin("after") == "OK:after"
    after = server.requests(pk.T_ADMIN)[-1]
    server.wait_for(lambda e: e.kind == "remove" and e.vid == after.vid, WAIT)
    assert request.vid not in removed_vids(server)


# ---------------------------------------------------------------- round trip


@pytest.mark.parametrize(
    "key_type, value",
    [
        (1, {"收盘": 10.5, "rows": [1, 2, 3], "name": "示例"}),
        (256, [1.5, "two", None]),
        (24577, "一段文字"),
        (-7, 2**40),
    ],
)
def test_upload_list_download_remove(logged, server, form, key_type, value):
    up = call(logged, form, "upload", key_type, "键一", value)
    stored = server.keys.get(key_type, "键一")
    assert stored.data == pyVRQ.EncodeStream(value)
    # Without "errorno" the reply table comes back whole.
    assert up == [0, {"type": key_type, "lastmodified": stored.crc, "keyname": "键一", "datetime": stored.when}]
    (sent,) = server.requests(pk.T_KEY_UPLOAD)
    assert sent.value == {"type": key_type, "keyname": "键一", "data": stored.data, "AutoSaveVersion": 0}
    assert list(sent.value) == ["type", "keyname", "data", "AutoSaveVersion"]

    when = pyVRQ.DoubleToDatetime(stored.when)
    assert call(logged, form, "download_list", key_type) == [0, [["键一", stored.crc, when]]]
    assert server.requests(pk.T_KEY_LIST)[0].value == {"type": key_type}

    changed = call(logged, form, "download", key_type, "键一")
    assert changed == [0, {"data": stored.data, "LastModified": stored.crc, "LastTime": when}]
    assert pyVRQ.DecodeStream(changed[1]["data"]) == value
    # The server leaves the data out for a checksum it already has.
    unchanged = call(logged, form, "download", key_type, "键一", crc=stored.crc)
    assert unchanged == [0, {"LastModified": stored.crc, "LastTime": when}]
    assert [e.value for e in server.requests(pk.T_KEY_DOWNLOAD)] == [
        {"type": key_type, "lastmodified": crc, "keyname": "键一"} for crc in (0, stored.crc)
    ]

    assert call(logged, form, "remove", key_type, "键一") == [0, {"type": key_type, "keyname": "键一"}]
    assert server.requests(pk.T_KEY_DELETE)[0].value == {"type": key_type, "keyname": "键一"}
    assert call(logged, form, "download_list", key_type) == [0, []]
    assert call(logged, form, "download", key_type, "键一") == list(KEY_NOT_FOUND)
    assert call(logged, form, "remove", key_type, "键一") == list(KEY_NOT_FOUND)

    # No service name on any of them, and every reply was forgotten.
    requests = [e for t in TYPES.values() for e in server.requests(t)]
    assert {e.event_name for e in requests} == {""}
    vids = {e.vid for e in requests}
    server.wait_until(lambda: vids <= removed_vids(server), WAIT)


def test_keys_of_one_type_are_listed_by_name_and_other_types_stay_apart(logged, server, form):
    for name in ("b", "a", "c"):
        server.keys.put(3, name, name.encode(), when=45292.5)
    server.keys.put(4, "other", b"x")
    rows = call(logged, form, "download_list", 3)[1]
    noon = pyVRQ.DoubleToDatetime(45292.5)
    assert rows == [[name, checksum(name.encode()), noon] for name in ("a", "b", "c")]


def test_a_large_value_travels_compressed_in_one_body(logged, server, form):
    value = {"rows": list(range(5000))}
    assert call(logged, form, "upload", 9, "big", value)[0] == 0
    (sent,) = server.requests(pk.T_KEY_UPLOAD)
    assert sent.mode == pk.MODE_ZLIB
    assert vc.listify(vc.decode(sent.value["data"])) == value


# ---------------------------------------------------------------- answers


# (operation, what the server does, what the caller gets)
ANSWERS = [
    ("download_list", act.Error(7, "拒绝"), [1, "拒绝"]),
    ("download_list", act.Error(7), [1, "error"]),
    # An error with the lists of a success is an error all the same.
    ("download_list", act.Reply({"errorno": 4, "errormsg": "忙", "type": 5, "lastmodified": {}, "key": {}}), [1, "忙"]),
    ("download_list", act.Reply({"errorno": 0, "type": 5, "lastmodified": {}, "key": {}}), [0, []]),
    ("download_list", act.Malformed(), [1, "decode error"]),
    ("download_list", act.Close(), [1, "decode error"]),
    ("download", act.Error(7, "没有权限"), [1, "没有权限"]),
    ("download", act.Error(7), [1, "error"]),
    ("download", act.Malformed(), [1, "decode error"]),
    ("download", act.Reply(5), [1, "decode error"]),
    ("download", act.Close(), [1, "decode error"]),
    ("upload", act.Error(7, "满了"), [7, "满了"]),
    ("upload", act.Error(7), [7]),
    ("upload", act.Reply({"errorno": 0}), [0]),
    # Any number and any text form.
    ("upload", act.Reply({"errorno": 2.0, "errormsg": vc.Utf16("宽字符")}), [2, "宽字符"]),
    ("upload", act.Reply({"errorno": vc.Int64(-3), "errormsg": b"binary"}), [-3, "binary"]),
    ("upload", act.Malformed(), [-4, "can't decode value"]),
    ("upload", act.Reply(5), [-4, "can't decode value"]),
    ("upload", act.Close(), [1, "upload error"]),
    ("remove", act.Error(7, "没有"), [7, "没有"]),
    ("remove", act.Reply({"errorno": 0}), [0]),
    ("remove", act.Malformed(), [-4, "can't decode value"]),
    ("remove", act.Close(), [1, "remove error"]),
]


@pytest.mark.parametrize("name, action, expected", ANSWERS)
def test_answers_and_failures(logged, server, form, name, action, expected):
    server.add_rule(action, types=TYPES[name])
    assert call(logged, form, name, *ARGS[name]) == expected


def test_a_date_that_no_datetime_can_hold_raises_in_the_caller(logged, server, form):
    reply = {"type": 5, "lastmodified": 1, "keyname": "键", "datetime": math.nan, "data": b"x"}
    server.add_rule(act.Reply(reply), types=pk.T_KEY_DOWNLOAD)
    with pytest.raises(ValueError):
        call(logged, form, "download", 5, "键")
    # The client goes on.
    assert call(logged, form, "download_list", 5) == [0, []]


# ---------------------------------------------------------------- timeouts


@pytest.mark.parametrize("name", TYPES)
@pytest.mark.parametrize("timeout", [50, -1])
def test_a_timeout_cancels_and_sends_no_forget_packet(logged, server, form, name, timeout):
    server.add_rule(act.Never(), types=TYPES[name])
    assert call(logged, form, name, *ARGS[name], timeout=timeout) == [-3, "timeout"]
    request = server.wait_for(lambda e: e.msg_type == TYPES[name], WAIT)
    assert_cancelled_not_forgotten(server, logged, request)


@pytest.mark.parametrize("name", TYPES)
def test_timeout_0_waits_past_the_steps(logged, server, form, name):
    server.add_rule(act.Delay(0.3, STORE[name]), types=TYPES[name])
    assert is_empty_store_answer(name, call(logged, form, name, *ARGS[name], timeout=0))
    assert [e for e in server.log if e.msg_type == pk.T_CANCEL] == []


# ---------------------------------------------------------------- refused before sending


def test_not_logged_in_never_connects(client, server):
    for name in TYPES:
        assert getattr(client, name)(*ARGS[name]) == [-1, "not login"]
    # Not logged in comes before the reserved type.
    assert client.upload(24578, "k", 1) == [-1, "not login"]
    expected = {"download_list": "not login", "download": "not login", "upload": [-1, "not login"],
                "remove": [-1, "not login"]}
    for name in TYPES:
        for timeout in (0, -1):
            aw = getattr(client, "async_" + name)(*ARGS[name], timeout=timeout)
            assert at_once(aw) == expected[name]
    assert client.task_list() == []
    assert server.connections() == []


@pytest.mark.parametrize("key_type", [24578, 24579])
def test_reserved_key_types_are_refused_before_sending(logged, server, key_type):
    refused = [key_type, "Invalid Type(Reserved for System Type)!"]
    assert logged.upload(key_type, "k", 1) == refused
    assert at_once(logged.async_upload(key_type, "k", 1)) == refused
    assert server.requests(pk.T_KEY_UPLOAD) == []


@pytest.mark.parametrize(
    "name, args, error",
    [
        ("download", (5, "a\0b"), ValueError),
        ("upload", (5, "a\0b", 1), ValueError),
        ("remove", (5, "a\0b"), ValueError),
        ("download", (5, 7), TypeError),
        ("upload", (5, "k", object()), RuntimeError),
        ("upload", (5, "k", {"deep": [object()]}), RuntimeError),
        ("download_list", ("5",), TypeError),
        ("download", (5, "k", 2**31), OverflowError),
    ],
)
def test_arguments_that_cannot_travel_raise_and_send_nothing(logged, server, name, args, error):
    for method in (name, "async_" + name):
        with pytest.raises(error):
            getattr(logged, method)(*args)
    assert server.requests(TYPES[name]) == []
    assert logged.task_list() == []


def test_a_value_holding_a_string_past_the_stream_limit_is_refused_whole(logged, server):
    # bytes(n) takes no memory until it is read, and the converter refuses it
    # by its length: before, the rest of the list was stored without it.
    value = [1, bytes(0x7FFF0001)]
    refused = [-2, "request does not encode."]
    assert logged.upload(5, "k", value) == refused
    assert at_once(logged.async_upload(5, "k", value)) == refused
    assert server.requests(pk.T_KEY_UPLOAD) == []
    assert logged.task_list() == []


# ---------------------------------------------------------------- many at once


def test_threads_calling_at_once_get_their_own_answers(logged, server):
    def worker(n):
        for i in range(10):
            key = f"t{n}-{i}"
            assert logged.upload(11, key, {"n": n, "i": i})[0] == 0
            got = logged.download(11, key)
            assert pyVRQ.DecodeStream(got[1]["data"]) == {"n": n, "i": i}
        return n

    with concurrent.futures.ThreadPoolExecutor(8) as ex:
        assert sorted(ex.map(worker, range(8))) == list(range(8))
    assert len(logged.download_list(11)[1]) == 80


def test_many_awaitables_at_once_in_one_loop(logged, server):
    keys = [f"k{i}" for i in range(40)]

    async def main():
        ups = await asyncio.gather(*(logged.async_upload(12, k, {"key": k}) for k in keys))
        downs, listed, admins = await asyncio.gather(
            asyncio.gather(*(logged.async_download(12, k, timeout=LIMIT) for k in keys)),
            logged.async_download_list(12, timeout=LIMIT),
            asyncio.gather(*(logged.async_admin(k) for k in keys)),
        )
        removed = await asyncio.gather(*(logged.async_remove(12, k) for k in keys))
        return ups, downs, listed, admins, removed

    ups, downs, listed, admins, removed = asyncio.run(main())
    assert [u[0] for u in ups] == [0] * len(keys)
    assert [pyVRQ.DecodeStream(d[1]["data"]) for d in downs] == [{"key": k} for k in keys]
    assert sorted(row[0] for row in listed[1]) == sorted(keys)
    assert admins == ["OK:" + k for k in keys]
    assert removed == [[0, {"type": 12, "keyname": k}] for k in keys]
    assert logged.task_list() == []


def test_a_deadline_gives_the_timeout_at_the_first_poll_after_it(logged, server):
    server.add_rule(act.Never(), types=pk.T_KEY_DOWNLOAD)
    aw = logged.async_download(5, "k", timeout=-1)
    request = server.wait_for(lambda e: e.msg_type == pk.T_KEY_DOWNLOAD, WAIT)
    assert at_once(aw) == [-3, "timeout"]
    assert_cancelled_not_forgotten(server, logged, request)


# ---------------------------------------------------------------- task table


ASYNC_CALLS = [
    ("admin", pk.T_ADMIN, lambda c: c.async_admin("held"), AdminOk()),
    *((name, TYPES[name], lambda c, n=name: getattr(c, "async_" + n)(*ARGS[n]), STORE[name]) for name in TYPES),
]


@pytest.mark.parametrize("name, msg_type, start, then", ASYNC_CALLS, ids=[c[0] for c in ASYNC_CALLS])
def test_pending_operations_are_listed_and_cannot_be_cancelled(logged, server, name, msg_type, start, then):
    hold = act.Hold(then)
    server.add_rule(hold, types=msg_type)
    try:
        aw = start(logged)
        assert hold.wait_arrived(1, WAIT)
        (key,) = logged.task_list()
        assert logged.task_cancel(key) == 0
    finally:
        hold.release()
    got = delivered(aw)
    assert got == "OK:held" if name == "admin" else is_empty_store_answer(name, got)
    assert logged.task_list() == []
    assert logged.task_cancel(key) == 0
    assert [e for e in server.log if e.msg_type == pk.T_CANCEL] == []


def test_an_awaiter_that_gives_up_cancels_the_request(logged, server):
    server.add_rule(act.Never(), types=(pk.T_ADMIN, pk.T_KEY_LIST))

    async def main(aw):
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(aw, 0.01)

    for msg_type, aw in ((pk.T_ADMIN, logged.async_admin("slow")), (pk.T_KEY_LIST, logged.async_download_list(5))):
        asyncio.run(main(aw))
        request = server.wait_for(lambda e: e.msg_type == msg_type, WAIT)
        server.wait_for(lambda e: e.msg_type == pk.T_CANCEL and e.vid == request.vid, WAIT)
    assert logged.task_list() == []


@pytest.mark.parametrize(
    "start, outcomes",
    [
        (lambda c: c.async_admin("pending"), {""}),
        (lambda c: c.async_download(5, "k"), {(1, "decode error")}),
        (lambda c: c.async_remove(5, "k"), {(1, "remove error")}),
        (lambda c: c.async_upload(5, "k", 1, timeout=-1), {(1, "upload error"), (-3, "timeout")}),
    ],
)
def test_destroying_the_client_under_a_pending_request(server, start, outcomes):
    """The close completes the request, whose completion then runs without
    its Client; a deadline that passes first gives the timeout, and no
    cancel goes out either way."""
    server.add_rule(act.Never(), types=(pk.T_ADMIN, *TYPES.values()))
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert c.login() == 1
    aw = start(c)
    server.wait_for(lambda e: e.kind == "request" and e.msg_type != pk.T_LOGIN, WAIT)
    del c
    gc.collect()
    got = delivered(aw)
    assert (got if isinstance(got, str) else tuple(got)) in outcomes
    assert [e for e in server.log if e.msg_type == pk.T_CANCEL] == []
