"""Client.call and Client.query against the loopback test server, asserted on
what the server received: the generated program text byte for byte, the
system parameters in their order, the service name; arguments of the wrong
type, and names or texts that would change the generated program, refused
before anything is sent; the arguments as a reply gives them back; the
cancel after a timeout; query's marks on its result; a query's frame sent back,
its dates moved by the local zone unless marked as UTC+8; the docstrings and
the order of registration."""

import datetime
import math
import pickle
import re
import traceback

import numpy as np
import pytest

import pyVRQ
from tests.peer import actions as act
from tests.peer import packets as pk
from tests.peer import value_codec as vc

from awaiting import delivered
from test_encode_stream import VALUES_BACK

pytestmark = pytest.mark.timeout(60)

# A bound for every wait on the server, so that no test can hang.
LIMIT = 10_000

DAY_20240102 = 45293.0  # the day number of 2024-01-02
DAY_FIELDS = (' ["StockID"], ["StockName"], ["date"], ["price"], ["open"], ["close"], ["high"], ["low"], ["vol"], '
              '["amount"], ["cjbs"], ["yclose"], ["syl1"], ["syl2"] ')
# A character whose GBK form ends in the byte of a backslash.
TRAIL_5C = "乗"
assert TRAIL_5C.encode("gbk") == b"\x81\x5c"


def runs(srv):
    return [e for e in srv.requests() if e.msg_type in pk.RUN_TYPES]


def sent_one(srv):
    (entry,) = runs(srv)
    return entry


# ---------------------------------------------------------------- call


# (function name, positional arguments, keywords, the program text)
PROGRAMS = [
    ("f", (), {}, " return f();"),
    ("收盘价", (), {}, " return 收盘价();"),
    (
        "f",
        (1, "文本"),
        {},
        'program vrcode;\n\t\t\t\n\t\t\tBEGIN\n\t\t\t  \n\t\t\t  Paras:=GetSysParam("Paras");\n\t\t\t  '
        "return f(Paras[0],Paras[1]);\n\t\t\tEND.\n\t\t\t ",
    ),
    (
        "f",
        (),
        {"code": "function g(); begin return '表'; end;"},
        "program vrcode;\n\t\t\tfunction g(); begin return '表'; end;\n\t\t\tBEGIN\n\t\t\t  \n\t\t\t  return f();"
        "\n\t\t\tEND.\n\t\t\t ",
    ),
    (
        "_g2",
        (7,),
        {"code": "uses x;", "rate": 1},
        'program vrcode;\n\t\t\tuses x;\n\t\t\tBEGIN\n\t\t\t  SetSysParam("bRate", 1);\n\t\t\t  '
        'Paras:=GetSysParam("Paras");\n\t\t\t  return _g2(Paras[0]);\n\t\t\tEND.\n\t\t\t ',
    ),
]


@pytest.mark.parametrize("name, args, kwargs, program", PROGRAMS)
def test_the_program_text_is_generated_byte_for_byte(client, server, name, args, kwargs, program):
    r = client.call(name, *args, timeout=LIMIT, **kwargs)
    assert (r.error(), r.message()) == (0, "")
    sent = sent_one(server)
    assert (sent.msg_type, sent.event_name) == (pk.T_RUN, "")
    assert sent.code_bytes == program.encode("gbk")
    assert list(sent.sysparam) == ["@FindRule@", "Paras"]
    assert sent.paras == list(args)
    assert [type(v) for v in sent.paras] == [type(v) for v in args]


def settings(*statements):
    return "".join(statements) + " return f();"


