"""INI files as a C host reaches them: the profile functions, found and
called through ctypes, with configparser as the oracle on generated files
(GBK names, every kind of line end, a byte order mark, long lines); writers
in two processes that lose nothing; and writers killed mid-write that leave
the old or the new document."""
import configparser
import ctypes
import json
import os
import random
import signal
import subprocess
import sys
import textwrap

import pytest

import pyVRQ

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


def test_two_processes_lose_no_key(tmp_path):
    path = tmp_path / "shared.ini"
    writers = [start_writer(path, name, "keys") for name in ("a", "b")]
    for w in writers:
        w.stdin.write("go\n")
        w.stdin.flush()
    for w in writers:
        w.stdin.close()
        assert w.wait(timeout=300) == 0
        w.stdout.close()
    parser = oracle(path)
    keys = dict(parser.items("s"))
    assert len(keys) == 200
    for name in ("A", "B"):
        for i in range(100):
            assert keys[f"{name}{i}"] == str(i)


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
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".tmp")] == []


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
