"""Careless callers at the Python boundary: pickling and copying each class,
objects whose __init__ never ran (or failed), ports out of range, thread
counts, and arguments of the wrong type or size, whose errors name the
argument in Python's terms. None of these may crash the process."""

import asyncio
import copy
import copyreg
import datetime as dt
import gc
import pickle

import pytest

import pyVRQ
from pyVRQ import Awaitable, Batch, Client, Iterator, Task, VRResultValue
from conftest import thread_names

pytestmark = pytest.mark.timeout(60)

SECRET = "Secr3t-Pa55w0rd"
# What a binding error must not show.
NATIVE_TEXTS = ("std::", "?'", "C++", "util::")
LISTING = "The following argument types are supported:"


def client():
    return Client("u", SECRET, "127.0.0.1", 1)


def result():
    return pyVRQ._testing.result_from_reply(-1, 0, b"", [], "k")


def queued_batch():
    """A batch holding one task queued for a login (nothing listens on port 1)."""
    batch = Batch(5, 1)
    pyVRQ._testing.batch_backoff(batch, 1, 1, 1)
    batch.exec(client(), "1")
    return batch


def task():
    return queued_batch().exec(client(), "1")[1]


def check_text(text, *parts):
    for part in parts:
        assert part in text
    for native in NATIVE_TEXTS:
        assert native not in text
    assert SECRET not in text


class SubResult(VRResultValue):
    """A subclass is not in copyreg's table: pickle asks its __reduce_ex__."""


# ---------------------------------------------------------------- pickling and copying

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


@pytest.mark.parametrize(
    "make, name",
    [(client, "Client"), (Awaitable, "Awaitable"), (Batch, "Batch"), (lambda: iter(Batch()), "Iterator"),
     (task, "Task")],
    ids=["Client", "Awaitable", "Batch", "Iterator", "Task"],
)
def test_live_objects_refuse_every_protocol_and_copy(make, name):
    obj = make()
    refusals = [lambda p=p: pickle.dumps(obj, protocol=p) for p in PROTOCOLS]
    refusals += [lambda p=p: obj.__reduce_ex__(p) for p in PROTOCOLS]
    refusals += [obj.__reduce__, lambda: copy.copy(obj), lambda: copy.deepcopy(obj), lambda: copy.deepcopy([obj])]
    for refuse in refusals:
        with pytest.raises(TypeError) as err:
            refuse()
        assert str(err.value) == f"cannot pickle '{name}' object"


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_a_result_reduces_alike_at_every_protocol(protocol):
    r = result()
    expected = (copyreg.__newobj__, (VRResultValue,), r.__getstate__())
    assert r.__reduce_ex__(protocol) == expected
    assert r.__reduce__() == expected
    back = pickle.loads(pickle.dumps(r, protocol=protocol))
    assert (back.error(), back.message(), back.key()) == (-1, "network interruption", "k")


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_a_subclass_of_the_result_pickles_at_every_protocol(protocol):
    sub = SubResult()
    back = pickle.loads(pickle.dumps(sub, protocol=protocol))
    assert type(back) is SubResult and back.error() == 0
    assert type(copy.copy(sub)) is SubResult and type(copy.deepcopy(sub)) is SubResult


# ---------------------------------------------------------------- objects without a native object

