"""Client.exec against the loopback test server, asserted on what the
server received: the system parameters (keys, types, order), the service
name in the header, requests refused before sending (texts the wire would
cut, date numbers that are NaN or infinite), background runs, the forget packet after each reply,
the cancel after a timeout, a dropped connection, results through value(),
dataframe(), stream() and pickle, and many threads at once."""

import collections
import concurrent.futures
import pickle

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from tests.peer import actions as act
from tests.peer import packets as pk
from tests.peer import value_codec as vc

pytestmark = pytest.mark.timeout(60)

# A bound for every wait on the server, so that no test can hang.
LIMIT = 10_000

DAY_20240102 = 45293.0  # the day number of 2024-01-02


def runs(srv, msg_type=pk.T_RUN):
    return srv.requests(msg_type)


# exec keywords -> the system parameters they add after "@FindRule@".
MARKET = [
    ({}, {}),
    ({"stock": "", "cycle": "", "nday": 0}, {}),
    ({"stock": "SH600000"}, {"StockID": "SH600000"}),
    ({"cycle": "日线"}, {"Cycle": "日线"}),
    ({"time": 20240102}, {"CurrentDate": DAY_20240102}),
    ({"time": 45293.75}, {"CurrentDate": 45293.75}),
    ({"time": "2024-01-02 12:00:00"}, {"CurrentDate": DAY_20240102 + 0.5}),
    ({"rate": 5}, {"bRate": 5}),
    ({"rateday": 0}, {"RateDay": 0.0}),
    ({"rateday": -1}, {"RateDay": -1.0}),
    ({"rateday": 20240102}, {"RateDay": DAY_20240102}),
    ({"nday": -5}, {"nDay": -5}),
    ({"precision": 3}, {"Precision": 3}),
    ({"reportmode": 2}, {"ReportMode": 2}),
    ({"emptymode": 1}, {"EmptyMode": 1}),
    ({"viewpoint": 45293.25}, {"viewpoint": 45293.25}),
    # Given in the reverse order, sent in the fixed one.
    (
        {"viewpoint": 1.5, "emptymode": 0, "reportmode": 0, "precision": 0, "nday": 2, "rateday": 2.5, "rate": 0,
         "time": 3.5, "cycle": "周线", "stock": "SZ000001"},
        {"StockID": "SZ000001", "Cycle": "周线", "CurrentDate": 3.5, "bRate": 0, "RateDay": 2.5, "nDay": 2,
         "Precision": 0, "ReportMode": 0, "EmptyMode": 0, "viewpoint": 1.5},
    ),
]


@pytest.mark.parametrize("kwargs, expected", MARKET)
def test_market_parameters_travel_in_order_with_their_types(client, server, kwargs, expected):
    r = client.exec("return 1;", timeout=LIMIT, **kwargs)
    assert r.error() == 0
    (sent,) = runs(server)
    assert sent.code == "return 1;"
    pairs = list(sent.sysparam.items())
    assert pairs == [("@FindRule@", 0)] + list(expected.items())
    assert [type(v) for _, v in pairs[1:]] == [type(v) for v in expected.values()]
    assert sent.event_name == ""


def test_private_use_characters_travel_as_gbks_user_defined_pairs(client, server):
    r = client.exec("return 'x\ue000中';", stock="SH\ue765", timeout=LIMIT)
    assert r.error() == 0
    (sent,) = runs(server)

    # The peer keeps the bytes its GBK lacks as surrogate escapes.
    sent_bytes = [text.encode("gbk", "surrogateescape") for text in (sent.code, sent.sysparam["StockID"])]
    assert sent_bytes == [b"return 'x\xaa\xa1\xd6\xd0';", b"SH\xa7\xa0"]
    # The echo of the request comes back as the texts.
    assert r.value() == {"body": "return 'x\ue000中';", "sysparam": {"@FindRule@": 0, "StockID": "SH\ue765"}}


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"rate": 1.5}, TypeError, "^exec\\(\\): argument 'rate' must be int or None, not float$"),
        ({"precision": "3"}, TypeError, "argument 'precision' must be int or None, not str"),
        ({"time": "2024-13-45"}, ValueError, "^argument 'time' is not a date: '2024-13-45' \\(Day of month"),
        ({"time": object()}, TypeError, "argument 'time' must be a datetime, .*, not object"),
    ],
)
def test_arguments_that_do_not_convert_raise_and_send_nothing(client, server, kwargs, error, match):
    assert client.login() == 1
    with pytest.raises(error, match=match):
        client.exec("return 1;", **kwargs)
    assert runs(server) == []


