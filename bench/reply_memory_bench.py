"""Peak memory of a request whose reply inflates to the decoded cap.

    python3 bench/reply_memory_bench.py [--cap MIB ...]

Each figure comes from a fresh interpreter, so that its peak (VmHWM) is its
own, with the decoded cap set through PYVRQ_MAX_DECODED and the loopback test
server in the same process. After logging in, the child notes its resident
memory, then sends one request: either one whose mode-5 reply (about 1/1000
of the size on the wire) inflates to exactly the cap, a valid reply kept as
the result, or one whose reply passes the cap by a byte, which the client
refuses while inflating. The line gives the peak over the starting point
against the cap (the ratio peak / cap), what the result holds, and what is
left once it is dropped."""

import argparse

from fresh_process import run_child

MiB = 1 << 20

CHILD = """
    import gc, json, pyVRQ
    from tests.peer import VrqTestServer
    from tests.peer import actions as act

    cap, size = {cap}, {size}
    with VrqTestServer({{"u": "p"}}) as srv:
        srv.add_rule(act.Bomb(size, valid=True), code="bomb")
        act._bomb_region(513, size, True)  # made before the start is noted
        c = pyVRQ.Client("u", "p", "127.0.0.1", srv.port)
        assert c.exec("return 1;").error() == 0
        gc.collect()
        start = status("VmRSS")
        r = c.exec("bomb")
        peak = status("VmHWM")
        held = status("VmRSS")
        out = {{"error": r.error(), "message": r.message(), "stream": len(r.stream())}}
        del r
        gc.collect()
        after = status("VmRSS")
        c.logout()
    out.update(peak=peak - start, held=held - start, after=after - start)
    print(json.dumps(out))
"""


def measure(cap, size):
    return run_child(CHILD.format(cap=cap, size=size), PYVRQ_MAX_DECODED=str(cap))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cap", type=int, nargs="*", default=[64, 256], help="decoded caps in MiB")
    args = parser.parse_args()
    for cap_mib in args.cap:
        cap = cap_mib * MiB
        for what, size in (("inflates to the cap", cap), ("passes the cap by a byte", cap + 1)):
            m = measure(cap, size)
            print(f"cap {cap_mib:4d} MiB, reply {what:25s} -> {m['error']:2d} {m['message'] or 'ok':22s}"
                  f" peak +{m['peak'] / MiB:7.1f} MiB (peak/cap {m['peak'] / cap:4.2f})"
                  f"  held +{m['held'] / MiB:7.1f} MiB  after +{m['after'] / MiB:6.1f} MiB")


if __name__ == "__main__":
    main()
