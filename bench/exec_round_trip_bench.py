"""Client.exec round trips per second from 1, 4 and 16 Python threads
sharing one client, against the C++ echo peer on 127.0.0.1, beside the C++
client connection's own round trip against the same peer in the same run,
and Client.call and Client.query beside exec.

    python3 bench/exec_round_trip_bench.py [--seconds S] [--rounds N]

The C++ figure (pyvrq_bench's BM_ClientRoundTrip with one request in flight,
against the same peer process) sends a prebuilt request, waits for the reply
and sends the forget packet; Client.exec adds the Python layer: argument
conversion, building the request value, the wait with the GIL released and
the reply's decoding into a VRResultValue. The overhead line reads the C++
figure against exec from one thread, the two measured in turns and the best
of each kept. A line gives async_exec with 64 awaitables in flight in one
event loop. Then come call and query from one thread: call against exec with
the same market parameters, query against exec of the program text a query
sends (see REQUESTS). The last lines set 1 000 awaits of async_exec at once
in one event loop beside 1 000 exec calls one after another, each the best
of a few rounds. Both programs come from the build directory (PYVRQ_BUILD,
default build/)."""

import argparse
import asyncio
import itertools
import json
import os
import pathlib
import random
import string
import subprocess
import threading
import time

import pyVRQ

from best_time import best_of

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PYVRQ_BUILD", ROOT / "build"))
PEER = BUILD / "bench" / "pyvrq_echo_peer"
CPP_BENCH = BUILD / "bench" / "pyvrq_bench"

# The program text and market parameters of the C++ benchmark's request.
CODE = "return close();"


