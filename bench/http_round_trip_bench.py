"""Client.exec round trips per second in HTTP push/pull mode beside the same
requests in TCP mode, in the same run, against the C++ echo peers on
127.0.0.1: pyvrq_echo_peer over TCP, and pyvrq_http_echo_peer, which gives
the same answers behind begin, push and a long-poll pull. One and 8 Python
threads share each client, and then one event loop keeps 32 awaited
requests (Client.async_exec) in flight; the ratio lines read the HTTP
figures against the TCP ones.

    python3 bench/http_round_trip_bench.py [--seconds S]

A round trip in HTTP mode is a POST of the request and the answer on the
pull that was waiting for it (the forget packet goes out on the session's
forget thread; an awaited request's POST, on its push thread); in TCP mode,
a write and a read on one connection. Both
peers come from the build directory (PYVRQ_BUILD, default build/).
"""

import argparse
import asyncio
import pathlib
import sys
import threading
import time

import pyVRQ

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from exec_round_trip_bench import BUILD, CODE, EchoPeer, rounds_until  # noqa: E402

TCP_PEER = BUILD / "bench" / "pyvrq_echo_peer"
HTTP_PEER = BUILD / "bench" / "pyvrq_http_echo_peer"


def exec_rate(client, threads, seconds):
    if client.login() != 1:
        raise RuntimeError(f"login failed: {client.last_error()}")
    counts = [0] * threads
    failures = []
    start_line = threading.Barrier(threads + 1)
    stop = [0.0]

    def work(i):
        start_line.wait()
        for _ in rounds_until(stop[0]):
            result = client.exec(CODE, stock="SH600000", time=46000.5)
            if result.error() != 0:
                failures.append(result.message())
                return
            counts[i] += 1

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    stop[0] = time.monotonic() + seconds
    start_line.wait()
    began = time.monotonic()
    for w in workers:
        w.join()
    elapsed = time.monotonic() - began
    if failures:
        raise RuntimeError(f"a request failed: {failures[0]}")
    return sum(counts) / elapsed


IN_FLIGHT = 32


def async_rate(client, seconds):
    """Awaited round trips per second of one event loop that keeps IN_FLIGHT
    requests in flight, each answered one sending the next."""
    if client.login() != 1:
        raise RuntimeError(f"login failed: {client.last_error()}")

    async def lane(stop):
        done = 0
        for _ in rounds_until(stop):
            result = await client.async_exec(CODE, stock="SH600000", time=46000.5)
            if result.error() != 0:
                raise RuntimeError(f"a request failed: {result.message()}")
            done += 1
        return done

    async def run():
        stop = time.monotonic() + seconds
        began = time.monotonic()
        counts = await asyncio.gather(*(lane(stop) for _ in range(IN_FLIGHT)))
        return sum(counts) / (time.monotonic() - began)

    return asyncio.run(run())


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=3.0)
    args, _ = parser.parse_known_args()
    if not TCP_PEER.exists() or not HTTP_PEER.exists():
        print(f"skipped: {TCP_PEER.name} or {HTTP_PEER.name} is not built in {BUILD}")
        return
    with EchoPeer(TCP_PEER) as tcp_peer, EchoPeer(HTTP_PEER) as http_peer:
        tcp = pyVRQ.Client("bench", "pw", "127.0.0.1", tcp_peer.port)
        http = pyVRQ.Client(f"http://127.0.0.1:{http_peer.port}/vrq", "bench", "pw", "", 0, "", "")
        for threads in (1, 8):
            tcp_rate = exec_rate(tcp, threads, args.seconds)
            http_rate = exec_rate(http, threads, args.seconds)
            print(f"Client.exec, TCP mode,  {threads} thread(s)  {tcp_rate:9.0f} round trips/s")
            print(f"Client.exec, HTTP mode, {threads} thread(s)  {http_rate:9.0f} round trips/s")
            print(f"HTTP / TCP, {threads} thread(s): {http_rate / tcp_rate:.2f}")
        tcp_rate = async_rate(tcp, args.seconds)
        http_rate = async_rate(http, args.seconds)
        print(f"Client.async_exec, TCP mode,  {IN_FLIGHT} in flight  {tcp_rate:9.0f} round trips/s")
        print(f"Client.async_exec, HTTP mode, {IN_FLIGHT} in flight  {http_rate:9.0f} round trips/s")
        print(f"HTTP / TCP, {IN_FLIGHT} awaited in flight: {http_rate / tcp_rate:.2f}")
        tcp.logout()
        http.logout()


if __name__ == "__main__":
    main()
