"""What a long-running program keeps: resident memory, file descriptors and
threads of the process, and the connections it holds open to its server,
before and after each phase of work.

    python3 bench/long_run_soak.py [--execs N] [--cycles N] [--cycled N] [--forks N]

The loopback test server runs in a process of its own, so that its memory
and threads are not counted. The phases, in turn on one interpreter:
  execs   N synchronous exec on one logged-in client;
  cycles  N times: a new Client, login, exec, logout, dropped;
  cycled  N logged-in clients that their own callback refers to, each
          dropped and collected;
  forks   N forked children that use an inherited and a new client and exit.
Each line gives the figures after the phase and their change since the
phase began; the first phase starts after a warm-up of 1,000 exec."""

import argparse
import gc
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import pyVRQ  # noqa: E402


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sockets_to(port):
    """Established TCP connections of this process to the server's port."""
    inodes = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    count = 0
    with open("/proc/self/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            remote_port = int(fields[2].split(":")[1], 16)
            if fields[3] == "01" and remote_port == port and fields[9] in inodes:
                count += 1
    return count


def snapshot(port):
    for _ in range(50):  # connections close on the network threads, a moment later
        gc.collect()
        time.sleep(0.02)
    return {
        "rss KiB": rss_kib(),
        "fds": len(os.listdir("/proc/self/fd")),
        "threads": len(os.listdir("/proc/self/task")),
        "connections": sockets_to(port),
    }


def report(name, before, after, seconds):
    parts = [f"{key} {after[key]} ({after[key] - before[key]:+d})" for key in after]
    print(f"{name:8} {seconds:7.1f} s   " + "   ".join(parts), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--execs", type=int, default=100_000)
    parser.add_argument("--cycles", type=int, default=2_000)
    parser.add_argument("--cycled", type=int, default=100)
    parser.add_argument("--forks", type=int, default=20)
    args = parser.parse_args()

    server = subprocess.Popen([sys.executable, "-m", "tests.peer", "--port", "0", "--user", "u:p"], cwd=ROOT,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(server.stdout.readline())
        client = pyVRQ.Client("u", "p", "127.0.0.1", port)
        assert client.login() == 1
        for _ in range(1000):
            client.exec("return 1;")

        def execs():
            for _ in range(args.execs):
                client.exec("return 1;")

        def cycles():
            for _ in range(args.cycles):
                c = pyVRQ.Client("u", "p", "127.0.0.1", port)
                assert c.login() == 1
                c.exec("return 1;")
                c.logout()

        def cycled():
            for _ in range(args.cycled):
                c = pyVRQ.Client("u", "p", "127.0.0.1", port)
                assert c.login() == 1
                c.set_callback(lambda name, params, c=c: c)
                del c
                # Collected one by one: left to the collector's own pace,
                # hundreds would be alive at once, each with its buffers,
                # and the peak would show instead of what stays.
                gc.collect()

        def forks():
            for n in range(args.forks):
                pid = os.fork()
                if pid == 0:
                    fresh = pyVRQ.Client("u", "p", "127.0.0.1", port)
                    ok = client.exec(f"return {n};").error() == 0 and fresh.exec("return 0;").error() == 0
                    os._exit(0 if ok else 1)
                _, status = os.waitpid(pid, 0)
                assert os.waitstatus_to_exitcode(status) == 0
            client.exec("return 1;")

        for name, phase in (("execs", execs), ("cycles", cycles), ("cycled", cycled), ("forks", forks)):
            before = snapshot(port)
            start = time.perf_counter()
            phase()
            seconds = time.perf_counter() - start
            report(name, before, snapshot(port), seconds)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