# keywords -> the SetSysParam statements before " return f();"
SETTINGS = [
    ({"rate": 1, "cycle": "日线"}, settings("SetSysParam(\"Cycle\", '日线');", 'SetSysParam("bRate", 1);')),
    ({"cycle": "日线", "rate": 1}, settings("SetSysParam(\"Cycle\", '日线');", 'SetSysParam("bRate", 1);')),
    ({"cycle": "5秒线" + TRAIL_5C}, settings(f"SetSysParam(\"Cycle\", '5秒线{TRAIL_5C}');")),
    ({"time": 20240102}, settings('SetSysParam("CurrentDate", 45293);')),
    ({"time": 45293.75}, settings('SetSysParam("CurrentDate", 45293.75);')),
    ({"time": "2024-01-02 12:00:00"}, settings('SetSysParam("CurrentDate", 45293.5);')),
    ({"rateday": 0}, settings('SetSysParam("RateDay", 0);')),
    ({"rateday": -1}, settings('SetSysParam("RateDay", -1);')),
    ({"rateday": 2.25}, settings('SetSysParam("RateDay", 2.25);')),
    ({"rateday": 20240102}, settings('SetSysParam("RateDay", 45293);')),
    ({"rateday": "2024-01-02"}, settings('SetSysParam("RateDay", 45293);')),
    ({"precision": 3}, settings('SetSysParam("Precision", 3);')),
    ({"viewpoint": 0.0001}, settings('SetSysParam("viewpoint", 0.0001);')),
    ({"viewpoint": 1e-05}, settings('SetSysParam("viewpoint", 1e-05);')),
    ({"reportmode": 2}, settings('SetSysParam("ReportMode", 2);')),
    ({"emptymode": 1}, settings('SetSysParam("EmptyMode", 1);')),
    ({"cyclefilter": None}, settings()),
    ({"cyclefilter": 5}, settings('SetSysParam("cyclefilter", 5);')),
    # Given in the reverse order, written in the fixed one.
    (
        {"cyclefilter": 0, "emptymode": 0, "reportmode": 1, "viewpoint": 2.5, "precision": 4, "rateday": 1.5,
         "rate": 0, "time": 3.5, "cycle": "周线"},
        settings("SetSysParam(\"Cycle\", '周线');", 'SetSysParam("CurrentDate", 3.5);', 'SetSysParam("bRate", 0);',
                 'SetSysParam("RateDay", 1.5);', 'SetSysParam("Precision", 4);', 'SetSysParam("viewpoint", 2.5);',
                 'SetSysParam("ReportMode", 1);', 'SetSysParam("EmptyMode", 0);', 'SetSysParam("cyclefilter", 0);'),
    ),
    # A keyword call takes and does not use.
    ({"currentstockarr": ["SH600000"]}, settings()),
]


@pytest.mark.parametrize("kwargs, program", SETTINGS)
def test_market_keywords_become_settings_in_a_fixed_order(client, server, kwargs, program):
    assert client.call("f", timeout=LIMIT, **kwargs).error() == 0
    sent = sent_one(server)
    assert sent.code_bytes == program.encode("gbk")
    assert list(sent.sysparam.items()) == [("@FindRule@", 0), ("Paras", {})]


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"stock": "SH600000"}, [("StockID", "SH600000")]),
        ({"stock": "", "nday": 0}, [("StockID", ""), ("nDay", 0)]),
        ({"nday": -5, "stock": "深发展"}, [("StockID", "深发展"), ("nDay", -5)]),
    ],
)
def test_stock_and_nday_are_system_parameters_before_paras(client, server, kwargs, expected):
    client.call("f", 1, timeout=LIMIT, **kwargs)
    sent = sent_one(server)
    assert list(sent.sysparam.items()) == [("@FindRule@", 0)] + expected + [("Paras", {0: 1})]


def test_positional_arguments_travel_as_values(client, server):
    args = (1, 2**40, 1.5, None, True, "中", [1, "a"], {1.5: "x", 2: "y"}, {"k": [{"n": -2**31}]})
    r = client.call("f", *args, timeout=LIMIT)
    assert r.error() == 0
    paras = sent_one(server).paras
    assert paras == [1, 2**40, 1.5, None, 1, "中", {0: 1, 1: "a"}, {"1.5": "x", 2: "y"}, {"k": {0: {"n": -2**31}}}]
    assert (type(paras[1]), type(paras[4])) == (vc.Int64, int)
    # The echo hands the request back: the client reads its own arguments.
    assert r.value()["sysparam"]["Paras"][5] == "中"


def test_a_big_endian_date_array_travels_as_the_same_dates_in_native_order(client, server):
    big = np.array(["2024-01-02T03:04:05.123", "NaT"], dtype=">M8[ns]")
    assert client.call("f", big, big.astype("=M8[ns]"), timeout=LIMIT).error() == 0
    paras = sent_one(server).paras
    assert paras[0] == paras[1]
    assert paras[0][0] == pytest.approx(45293 + (3 * 3600 + 4 * 60 + 5.123) / 86400, abs=1e-9)


def test_arguments_come_back_in_a_reply_as_the_readme_says(client, server):
    r = client.call("f", *[value for value, _, _ in VALUES_BACK], timeout=LIMIT)
    assert r.error() == 0
    # The echo hands the request back: value() reads the arguments as a reply.
    assert repr(r.value()["sysparam"]["Paras"]) == repr([back for _, back, _ in VALUES_BACK])


def test_service_names_the_event_and_debug_prints_the_program(client, server, capsys):
    client.call("f", service="svc", timeout=LIMIT)
    client.default_service("默认")
    client.call("f", timeout=LIMIT)
    client.call("f", 1, debug=None, timeout=LIMIT)
    assert [e.event_name for e in runs(server)] == ["svc", "默认", "默认"]
    program = runs(server)[-1].code_bytes.decode("gbk")
    assert capsys.readouterr().out == f"source:{program}\n\n"


