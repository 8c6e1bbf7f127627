"""Requests per second through a Batch at parallel 1, 8 and 64, beside
sequential Client.exec of the same request in the same run, against the C++
echo peer on 127.0.0.1 over one client.

    python3 bench/batch_throughput_bench.py [--seconds S]

The batch is kept full: each result taken is followed by one more exec, so
that the window stays at its size. Short runs are taken in turns and the
best of each kept, so that a drift or a burst of other work on the machine
meets them all alike. The aim: at 64 in flight, at least 5x the sequential
rate. The peer comes from the build directory (PYVRQ_BUILD, default
build/)."""

import argparse
import pathlib
import sys
import time

import pyVRQ

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from exec_round_trip_bench import CODE, PEER, EchoPeer, logged_in, rounds_until  # noqa: E402

TURNS = 4
WINDOWS = (1, 8, 64)


def sequential_rate(port, seconds):
    client = logged_in(port)
    count = 0
    began = time.monotonic()
    stop = began + seconds
    for _ in rounds_until(stop):
        if client.exec(CODE, stock="SH600000", time=46000.5).error() != 0:
            raise RuntimeError("a request failed")
        count += 1
    elapsed = time.monotonic() - began
    client.logout()
    return count / elapsed


def batch_rate(port, parallel, seconds):
    client = logged_in(port)
    batch = pyVRQ.Batch(parallel)
    it = iter(batch)
    for _ in range(parallel):
        batch.exec(client, CODE, stock="SH600000", time=46000.5)
    count = 0
    began = time.monotonic()
    stop = began + seconds
    for _ in rounds_until(stop):
        if next(it).error() != 0:
            raise RuntimeError("a request failed")
        count += 1
        batch.exec(client, CODE, stock="SH600000", time=46000.5)
    elapsed = time.monotonic() - began
    for r in it:  # the window's last requests, not counted
        if r.error() != 0:
            raise RuntimeError("a request failed")
    client.logout()
    return count / elapsed


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()
    if not PEER.exists():
        print(f"skipped: {PEER.name} is not built")
        return
    found = {"sequential": []} | {p: [] for p in WINDOWS}
    with EchoPeer() as peer:
        for _ in range(TURNS):
            found["sequential"].append(sequential_rate(peer.port, args.seconds / TURNS))
            for p in WINDOWS:
                found[p].append(batch_rate(peer.port, p, args.seconds / TURNS))
    best = {name: max(rates) for name, rates in found.items()}
    base = best["sequential"]
    print(f"Client.exec, sequential          {base:9.0f} requests/s")
    for p in WINDOWS:
        aim = " (aim: at least 5x)" if p == 64 else ""
        print(f"Batch.exec, parallel {p:2d}          {best[p]:9.0f} requests/s ({best[p] / base:.1f}x sequential{aim})")


if __name__ == "__main__":
    main()
