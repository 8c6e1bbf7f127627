"""Runs the test server on its own:

    python3 -m tests.peer --port 0 --user demo:secret

It prints the port it listens on (on 127.0.0.1) as the first line of
standard output and serves until interrupted. Run requests are echoed;
``--demo`` adds the canned answers of the example program and of the
examples in README.md (demo_rules).
"""

from __future__ import annotations

import argparse
import signal
import sys
import threading

from . import demo_rules
from . import packets as pk
from .server import VrqTestServer


def _user(text: str) -> tuple:
    name, sep, password = text.partition(":")
    if not sep or not name:
        raise argparse.ArgumentTypeError("users are given as NAME:PASSWORD")
    return name, password


def main(argv: list | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m tests.peer", description="VRQ test server on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free port)")
    parser.add_argument("--user", type=_user, action="append", default=[], metavar="NAME:PASSWORD")
    parser.add_argument("--heartbeat", type=float, default=0.0, help="seconds between server heartbeats")
    parser.add_argument("--reply-mode", type=int, default=pk.MODE_ZLIB, choices=(0, 5, 8))
    parser.add_argument("--max-packet", type=int, default=pk.DEFAULT_MAX_PACKET)
    parser.add_argument("--demo", action="store_true", help="answer the example program's requests")
    args = parser.parse_args(argv)

    server = VrqTestServer(
        dict(args.user),
        port=args.port,
        heartbeat=args.heartbeat,
        reply_mode=args.reply_mode,
        max_packet=args.max_packet,
    )
    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: done.set())
    if args.demo:
        demo_rules.install(server)
    server.start()
    try:
        print(server.port, flush=True)
        print(f"VRQ test server on {server.address[0]}:{server.port}, users: "
              f"{', '.join(name for name, _ in args.user) or 'none'}", file=sys.stderr, flush=True)
        while not done.wait(0.5):
            pass
    finally:
        server.stop()
        for conn_id, text in server.errors:
            print(f"connection {conn_id}: {text}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