@pytest.mark.parametrize(
    "action, error, message",
    [(act.Echo(), 0, ""), (act.Error(7, "busy"), 7, "busy"), (act.Malformed(), -4, "can't decode value")],
)
def test_a_background_run_stores_the_result_under_the_function_name(client, server, action, error, message):
    server.add_rule(action, types=pk.T_RUN_BG)
    r = client.call("收盘价", 1, bgrun=1, stock="SH600000", timeout=LIMIT)
    assert (r.error(), r.message()) == (error, message)
    sent = sent_one(server)
    assert sent.msg_type == pk.T_RUN_BG
    assert list(sent.sysparam.items()) == [
        ("@FindRule@", 0), ("StockID", "SH600000"), ("ResultName", "收盘价"), ("Paras", {0: 1}),
    ]


# (positional arguments, keywords, the error, its text); texts that come
# from a date's value are the date's own.
WRONG_ARGUMENTS = [
    ((), {"rate": 1.5}, TypeError, "call(): argument 'rate' must be int, not float"),
    ((), {"precision": "3"}, TypeError, "call(): argument 'precision' must be int, not str"),
    ((), {"rate": None}, TypeError, "call(): argument 'rate' must be int, not None"),
    ((), {"time": None}, TypeError, "call(): argument 'time' must be a datetime, date, time, float, int or str"),
    ((), {"time": "2024-13-45"}, ValueError, None),
    ((), {"rateday": "soon"}, ValueError, None),
    ((), {"cycle": 5}, TypeError, "call(): argument 'cycle' must be str, not int"),
    ((), {"timeout": "1"}, TypeError, "call(): argument 'timeout' must be int, not str"),
    ((), {"timeout": 2**31}, OverflowError, "call(): argument 'timeout' must be between -2147483648 and 2147483647"),
    ((), {"cyclefilter": "x"}, TypeError, "call(): argument 'cyclefilter' must be int or None, not str"),
    ((), {"nday": 2**31}, OverflowError, "call(): argument 'nday' must be between -2147483648 and 2147483647"),
    ((), {"stok": "SH600000", "cylce": "日线"}, TypeError, "call() got an unexpected keyword argument 'stok'"),
    (({1, 2},), {}, RuntimeError, "to_object not implemented for this type of object: set"),
    ((1, [object()]), {}, RuntimeError, "to_object not implemented for this type of object: object"),
    ((1, 2**70), {}, OverflowError, "call(): argument 'args[1]' holds an int that does not fit in 64 bits"),
    (({"k": [-(2**63) - 1]},), {}, OverflowError, "call(): argument 'args[0]' holds an int that does not fit"),
    (({2**64: 1},), {}, OverflowError, "call(): argument 'args[0]' holds an int that does not fit"),
]


@pytest.mark.parametrize("args, kwargs, error, text", WRONG_ARGUMENTS)
def test_arguments_of_the_wrong_type_raise_and_send_nothing(client, server, args, kwargs, error, text, capfd):
    assert client.login() == 1
    with pytest.raises(error) as err:
        client.call("f", *args, **kwargs)
    assert type(err.value) is error
    if text is not None:
        assert text in str(err.value)
    assert client.call("after", timeout=LIMIT).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]
    assert capfd.readouterr() == ("", "")


# Client.call, its asynchronous twin and a batch's call check alike.
CALL_FORMS = {
    "call": lambda c, *a, **k: c.call(*a, **k),
    "async_call": lambda c, *a, **k: c.async_call(*a, **k),
    "Batch.call": lambda c, *a, **k: pyVRQ.Batch().call(c, *a, **k),
}


@pytest.mark.parametrize("form", CALL_FORMS)
@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        (("close",), {"stok": "SH600000", "cylce": "日线"}, TypeError,
         "() got an unexpected keyword argument 'stok'"),
        (("f",), {"nday": 2**31}, OverflowError, "(): argument 'nday' must be between -2147483648 and 2147483647"),
        (("f",), {"rate": "x"}, TypeError, "(): argument 'rate' must be int, not str"),
        (("f", 2**70), {}, OverflowError, "(): argument 'args[0]' holds an int that does not fit in 64 bits"),
        (("f", 1, [np.datetime64("10000-01-01", "s")]), {}, ValueError,
         "(): argument 'args[1]' holds a datetime64 outside the years 1 to 9999: "
         "np.datetime64('10000-01-01T00:00:00')"),
    ],
)
def test_every_call_form_names_the_argument_and_sends_nothing(client, server, form, args, kwargs, error, text):
    assert client.login() == 1
    with pytest.raises(error) as err:
        CALL_FORMS[form](client, *args, **kwargs)
    assert str(err.value) == ("async_call" if form == "async_call" else "call") + text
    assert client.call("after", timeout=LIMIT).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]