class EchoPeer:
    """An echo peer program (the TCP one unless told) as a child process; it
    ends with its standard input."""

    def __init__(self, program=PEER):
        self.program = program

    def __enter__(self):
        self.process = subprocess.Popen([self.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=10)


# The program a query of the daily period sends, for exec to send as well.
DAY_FIELDS = (' ["StockID"], ["StockName"], ["date"], ["price"], ["open"], ["close"], ["high"], ["low"], ["vol"], '
              '["amount"], ["cjbs"], ["yclose"], ["syl1"], ["syl2"] ')
QUERY_TEXT = (
    "program vrcode;\n\t\t\t\n\t\tfunction {0}(begT, endT, stks);\n\t\tbegin\n\t\t\treturn select " + DAY_FIELDS +
    " from markettable datekey begT to endT of stks end;\n\t\tend;\n\t\n\t\t\tBEGIN\n\t\t\t  "
    "SetSysParam(\"Cycle\", '日线');SetSysParam(\"bRate\", 0);\n\t\t\t  Paras:=GetSysParam(\"Paras\");\n\t\t\t  "
    "return {0}(Paras[0],Paras[1],Paras[2]);\n\t\t\tEND.\n\t\t\t "
)
# Function names as a query draws them: 32 distinct characters of the same
# alphabet (how well the text compresses depends on them), made beforehand.
_ALPHABET = string.digits + string.ascii_uppercase + string.ascii_lowercase
_names = itertools.cycle(["query_" + "".join(random.sample(_ALPHABET, 32)) for _ in range(4096)])

# One request of each kind, with the same market parameters where they have
# them. A query declares a function of a new name each time, so the peer
# builds each of its replies anew (it keeps the reply to a repeated request):
# exec of the same program text, with a new name each time, is its measure.
REQUESTS = {
    "exec": lambda c: c.exec(CODE, stock="SH600000", time=46000.5),
    "call": lambda c: c.call("close", stock="SH600000", time=46000.5),
    "exec of a query's text": lambda c: c.exec(QUERY_TEXT.format(next(_names))),
    "query": lambda c: c.query(stock="SH600000", cycle="日线", begin_time=46000.0, end_time=46030.0),
}


TURNS = 6


def rounds_until(stop):
    """A measurement's rounds: one, then more while the monotonic clock is
    before stop. A loaded machine may start a measuring thread late, past
    its stop: it still measures one round, so that no rate comes out as 0."""
    yield
    while time.monotonic() < stop:
        yield


def run_together(threads, work):
    """Runs work(i) for i in range(threads), each on a thread of its own, all
    let go at once; the seconds from then until the last one ends."""
    start_line = threading.Barrier(threads + 1)

    def begin(i):
        start_line.wait()
        work(i)

    workers = [threading.Thread(target=begin, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    start_line.wait()
    began = time.monotonic()
    for w in workers:
        w.join()
    return time.monotonic() - began


def round_trip_rate(port, threads, seconds, request=REQUESTS["exec"]):
    client = pyVRQ.Client("bench", "pw", "127.0.0.1", port)
    if client.login() != 1:
        raise RuntimeError(f"login failed: {client.last_error()}")
    counts = [0] * threads
    failures = []
    stop = time.monotonic() + seconds

    def work(i):
        for _ in rounds_until(stop):
            result = request(client)
            if result.error() != 0:
                failures.append(result.message())
                return
            counts[i] += 1

    elapsed = run_together(threads, work)
    client.logout()
    if failures:
        raise RuntimeError(f"a request failed: {failures[0]}")
    return sum(counts) / elapsed


def logged_in(port):
    client = pyVRQ.Client("bench", "pw", "127.0.0.1", port)
    if client.login() != 1:
        raise RuntimeError(f"login failed: {client.last_error()}")
    return client


def check(results):
    failed = [r for r in results if r.error() != 0]
    if failed:
        raise RuntimeError(f"a request failed: {failed[0].message()}")


def sequential_rate(port, count, rounds):
    """exec round trips per second, count calls one after another."""
    client = logged_in(port)

    def one_round():
        check([client.exec(CODE, stock="SH600000", time=46000.5) for _ in range(count)])

    seconds = best_of(one_round, rounds)
    client.logout()
    return count / seconds


def concurrent_rate(port, count, rounds):
    """async_exec round trips per second, count awaits at once in one
    event loop."""
    client = logged_in(port)

    async def all_at_once():
        return await asyncio.gather(
            *(client.async_exec(CODE, stock="SH600000", time=46000.5) for _ in range(count))
        )

    def one_round():
        check(asyncio.run(all_at_once()))

    seconds = best_of(one_round, rounds)
    client.logout()
    return count / seconds


def async_rate(port, in_flight, seconds):
    """async_exec round trips per second with in_flight awaitables at a time
    in one event loop."""
    client = logged_in(port)

    async def run():
        count = 0
        stop = time.monotonic() + seconds
        for _ in rounds_until(stop):
            check(await asyncio.gather(
                *(client.async_exec(CODE, stock="SH600000", time=46000.5) for _ in range(in_flight))))
            count += in_flight
        return count

    began = time.monotonic()
    count = asyncio.run(run())
    elapsed = time.monotonic() - began
    client.logout()
    return count / elapsed


def cpp_rate(seconds, port):
    """Round trips per second of the C++ client connection, one in flight,
    against the echo peer process at port (the one Client.exec talks to)."""
    out = subprocess.run(
        [CPP_BENCH, "--benchmark_filter=BM_ClientRoundTrip/1/", f"--benchmark_min_time={seconds}s",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True, env={**os.environ, "PYVRQ_BENCH_PEER_PORT": str(port)},
    ).stdout
    return json.loads(out)["benchmarks"][0]["items_per_second"]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not PEER.exists() or not CPP_BENCH.exists():
        print(f"skipped: {PEER.name} or {CPP_BENCH.name} is not built in {BUILD}")
        return
    rates = {}
    with EchoPeer() as peer:
        # The C++ connection and one Python thread in turns, the best of
        # each kept, so that a drift or a burst of other work on the machine
        # meets both alike; their ratio is the Python layer's share.
        cpp, single_exec = 0.0, 0.0
        for _ in range(TURNS // 2):
            cpp = max(cpp, cpp_rate(args.seconds / TURNS, peer.port))
            single_exec = max(single_exec, round_trip_rate(peer.port, 1, args.seconds / TURNS))
        print(f"C++ client connection, 1 in flight  {cpp:9.0f} round trips/s")
        print(f"Client.exec, one Python thread      {single_exec:9.0f} round trips/s (in turns with the C++ figure)")
        for threads in (1, 4, 16):
            rates[threads] = round_trip_rate(peer.port, threads, args.seconds)
            print(f"Client.exec, {threads:2d} Python thread(s)    {rates[threads]:9.0f} round trips/s")
        rate = async_rate(peer.port, 64, args.seconds)
        print(f"Client.async_exec, 64 in flight     {rate:9.0f} round trips/s")
        # Short runs taken in turns, the best of each kept, so that a drift
        # or a burst of other work on the machine meets them all alike.
        single = {name: [] for name in REQUESTS}
        for _ in range(TURNS):
            for name, request in REQUESTS.items():
                single[name].append(round_trip_rate(peer.port, 1, args.seconds / TURNS, request))
        best = {name: max(found) for name, found in single.items()}
        for name, measure in (("call", "exec"), ("query", "exec of a query's text")):
            print(f"Client.{name:5s}, 1 Python thread     {best[name]:9.0f} round trips/s "
                  f"({(best[measure] / best[name] - 1) * 100:+.0f}% per round trip against {measure} "
                  f"at {best[measure]:.0f}/s; aim: at most +10%)")
        sequential = sequential_rate(peer.port, 1000, args.rounds)
        concurrent = concurrent_rate(peer.port, 1000, args.rounds)
    print(f"Python layer on one round trip: {(cpp / single_exec - 1) * 100:+.0f}% (aim: at most +15%)")
    print(f"Client.exec, 1000 one after another {sequential:9.0f} round trips/s")
    print(f"Client.async_exec, 1000 awaited at once {concurrent:5.0f} round trips/s")
    print(f"1000 awaits at once against 1000 in a row: {concurrent / sequential:.1f}x (aim: at least 3x)")


if __name__ == "__main__":
    main()