def test_code_is_positional_or_keyword_and_the_rest_keyword_only(client, server):
    assert client.exec(code="a", timeout=LIMIT).error() == 0
    with pytest.raises(TypeError):
        client.exec("a", "service")
    assert [e.code for e in runs(server)] == ["a"]
    assert pyVRQ.Client.exec.__doc__.startswith("exec(self: pyVRQ.Client, code: str, service: str = ''")
    assert "执行任意代码，返回结果。" in pyVRQ.Client.exec.__doc__
    assert pyVRQ.Client.login.__doc__ == "login(self: pyVRQ.Client) -> int\n\n登录，返回1表示登录成功，否则会返回错误信息\n"


def fresh(name):
    """The keyword as a string of its own, not the interned one a call
    written in code passes."""
    return "".join(list(name))


def test_keywords_made_at_run_time_match_like_written_ones(client, server):
    r = client.exec(**{fresh("code"): "a", fresh("stock"): "SH600000", fresh("timeout"): LIMIT, "nday": 3})
    assert r.error() == 0
    (sent,) = runs(server)
    assert (sent.code, sent.sysparam) == ("a", {"@FindRule@": 0, "StockID": "SH600000", "nDay": 3})
    batch = pyVRQ.Batch(1, 0)
    batch.exec(client, "b", **{fresh("key"): "k", fresh("cycle"): "日线"})
    assert [(t.key(), t.error()) for t in batch] == [("k", 0)]
    assert (runs(server)[-1].code, runs(server)[-1].sysparam) == ("b", {"@FindRule@": 0, "Cycle": "日线"})


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.exec("a", code="b"),
        lambda c: c.exec("a", **{fresh("code"): "b"}),
        lambda c: c.exec("a", stok="SH600000"),
        lambda c: c.exec("a", self=c),
        lambda c: c.exec(stock="SH600000"),
        lambda c: c.exec("a", "svc"),
        lambda c: c.query(stock="s", cycle="日线", begin_time=20240101),
        lambda c: c.async_exec(),
        lambda c: pyVRQ.Client.exec(None, "a"),
        lambda c: pyVRQ.Batch(1, 0).exec(c, "a", arg1="b"),
        lambda c: pyVRQ.Batch(1, 0).exec(None, "a"),
        lambda c: pyVRQ.Batch(1, 0).query(client=None, stock="s", cycle="日线", begin_time=1, end_time=2),
    ],
    ids=["code twice", "code twice, made at run time", "unknown keyword", "self by keyword", "code missing",
         "service by position", "end_time missing", "async code missing", "self None", "batch code by keyword",
         "batch client None", "batch query client None"],
)
def test_calls_that_fit_no_signature_are_refused_as_before_and_send_nothing(client, server, call):
    assert client.login() == 1
    with pytest.raises(TypeError, match="incompatible function arguments. The following argument types are"):
        call(client)
    assert runs(server) == []


def test_service_names_the_event_and_the_default_service_fills_in(client, server):
    client.exec("a", service="svc", timeout=LIMIT)
    client.default_service("默认")
    client.exec("b", timeout=LIMIT)
    client.exec("c", service="own", timeout=LIMIT)
    client.exec("d", service="a-service-name-of-20", timeout=LIMIT)
    client.exec("e", service="服" * 10, timeout=LIMIT)
    assert [(e.code, e.event_name) for e in runs(server)] == [
        ("a", "svc"), ("b", "默认"), ("c", "own"),
        # Names that fill the header's 20 bytes travel whole.
        ("d", "a-service-name-of-20"), ("e", "服" * 10),
    ]


class Day(float):
    """A float subclass, as numpy's float64 is."""


# exec keywords that the packet or the value stream would change on the way.
REFUSED = [
    ({"code": "return 1;\0 and more"}, "code contains a NUL character."),
    ({"service": "s" * 21}, "service name too long."),
    ({"service": "服" * 11}, "service name too long."),  # 22 bytes in GBK
    ({"service": "svc\0other"}, "service name contains a NUL character."),
    ({"stock": "SH600000\0"}, "stock contains a NUL character."),
    ({"cycle": "日线\0周线"}, "cycle contains a NUL character."),
    ({"bgrun": 1, "resultname": "kept\0cut"}, "resultname contains a NUL character."),
    ({"time": float("nan")}, "time is not a finite number."),
    ({"time": float("-inf")}, "time is not a finite number."),
    ({"rateday": float("inf")}, "rateday is not a finite number."),
    ({"viewpoint": Day("nan")}, "viewpoint is not a finite number."),
]


