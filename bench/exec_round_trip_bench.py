"""Client.exec round trips per second from 1, 4 and 16 Python threads
sharing one client, against an echo peer on 127.0.0.1.

    python3 bench/exec_round_trip_bench.py [--seconds S]

The peer is the loopback test server (tests/peer) answering every run
request with an echo of its request table. Beside each figure stands the
same peer's rate for a bare-socket client that sends prebuilt request
packets from one Python thread and reads the replies, so that the cost of
the peer itself shows."""

import argparse
import pathlib
import socket
import sys
import threading
import time

import pyVRQ

ROOT = pathlib.Path(__file__).resolve().parents[1]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tests.peer import packets as pk  # noqa: E402
from tests.peer.server import VrqTestServer  # noqa: E402

CODE = "return 1;"


def exec_rate(port, threads, seconds):
    client = pyVRQ.Client("u", "p", "127.0.0.1", port)
    if client.login() != 1:
        raise RuntimeError(f"login failed: {client.last_error()}")
    counts = [0] * threads
    failures = []
    stop = time.monotonic() + seconds
    start_line = threading.Barrier(threads + 1)

    def work(i):
        start_line.wait()
        while time.monotonic() < stop:
            result = client.exec(CODE)
            if result.error() != 0:
                failures.append(result.message())
                return
            counts[i] += 1

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    start_line.wait()
    began = time.monotonic()
    for w in workers:
        w.join()
    elapsed = time.monotonic() - began
    if failures:
        raise RuntimeError(f"a request failed: {failures[0]}")
    return sum(counts) / elapsed


def socket_rate(port, seconds):
    """Round trips of prebuilt packets on one raw connection, logged in."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = sock.makefile("rb")

    def round_trip(packet):
        sock.sendall(packet)
        header = pk.Header.unpack(reader.read(pk.HEADER_SIZE))
        reader.read(header.length)

    round_trip(pk.build_packet(pk.T_LOGIN, pk.login_body("u", "p"), vid=1))
    packet = pk.build_packet(pk.T_RUN, pk.run_request_body(CODE), vid=2, mode=pk.MODE_ZLIB)
    count = 0
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        round_trip(packet)
        count += 1
    elapsed = time.monotonic() - began
    sock.close()
    return count / elapsed


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()
    with VrqTestServer({"u": "p"}, tag_replies=False) as server:
        print("peer: the Python loopback test server (no C++ echo peer in this tree yet)")
        bare = socket_rate(server.port, args.seconds)
        print(f"bare socket, 1 thread       {bare:9.0f} round trips/s")
        for threads in (1, 4, 16):
            rate = exec_rate(server.port, threads, args.seconds)
            print(f"Client.exec, {threads:2d} thread(s)   {rate:9.0f} round trips/s  ratio to bare {rate / bare:5.2f}")


if __name__ == "__main__":
    main()
