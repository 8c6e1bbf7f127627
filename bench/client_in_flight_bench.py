"""Many requests in flight against one echo peer process, each figure beside
its baseline from the same run and its aim:

    python3 bench/client_in_flight_bench.py [--seconds S] [--turns N]

- the C++ client connection (pyvrq_bench's BM_ClientRoundTrip) with 8 and 64
  requests in flight, against the raw pipelined rate of the same packet
  sizes over loopback (BM_RawPingPong) and against the same peer process
  driven raw with the client's request packet (BM_PeerPingPong);
- Batch with parallel 64 against sequential Client.exec;
- 1000 async_exec awaited at once in one event loop against 1000 exec calls
  one after another;
- Client.exec from 16 Python threads sharing one client against one thread,
  beside the same peer driven from 1 and 16 Python threads with the
  interpreter's own sockets (bench/python_socket_baseline.py);
- one synchronous round trip: the C++ connection and Client.exec against the
  raw ping-pong, the C++ connection against the peer driven raw, and the
  Python layer's share (exec against the C++ connection, in per cent of the
  C++ round trip and in microseconds).

Every measurement is taken once per turn, all in turns, so that a drift or a
burst of other work on the machine meets them alike; a ratio is the median
of its per-turn ratios, a rate the median of its turns. The programs come
from the build directory (PYVRQ_BUILD, default build/)."""

import argparse
import asyncio
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from batch_throughput_bench import batch_rate  # noqa: E402
from exec_round_trip_bench import CODE, CPP_BENCH, PEER, EchoPeer, check, logged_in, round_trip_rate  # noqa: E402
from python_socket_baseline import caught_request, socket_rate  # noqa: E402


AWAITED = 1000


def cpp_rates(port, seconds):
    """Round trips per second of the C++ client connection (1, 8 and 64 in
    flight, against the peer process at port) and of the raw ping-pong, by
    benchmark name."""
    out = subprocess.run(
        [CPP_BENCH, "--benchmark_filter=BM_ClientRoundTrip/|BM_RawPingPong/|BM_PeerPingPong/",
         f"--benchmark_min_time={seconds}s",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True, env={**os.environ, "PYVRQ_BENCH_PEER_PORT": str(port)},
    ).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        kind, in_flight = b["name"].split("/")[:2]
        name = {"BM_ClientRoundTrip": "cpp", "BM_RawPingPong": "raw", "BM_PeerPingPong": "peer"}[kind]
        rates[(name, int(in_flight))] = b["items_per_second"]
    return rates


def awaited_against_in_a_row(port, count):
    """Requests per second of count exec calls one after another, and of
    count async_exec awaited at once in one event loop, on one client."""
    client = logged_in(port)
    began = time.perf_counter()
    check([client.exec(CODE, stock="SH600000", time=46000.5) for _ in range(count)])
    in_a_row = count / (time.perf_counter() - began)

    async def all_at_once():
        return await asyncio.gather(*(client.async_exec(CODE, stock="SH600000", time=46000.5) for _ in range(count)))

    began = time.perf_counter()
    check(asyncio.run(all_at_once()))
    at_once = count / (time.perf_counter() - began)
    client.logout()
    return in_a_row, at_once


def one_turn(port, seconds, caught):
    """Every figure once, in a fixed order."""
    found = cpp_rates(port, seconds)
    found["exec 1"] = round_trip_rate(port, 1, seconds)
    found["exec 16"] = round_trip_rate(port, 16, seconds)
    found["socket 1"] = socket_rate(port, *caught, 1, seconds)
    found["socket 16"] = socket_rate(port, *caught, 16, seconds)
    found["batch 64"] = batch_rate(port, 64, seconds)
    found["exec 1000"], found["async 1000"] = awaited_against_in_a_row(port, AWAITED)
    return found


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=0.5, help="length of each measurement in a turn")
    parser.add_argument("--turns", type=int, default=5)
    args = parser.parse_args()
    if not PEER.exists() or not CPP_BENCH.exists():
        print(f"skipped: {PEER.name} or {CPP_BENCH.name} is not built")
        return
    with EchoPeer() as peer:
        caught = caught_request(peer.port)
        turns = [one_turn(peer.port, args.seconds, caught) for _ in range(args.turns)]

    def rate(key):
        return statistics.median(t[key] for t in turns)

    def ratio(top, bottom):
        return statistics.median(t[top] / t[bottom] for t in turns)

    print(f"turns: {args.turns}, {args.seconds:g} s a measurement; medians")
    for n in (8, 64):
        aim = "aim: at least 0.6" if n == 64 else "no aim of its own"
        print(f"C++ client connection, {n:2d} in flight {rate(('cpp', n)):9.0f}/s against raw pipelined "
              f"{rate(('raw', n)):9.0f}/s: {ratio(('cpp', n), ('raw', n)):.2f} of the wire ({aim})")
        print(f"  against the echo peer driven raw {rate(('peer', n)):9.0f}/s: "
              f"{ratio(('cpp', n), ('peer', n)):.2f} of it")
    print(f"Batch, parallel 64                {rate('batch 64'):9.0f}/s against sequential exec "
          f"{rate('exec 1'):9.0f}/s: {ratio('batch 64', 'exec 1'):.1f}x (aim: at least 4x)")
    print(f"{AWAITED} async_exec awaited at once   {rate('async 1000'):9.0f}/s against {AWAITED} exec in a row "
          f"{rate('exec 1000'):9.0f}/s: {ratio('async 1000', 'exec 1000'):.1f}x (aim: at least 3x)")
    print(f"Client.exec, 16 Python threads    {rate('exec 16'):9.0f}/s against one thread "
          f"{rate('exec 1'):9.0f}/s: {ratio('exec 16', 'exec 1'):.1f}x (aim: at least 3x)")
    print(f"  Python's own sockets, 16 threads {rate('socket 16'):9.0f}/s against one thread "
          f"{rate('socket 1'):9.0f}/s: {ratio('socket 16', 'socket 1'):.1f}x (what this interpreter allows "
          f"threads that block for each request)")
    raw, cpp, exec_ = rate(("raw", 1)), rate(("cpp", 1)), rate("exec 1")
    print(f"One round trip: raw ping-pong {raw:9.0f}/s, C++ connection {cpp:9.0f}/s, Client.exec {exec_:9.0f}/s")
    print(f"  C++ connection against raw: {ratio(('raw', 1), ('cpp', 1)):.2f}x the time (aim: at most 1.3x)")
    print(f"  the echo peer driven raw {rate(('peer', 1)):9.0f}/s; the C++ connection against it: "
          f"{ratio(('peer', 1), ('cpp', 1)):.2f}x the time")
    print(f"  Client.exec against raw:    {ratio(('raw', 1), 'exec 1'):.2f}x the time")
    share = ratio(("cpp", 1), "exec 1") - 1
    extra_us = statistics.median(1e6 / t["exec 1"] - 1e6 / t[("cpp", 1)] for t in turns)
    print(f"  Python layer: {share * 100:+.0f}% of the C++ round trip, {extra_us:.1f} us a request "
          f"(aim: at most +10%; the per cent grows as the C++ round trip shrinks)")


if __name__ == "__main__":
    main()
