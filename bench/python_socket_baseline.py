"""The echo peer driven from Python threads with the interpreter's own
sockets, no pyVRQ on the path: what this interpreter lets threads that block
for each request reach, the baseline of Client.exec from many threads.

The request packet is the one Client.exec sends, caught by a recording
proxy in front of the peer; each thread then sends it on a connection of its
own and reads the reply with one receive (a send and a receive: the fewest
times a Python socket round trip lets go of the interpreter)."""

import socket
import sys
import threading
import time

from exec_round_trip_bench import REQUESTS, ROOT, logged_in, rounds_until, run_together

sys.path.insert(0, str(ROOT))
from tests.peer.packets import HEADER_SIZE, Header  # noqa: E402


def _packets(data):
    """The bytes of each packet of a byte string of whole packets."""
    out = []
    at = 0
    while at + HEADER_SIZE <= len(data):
        end = at + HEADER_SIZE + Header.unpack(data[at:]).length
        out.append(data[at:end])
        at = end
    return out


def _receive_exactly(sock, n):
    data = sock.recv(n, socket.MSG_WAITALL)
    if len(data) != n:
        raise EOFError("the echo peer closed the connection")
    return data


def caught_request(port, request=REQUESTS["exec"]):
    """The bytes of the request packet `request` sends through a client,
    and the size of the peer's reply packet to it."""
    listener = socket.create_server(("127.0.0.1", 0))
    sent = bytearray()

    def pump(source, sink, record):
        try:
            while data := source.recv(65536):
                if record:
                    sent.extend(data)
                sink.sendall(data)
        except OSError:
            pass
        finally:
            sink.close()

    def proxy():
        downstream, _ = listener.accept()
        upstream = socket.create_connection(("127.0.0.1", port))
        threading.Thread(target=pump, args=(upstream, downstream, False), daemon=True).start()
        pump(downstream, upstream, True)

    relay = threading.Thread(target=proxy, daemon=True)
    relay.start()
    client = logged_in(listener.getsockname()[1])
    if request(client).error() != 0:
        raise RuntimeError(f"the request failed: {client.last_error()}")
    client.logout()
    relay.join(timeout=10)
    listener.close()
    # The login, then the request; forget and logout packets carry no region.
    packet = [p for p in _packets(bytes(sent)) if len(p) > HEADER_SIZE + 8][1]
    with socket.create_connection(("127.0.0.1", port)) as probe:
        probe.sendall(packet)
        head = _receive_exactly(probe, HEADER_SIZE)
    return packet, HEADER_SIZE + Header.unpack(head).length


def socket_rate(port, packet, reply_size, threads, seconds):
    """Round trips per second of `threads` Python threads, each sending
    packet and reading its reply on a connection of its own."""
    sockets = [socket.create_connection(("127.0.0.1", port)) for _ in range(threads)]
    for sock in sockets:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    counts = [0] * threads
    stop = time.monotonic() + seconds

    def work(i):
        sock = sockets[i]
        for _ in rounds_until(stop):
            sock.sendall(packet)
            _receive_exactly(sock, reply_size)
            counts[i] += 1

    elapsed = run_together(threads, work)
    for sock in sockets:
        sock.close()
    return sum(counts) / elapsed
