"""Stream loads as a host calls them (VRQ_StreamLoadFromStream, through
ctypes) on a disk that takes only part of what is written: the loading
process may not grow a file past 4096 bytes (RLIMIT_FSIZE, with SIGXFSZ
ignored, so that a write past the limit fails with EFBIG as on a full
disk). A load answers true only when its destination took the whole
source; what it took stays."""

import json

from script_runner import run_script

LIMIT = 4096

SCRIPT = """
import ctypes, json, os, resource, signal
import pyVRQ

lib = ctypes.CDLL(pyVRQ.__file__)
P = ctypes.c_void_p
for name, result, args in [
    ("VRQ_StreamMemCreate", P, [P]),
    ("VRQ_StreamFileCreate", P, [P, ctypes.c_char_p, ctypes.c_int]),
    ("VRQ_StreamWrite", ctypes.c_int, [P, ctypes.c_char_p, ctypes.c_int]),
    ("VRQ_StreamGetSize", ctypes.c_int64, [P]),
    ("VRQ_StreamMemGetBuf", P, [P]),
    ("VRQ_StreamLoadFromStream", ctypes.c_bool, [P, P]),
    ("VRQ_StreamCopyFrom", ctypes.c_int64, [P, P, ctypes.c_int64]),
    ("VRQ_StreamFree", None, [P]),
]:
    getattr(lib, name).restype = result
    getattr(lib, name).argtypes = args

folder, limit = FOLDER, LIMIT
CREATE, READ, READ_WRITE = 0xFF00, 0, 2

def data(n):
    return bytes((i * 7 + i // 251) % 256 for i in range(n))

def path(name):
    return os.path.join(folder, name).encode()

def memory(n):
    m = lib.VRQ_StreamMemCreate(None)
    assert lib.VRQ_StreamWrite(m, data(n), n) == n
    return m

# Source files are written before the limit applies.
def source_file(n):
    with open(path(f"source-{n}"), "wb") as f:
        f.write(data(n))
    return lambda: lib.VRQ_StreamFileCreate(None, path(f"source-{n}"), READ)

def existing_file(name, n):
    with open(path(name), "wb") as f:
        f.write(b"z" * n)
    return lambda: lib.VRQ_StreamFileCreate(None, path(name), READ_WRITE)

sources = {"memory": lambda n: (lambda: memory(n)), "file": source_file}
# (what, source kind, source size, destination)
CASES = [
    ("memory past the limit into a new file", "memory", 30000, "new"),
    ("file past the limit into a new file", "file", 30000, "new"),
    ("memory one byte past the limit", "memory", limit + 1, "new"),
    ("memory exactly at the limit", "memory", limit, "new"),
    ("file under the limit", "file", 3000, "new"),
    ("empty memory", "memory", 0, "new"),
    ("memory past the limit over a file that held less", "memory", 30000, "existing"),
    ("file past the limit into memory", "file", 30000, "memory"),
]
makers = []
for n, (what, kind, size, destination) in enumerate(CASES):
    source = sources[kind](size)
    if destination == "new":
        target = (lambda name: lambda: lib.VRQ_StreamFileCreate(None, path(name), CREATE))(f"target-{n}")
    elif destination == "existing":
        target = existing_file(f"target-{n}", 100)
    else:
        target = lambda: lib.VRQ_StreamMemCreate(None)
    makers.append((what, size, source, target, f"target-{n}"))

signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

out = {}
for what, size, source, target, name in makers:
    src, dst = source(), target()
    assert src and dst, what
    loaded = lib.VRQ_StreamLoadFromStream(dst, src)
    if lib.VRQ_StreamMemGetBuf(dst):
        n = lib.VRQ_StreamGetSize(dst)
        kept = ctypes.string_at(lib.VRQ_StreamMemGetBuf(dst), n) if n else b""
    else:
        lib.VRQ_StreamFree(dst)
        dst = None
        with open(path(name), "rb") as f:
            kept = f.read()
    # What stays is always the source's beginning.
    out[what] = [loaded, len(kept), kept == data(size)[:len(kept)]]
    if dst:
        lib.VRQ_StreamFree(dst)
    lib.VRQ_StreamFree(src)

# The copy itself counts what the file took.
src, dst = memory(30000), lib.VRQ_StreamFileCreate(None, path("copied"), CREATE)
out["copy count"] = lib.VRQ_StreamCopyFrom(dst, src, 0)
lib.VRQ_StreamFree(dst)
lib.VRQ_StreamFree(src)
print(json.dumps(out))
"""


def test_a_load_the_disk_takes_only_part_of_answers_false(tmp_path):
    out = run_script(f"FOLDER, LIMIT = {str(tmp_path)!r}, {LIMIT}\n" + SCRIPT)
    assert out == {
        "memory past the limit into a new file": [False, LIMIT, True],
        "file past the limit into a new file": [False, LIMIT, True],
        "memory one byte past the limit": [False, LIMIT, True],
        "memory exactly at the limit": [True, LIMIT, True],
        "file under the limit": [True, 3000, True],
        "empty memory": [True, 0, True],
        "memory past the limit over a file that held less": [False, LIMIT, True],
        "file past the limit into memory": [True, 30000, True],
        "copy count": LIMIT,
    }, json.dumps(out, indent=1)