# Every method and property of each class, with arguments that would do for
# an initialised object.
CALLS = {
    VRResultValue: {
        "error": (), "cancelled": (), "message": (), "key": (), "value": (), "dataframe": (), "stream_v1": (),
        "stream": (), "stn": (), "__repr__": (), "__getstate__": (), "__reduce_ex__": (2,), "__reduce__": (),
    },
    Client: {
        "exec": ("1",), "async_exec": ("1",), "call": ("f",), "async_call": ("f",),
        "query": {"stock": "s", "cycle": "day", "begin_time": 20240101, "end_time": 20240102},
        "async_query": {"stock": "s", "cycle": "day", "begin_time": 20240101, "end_time": 20240102},
        "login": (), "is_logined": (), "is_closed": (), "task_list": (),
        "task_cancel": (None,), "logout": (), "set_callback": (print,), "default_service": (), "server_list": (),
        "TEST_disconnect": (),
        "TEST_block_ip": ("127.0.0.9",), "last_error": (), "userConfig": None, "__reduce_ex__": (2,), "__reduce__": (),
        "admin": ("x",), "async_admin": ("x",), "async_login": (), "async_logout": (), "list_bgrun": (),
        "stop_bgrun": (1.0,),
        "download_list": (5,), "download": (5, "k"), "upload": (5, "k", 1), "remove": (5, "k"),
        "async_download_list": (5,), "async_download": (5, "k"), "async_upload": (5, "k", 1),
        "async_remove": (5, "k"),
    },
    Awaitable: {"__iter__": (), "__await__": (), "__next__": (), "send": (None,), "throw": (ValueError,), "close": (),
                "__reduce_ex__": (2,), "__reduce__": ()},
    Batch: {
        "exec": (client(), "1"), "call": (client(), "f"),
        "query": {"client": client(), "stock": "s", "cycle": "day", "begin_time": 20240101, "end_time": 20240102},
        "__iter__": (), "__reduce_ex__": (2,), "__reduce__": (),
    },
    Iterator: {"__iter__": (), "__next__": (), "__len__": (), "__reduce_ex__": (2,), "__reduce__": ()},
    Task: {"id": (), "key": (), "__reduce_ex__": (2,), "__reduce__": ()},
}
# Not the object's own behaviour.
INHERITED = {"__init__", "__new__", "__doc__", "__module__", "__dict__", "__weakref__", "__setstate__",
             "_pybind11_conduit_v1_"}


def test_the_table_names_every_method_and_property():
    for cls, calls in CALLS.items():
        own = {name for name in vars(cls) if name not in INHERITED}
        assert own == set(calls), cls.__name__


def call(obj, name, args):
    if args is None:
        return getattr(obj, name)
    if isinstance(args, dict):
        return getattr(obj, name)(**args)
    return getattr(obj, name)(*args)


# Each a way to get an object whose native object was never made.
def bare(cls):
    return cls.__new__(cls)


def unpickled_without_state(cls):
    return pickle.loads(b"\x80\x02cpyVRQ\n" + cls.__name__.encode() + b"\n)\x81.")


def unpickled_at_protocol_0_without_state(cls):
    return pickle.loads(b"ccopy_reg\n__newobj__\n(cpyVRQ\n" + cls.__name__.encode() + b"\ntR.")


def failed_init(cls):
    obj = cls.__new__(cls)
    with pytest.raises((TypeError, RuntimeError)):
        obj.__init__(*(("/nonexistent/pyvrq/client.ini",) if cls is Client else ("5",) if cls is Batch else (5,)))
    return obj


def failed_setstate(cls):
    obj = cls.__new__(cls)
    with pytest.raises(RuntimeError):  # the key is read, then the message fails
        obj.__setstate__({"error": 1, "message": "zz", "sv": "", "key": "6B", "value": None})
    return obj


@pytest.mark.parametrize(
    "cls, make",
    [(cls, make) for cls in CALLS
     for make in (bare, unpickled_without_state, unpickled_at_protocol_0_without_state, failed_init)]
    + [(VRResultValue, failed_setstate)],
    ids=lambda x: x.__name__,
)
def test_every_method_of_an_object_without_its_native_object_raises_type_error(cls, make):
    obj = make(cls)
    for name, args in CALLS[cls].items():
        with pytest.raises(TypeError) as err:
            call(obj, name, args)
        if name in ("__reduce_ex__", "__reduce__") and cls is not VRResultValue:
            assert str(err.value) == f"cannot pickle '{cls.__name__}' object"
        else:
            assert str(err.value) == f"{cls.__name__} object is not initialised", name
    with pytest.raises(TypeError):
        pickle.dumps(obj)
    if cls is not VRResultValue:
        assert repr(obj).startswith(f"<pyVRQ.{cls.__name__} object at ")
    del obj
    gc.collect()


@pytest.mark.parametrize("make", [bare, unpickled_without_state, failed_init], ids=lambda x: x.__name__)
def test_await_and_iter_refuse_an_awaitable_without_its_native_object(make):
    obj = make(Awaitable)

    async def wait():
        return await obj

    for use in (lambda: iter(obj), lambda: asyncio.run(wait())):
        with pytest.raises(TypeError, match="^Awaitable object is not initialised$"):
            use()


