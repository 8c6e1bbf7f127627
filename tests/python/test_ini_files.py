"""INI files as a C host reaches them: the profile functions, found and
called through ctypes, with configparser as the oracle on generated files
(GBK names, every kind of line end, a byte order mark, long lines); writers
in two processes that lose nothing; writers killed mid-write that leave
the old or the new document; paths that name no regular file, refused
without waiting; a write held up on one file that holds up no call on
another; and files whose mode forbids the write, for root, root without
capabilities and another user."""
import configparser
import ctypes
import json
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading

import pytest

import pyVRQ
from process_state import eventually
from tests.peer.waits import WAIT

LIB = ctypes.CDLL(pyVRQ.__file__)
GET = LIB.GetPrivateProfileString
GET.restype = ctypes.c_uint32
GET.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p]
PUT = LIB.WritePrivateProfileString
PUT.restype = ctypes.c_bool
PUT.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]

BOM = b"\xef\xbb\xbf"
ABSENT = b"\x01absent\x01"


def read(path, section: bytes, key: bytes) -> bytes:
    """The value the runtime reads, or ABSENT."""
    size = 1 << 20
    buf = ctypes.create_string_buffer(size)
    n = GET(section, key, ABSENT, buf, size, os.fsencode(path))
    assert n < size
    value = buf.raw[:n]
    return value


def ascii_upper(name: str) -> str:
    return "".join(c.upper() if "a" <= c <= "z" else c for c in name)


def oracle(path) -> configparser.RawConfigParser:
    """configparser over the same bytes as latin-1: '=' only, no comments,
    ASCII-only case folding of keys; the byte order mark left out."""
    parser = configparser.RawConfigParser(
        delimiters=("=",), comment_prefixes=(), inline_comment_prefixes=None, strict=False,
        empty_lines_in_values=False, interpolation=None, default_section="\x00none")
    parser.optionxform = ascii_upper
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(BOM):
        data = data[len(BOM):]
    copy = str(path) + ".oracle"
    with open(copy, "wb") as f:
        f.write(data)
    parser.read(copy, encoding="latin-1")
    os.unlink(copy)
    return parser


def agree(path):
    """Every key configparser finds reads the same through the runtime."""
    parser = oracle(path)
    count = 0
    for section in parser.sections():
        for key, value in parser.items(section):
            got = read(path, section.encode("latin-1"), key.encode("latin-1"))
            assert got == value.encode("latin-1"), (section, key)
            count += 1
    return count


GBK_SECTION = "行情".encode("gbk")
GBK_KEY = "代码".encode("gbk")
GBK_VALUE = "数据".encode("gbk")


def fixture_lines(seed: int):
    rng = random.Random(seed)
    lines = [b"[Main]", b"key=1", b"name=" + GBK_VALUE, b"[" + GBK_SECTION + b"]", GBK_KEY + b"=600000",
             b"Mixed=" + b"x" * 5000, b"[long]", b"k=" + bytes(rng.randrange(0x21, 0x7f) for _ in range(100000))]
    for i in range(40):
        lines.append(b"[s%d]" % i)
        for j in range(rng.randrange(1, 6)):
            value = bytes(rng.choice(b"abc=;#xyz\xb0\xa1\xd6\xd0") for _ in range(rng.randrange(0, 30)))
            lines.append(b"k%d=v%s" % (j, value))
    return lines


@pytest.mark.parametrize("ending", [b"\n", b"\r\n", b"\r"], ids=["LF", "CRLF", "CR"])
@pytest.mark.parametrize("bom", [False, True], ids=["plain", "bom"])
def test_reads_agree_with_configparser(tmp_path, ending, bom):
    path = tmp_path / "fixture.ini"
    data = ending.join(fixture_lines(7)) + ending
    path.write_bytes((BOM if bom else b"") + data)
    assert agree(path) > 60
    assert read(path, b"main", b"KEY") == b"1"
    assert read(path, GBK_SECTION, GBK_KEY) == b"600000"
    assert len(read(path, b"LONG", b"k")) == 100000


