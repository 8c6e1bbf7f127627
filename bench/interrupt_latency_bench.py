"""How soon Ctrl-C ends the conversions of a large result, against the
loopback test server in the same process.

    python3 bench/interrupt_latency_bench.py [--rows N] [--repeat N] [--delay S]

The server answers a query with a table of N records (default 1 600 000,
about 200 MB) of six fields, "date" among them, so that value() turns the
day numbers into datetimes and dataframe() makes a frame with a date
column. For value() and dataframe() the script times the call without a
signal, then has another process send SIGINT S seconds into the call
(default 0.3, or a third of the call when that is shorter) and notes
whether KeyboardInterrupt came and how long after the signal; a call that
returned instead gives its whole time. Each line gives the least, the
median and the most of --repeat tries. Last, query() is interrupted the
same way while it waits for that reply, for comparison (the server shares
this interpreter: while it sends, its thread holds the GIL that the woken
wait needs)."""

import argparse
import gc
import os
import pathlib
import signal
import statistics
import struct
import subprocess
import sys
import time

import pyVRQ

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from tests.peer import VrqTestServer  # noqa: E402
from tests.peer import actions as act  # noqa: E402

QUERY = {"stock": "SH600000", "cycle": "日线", "begin_time": 20240102, "end_time": 20240131}


def records(n: int) -> bytes:
    """A table of n records {"date", "open", "high", "low", "close", "vol"}
    as stream bytes, built without making the rows in Python."""
    i32 = struct.Struct("<i").pack
    row = pyVRQ.EncodeStream({"date": 45293.0, "open": 10.25, "high": 10.5, "low": 10.0, "close": 10.375,
                              "vol": 123456789.0})
    return b"\x05" + i32(n) + b"".join(b"\x00" + i32(r) + row for r in range(n))


# The sender of the signal: a process of its own, as a terminal's Ctrl-C is,
# so that it needs nothing of this interpreter (a thread of it would wait
# for the GIL that the conversion holds). Once started it says "ready" and
# waits for the word to go, given as the call starts; its delay counts from
# that word, so however long it took to start, the signal never comes
# before the call. It prints the moment it killed, on the system's
# monotonic clock.
SENDER = """
import os, sys, time
pid, delay = int(sys.argv[1]), float(sys.argv[2])
print("ready", flush=True)
sys.stdin.readline()
time.sleep(delay)
sent = time.monotonic()
os.kill(pid, {signal})
print(sent, flush=True)
"""

# How long to wait for a signal that was sent after the call returned: a
# bound, not a figure (it is handled at once unless the machine is stalled).
LATE_SIGNAL_WAIT = 30.0


def interrupted(call, delay):
    """Runs call() with SIGINT sent to this process delay seconds in: the
    seconds from the signal to KeyboardInterrupt, or None and the call's
    whole time when it returned first."""
    command = [sys.executable, "-c", SENDER.format(signal=int(signal.SIGINT)), str(os.getpid()), repr(delay)]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as sender:
        sender.stdout.readline()
        returned = None
        try:
            # Said inside the try: the signal can come as soon as the word
            # is out.
            start = time.monotonic()
            sender.stdin.write("go\n")
            sender.stdin.flush()
            call()
            returned = time.monotonic() - start
            # The signal comes after the call: wait here until it is
            # handled, so that it lands in this try.
            sender.wait()
            deadline = time.monotonic() + LATE_SIGNAL_WAIT
            while time.monotonic() < deadline:
                time.sleep(0.01)
        except KeyboardInterrupt:
            caught = time.monotonic()
            if returned is None:
                return caught - float(sender.stdout.readline()), None
    return None, returned


def spread(values):
    return f"{min(values) * 1e3:7.1f} {statistics.median(values) * 1e3:7.1f} {max(values) * 1e3:7.1f} ms"


def measure(name, call, repeat, longest_delay):
    clean = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        clean.append(time.perf_counter() - start)
        gc.collect()
    delay = min(longest_delay, statistics.median(clean) / 3)
    raised, returned = [], []
    for _ in range(repeat):
        latency, whole = interrupted(call, delay)
        (raised if latency is not None else returned).append(latency if latency is not None else whole)
        gc.collect()
    line = f"{name:12s} without a signal {spread(clean)};  SIGINT {delay * 1e3:.0f} ms in: "
    line += f"KeyboardInterrupt {len(raised)} of {repeat}"
    if raised:
        line += f", after the signal {spread(raised)}"
    if returned:
        line += f"; returned after {spread(returned)}"
    print(line)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_600_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--delay", type=float, default=0.3)
    args = parser.parse_args()
    signal.signal(signal.SIGINT, signal.default_int_handler)
    data = records(args.rows)
    with VrqTestServer({"u": "p"}) as srv:
        srv.add_rule(act.DataStream(data))
        del data
        client = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
        result = client.query(**QUERY)
        assert result.error() == 0, result.message()
        print(f"{args.rows} records, {len(result.stream()) / 1e6:.1f} MB")
        measure("value()", result.value, args.repeat, args.delay)
        measure("dataframe()", result.dataframe, args.repeat, args.delay)
        measure("query()", lambda: client.query(**QUERY), args.repeat, args.delay)
        # Whatever was interrupted, the result and the client still work.
        assert client.query(**QUERY).error() == 0
        assert len(result.value()) == args.rows
        client.logout()


if __name__ == "__main__":
    main()
