"""Runs the loopback VRQ test server for the C++ tests and takes commands,
one per line on standard input, answering each with one line:

    hold TEXT              run requests whose code contains TEXT are held
    wait KIND TYPE VID     the first logged packet of that kind ("request",
                           "remove", "heartbeat"), type (-1: any) and id
                           (-1: any): "found VID MODE LENGTH TYPE" or "timeout"
    echo TEXT              pushes an echo packet to the latest connection
    quit

The first line of output is "port N". Users come as NAME:PASSWORD arguments.
"""

import sys

from tests.peer import VrqTestServer
from tests.peer import actions as act


def main() -> int:
    users = dict(arg.split(":", 1) for arg in sys.argv[1:])
    with VrqTestServer(users) as server:
        print(f"port {server.port}", flush=True)
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            cmd, args = words[0], words[1:]
            if cmd == "quit":
                break
            if cmd == "hold":
                server.add_rule(act.Hold(), contains=args[0])
                print("ok", flush=True)
            elif cmd == "echo":
                server.push_echo(args[0])
                print("ok", flush=True)
            elif cmd == "wait":
                kind, msg_type, vid = args[0], int(args[1]), int(args[2])
                try:
                    e = server.wait_for(
                        lambda e: e.kind == kind
                        and (msg_type == -1 or e.msg_type == msg_type)
                        and (vid == -1 or e.vid == vid)
                    )
                    print(f"found {e.vid} {e.mode} {e.length} {e.msg_type}", flush=True)
                except TimeoutError:
                    print("timeout", flush=True)
            else:
                print(f"unknown command {cmd}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