def test_writes_read_back_by_configparser(tmp_path):
    path = tmp_path / "w.ini"
    path.write_bytes(b"\r\n".join(fixture_lines(3)) + b"\r\n")
    before = oracle(path)
    assert PUT(b"Main", b"key", b"2", os.fsencode(path))
    assert PUT(GBK_SECTION, b"new", b"x" * 70000, os.fsencode(path))
    assert PUT(b"s3", None, None, os.fsencode(path))
    data = path.read_bytes()
    assert b"\r" not in data and not data.startswith(BOM)
    after = oracle(path)
    assert after.get("Main", "KEY") == "2"
    assert after.get(GBK_SECTION.decode("latin-1"), "NEW") == "x" * 70000
    assert not after.has_section("s3")
    for section in before.sections():
        if section in ("Main", "s3"):
            continue
        for key, value in before.items(section):
            if section == GBK_SECTION.decode("latin-1") and key == "NEW":
                continue
            assert after.get(section, key) == value
    assert agree(path) > 60



@pytest.mark.parametrize("key, value, written", [
    (b"k=1", b"v", False),        # would read back as the key k holding "1=v"
    (b"=", b"v", False),
    (b"[x", b"y]", False),        # would read back as a section header
    (b"k\r", b"v", False),
    (b"k", b"v\n[evil]", False),
    (b"[x", b"y", True),          # neighbours the format carries
    (b"k2", b"1=v]", True),
], ids=["equals", "equals-alone", "header", "cr", "lf", "bracket-key", "equals-in-value"])
def test_a_line_that_would_read_back_otherwise_is_refused(tmp_path, key, value, written):
    path = tmp_path / "r.ini"
    path.write_bytes(b"[s]\r\nk=own\r\n")
    before = path.read_bytes()
    assert PUT(b"s", key, value, os.fsencode(path)) is written
    assert read(path, b"s", b"k") == b"own"
    if written:
        assert read(path, b"s", key) == value
        assert oracle(path).get("s", ascii_upper(key.decode())) == value.decode()
    else:
        assert path.read_bytes() == before

WRITER = textwrap.dedent("""
    import ctypes, os, sys
    import pyVRQ
    lib = ctypes.CDLL(pyVRQ.__file__)
    put = lib.WritePrivateProfileString
    put.restype = ctypes.c_bool
    put.argtypes = [ctypes.c_char_p] * 4
    path, name, mode = sys.argv[1].encode(), sys.argv[2], sys.argv[3]
    sys.stdin.readline()                      # start together
    if mode == "keys":
        for i in range(100):
            assert put(b"s", f"{name}{i}".encode(), str(i).encode(), path)
    elif mode == "spellings":                 # two threads, the path spelled two ways
        import threading
        folder, base = os.path.split(path)
        failed = []
        def keys(spelling, tag):
            for i in range(50):
                if not put(b"s", f"{name}{tag}{i}".encode(), str(i).encode(), spelling):
                    failed.append(i)
        threads = [threading.Thread(target=keys, args=args)
                   for args in ((path, "a"), (os.path.join(folder, b".", base), "b"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failed
    else:                                     # rewrite one document forever
        pad = b"p" * 200000
        i = 0
        while True:
            assert put(b"s", b"n", str(i).encode(), path)
            assert put(b"s", b"pad", pad + str(i).encode(), path)
            print(i, flush=True)
            i += 1
""")


