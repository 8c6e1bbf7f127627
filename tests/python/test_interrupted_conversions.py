"""Ctrl-C in the middle of converting a large reply, against the loopback
test server: value() and dataframe() of a query's result, and DecodeStream
and DecodeStreamV2 over the same bytes, look at the signals as they go. A
SIGINT that comes while they run raises KeyboardInterrupt out of the call
itself (not after it, and not swallowed by a fallback that starts the
conversion again), and the result and the client serve the next calls in
full."""

import datetime
import gc
import os
import signal
import struct
import sys

import pytest

import pyVRQ
from tests.peer import actions as act

pytestmark = pytest.mark.timeout(120)

LIMIT = 30_000
QUERY = {"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131}
ROWS = 200_000
DAY = 45293.0  # 2024-01-02
FIELDS = {"date": DAY, "open": 10.25, "high": 10.5, "low": 10.0, "close": 10.375}


@pytest.fixture(scope="module")
def records() -> bytes:
    """ROWS records of FIELDS and "vol", the row's number, as stream bytes."""
    i32 = struct.Struct("<i").pack
    fields = pyVRQ.EncodeStream(FIELDS)
    head = b"\x05" + i32(len(FIELDS) + 1) + fields[5:] + b"\x06" + i32(3) + b"vol\x00\x00"
    return b"\x05" + i32(ROWS) + b"".join(b"\x00" + i32(r) + head + i32(r) for r in range(ROWS))


def row(r, date=datetime.datetime(2024, 1, 2)):
    return {**FIELDS, "date": date, "vol": r}


def call(fn, args):
    # The one call of this code object is watched (see interrupt).
    return fn(*args)


def interrupt(name, fn, args):
    """Calls fn(*args), a C function of that name, with SIGINT sent once it
    has begun: a timer armed as the call starts counts 5 ms of processor
    time, and its handler, run at the conversion's first look at the
    signals, sends SIGINT, which a later look raises as KeyboardInterrupt.
    Gives how the call ended, as the interpreter saw it: "returned" or
    "raised"."""
    monitoring = sys.monitoring
    tool = monitoring.PROFILER_ID
    events = monitoring.events
    ends = []

    def started(code, offset, callable, arg0):
        if getattr(callable, "__name__", "") == name:
            signal.setitimer(signal.ITIMER_VIRTUAL, 0.005)

    def ended(how):
        def note(code, offset, callable, arg0):
            if getattr(callable, "__name__", "") == name:
                ends.append(how)

        return note

    # A look at the signals may run a collection that is due. Garbage left
    # by earlier code (a generator of pytest's) is collected first: its
    # finalizer would run the pending handlers, and an exception there is
    # only reported, not raised.
    gc.collect()
    monitoring.use_tool_id(tool, "interrupted conversions")
    # A shell that starts the tests in the background ignores SIGINT.
    previous_int = signal.signal(signal.SIGINT, signal.default_int_handler)
    previous_timer = signal.signal(signal.SIGVTALRM, lambda *_: os.kill(os.getpid(), signal.SIGINT))
    try:
        monitoring.register_callback(tool, events.CALL, started)
        monitoring.register_callback(tool, events.C_RETURN, ended("returned"))
        monitoring.register_callback(tool, events.C_RAISE, ended("raised"))
        # Only the code of call() is watched: the handlers that run inside
        # the conversion make no events of their own.
        monitoring.set_local_events(tool, call.__code__, events.CALL | events.C_RETURN | events.C_RAISE)
        with pytest.raises(KeyboardInterrupt):
            call(fn, args)
    finally:
        monitoring.set_local_events(tool, call.__code__, 0)
        monitoring.free_tool_id(tool)
        signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        signal.signal(signal.SIGVTALRM, previous_timer)
        signal.signal(signal.SIGINT, previous_int)
    return ends


# The conversions of a result: its C function's name, the function and its
# arguments (bytes copied out of the result beforehand), and a check of the
# whole answer. Methods are called through the class: a bound method of a C
# function gives no event of its end.
RESULT = pyVRQ.VRResultValue
CONVERSIONS = {
    "value": lambda r: ("value", RESULT.value, (r,), lambda v: (len(v), v[0], v[-1]) == (ROWS, row(0), row(ROWS - 1))),
    "value(False)": lambda r: ("value", RESULT.value, (r, False), lambda v: (len(v), v[-1]) == (ROWS, row(ROWS - 1, DAY))),
    "dataframe": lambda r: ("dataframe", RESULT.dataframe, (r,),
                            lambda f: f.shape == (ROWS, 6) and f["vol"].iloc[-1] == ROWS - 1
                            and f["date"].iloc[0] == datetime.datetime(2024, 1, 2)),
    "DecodeStream": lambda r: ("DecodeStream", pyVRQ.DecodeStream, (r.stream(),),
                               lambda v: (len(v), v[-1]) == (ROWS, row(ROWS - 1, DAY))),
    "DecodeStreamV2": lambda r: ("DecodeStreamV2", pyVRQ.DecodeStreamV2, (r.stream(),),
                                 lambda v: (len(v), v[-1]) == (ROWS, row(ROWS - 1, DAY))),
}


@pytest.mark.parametrize("conversion", list(CONVERSIONS))
def test_sigint_ends_a_large_conversion_from_inside(logged, server, records, conversion):
    server.add_rule(act.DataStream(records), contains="markettable")
    server.add_rule(act.Value(1))
    r = logged.query(**QUERY, timeout=LIMIT)
    assert r.error() == 0
    name, fn, args, whole = CONVERSIONS[conversion](r)
    assert interrupt(name, fn, args) == ["raised"]
    # Nothing is left pending: the same call on the same result converts in
    # full, and the client goes on.
    assert whole(fn(*args))
    assert logged.exec("return 1;", timeout=LIMIT).value() == 1
    assert logged.query(**QUERY, timeout=LIMIT).stream() == r.stream()
