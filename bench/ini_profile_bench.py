"""The profile functions (through ctypes, as a C host calls them) against
configparser on the same 1 MiB INI file of 10 000 keys, in one run.

    python3 bench/ini_profile_bench.py [--keys N] [--repeat N]

Lines:
- load: the first read of a file not yet cached (the whole file parsed)
  against configparser.read (each parser kept, as the profile layer keeps
  each document);
- first read of every key (load included) against read plus every get;
- cached reads: every key again (each read still stats the file) against
  configparser's get;
- write one key: the whole file rewritten (temporary file, fsync, rename)
  against configparser's read, set and write; with the bytes written and
  the share of the time that two fsyncs of that size take on this disk
  (measured here on a copy), and the write's time without that share.
Each gives the best of N runs and the ratio (configparser / profile)."""

import argparse
import configparser
import ctypes
import os
import random
import shutil
import tempfile
import time

import pyVRQ

from best_time import best_of

LIB = ctypes.CDLL(pyVRQ.__file__)
GET = LIB.GetPrivateProfileString
GET.restype = ctypes.c_uint32
GET.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p]
PUT = LIB.WritePrivateProfileString
PUT.restype = ctypes.c_bool
PUT.argtypes = [ctypes.c_char_p] * 4


def parser():
    p = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=(), strict=False, interpolation=None)
    p.optionxform = str
    return p


def make_file(path, keys):
    """About 1 MiB: keys spread over sections, values of ~90 bytes."""
    rng = random.Random(5)
    p = parser()
    names = []
    for i in range(keys):
        section = f"section{i // 100}"
        if not p.has_section(section):
            p.add_section(section)
        key = f"key{i}"
        p.set(section, key, "".join(rng.choice("abcdefghij0123456789") for _ in range(90)))
        names.append((section, key))
    with open(path, "w", encoding="latin-1") as f:
        p.write(f, space_around_delimiters=False)
    return names


def main() -> None:
    args = argparse.ArgumentParser()
    args.add_argument("--keys", type=int, default=10_000)
    args.add_argument("--repeat", type=int, default=5)
    opts = args.parse_args()

    tmp = tempfile.mkdtemp(prefix="pyvrq-ini-bench-")
    try:
        path = os.path.join(tmp, "big.ini")
        names = make_file(path, opts.keys)
        encoded = [(s.encode(), k.encode()) for s, k in names]
        size = os.path.getsize(path)
        buf = ctypes.create_string_buffer(256)
        fresh = iter(range(1, 1_000_000))

        def spelling():
            # Every spelling of the path is a table entry of its own: a
            # document not yet cached.
            return os.fsencode(os.path.join(tmp, *(["."] * next(fresh)), "big.ini"))

        def ours_load():
            GET(b"section0", b"key0", b"", buf, 256, spelling())

        def ours_first():
            p = spelling()
            for s, k in encoded:
                GET(s, k, b"", buf, 256, p)

        cached = os.fsencode(path)
        GET(b"section0", b"key0", b"", buf, 256, cached)

        def ours_cached():
            for s, k in encoded:
                GET(s, k, b"", buf, 256, cached)

        # The profile layer keeps every document it loaded; the parsers are
        # kept alive too, so both pay for fresh memory alike.
        kept = []

        def theirs_load():
            p = parser()
            p.read(path, encoding="latin-1")
            kept.append(p)

        def theirs_first():
            p = parser()
            p.read(path, encoding="latin-1")
            for s, k in names:
                p.get(s, k)
            kept.append(p)

        loaded = parser()
        loaded.read(path, encoding="latin-1")

        def theirs_cached():
            for s, k in names:
                loaded.get(s, k)

        counter = iter(range(1_000_000))
        mid_section, mid_key = names[len(names) // 2]

        def ours_write():
            PUT(mid_section.encode(), mid_key.encode(), str(next(counter)).encode(), cached)

        copy = os.path.join(tmp, "copy.ini")

        def theirs_write():
            p = parser()
            p.read(copy, encoding="latin-1")
            p.set(mid_section, mid_key, str(next(counter)))
            with open(copy, "w", encoding="latin-1") as f:
                p.write(f, space_around_delimiters=False)

        shutil.copy(path, copy)
        data = open(path, "rb").read()

        def fsyncs():
            # What a rewrite pays for durability: the file and its directory.
            target = os.path.join(tmp, "sync.tmp")
            with open(target, "wb") as f:
                f.write(data)
                start = time.perf_counter()
                f.flush()
                os.fsync(f.fileno())
                dirfd = os.open(tmp, os.O_RDONLY)
                os.fsync(dirfd)
                os.close(dirfd)
                return time.perf_counter() - start

        rows = [
            ("load (parse the file)", best_of(ours_load, opts.repeat), best_of(theirs_load, opts.repeat)),
            (f"first read of {opts.keys} keys", best_of(ours_first, opts.repeat), best_of(theirs_first, opts.repeat)),
            (f"{opts.keys} cached reads", best_of(ours_cached, opts.repeat), best_of(theirs_cached, opts.repeat)),
        ]
        ours_w = best_of(ours_write, opts.repeat)
        theirs_w = best_of(theirs_write, opts.repeat)
        sync = min(fsyncs() for _ in range(opts.repeat))
        rows.append(("write one key", ours_w, theirs_w))
        # On a busy disk the fsyncs measured apart can take longer than the
        # whole write did: then the share is not measurable in this run.
        if sync < ours_w:
            rows.append(("write one key without fsync", ours_w - sync, theirs_w))
        print(f"file: {size} bytes, {opts.keys} keys")
        for name, ours, theirs in rows:
            print(f"{name:34s} profile {ours * 1e3:9.3f} ms  configparser {theirs * 1e3:9.3f} ms  "
                  f"ratio {theirs / ours:7.1f}x")
        share = f"({100 * sync / ours_w:.0f}% of the write)" if sync < ours_w else "(not measurable in this run)"
        print(f"write: {os.path.getsize(path)} bytes written per rewrite, fsync share {sync * 1e3:.3f} ms {share}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