def start_writer(path, name, mode):
    return subprocess.Popen([sys.executable, "-c", WRITER, str(path), name, mode],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


# Two processes; and four, each with two threads that spell the path two
# ways (two documents of one process, which only the file's lock keeps
# apart), on a file they race to make and on one that exists. Nothing is
# left beside the file.
@pytest.mark.parametrize("names, mode, existing", [("ab", "keys", False), ("abcd", "spellings", False),
                                                   ("abcd", "spellings", True)],
                         ids=["two-processes", "four-processes-making-it", "four-processes"])
def test_writers_lose_no_key(tmp_path, names, mode, existing):
    path = tmp_path / "shared.ini"
    if existing:
        path.write_bytes(b"[s]\n")
    writers = [start_writer(path, name, mode) for name in names]
    for w in writers:
        w.stdin.write("go\n")
        w.stdin.flush()
    for w in writers:
        w.stdin.close()
        assert w.wait(timeout=300) == 0
        w.stdout.close()
    parser = oracle(path)
    keys = dict(parser.items("s"))
    assert len(keys) == 100 * len(names)
    tags = [""] if mode == "keys" else ["A", "B"]
    for name in names.upper():
        for tag in tags:
            for i in range(100 // len(tags)):
                assert keys[f"{name}{tag}{i}"] == str(i)
    assert [p.name for p in tmp_path.iterdir()] == ["shared.ini"]


def test_killed_writer_leaves_a_whole_document(tmp_path):
    rng = random.Random(11)
    path = tmp_path / "killed.ini"
    for attempt in range(6):
        writer = start_writer(path, "x", "loop")
        writer.stdin.write("go\n")
        writer.stdin.flush()
        for _ in range(rng.randrange(1, 4)):
            assert writer.stdout.readline()
        writer.send_signal(signal.SIGKILL)
        writer.wait(timeout=60)
        writer.stdin.close()
        writer.stdout.close()
        parser = oracle(path)
        n = int(parser.get("s", "N"))
        pad = parser.get("s", "PAD")
        # The pad is written after n: it carries n or n-1.
        assert pad in ("p" * 200000 + str(n), "p" * 200000 + str(n - 1)), attempt
        assert read(path, b"s", b"n") == str(n).encode()
    # Temporaries a killed writer left are never taken for the file.
    leftovers = [p.name for p in tmp_path.iterdir() if p.name.endswith(".tmp")]
    for name in leftovers:
        assert name.startswith(".killed.ini.")


# What the writers in processes of their own share: the profile functions,
# the file named by the first argument and a buffer.
PROFILE_PRELUDE = textwrap.dedent("""
    import ctypes, json, resource, signal, sys
    import pyVRQ
    lib = ctypes.CDLL(pyVRQ.__file__)
    put = lib.WritePrivateProfileString
    put.restype = ctypes.c_bool
    put.argtypes = [ctypes.c_char_p] * 4
    get = lib.GetPrivateProfileString
    get.restype = ctypes.c_uint32
    get.argtypes = [ctypes.c_char_p] * 4 + [ctypes.c_uint32, ctypes.c_char_p]
    path = sys.argv[1].encode()
    buf = ctypes.create_string_buffer(64)
""")

FAILING_WRITER = PROFILE_PRELUDE + textwrap.dedent("""
    assert get(b"s", b"k", b"", buf, 64, path) == 3 and buf.value == b"old"
    # Files may not grow past 1000 bytes: the rewrite fails half-way.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.RLIM_INFINITY))
    assert not put(b"s", b"k", b"x" * 5000, path)
    assert not put(b"s", b"other", b"y" * 5000, path)
    # Nor is a file that did not exist made by a failed write.
    assert not put(b"s", b"k", b"x" * 5000, path + b".new")
    # The failed changes were dropped: reads give the file's content.
    assert get(b"s", b"k", b"", buf, 64, path) == 3 and buf.value == b"old", buf.value
    assert get(b"s", b"other", b"absent", buf, 64, path) == 6
    assert put(b"s", b"small", b"1", path)
    print("ok")
""")


def test_failed_write_keeps_the_file_and_drops_the_change(tmp_path):
    path = tmp_path / "limited.ini"
    path.write_bytes(b"[s]\nk=old\n")
    run = subprocess.run([sys.executable, "-c", FAILING_WRITER, str(path)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr[-2000:]
    assert path.read_bytes() == b"[s]\nsmall=1\nk=old\n"
    assert [p.name for p in tmp_path.iterdir()] == ["limited.ini"]


# Drops every capability of the process (root then meets permissions like
# anyone else), then writes through the profile functions.
CONFINED_WRITER = PROFILE_PRELUDE + textwrap.dedent("""
    libc = ctypes.CDLL(None, use_errno=True)
    header = (ctypes.c_uint32 * 2)(0x20080522, 0)  # version 3, this process
    data = (ctypes.c_uint32 * 6)()                  # no capability at all
    assert libc.syscall(126, header, data) == 0, ctypes.get_errno()  # capset
    out = {"changed": put(b"s", b"k", b"new", path)}
    out["read"] = get(b"s", b"k", b"", buf, 64, path) and buf.value.decode()
    out["created"] = put(b"s", b"k", b"v", path + b".other.ini")
    # A rewrite that fails half-way (files may not grow past 200 bytes)
    # leaves the file as it was.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (200, resource.RLIM_INFINITY))
    out["too_long"] = put(b"s", b"pad", b"x" * 5000, path)
    out["after"] = get(b"s", b"k", b"", buf, 64, path) and buf.value.decode()
    print(json.dumps(out))
""")


@pytest.mark.parametrize("lock_file", [False, True])
def test_a_writable_file_in_a_read_only_directory_is_written_in_place(tmp_path, lock_file):
    folder = tmp_path / "ro"
    folder.mkdir()
    path = folder / "cfg.ini"
    path.write_bytes(b"[s]\nk=old\n")
    if lock_file:
        (folder / "cfg.ini.lock").touch()
    inode = path.stat().st_ino
    folder.chmod(0o555)
    try:
        run = subprocess.run([sys.executable, "-c", CONFINED_WRITER, str(path)], capture_output=True, text=True,
                             timeout=120)
    finally:
        folder.chmod(0o755)
    assert run.returncode == 0, run.stderr[-2000:]
    out = json.loads(run.stdout.strip().splitlines()[-1])
    assert out == {"changed": True, "read": "new", "created": False, "too_long": False, "after": "new"}
    assert path.read_bytes() == b"[s]\nk=new\n"
    assert path.stat().st_ino == inode
    assert sorted(p.name for p in folder.iterdir()) == ["cfg.ini"] + (["cfg.ini.lock"] if lock_file else [])


def test_hard_links_keep_seeing_the_file_and_lone_files_are_replaced(tmp_path):
    linked = tmp_path / "linked.ini"
    linked.write_bytes(b"[s]\nk=old\n")
    other = tmp_path / "other-name.ini"
    os.link(linked, other)
    lone = tmp_path / "lone.ini"
    lone.write_bytes(b"[s]\nk=old\n")
    inodes = {p: p.stat().st_ino for p in (linked, lone)}
    for p in (linked, lone):
        assert PUT(b"s", b"k", b"new", os.fsencode(p))
    assert other.read_bytes() == b"[s]\nk=new\n"
    assert linked.stat().st_ino == inodes[linked] and linked.stat().st_nlink == 2
    # Where the rename keeps every name, it is still used.
    assert lone.read_bytes() == b"[s]\nk=new\n"
    assert lone.stat().st_ino != inodes[lone]
    assert read(other, b"s", b"k") == b"new"


# The INI class as a C host drives it, beside the profile functions: a
# TIniFile on the path, one key written and read back through it.
CLASS_PRELUDE = PROFILE_PRELUDE + textwrap.dedent("""
    import os
    create = lib.VRQ_IniFileCreate
    create.restype = ctypes.c_void_p
    create.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    read_string = lib.VRQ_IniFileReadString
    read_string.restype = ctypes.c_void_p
    read_string.argtypes = [ctypes.c_void_p] * 2 + [ctypes.c_char_p] * 3
    write_string = lib.VRQ_IniFileWriteString
    write_string.argtypes = [ctypes.c_void_p] * 2 + [ctypes.c_char_p] * 3
    delete = lib.VRQ_IniFileDelete
    delete.argtypes = [ctypes.c_void_p] * 2
    free = lib.VRQ_Free
    free.argtypes = [ctypes.c_void_p]

    def class_write_and_read(path, key, value):
        ini = create(None, path)
        write_string(None, ini, b"s", key, value)
        text = read_string(None, ini, b"s", key, b"none")
        got = ctypes.string_at(text).decode()
        free(text)
        delete(None, ini)
        return got
""")

NO_PLAIN_FILE_HOST = CLASS_PRELUDE + textwrap.dedent("""
    out = {"read": get(b"s", b"k", b"dflt", buf, 64, path) and buf.value.decode()}
    out["written"] = put(b"s", b"k", b"v", path)
    out["class"] = class_write_and_read(path, b"k", b"v")
    print(json.dumps(out))
""")


@pytest.mark.parametrize("kind", ["fifo", "directory", "socket"])
def test_a_path_that_names_no_regular_file_is_refused_at_once(tmp_path, kind):
    path = tmp_path / "node.ini"
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "directory":
        path.mkdir()
    else:
        server = socket.socket(socket.AF_UNIX)
        server.bind(str(path))
    try:
        # A FIFO without a writer must not hold the calls up: a run that
        # reaches the bound is one that waits on it.
        try:
            run = subprocess.run([sys.executable, "-c", NO_PLAIN_FILE_HOST, str(path)], capture_output=True,
                                 text=True, timeout=WAIT)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the calls waited on the {kind}")
    finally:
        if kind == "socket":
            server.close()
    assert run.returncode == 0, run.stderr[-2000:]
    assert json.loads(run.stdout) == {"read": "dflt", "written": False, "class": "none"}
    # The node is as it was, and nothing was left beside it.
    mode = path.lstat().st_mode
    assert {"fifo": stat.S_ISFIFO, "directory": stat.S_ISDIR, "socket": stat.S_ISSOCK}[kind](mode)
    assert [p.name for p in tmp_path.iterdir()] == ["node.ini"]


# Holds the lock of the file named by the first argument as writers of both
# releases take it (the file itself, and the lock file an earlier release
# kept beside it) until a line arrives on stdin.
LOCK_HOLDER = textwrap.dedent("""
    import fcntl, sys
    held = [open(sys.argv[1], "r+b"), open(sys.argv[1] + ".lock", "a+b")]
    for f in held:
        fcntl.flock(f, fcntl.LOCK_EX)
    print("held", flush=True)
    sys.stdin.readline()
""")


def waiting_for_a_file_lock(pid: int) -> bool:
    """Whether a thread of the process waits for an flock (a blocked
    request, "->", in /proc/locks)."""
    with open("/proc/locks") as f:
        return any("->" in line and " FLOCK " in line and f" {pid} " in line for line in f)


def test_a_write_waiting_for_one_file_holds_up_no_call_on_another(tmp_path):
    held = tmp_path / "held.ini"
    held.write_bytes(b"[s]\nk=1\n")
    other = tmp_path / "other.ini"
    other.write_bytes(b"[s]\nk=2\n")
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, str(held)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    written, got = [], []
    writer = threading.Thread(target=lambda: written.append(PUT(b"s", b"k", b"3", os.fsencode(held))))
    reader = threading.Thread(target=lambda: got.append((read(other, b"s", b"k"),
                                                         PUT(b"s", b"n", b"4", os.fsencode(other)))))
    try:
        assert holder.stdout.readline().strip() == "held"
        writer.start()
        eventually(lambda: waiting_for_a_file_lock(os.getpid()), lambda: "the write never waited")
        reader.start()
        reader.join(timeout=WAIT)
        stuck = reader.is_alive()
    finally:
        holder.stdin.write("go\n")
        holder.stdin.close()
        assert holder.wait(timeout=WAIT) == 0
        holder.stdout.close()
        for thread in (writer, reader):
            if thread.ident is not None:
                thread.join()
    assert not stuck, "a call on another file waited for the held one"
    assert got == [(b"2", True)] and written == [True]
    assert read(held, b"s", b"k") == b"3"


# Acts as the second argument says (root with every capability, root
# without capabilities, or another user), then writes over the file.
ACTING_WRITER = CLASS_PRELUDE + textwrap.dedent("""
    who = sys.argv[2]
    if who == "no-capabilities":
        libc = ctypes.CDLL(None, use_errno=True)
        header = (ctypes.c_uint32 * 2)(0x20080522, 0)
        data = (ctypes.c_uint32 * 6)()
        assert libc.syscall(126, header, data) == 0, ctypes.get_errno()  # capset
    elif who == "another-user":
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    out = {"written": put(b"s", b"k", b"new", path)}
    out["read"] = get(b"s", b"k", b"", buf, 64, path) and buf.value.decode()
    out["class"] = class_write_and_read(path, b"k2", b"class")
    print(json.dumps(out))
""")


@pytest.mark.parametrize("who, expected", [
    ("root", {"written": True, "read": "new", "class": "class"}),  # root may write any file
    ("no-capabilities", {"written": False, "read": "old", "class": "none"}),
    ("another-user", {"written": False, "read": "old", "class": "none"}),
])
def test_a_write_the_files_mode_forbids_answers_false_and_keeps_the_file(who, expected):
    # A folder the writer owns, where it may make and rename files, under
    # a path every user may walk.
    folder = tempfile.mkdtemp(prefix="pyvrq-read-only-", dir="/tmp")
    try:
        owner = 65534 if who == "another-user" else os.getuid()
        os.chmod(folder, 0o755)
        os.chown(folder, owner, owner)
        path = os.path.join(folder, "cfg.ini")
        with open(path, "wb") as f:
            f.write(b"[s]\nk=old\n")
        os.chown(path, owner, owner)
        os.chmod(path, 0o444)
        before = os.stat(path)
        run = subprocess.run([sys.executable, "-c", ACTING_WRITER, path, who], capture_output=True, text=True,
                             timeout=120)
        assert run.returncode == 0, run.stderr[-2000:]
        assert json.loads(run.stdout) == expected
        after = os.stat(path)
        assert stat.S_IMODE(after.st_mode) == 0o444 and after.st_uid == owner
        with open(path, "rb") as f:
            data = f.read()
        if expected["written"]:
            assert data == b"[s]\nk2=class\nk=new\n"
        else:
            assert data == b"[s]\nk=old\n" and after.st_ino == before.st_ino and after.st_mtime_ns == before.st_mtime_ns
        assert os.listdir(folder) == ["cfg.ini"]
    finally:
        shutil.rmtree(folder)