def nested(levels):
    """A value of that many levels: an int inside levels - 1 lists."""
    value = 7
    for _ in range(levels - 1):
        value = [value]
    return value


def batch_call(c, value):
    batch = pyVRQ.Batch()
    status, _ = batch.call(c, "f", value, timeout=LIMIT)
    (result,) = list(batch)
    return status, result.error()


# The levels a value may take in each request that sends one: a call's
# argument lies three levels down in its request (the request, "sysparam",
# "Paras"), an upload's data is a stream of its own.
DEPTHS = {
    "call": (lambda c, v: c.call("f", v, timeout=LIMIT).error(), 0, 197),
    "async_call": (lambda c, v: delivered(c.async_call("f", 1, v, timeout=LIMIT)).error(), 0, 197),
    "Batch.call": (batch_call, (1, 0), 197),
    "upload": (lambda c, v: c.upload(5, "k", v, timeout=LIMIT)[0], 0, 200),
    "async_upload": (lambda c, v: delivered(c.async_upload(5, "k", v, timeout=LIMIT))[0], 0, 200),
}


@pytest.mark.parametrize("form", DEPTHS)
def test_a_value_too_deep_for_its_request_raises_recursion_error_and_sends_nothing(client, server, form):
    request_, sent, levels = DEPTHS[form]
    assert client.login() == 1
    with pytest.raises(RecursionError) as err:
        request_(client, nested(levels + 1))
    assert str(err.value) == f"value nested deeper than {levels} levels cannot be converted"
    assert [e for e in server.requests() if e.msg_type in pk.RUN_TYPES + (pk.T_KEY_UPLOAD,)] == []
    assert request_(client, nested(levels)) == sent
    assert len([e for e in server.requests() if e.msg_type in pk.RUN_TYPES + (pk.T_KEY_UPLOAD,)]) == 1


def test_call_takes_the_name_unnamed_and_first():
    c = pyVRQ.Client("u", "p", "127.0.0.1", 1)
    for bad in (lambda: c.call(), lambda: c.call(5), lambda: c.call(func="f")):
        with pytest.raises(TypeError):
            bad()


# Keywords and names that would change the generated program or the request.
REFUSED = [
    ("f;g", {}, "function name is not a name."),
    ("f g", {}, "function name is not a name."),
    (" f", {}, "function name is not a name."),
    ("f()", {}, "function name is not a name."),
    ("f'", {}, "function name is not a name."),
    ('f"', {}, "function name is not a name."),
    ("f\n", {}, "function name is not a name."),
    ("f\0", {}, "function name is not a name."),
    ("a+b", {}, "function name is not a name."),
    ("a.b", {}, "function name is not a name."),
    ("f[0]", {}, "function name is not a name."),
    ("", {}, "function name is not a name."),
    ("1f", {}, "function name is not a name."),
    ("收盘\u3000价", {}, "function name is not a name."),  # an ideographic space
    ("f\u0628", {}, "function name is not a name."),  # a letter GBK does not hold
    ("f", {"cycle": "日线');Delete('x"}, "cycle contains a quote, a backslash or a line break."),
    ("f", {"cycle": 'a"b'}, "cycle contains a quote, a backslash or a line break."),
    ("f", {"cycle": "a\\"}, "cycle contains a quote, a backslash or a line break."),
    ("f", {"cycle": "a\nb"}, "cycle contains a quote, a backslash or a line break."),
    ("f", {"cycle": "a\r"}, "cycle contains a quote, a backslash or a line break."),
    ("f", {"cycle": "日线\0"}, "cycle contains a NUL character."),
    ("f", {"code": "x;\0y"}, "code contains a NUL character."),
    ("f", {"service": "s" * 21}, "service name too long."),
    ("f", {"service": "服" * 11}, "service name too long."),
    ("f", {"stock": "SH600000\0"}, "stock contains a NUL character."),
    ("f", {"time": math.nan}, "time is not a finite number."),
    ("f", {"rateday": -math.inf}, "rateday is not a finite number."),
    ("f", {"viewpoint": math.inf}, "viewpoint is not a finite number."),
]


@pytest.mark.parametrize("name, kwargs, message", REFUSED)
def test_what_would_change_the_program_is_refused_before_sending(client, server, name, kwargs, message):
    assert client.login() == 1
    r = client.call(name, 1, **kwargs)
    assert (r.error(), r.message()) == (-2, message)
    # One connection keeps its order: a refused request would have arrived
    # before this one.
    assert client.call("after", timeout=LIMIT).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]