def exec_at_once(client, form, code, **kwargs):
    if form == "exec":
        return client.exec(code, timeout=LIMIT, **kwargs)
    # Refused requests complete before the call returns.
    with pytest.raises(StopIteration) as stop:
        client.async_exec(code, **kwargs).__next__()
    assert client.task_list() == []
    return stop.value.value


@pytest.mark.parametrize("form", ["exec", "async_exec"])
@pytest.mark.parametrize("kwargs, message", REFUSED)
def test_what_the_wire_would_change_is_refused_before_sending(client, server, form, kwargs, message):
    assert client.login() == 1
    kwargs = dict(kwargs)
    r = exec_at_once(client, form, kwargs.pop("code", "return 1;"), **kwargs)
    assert (r.error(), r.message()) == (-2, message)
    # One connection keeps its order: a refused request would have arrived
    # before this one.
    assert client.exec("after", timeout=LIMIT).error() == 0
    assert [e.code for e in server.requests() if e.msg_type in pk.RUN_TYPES] == ["after"]


def test_results_reach_python_every_way(client, server):
    table = [{"code": "SH600000", "close": 10.5}, {"code": "SZ000001", "close": 9.25}]
    server.add_rule(act.Value(table), code="table")
    server.add_rule(act.Value({"answer": 42, "name": "示例"}), code="value")
    r = client.exec("value", timeout=LIMIT)
    assert (r.error(), r.value()) == (0, {"answer": 42, "name": "示例"})
    assert pickle.loads(pickle.dumps(r)).value() == r.value()
    assert vc.decode(r.stream()) == {"answer": 42, "name": "示例"}
    frame = client.exec("table", timeout=LIMIT).dataframe()
    assert list(frame.columns) == ["code", "close"]
    assert frame["close"].tolist() == [10.5, 9.25]
    server.add_rule(act.Error(12, "没有权限"), code="denied")
    r = client.exec("denied", timeout=LIMIT)
    assert (r.error(), r.message()) == (12, "没有权限")


def test_every_reply_is_forgotten_and_a_timed_out_request_is_cancelled(client, server):
    server.add_rule(act.Never(), code="slow")
    first = client.exec("fast", timeout=LIMIT)
    slow = client.exec("slow", timeout=50)
    assert (slow.error(), slow.message()) == (-3, "timeout.")
    last = client.exec("fast again", timeout=LIMIT)
    assert first.error() == last.error() == 0
    sent = {e.code: e.vid for e in runs(server)}
    cancel = server.wait_for(lambda e: e.msg_type == pk.T_CANCEL)
    assert (cancel.vid, cancel.mode, cancel.length, cancel.body) == (sent["slow"], pk.MODE_PLAIN, 8, b"")
    server.wait_for(lambda e: e.kind == "remove" and e.vid == sent["fast again"])
    removed = [e.vid for e in server.log if e.kind == "remove"]
    assert sent["fast"] in removed and sent["slow"] not in removed


def test_negative_timeout_expires_at_once_and_zero_waits_past_the_steps(client, server):
    server.add_rule(act.Delay(0.3), code="late")
    assert client.exec("late", timeout=0).error() == 0
    r = client.exec("late", timeout=-1)
    assert (r.error(), r.message()) == (-3, "timeout.")


@pytest.mark.parametrize(
    "action, error, message",
    [
        (act.Echo(), 0, ""),
        (act.Error(7, "busy"), 7, "busy"),
        (act.Malformed(), -4, "can't decode value"),
        (act.Close(), 1, "network interruption"),
    ],
)
def test_background_runs_read_a_plain_envelope(client, server, action, error, message):
    server.add_rule(action, types=pk.T_RUN_BG)
    r = client.exec("job", bgrun=1, resultname="stored", stock="SH600000", timeout=LIMIT)
    assert (r.error(), r.message()) == (error, message)
    (sent,) = runs(server, pk.T_RUN_BG)
    assert list(sent.sysparam.items()) == [("@FindRule@", 0), ("StockID", "SH600000"), ("ResultName", "stored")]


def _i32(v):
    return v.to_bytes(4, "little", signed=True)


def _text(text, tag=6):
    raw = text.encode("gbk")
    return bytes([tag]) + _i32(len(raw)) + raw + b"\x00"


def _envelope(*pairs):
    return b"\x05" + _i32(len(pairs)) + b"".join(pairs)