def test_a_state_that_fails_half_way_can_be_followed_by_a_good_one():
    obj = failed_setstate(VRResultValue)
    obj.__setstate__({"error": 3, "message": "6162", "sv": "", "key": "", "value": None})
    assert (obj.error(), obj.message()) == (3, "ab")


def test_a_failed_init_can_be_followed_by_a_good_one():
    obj = failed_init(Client)
    obj.__init__("u", SECRET, "127.0.0.1", 1)
    assert (obj.is_closed(), obj.last_error()) == (1, [0, ""])


def test_a_pickle_that_builds_through_object_new_is_refused():
    with pytest.raises(TypeError):
        pickle.loads(b"ccopy_reg\n_reconstructor\n(cpyVRQ\nVRResultValue\nc__builtin__\nobject\nNtR.")


@pytest.mark.parametrize(
    "obj, init_args, check",
    [
        (result(), (), lambda r: (r.error(), r.key()) == (-1, "k")),
        (client(), ("v", "p", "127.0.0.2", 2), lambda c: (c.is_closed(), c.default_service()) == (1, "")),
        (Awaitable(), (), lambda a: a.__iter__() is a),
        (queued_batch(), (1, 0), lambda b: len(iter(b)) == 1),
    ],
    ids=["VRResultValue", "Client", "Awaitable", "Batch"],
)
def test_init_on_a_live_object_changes_nothing(obj, init_args, check):
    for _ in range(3):
        assert obj.__init__(*init_args) is None
        assert check(obj)


# ---------------------------------------------------------------- ports

BAD_PORTS = [-1, 65536, 70000, 2**31, -(2**31) - 1, 2**63, -(2**63), 2**100]

# Each constructor form with the port under test in one place.
PORT_FORMS = {
    "port": lambda p: Client("u", SECRET, "127.0.0.1", p),
    "port with proxy": lambda p: Client("u", SECRET, "127.0.0.1", p, "127.0.0.1", 2),
    "port with proxy user": lambda p: Client("u", SECRET, "127.0.0.1", p, "127.0.0.1", 2, "pu", SECRET),
    "proxy_port": lambda p: Client("u", SECRET, "127.0.0.1", 1, "127.0.0.1", p),
    "proxy_port with proxy user": lambda p: Client("u", SECRET, "127.0.0.1", 1, "127.0.0.1", p, "pu", SECRET),
    "proxy_port of the url form": lambda p: Client("http://127.0.0.1:1/vrq", "u", SECRET, "127.0.0.1", p, "pu", SECRET),
}


# 0 is refused as a server port only: it is the proxy port of a client
# without a proxy.
@pytest.mark.parametrize(
    "form, port",
    [(form, port) for form in PORT_FORMS for port in BAD_PORTS + ([0] if form.startswith("port") else [])],
)
def test_ports_out_of_range_raise_value_error_naming_the_argument(form, port):
    with pytest.raises(ValueError) as err:
        PORT_FORMS[form](port)
    name = form.split()[0]
    check_text(str(err.value), f"Client(): argument '{name}' must be between {1 if name == 'port' else 0} and 65535")


@pytest.mark.parametrize("form", list(PORT_FORMS))
@pytest.mark.parametrize("port", [1, 443, 65535])
def test_ports_in_range_are_taken(form, port):
    assert PORT_FORMS[form](port).is_closed() == 1


def test_proxy_port_0_is_a_client_without_a_proxy():
    assert Client("u", "p", "127.0.0.1", 1, "", 0).is_closed() == 1
    assert Client("http://127.0.0.1:1/vrq", "u", "p", "", 0, "", "").is_closed() == 1


@pytest.mark.parametrize(
    "text, key",
    [
        ("port=0\n", "port"),
        ("port=-1\n", "port"),
        ("port=65536\n", "port"),
        ("[proxy]\nip=127.0.0.1\nport=70000\n", "proxy.port"),
        ("[proxy]\nport=-1\n", "proxy.port"),
    ],
)
def test_ini_ports_out_of_range_name_the_key_and_the_file(tmp_path, text, key):
    path = tmp_path / "client.ini"
    path.write_text(f"user=u\npassword={SECRET}\n" + text)
    with pytest.raises(ValueError) as err:
        Client(str(path))
    check_text(str(err.value), f"Client(): key '{key}' of {path} must be between ")