def test_a_timed_out_call_is_cancelled_and_not_forgotten(client, server):
    server.add_rule(act.Never(), contains="slow")
    slow = client.call("slow", 1, timeout=50)
    assert (slow.error(), slow.message()) == (-3, "timeout.")
    assert client.call("fast", timeout=LIMIT).error() == 0
    slow_vid, fast_vid = (e.vid for e in runs(server))
    cancel = server.wait_for(lambda e: e.msg_type == pk.T_CANCEL)
    assert cancel.vid == slow_vid
    server.wait_for(lambda e: e.kind == "remove" and e.vid == fast_vid)
    assert slow_vid not in [e.vid for e in server.log if e.kind == "remove"]


def test_without_a_server_call_and_query_are_not_logged_in(closed_port):
    c = pyVRQ.Client("u", "p", "127.0.0.1", closed_port)
    for r in (
        c.call("f", 1, rate=1),
        c.call("f;g", 2**70),  # the login comes first
        c.query(stock="SH600000", cycle="日线", begin_time=20240101, end_time=20240131),
    ):
        assert (r.error(), r.message()) == (-1, "not login.")
    # The arguments of both are checked first.
    with pytest.raises(TypeError):
        c.call("f", rate="1")
    with pytest.raises(TypeError):
        c.query(stock="SH600000", cycle=5, begin_time=20240101, end_time=20240131)


# ---------------------------------------------------------------- query


QUERY_NAME = re.compile(r"\n\t\tfunction (query_[0-9A-Za-z]{32})\(begT, endT, stks\);")


def query_program(name, fields, table, settings):
    declarations = (f"\n\t\tfunction {name}(begT, endT, stks);\n\t\tbegin\n\t\t\treturn select {fields} from {table} "
                    "datekey begT to endT of stks end;\n\t\tend;\n\t")
    return (f"program vrcode;\n\t\t\t{declarations}\n\t\t\tBEGIN\n\t\t\t  {settings}\n\t\t\t  "
            f'Paras:=GetSysParam("Paras");\n\t\t\t  return {name}(Paras[0],Paras[1],Paras[2]);\n\t\t\tEND.\n\t\t\t ')


def sent_query(srv):
    sent = sent_one(srv)
    text = sent.code_bytes.decode("gbk")
    match = QUERY_NAME.search(text)
    assert match, text
    return sent, match.group(1)


DAY = "SetSysParam(\"Cycle\", '日线');SetSysParam(\"bRate\", 0);"

# query keywords besides stock, begin_time and end_time -> (field list, table, settings)
QUERIES = [
    ({"cycle": "日线"}, DAY_FIELDS, "markettable", DAY),
    ({"cycle": "年线", "fields": []}, DAY_FIELDS, "markettable", "SetSysParam(\"Cycle\", '年线');SetSysParam(\"bRate\", 0);"),
    ({"cycle": "1分钟线"}, "*", "markettable", "SetSysParam(\"Cycle\", '1分钟线');SetSysParam(\"bRate\", 0);"),
    ({"cycle": "成交明细"}, "*", "tradetable", "SetSysParam(\"Cycle\", '成交明细');SetSysParam(\"bRate\", 0);"),
    ({"cycle": "日线", "fields": "open, close"}, "['open'],['close']", "markettable", DAY),
    ({"cycle": "日线", "fields": " open ,\tclose\n"}, "['open'],['close']", "markettable", DAY),
    ({"cycle": "日线", "fields": ""}, "['']", "markettable", DAY),
    ({"cycle": "日线", "fields": "open,,名称"}, "['open'],[''],['名称']", "markettable", DAY),
    ({"cycle": "日线", "fields": ["open", " close "]}, "['open'],[' close ']", "markettable", DAY),
    ({"cycle": "日线", "fields": ("名称", TRAIL_5C, "a;b]")}, f"['名称'],['{TRAIL_5C}'],['a;b]']", "markettable", DAY),
    ({"cycle": "日线", "fields": 5}, DAY_FIELDS, "markettable", DAY),
    (
        {"cycle": "日线", "rate": 1, "rateday": 0, "precision": 2, "viewpoint": 45293.5, "cyclefilter": 3},
        DAY_FIELDS,
        "markettable",
        "SetSysParam(\"Cycle\", '日线');SetSysParam(\"bRate\", 1);SetSysParam(\"RateDay\", 0);"
        'SetSysParam("Precision", 2);SetSysParam("viewpoint", 45293.5);SetSysParam("cyclefilter", 3);',
    ),
]


