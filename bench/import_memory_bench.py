"""Peak memory of CSV imports and HTML conversions against the size of their input.

    python3 bench/import_memory_bench.py [--mib M ...] [--uncapped]

Each figure comes from a fresh interpreter, so that its peak (VmHWM) is its
own: the child notes its resident memory, reads one file through the C entry
points as a host calls them (VRQ_ImportObj with code 0 for CSV,
VRQ_HTMLFileToObjEx for HTML) into a private state, and notes the peak. The
inputs are the tall texts that cost most per byte (empty lines, as a table
of empty texts exports; one number a line; one short paragraph after
another) beside ordinary ones (ten typed columns; an HTML page of tables and
text), each of M MiB (0.5 and 4 unless given). A line gives the answer
(true, or false when a cap refused the input: the CSV byte cap, the
document node cap), the peak over the starting point, the peak per input
byte and the time. --uncapped raises both caps out of the way, to show what
the imports themselves cost at any size."""

import argparse
import os
import pathlib
import random
import sys
import tempfile

from fresh_process import run_child

HERE = pathlib.Path(__file__).resolve().parent
MiB = 1 << 20

CHILD = """
    import ctypes, json, time, pyVRQ

    lib = ctypes.CDLL(pyVRQ.__file__)
    p, b = ctypes.c_void_p, ctypes.c_bool
    lib.VRQ_ImportObj.argtypes = [ctypes.c_int32, p, p, ctypes.c_char_p, p, p, p, b, b, b, b]
    lib.VRQ_ImportObj.restype = b
    lib.VRQ_HTMLFileToObjEx.argtypes = [p, ctypes.c_char_p, p, b, b]
    lib.VRQ_HTMLFileToObjEx.restype = b
    lib.VRQ_SInit.argtypes = lib.VRQ_SFreeAll.argtypes = [p]
    if {uncapped!r}:
        lib.VRQ_SetMaxCsvBytes.argtypes = lib.VRQ_SetMaxDocumentNodes.argtypes = [ctypes.c_uint64]
        lib.VRQ_SetMaxCsvBytes(1 << 62)
        lib.VRQ_SetMaxDocumentNodes(1 << 62)
    state = ctypes.create_string_buffer(144)
    lib.VRQ_SInit(state)
    cell = ctypes.create_string_buffer(bytes([10]) + bytes(16) + bytes([1]), 18)
    path = {path!r}.encode()
    start = status("VmRSS")
    began = time.perf_counter()
    if {kind!r} == "csv":
        ok = lib.VRQ_ImportObj(0, state, cell, path, None, None, None, False, False, False, False)
    else:
        ok = lib.VRQ_HTMLFileToObjEx(state, path, cell, False, False)
    seconds = time.perf_counter() - began
    print(json.dumps({{"ok": ok, "peak": status("VmHWM") - start, "seconds": seconds}}))
"""


def ten_columns(size):
    rng = random.Random(1)
    lines, total, i = [], 0, 0
    while total < size:
        text = '"a,b"' if i % 4 == 0 else "text"
        line = (f"{i},{rng.randint(-10**6, 10**6)},{rng.uniform(-1e4, 1e4):.4f},{rng.random()},name{i % 977},"
                f"{text},{i * 3},{i * 0.25},x y,{-i}\r\n")
        lines.append(line)
        total += len(line)
        i += 1
    return "".join(lines).encode()


def ordinary_page(size):
    sys.path.insert(0, str(HERE))
    from html_parse_bench import ordinary_page as page  # noqa: PLC0415

    return page(size).encode()


def repeat_to(unit, size):
    return unit * max(1, size // len(unit))


CASES = [
    ("csv", "empty lines", lambda n: repeat_to(b"\n", n)),
    ("csv", "1 a line", lambda n: repeat_to(b"1\n", n)),
    ("csv", "10 typed columns", ten_columns),
    ("html", "<p>x paragraphs", lambda n: repeat_to(b"<p>x", n)),
    ("html", "ordinary page", ordinary_page),
]


def measure(kind, path, uncapped):
    return run_child(CHILD.format(kind=kind, path=str(path), uncapped=uncapped))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=float, nargs="*", default=[0.5, 4], help="input sizes in MiB")
    parser.add_argument("--uncapped", action="store_true", help="no byte cap on CSV, no node cap on documents")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        for kind, what, make in CASES:
            for mib in args.mib:
                data = make(int(mib * MiB))
                path = pathlib.Path(tmp) / f"input.{kind}"
                path.write_bytes(data)
                m = measure(kind, path, args.uncapped)
                os.unlink(path)
                answer = "true " if m["ok"] else "false"
                print(f"{kind:4s} {what:17s} {len(data) / MiB:6.2f} MiB -> {answer}"
                      f" peak +{m['peak'] / MiB:8.1f} MiB ({m['peak'] / len(data):6.1f} bytes per input byte)"
                      f" {m['seconds']:6.2f} s")


if __name__ == "__main__":
    main()