_CODE = _text("errorno")
_MESSAGE = _text("errormsg")
_DATA = _text("data")
_WIDE_CODE = b"\x18" + _i32(7) + "errorno".encode("utf-16-le") + b"\x00\x00"


@pytest.mark.parametrize(
    "body, expected",
    [
        (_envelope(_CODE + b"\x00" + _i32(7), _MESSAGE + _text("busy", 2)), (7, "busy", None)),
        # A 64-bit error number that fits 32 bits, and one that does not.
        (_envelope(_CODE + b"\x14" + (-5).to_bytes(8, "little", signed=True)), (-5, "", None)),
        (_envelope(_CODE + b"\x14" + (1 << 40).to_bytes(8, "little", signed=True)), (-4, "can't decode value", None)),
        (_envelope(_CODE + b"\x01" + bytes(8)), (-4, "can't decode value", None)),
        # The last number counts; an empty message keeps the one before.
        (_envelope(_CODE + b"\x00" + _i32(3), _MESSAGE + _text("first", 2), _CODE + b"\x00" + _i32(4),
                   _MESSAGE + _text("", 2)), (4, "first", None)),
        # A key in wide text, and a key of another name with a table under it.
        (_envelope(_WIDE_CODE + b"\x00" + _i32(9)), (9, "", None)),
        (_envelope(_text("other") + _envelope(_text("x") + b"\x00" + _i32(1)),
                   _DATA + b"\x0b" + _i32(len(pyVRQ.EncodeStream([1, 2]))) + pyVRQ.EncodeStream([1, 2])),
         (0, "", [1, 2])),
        (_envelope(_DATA + b"\x0a"), (0, "", None)),
        (_envelope(_CODE + b"\x00" + _i32(1), _DATA + b"\x0b" + _i32(50) + b"abc"), (-4, "can't decode value", None)),
    ],
    ids=["int", "int64", "int64 beyond 32 bits", "double", "repeated keys", "wide key", "other key", "nil data",
         "data past the end"],
)
def test_reply_envelopes_read_alike_every_way(client, server, body, expected):
    """The synchronous exec reads the usual envelope without Python and hands
    the rest to the full reader: both give what the result of that body
    gives, however the reply came."""
    server.add_rule(act.Malformed(body), code="shape")
    for r in (client.exec("shape", timeout=LIMIT), pyVRQ._testing.result_from_reply(0, 0, body, [], "")):
        assert (r.error(), r.message(), r.value()) == expected


def test_background_run_without_a_result_name_is_refused_before_sending(client, server):
    r = client.exec("job", bgrun=1)
    assert (r.error(), r.message()) == (-2, "resultname is empty")
    assert runs(server, pk.T_RUN_BG) == []


def test_a_dropped_connection_ends_the_wait_and_the_next_request_reconnects(client, server):
    server.add_rule(act.Close(), code="drop")
    r = client.exec("drop")
    assert (r.error(), r.message()) == (1, "network interruption")
    assert client.exec("again", timeout=LIMIT).error() == 0
    assert [e.conn for e in server.requests(pk.T_LOGIN)] == [1, 2]


def _own_answers(c, tag, count):
    for i in range(count):
        code = f"{tag}-{i}"
        r = c.exec(code, stock=tag, timeout=LIMIT)
        assert r.error() == 0, r.message()
        assert r.value()["body"] == code
        assert r.value()["sysparam"]["StockID"] == tag
    return tag


@pytest.mark.parametrize("clients, threads", [(1, 16), (4, 4)])
def test_threads_calling_exec_at_once_get_their_own_answers(server, clients, threads):
    server.add_rule(act.Delay(0.002), contains="-1")  # replies overtake each other
    pool = [pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port) for _ in range(clients)]
    with concurrent.futures.ThreadPoolExecutor(clients * threads) as ex:
        jobs = [ex.submit(_own_answers, pool[n % clients], f"t{n}", 20) for n in range(clients * threads)]
        assert sorted(j.result(timeout=60) for j in jobs) == sorted(f"t{n}" for n in range(clients * threads))
    # Threads that found a client disconnected together opened one connection.
    assert len(server.requests(pk.T_LOGIN)) == clients
    for c in pool:
        c.logout()
    # Each reply was forgotten exactly once, ahead of the close that ended
    # its connection.
    server.wait_until(lambda: all(conn.closed for conn in server.connections()), LIMIT / 1000)
    removed = collections.Counter(e.vid for e in server.log if e.kind == "remove")
    assert {e.vid: removed[e.vid] for e in runs(server)} == {e.vid: 1 for e in runs(server)}