# ---------------------------------------------------------------- network threads


@pytest.mark.parametrize("n", [257, 100000, 2**31, 2**64, 2**70])
def test_thread_counts_above_256_are_refused(n):
    before = thread_names().count("io")
    with pytest.raises(ValueError) as err:
        pyVRQ.start_network_threads(n)
    check_text(str(err.value), "start_network_threads(): the number of threads must be at most 256")
    assert thread_names().count("io") == before


@pytest.mark.parametrize("n", [0, -1, -(2**31), -(2**70)])
def test_thread_counts_below_1_start_nothing(n):
    before = thread_names().count("io")
    assert pyVRQ.start_network_threads(n) is None
    assert thread_names().count("io") == before


@pytest.mark.parametrize("n", ["x", "2", 1.5, None])
def test_thread_counts_that_are_no_int_raise_type_error(n):
    with pytest.raises(TypeError) as err:
        pyVRQ.start_network_threads(n)
    check_text(str(err.value), "start_network_threads(): argument 'arg0' must be int, not ", LISTING)


# ---------------------------------------------------------------- arguments of the wrong type or size

NOW = dt.datetime(2024, 1, 31, 9, 30)
BAD_STATE = {"error": "1", "message": "", "sv": "", "key": "", "value": None}


def exhausted_awaitable():
    aw = client().async_exec("1")  # not logged in: ready at once
    with pytest.raises(StopIteration):
        next(aw)
    return aw


