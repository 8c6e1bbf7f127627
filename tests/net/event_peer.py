"""A loopback event service for the event-connection tests:

    python3 tests/net/event_peer.py SCENARIO

prints "port N", accepts one connection and, unless SCENARIO is "none",
reads the 224-byte registration packet and answers it as the scenario says
(see REPLIES). It then reads until the client closes (at most ten seconds)
and prints "got HEX": every byte received, the registration included.
"""

from __future__ import annotations

import socket
import struct
import sys

from tests.peer import packets as pk

REGISTRATION = 84 + 140


def head(length: int, mode: int = 0, magic: bytes = pk.MAGIC) -> bytes:
    return pk.Header(0, mode, length, b"", b"", 0, 0, magic).pack()


def reply(payload_length: int, event_id: int, text: bytes, mode: int = 0) -> bytes:
    # Data header, then payload length (region offset 8), event id (12),
    # command, zero and a fifth word, then the text from offset 28.
    region = struct.pack("<IHBB", 9, 4, 0, 0) + struct.pack("<5I", payload_length, event_id, 0, 0, 0) + text
    return head(len(region), mode) + region


REPLIES = {
    # Two header-only packets first, then the reply; its mode (5) is not
    # decoded.
    "reply": head(0) + head(0) + reply(24, 77, b"event service 1.0", mode=5),
    # Payload length 4: the event id only.
    "reply4": reply(4, 5, b""),
    # Payload length above 4 and nothing after offset 28: empty text.
    "empty": reply(8, 6, b""),
    "badmagic": head(40, magic=b"XBuG") + bytes(40),
    "oversized": head(1 << 20),
    "short": head(12) + bytes(12),
    "eof": b"",
}


def read_exact(conn: socket.socket, n: int) -> bytes:
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main() -> int:
    scenario = sys.argv[1]
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        print(f"port {listener.getsockname()[1]}", flush=True)
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(10)
            got = b""
            if scenario != "none":
                got = read_exact(conn, REGISTRATION)
                if scenario == "eof":
                    conn.shutdown(socket.SHUT_WR)
                else:
                    conn.sendall(REPLIES[scenario])
            try:
                while chunk := conn.recv(65536):
                    got += chunk
            except (TimeoutError, ConnectionError):
                pass
    print(f"got {got.hex()}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