@pytest.mark.parametrize("kwargs, fields, table, settings", QUERIES)
def test_query_generates_a_function_and_calls_it(client, server, kwargs, fields, table, settings):
    r = client.query(stock="SH600000", begin_time=20240102, end_time="2024-01-31", **kwargs)
    assert (r.error(), r.message()) == (0, "")
    sent, name = sent_query(server)
    assert sent.code_bytes == query_program(name, fields, table, settings).encode("gbk")
    assert list(sent.sysparam) == ["@FindRule@", "Paras"]
    assert sent.paras == [DAY_20240102, DAY_20240102 + 29, "SH600000"]
    assert sent.event_name == ""


def test_the_query_dates_and_stocks_travel_as_arguments(client, server):
    moment = datetime.datetime(2024, 1, 2, 9, 30)
    forms = [
        (20240102, "2024-01-02 12:00:00", "SH600000", [DAY_20240102, DAY_20240102 + 0.5, "SH600000"]),
        (45293.25, moment, ["SH600000", "SZ000001"],
         [45293.25, pyVRQ.DatetimeToDouble(moment), {0: "SH600000", 1: "SZ000001"}]),
    ]
    for begin, end, stock, _ in forms:
        assert client.query(stock=stock, cycle="日线", begin_time=begin, end_time=end, timeout=LIMIT).error() == 0
    assert [e.paras for e in runs(server)] == [expected for *_, expected in forms]


def test_query_passes_service_and_timeout_to_the_call(client, server):
    server.add_rule(act.Never())
    r = client.query(stock="SH600000", cycle="日线", begin_time=20240102, end_time=20240131, service="行情", timeout=50)
    assert (r.error(), r.message()) == (-3, "timeout.")
    sent = server.wait_for(lambda e: e.msg_type in pk.RUN_TYPES)
    assert QUERY_NAME.search(sent.code) and sent.event_name == "行情"
    assert server.wait_for(lambda e: e.msg_type == pk.T_CANCEL).vid == sent.vid


def test_each_query_draws_a_fresh_function_name(client, server):
    for _ in range(3):
        client.query(stock="SH600000", cycle="日线", begin_time=20240102, end_time=20240131, timeout=LIMIT)
    names = [QUERY_NAME.search(e.code).group(1) for e in runs(server)]
    assert len(set(names)) == 3
    assert all(len(name) == 38 and len(set(name[6:])) == 32 for name in names)


def test_a_query_result_is_dated_by_its_date_column(client, server):
    rows = [{"date": 45293.0, "close": 10.5}, {"date": 45294.5, "close": 10.75}]
    server.add_rule(act.Value(rows))
    r = client.query(stock="SH600000", cycle="日线", begin_time=20240102, end_time=20240131, timeout=LIMIT)
    assert r.value() == [
        {"date": datetime.datetime(2024, 1, 2), "close": 10.5},
        {"date": datetime.datetime(2024, 1, 3, 12), "close": 10.75},
    ]
    assert r.value(False)[0]["date"] == 45293.0
    server.clear_rules()
    server.add_rule(act.Error(5, "没有数据"))
    r = client.query(stock="SH600000", cycle="日线", begin_time=20240102, end_time=20240131, timeout=LIMIT)
    assert (r.error(), r.message()) == (5, "没有数据")


# (local zone, hours its clock is behind UTC+8 in December)
ZONES = [("UTC0", 8), ("CST-8", 0), ("EST5EDT", 13)]


@pytest.mark.parametrize("zone, behind", ZONES)
def test_a_query_frame_goes_back_unchanged_once_its_dates_are_marked_utc8(client, server, local_zone, zone, behind):
    local_zone(zone)
    # 1e300 names no date: NaT in the frame, nil when sent.
    server.add_rule(act.Value([{"date": 46364.0, "close": 10.58}, {"date": 46364.5, "close": 10.62},
                               {"date": 1e300, "close": 10.45}]))
    frame = client.query(stock="SH600000", cycle="日线", begin_time=20261201, end_time=20261231,
                         timeout=LIMIT).dataframe()
    server.clear_rules()
    utc8 = datetime.timezone(datetime.timedelta(hours=8))
    marked = frame.assign(date=frame["date"].dt.tz_localize(utc8))
    for sent in (frame, marked):
        assert client.call("save_table", sent, timeout=LIMIT).error() == 0
    as_it_came, as_marked = ([row["date"] for row in entry.paras[0].values()] for entry in runs(server)[-2:])
    # Naive Timestamps are read as local time; the marked ones name their moment.
    assert as_it_came[:2] == pytest.approx([46364.0 + behind / 24, 46364.5 + behind / 24], abs=1e-9)
    assert as_marked[:2] == pytest.approx([46364.0, 46364.5], abs=1e-9)
    assert as_it_came[2] is None and as_marked[2] is None
    assert list(frame["date"][:2]) == [datetime.datetime(2026, 12, 8), datetime.datetime(2026, 12, 8, 12)]