# (call, error, text it must hold, whether pybind11's listing follows)
ARGUMENTS = {
    # module functions
    "DatetimeToDouble arg0": (lambda: pyVRQ.DatetimeToDouble("2024-01-31"), TypeError,
                              "DatetimeToDouble(): argument 'arg0' must be datetime.datetime, not str", True),
    "DatetimeToDouble tz": (lambda: pyVRQ.DatetimeToDouble(NOW, tz="8"), TypeError,
                            "DatetimeToDouble(): argument 'tz' must be int, not str", True),
    "DatetimeToDouble tz size": (lambda: pyVRQ.DatetimeToDouble(NOW, 2**31), OverflowError,
                                 "DatetimeToDouble(): argument 'tz' must be between -2147483648 and 2147483647", False),
    "DoubleToDatetime": (lambda: pyVRQ.DoubleToDatetime("1"), TypeError,
                         "DoubleToDatetime(): argument 'arg0' must be float, not str", True),
    "DoubleToDatetime size": (lambda: pyVRQ.DoubleToDatetime(10**400), OverflowError,
                              "DoubleToDatetime(): argument 'arg0' is too large to convert to float", False),
    "ParseTime": (lambda: pyVRQ.ParseTime([2024, 1, 31]), TypeError,
                  "ParseTime(): argument 'arg0' must be a datetime, date, time, int or str, not list", False),
    "EncodeStream size": (lambda: pyVRQ.EncodeStream([1, {"a": 2**64}]), OverflowError,
                          "EncodeStream(): argument 'arg0' holds an int that does not fit in 64 bits", False),
    "DecodeStream": (lambda: pyVRQ.DecodeStream("\x00"), TypeError,
                     "DecodeStream(): argument 'arg0' must be bytes, not str", True),
    "DecodeStreamV2": (lambda: pyVRQ.DecodeStreamV2(None), TypeError,
                       "DecodeStreamV2(): argument 'arg0' must be bytes, not None", True),
    "register_proc name": (lambda: pyVRQ.register_proc(5, print), TypeError,
                           "register_proc(): argument 'arg0' must be str, not int", True),
    "register_proc function": (lambda: pyVRQ.register_proc("echo", "print"), TypeError,
                               "register_proc(): argument 'arg1' must be callable, not str", True),
    "register_proc empty": (lambda: pyVRQ.register_proc("", print), ValueError,
                            "register_proc(): argument 'arg0' must not be empty", False),
    "register_proc NUL": (lambda: pyVRQ.register_proc("a\0b", print), ValueError,
                          "register_proc(): argument 'arg0' must not hold a NUL character", False),
    "register_proc beyond GBK": (lambda: pyVRQ.register_proc("f\u0628", print), ValueError,
                                 "register_proc(): argument 'arg0' holds characters that GBK does not have", False),
    "crc32 name": (lambda: pyVRQ.crc32(0, b""), TypeError, "crc32(): argument 'arg0' must be str, not int", True),
    "crc32 data": (lambda: pyVRQ.crc32("name", "data"), TypeError, "crc32(): argument 'arg1' must be bytes, not str",
                   True),
    "crc32 text": (lambda: pyVRQ.crc32("\ud800", b""), ValueError,
                   "crc32(): argument 'arg0' is not valid text (it cannot be encoded as UTF-8)", False),
    # Client
    "Client port": (lambda: Client("u", SECRET, "h", "443"), TypeError,
                    "Client(): argument 'port' must be int, not str", True),
    "Client password": (lambda: Client("u", "\ud800" + SECRET, "h", 1), TypeError,
                        "Client(): argument 'password' is not valid text", True),
    "exec code": (lambda: client().exec(5), TypeError, "exec(): argument 'code' must be str, not int", True),
    "exec service": (lambda: client().exec("1", service=None), TypeError,
                     "exec(): argument 'service' must be str, not None", True),
    "exec timeout": (lambda: client().exec("1", timeout="10"), TypeError,
                     "exec(): argument 'timeout' must be int, not str", True),
    "exec timeout size": (lambda: client().exec("1", timeout=2**31), OverflowError,
                          "exec(): argument 'timeout' must be between -2147483648 and 2147483647", False),
    "exec bgrun": (lambda: client().exec("1", bgrun=1.0), TypeError, "exec(): argument 'bgrun' must be int, not float",
                   True),
    "exec nday size": (lambda: client().exec("1", nday=-(2**40)), OverflowError,
                       "exec(): argument 'nday' must be between", False),
    "exec stock": (lambda: client().exec("1", stock=600000), TypeError, "exec(): argument 'stock' must be str, not int",
                   True),
    "exec resultname": (lambda: client().exec("1", resultname=[]), TypeError,
                        "exec(): argument 'resultname' must be str, not list", True),
    "exec time": (lambda: client().exec("1", time=[2024]), TypeError,
                  "exec(): argument 'time' must be a datetime, date, time, float, int, str or None, not list", False),
    "exec rate": (lambda: client().exec("1", rate="1"), TypeError,
                  "exec(): argument 'rate' must be int or None, not str", False),
    "exec rate size": (lambda: client().exec("1", rate=2**31), OverflowError,
                       "exec(): argument 'rate' must be between -2147483648 and 2147483647", False),
    "exec rateday": (lambda: client().exec("1", rateday={}), TypeError, "exec(): argument 'rateday' must be a datetime",
                     False),
    "exec rateday size": (lambda: client().exec("1", rateday=2**40), OverflowError,
                          "exec(): argument 'rateday' must be between", False),
    "exec precision": (lambda: client().exec("1", precision=2.5), TypeError,
                       "exec(): argument 'precision' must be int or None, not float", False),
    "exec reportmode size": (lambda: client().exec("1", reportmode=2**63), OverflowError,
                             "exec(): argument 'reportmode' must be between", False),
    "exec emptymode": (lambda: client().exec("1", emptymode="0"), TypeError,
                       "exec(): argument 'emptymode' must be int or None, not str", False),
    "exec viewpoint": (lambda: client().exec("1", viewpoint=object()), TypeError,
                       "exec(): argument 'viewpoint' must be a datetime", False),
    "async_exec code": (lambda: client().async_exec(None), TypeError,
                        "async_exec(): argument 'code' must be str, not None", True),
    "async_exec timeout size": (lambda: client().async_exec("1", timeout=2**32), OverflowError,
                                "async_exec(): argument 'timeout' must be between", False),
    "async_exec rate": (lambda: client().async_exec("1", rate=1.5), TypeError,
                        "async_exec(): argument 'rate' must be int or None, not float", False),
    # call's keywords are checked before the login is looked at, as exec's
    "call keyword": (lambda: client().call("close", stok="SH600000", cylce="日线"), TypeError,
                     "call() got an unexpected keyword argument 'stok'", False),
    "call exec's keyword": (lambda: client().call("f", resultname="r"), TypeError,
                            "call() got an unexpected keyword argument 'resultname'", False),
    "call timeout size": (lambda: client().call("f", timeout=2**31), OverflowError,
                          "call(): argument 'timeout' must be between -2147483648 and 2147483647", False),
    "call nday size": (lambda: client().call("f", nday=2**31), OverflowError,
                       "call(): argument 'nday' must be between -2147483648 and 2147483647", False),
    "call rate": (lambda: client().call("f", rate="x"), TypeError, "call(): argument 'rate' must be int, not str",
                  False),
    "call rate None": (lambda: client().call("f", rate=None), TypeError,
                       "call(): argument 'rate' must be int, not None", False),
    "call cyclefilter": (lambda: client().call("f", cyclefilter=1.5), TypeError,
                         "call(): argument 'cyclefilter' must be int or None, not float", False),
    "call cycle": (lambda: client().call("f", cycle=5), TypeError, "call(): argument 'cycle' must be str, not int",
                   False),
    "call stock text": (lambda: client().call("f", stock="\ud800"), ValueError,
                        "call(): argument 'stock' is not valid text (it cannot be encoded as UTF-8)", False),
    "call time": (lambda: client().call("f", time=None), TypeError,
                  "call(): argument 'time' must be a datetime, date, time, float, int or str, not None", False),
    "call time size": (lambda: client().call("f", time=2**70), OverflowError,
                       "call(): argument 'time' must be between -9223372036854775808 and 9223372036854775807", False),
    "call viewpoint size": (lambda: client().call("f", viewpoint=2**40), OverflowError,
                            "call(): argument 'viewpoint' must be between -2147483648 and 2147483647", False),
    "call name": (lambda: client().call(5), TypeError, "call(): argument 'arg0' must be str, not int", True),
    "async_call keyword": (lambda: client().async_call("f", tiemout=5), TypeError,
                           "async_call() got an unexpected keyword argument 'tiemout'", False),
    "async_call rateday size": (lambda: client().async_call("f", rateday=2**31), OverflowError,
                                "async_call(): argument 'rateday' must be between", False),
    "query cycle": (lambda: client().query(stock="s", cycle=5, begin_time=20240101, end_time=20240102), TypeError,
                    "query(): argument 'cycle' must be str, not int", False),
    "query fields": (lambda: client().query(stock="s", cycle="日线", begin_time=20240101, end_time=20240102,
                                            fields=["open", 1]), TypeError,
                     "query(): argument 'fields' item 1 must be str, not int", False),
    "query begin_time": (lambda: client().query(stock="s", cycle="日线", begin_time=[2024], end_time=20240102),
                         TypeError, "query(): argument 'begin_time' must be a datetime, date, time, float, int or str, "
                         "not list", False),
    "query precision size": (lambda: client().query(stock="s", cycle="日线", begin_time=20240101,
                                                    end_time=20240102, precision=2**31), OverflowError,
                             "query(): argument 'precision' must be between", False),
    "async_query cyclefilter": (lambda: client().async_query(stock="s", cycle="日线", begin_time=20240101,
                                                             end_time=20240102, cyclefilter="5"), TypeError,
                                "async_query(): argument 'cyclefilter' must be int or None, not str", False),
    "task_cancel": (lambda: client().task_cancel(5), TypeError,
                    "task_cancel(): argument 'arg0' must be capsule, not int", True),
    "TEST_block_ip": (lambda: client().TEST_block_ip(None), TypeError,
                      "TEST_block_ip(): argument 'arg0' must be str, not None", True),
    "Client self": (lambda: Client.login(result()), TypeError,
                    "login(): argument 'self' must be Client, not pyVRQ.VRResultValue", True),
    # VRResultValue
    "stn": (lambda: result().stn("2"), TypeError, "stn(): argument 'precision' must be int, not str", True),
    "stn size": (lambda: result().stn(2**40), OverflowError,
                 "stn(): argument 'precision' must be between -2147483648 and 2147483647", False),
    "result_from_reply error": (lambda: pyVRQ._testing.result_from_reply("0", 0, b""), TypeError,
                              "result_from_reply(): argument 'error' must be int, not str", True),
    "result_from_reply state size": (lambda: pyVRQ._testing.result_from_reply(0, 2**40, b""), OverflowError,
                                   "result_from_reply(): argument 'state' must be between", False),
    "result_from_reply columns": (lambda: pyVRQ._testing.result_from_reply(0, 0, b"", [1]), TypeError,
                                "result_from_reply(): argument 'date_columns' must be list of str, not list", True),
    "result self": (lambda: VRResultValue.error(client()), TypeError,
                    "error(): argument 'self' must be VRResultValue, not pyVRQ.Client", True),
    "__setstate__ entry": (lambda: VRResultValue.__new__(VRResultValue).__setstate__(BAD_STATE), RuntimeError,
                           "VRResultValue.__setstate__(): cannot cast the state's 'error' (str) to int", False),
    # Batch and Task
    "Batch exec code": (lambda: Batch().exec(client(), 1), TypeError, "exec(): argument 'arg1' must be str, not int",
                        True),
    "Batch exec rate": (lambda: Batch().exec(client(), "1", rate="1"), TypeError,
                        "exec(): argument 'rate' must be int, not str", True),
    "Batch exec precision": (lambda: Batch().exec(client(), "1", precision=2.5), TypeError,
                             "exec(): argument 'precision' must be int or None, not float", False),
    "Batch exec client": (lambda: Batch().exec(None, "1"), TypeError, "exec(): incompatible function arguments", True),
    "Batch call key": (lambda: Batch().call(client(), "f", key=5), TypeError,
                       "call(): argument 'key' must be str, not int", False),
    "Batch call keyword": (lambda: Batch().call(client(), "f", kye="k"), TypeError,
                           "call() got an unexpected keyword argument 'kye'", False),
    "Batch call viewpoint": (lambda: Batch().call(client(), "close", viewpoint=20240101), TypeError,
                             "call(): argument 'viewpoint' must be a datetime, date or time, not int", False),
    "Batch call timeout size": (lambda: Batch().call(client(), "f", timeout=2**31), OverflowError,
                                "call(): argument 'timeout' must be between", False),
    "Batch query viewpoint": (lambda: Batch().query(client(), stock="s", cycle="日线", begin_time=1.0, end_time=2.0,
                                                    viewpoint="2024-01-02"), TypeError,
                              "query(): argument 'viewpoint' must be a datetime, date, time or None, not str", False),
    "Batch query fields": (lambda: Batch().query(client(), stock="s", cycle="日线", begin_time=1.0, end_time=2.0,
                                                 fields=("open", None)), TypeError,
                           "query(): argument 'fields' item 1 must be str, not None", False),
    "Batch parallel size": (lambda: Batch(parallel=2**40), ValueError,
                            "Batch(): argument 'parallel' must be at most 2147483647", False),
    "Batch parallel just beyond": (lambda: Batch(2**31), ValueError,
                                   "Batch(): argument 'parallel' must be at most 2147483647", False),
    "Batch reconnect": (lambda: Batch(5, 2), ValueError, "Batch(): argument 'reconnect' must be 0 or 1", False),
    "Batch reconnect negative": (lambda: Batch(reconnect=-1), ValueError,
                                 "Batch(): argument 'reconnect' must be 0 or 1", False),
    "Task self": (lambda: Task.key(Batch()), TypeError, "key(): argument 'self' must be Task, not pyVRQ.Batch", True),
    # Awaitable
    "Awaitable without request": (lambda: next(Awaitable()), RuntimeError,
                                  "Awaitable has no result to deliver", False),
    "Awaitable exhausted": (lambda: next(exhausted_awaitable()), RuntimeError,
                            "its result was already delivered", False),
}


@pytest.mark.parametrize("name", list(ARGUMENTS))
def test_errors_name_the_argument_in_python_terms(name):
    run, error, text, listed = ARGUMENTS[name]
    with pytest.raises(error) as err:
        run()
    assert type(err.value) is error
    message = str(err.value)
    check_text(message, text)
    assert (LISTING in message) == listed