NO_DATE = "the reply has no 'date' column to index the DataFrame by; "


@pytest.mark.parametrize(
    "data, message",
    [
        ({"a": {"open": 1.0}, "b": {"open": 2.0}}, NO_DATE + "its keys: 'a', 'b'"),
        ({"close": [1.5]}, NO_DATE + "its key: 'close'"),
        ({"收盘": [1.5], "it's": [2.5], "": [3.5], 7: [4.5]}, NO_DATE + """its keys: '收盘', "it's", '', 7"""),
        ({'it\'s "x"': [1.5], 'say "hi"': [2.5]}, NO_DATE + r"""its keys: 'it\'s "x"', 'say "hi"'"""),
        ({"C:\\data\\": [1.5]}, NO_DATE + r"its key: 'C:\\data\\'"),
        ({"a\nb\tc\r": [1.5], "\x00\x7f": [2.5], "收\u3000盘": [3.5]},
         NO_DATE + r"its keys: 'a\nb\tc\r', '\x00\x7f', '收\u3000盘'"),
        ({"x" * 1000: [1.5]}, NO_DATE + "its key: '" + "x" * 40 + "...'"),
        # The cut counts the key's characters: an escape is never cut in two.
        ({"\n" * 100: [1.5], "“" + "\\" * 99: [2.5]},
         NO_DATE + "its keys: '" + "\\n" * 40 + "...', '“" + "\\\\" * 39 + "...'"),
        # Ten keys are named however many there are: a reply of many keys
        # (its dict is built by every test process at collection, and the
        # reply's run must stay well within the bounds of its waits on a
        # loaded machine).
        ({f"k{i}": i for i in range(100_000)},
         NO_DATE + "its keys: " + ", ".join(f"'k{i}'" for i in range(10)) + " and 99990 more"),
    ],
    ids=["records by name", "one key", "keys of each kind", "both quotes", "backslashes", "control characters",
         "a long key", "long keys of escapes", "a hundred thousand keys"],
)
def test_a_query_frame_without_a_date_column_names_the_keys(client, server, data, message):
    server.add_rule(act.DataStream(pyVRQ.EncodeStream(data)))
    r = client.query(stock="SH600000", cycle="日线", begin_time=20240102, end_time=20240131, timeout=LIMIT)
    assert r.error() == 0
    with pytest.raises(KeyError) as raised:
        r.dataframe()
    assert type(raised.value) is KeyError and raised.value.args == (message,)
    # A traceback shows the message as written, not as the repr of a str.
    assert str(raised.value) == message
    assert traceback.format_exception_only(raised.value) == [f"KeyError: {message}\n"]
    # Sent to another process, the error keeps its message.
    assert pickle.loads(pickle.dumps(raised.value)).args == (message,)
    # The result is left as it was.
    assert len(r.value()) == len(data)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"fields": "open,cl'ose"}, "field name contains a quote, a backslash or a line break."),
        ({"fields": "op\nen"}, "field name contains a quote, a backslash or a line break."),
        ({"fields": ["a\\b"]}, "field name contains a quote, a backslash or a line break."),
        ({"fields": ('"',)}, "field name contains a quote, a backslash or a line break."),
        ({"fields": ["ok", "x\0"]}, "field name contains a NUL character."),
        ({"cycle": "日线'"}, "cycle contains a quote, a backslash or a line break."),
        ({"begin_time": math.nan}, "begin_time is not a finite number."),
        ({"end_time": math.inf}, "end_time is not a finite number."),
        ({"rateday": math.nan}, "rateday is not a finite number."),
        ({"service": "s" * 21}, "service name too long."),
    ],
)
def test_query_refuses_what_would_change_the_program(client, server, kwargs, message):
    query = {"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131, **kwargs}
    r = client.query(**query)
    assert (r.error(), r.message()) == (-2, message)
    assert client.call("after", timeout=LIMIT).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]


QUERY_TYPE_ERRORS = [
    ({"cycle": 5}, TypeError, "query(): argument 'cycle' must be str, not int"),
    ({"cycle": b"\xc8\xd5\xcf\xdf"}, TypeError, "query(): argument 'cycle' must be str, not bytes"),
    ({"fields": ["open", 1]}, TypeError, "query(): argument 'fields' item 1 must be str, not int"),
    ({"begin_time": None}, TypeError, "query(): argument 'begin_time' must be a datetime, date, time, float, int"),
    ({"end_time": "2024-13-01"}, ValueError, None),
    ({"rate": "0"}, TypeError, "query(): argument 'rate' must be int, not str"),
    ({"precision": 1.5}, TypeError, "query(): argument 'precision' must be int or None, not float"),
    ({"rateday": 2**31}, OverflowError, "query(): argument 'rateday' must be between -2147483648 and 2147483647"),
    ({"stock": ["SH600000", 2**64]}, OverflowError, "query(): argument 'stock' holds an int that does not fit"),
]


@pytest.mark.parametrize("kwargs, error, text", QUERY_TYPE_ERRORS)
def test_query_arguments_of_the_wrong_type_raise_and_send_nothing(client, server, kwargs, error, text):
    assert client.login() == 1
    with pytest.raises(error) as err:
        client.query(**{"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131, **kwargs})
    assert type(err.value) is error
    if text is not None:
        assert text in str(err.value)
    assert client.call("after", timeout=LIMIT).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]


QUERY_FORMS = {
    "query": lambda c, **k: c.query(**k),
    "async_query": lambda c, **k: c.async_query(**k),
    "Batch.query": lambda c, **k: pyVRQ.Batch().query(c, **k),
}


@pytest.mark.parametrize("form", QUERY_FORMS)
@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"cycle": 5}, TypeError, "(): argument 'cycle' must be str, not int"),
        ({"fields": [1]}, TypeError, "(): argument 'fields' item 0 must be str, not int"),
        ({"precision": 2**31}, OverflowError, "(): argument 'precision' must be between -2147483648 and 2147483647"),
        ({"stock": 2**70}, OverflowError, "(): argument 'stock' holds an int that does not fit in 64 bits"),
    ],
)
def test_every_query_form_names_the_argument_and_sends_nothing(client, server, form, kwargs, error, text):
    assert client.login() == 1
    with pytest.raises(error) as err:
        QUERY_FORMS[form](client, **{"stock": "SH600000", "cycle": "日线", "begin_time": 20240102,
                                     "end_time": 20240131, **kwargs})
    assert str(err.value) == ("async_query" if form == "async_query" else "query") + text
    assert client.call("after", timeout=LIMIT).error() == 0
    assert [e.code for e in runs(server)] == [" return after();"]


def test_query_takes_every_argument_by_keyword():
    c = pyVRQ.Client("u", "p", "127.0.0.1", 1)
    with pytest.raises(TypeError):
        c.query("SH600000", cycle="日线", begin_time=1.0, end_time=2.0)
    with pytest.raises(TypeError):
        c.query(stock="SH600000", cycle="日线", begin_time=1.0)


# ---------------------------------------------------------------- registration


def test_call_and_query_come_after_exec_with_their_twins():
    names = [n for n in vars(pyVRQ.Client) if not n.startswith("_")]
    assert names[:6] == ["exec", "async_exec", "call", "async_call", "query", "async_query"]


CALL_SIGNATURE = (
    "(self: pyVRQ.Client, func: str, *args, stock: str = '', cycle: str = '', time: object = None, rate: int = 0, "
    "rateday: object = None, nday: int = 0, precision: object = None, reportmode: object = None, "
    "emptymode: object = None, viewpoint: object = None, code: str = '', service: str = '', timeout: int = 0, "
    "bgrun: int = 0)"
)
QUERY_SIGNATURE = (
    "(self: pyVRQ.Client, stock: object, cycle: object, begin_time: object, end_time: object, rate: int = 0, "
    "rateday: object = None, precision: object = None, viewpoint: object = None, service: str = '', "
    "timeout: int = 0, fields: object = None, cyclefilter: object = None)"
)


@pytest.mark.parametrize(
    "method, signature, result, summary, parameters",
    [
        ("call", CALL_SIGNATURE, "VRResultValue", "调用函数并返回结果。",
         "func stock cycle time rate rateday nday precision reportmode emptymode viewpoint code service timeout bgrun"),
        ("async_call", CALL_SIGNATURE, "Awaitable", "异步调用函数并返回结果。",
         "func stock cycle time rate rateday nday precision reportmode emptymode viewpoint code service timeout bgrun"),
        ("query", QUERY_SIGNATURE, "VRResultValue", "查询数据。",
         "stock cycle begin_time end_time rate rateday nday precision viewpoint service timeout fields cyclefilter"),
        ("async_query", QUERY_SIGNATURE, "Awaitable", "异步查询数据。",
         "stock cycle begin_time end_time rate rateday nday precision viewpoint service timeout fields cyclefilter"),
    ],
)
def test_help_shows_the_docstring_without_a_generated_signature(method, signature, result, summary, parameters):
    doc = getattr(pyVRQ.Client, method).__doc__
    head, params = doc.split("\n\nParameters:\n")
    assert head == f"{method}{signature} -> {result}\n\n{summary}"
    lines = params.split("\n")
    assert [line.split(": ")[0] for line in lines] == parameters.split()
    assert all(line.split(": ", 1)[1] for line in lines)
