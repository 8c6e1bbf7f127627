"""The file sandbox on a temporary tree with symbolic links, FileMgr.ini
written by configparser, and os.path.realpath as the judge of where a path
really leads: through the runtime's C names (a host's users made with a
state whose callback names them) and through the loopback test server's
"importfile" and "exportfile" requests, which must never reach a file the
user did not open to the server."""

import configparser
import csv
import ctypes
import os
import pathlib

import pytest

import pyVRQ
from conftest import PASSWORD, USER  # noqa: F401  (the server fixture's login)

pytestmark = pytest.mark.timeout(60)

LIB = ctypes.CDLL(pyVRQ.__file__)
SANDBOX = LIB.VRQ_FileSandBox
SANDBOX.restype = ctypes.c_int
SANDBOX.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                    ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int64]
SANDBOX_W = LIB.VRQ_FileSandBoxW
SANDBOX_W.restype = ctypes.c_int
SANDBOX_W.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                      ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
FREE = LIB.VRQ_Free
FREE.argtypes = [ctypes.c_void_p]

WAIT = 20.0

# A state of a host: the host context at offset 72, the callback at 88; the
# callback answers code 35 (the user id) with the user's name.
CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
USER_ID = 35


class HostState:
    def __init__(self, user: bytes):
        self.name = ctypes.create_string_buffer(user)
        self.callback = CALLBACK(self._answer)
        self.memory = (ctypes.c_char * 160)()
        ctypes.c_void_p.from_buffer(self.memory, 72).value = ctypes.addressof(self.memory)
        ctypes.c_void_p.from_buffer(self.memory, 88).value = ctypes.cast(self.callback, ctypes.c_void_p).value

    def _answer(self, state, code, p, q):
        return ctypes.addressof(self.name) if code == USER_ID else 0

    @property
    def pointer(self):
        return ctypes.addressof(self.memory)


def resolve(user, alias, name, write=False):
    """The sandbox's path (bytes) for the user, or None when refused."""
    state = None if user == "local" else HostState(user.encode())
    out = ctypes.c_char_p()
    answer = SANDBOX(ctypes.byref(out), None, 1 if write else 0, state.pointer if state else None,
                     alias.encode() if isinstance(alias, str) else alias,
                     name.encode() if isinstance(name, str) else name, 0)
    if answer != 1:
        assert out.value is None
        return None
    value = out.value
    FREE(out)
    return value


def filemgr_path() -> pathlib.Path:
    return pathlib.Path(os.environ["XDG_DATA_HOME"]) / "pyVRQ" / "plugin" / "FileMgr.ini"


def write_filemgr(sections: dict):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read_dict(sections)
    path = filemgr_path()
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(".new")
    with open(tmp, "w", encoding="latin-1") as f:
        parser.write(f, space_around_delimiters=False)
    os.replace(tmp, path)  # a new file: the reader sees it at once


@pytest.fixture
def tree(tmp_path):
    """data/ with bob's directory holding links in and out, outside/ with a
    secret, and a FileMgr.ini with aliases over data/."""
    data = tmp_path / "data"
    bob = data / "bob"
    (bob / "sub").mkdir(parents=True)
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "secret").write_text("secret")
    (bob / "sub" / "f.csv").write_text("a\n1\n")
    (bob / "in").symlink_to(bob / "sub")
    (bob / "out").symlink_to(tmp_path / "outside")
    (bob / "up").symlink_to(data)
    (bob / "dangling").symlink_to(tmp_path / "outside" / "created")
    (bob / "sub" / "rel").symlink_to("../../..")
    write_filemgr({
        "FileMgr Config": {"PermitRead": "data;utf"},
        "data": {"LinDir": str(data), "PermitWrite": "alice;bob", "RemotePassword": "C0FFEE"},
        "nodir": {"PermitRead": "bob"},
        "utf": {"LinDir": str(data), "FileNameEncoding": "utf8"},
        "System Rights": {"PermitUsers": "admin;ops"},
    })
    yield tmp_path
    filemgr_path().unlink(missing_ok=True)


def beneath(path: bytes, directory) -> bool:
    real = os.path.realpath(path)
    base = os.path.realpath(directory)
    return real == os.fsencode(base) or real.startswith(os.fsencode(base) + b"/")


NAMES = ["sub/f.csv", "in/f.csv", "out/secret", "up/bob/x", "dangling", "sub/rel/outside/secret", "/abs",
         "sub\\f.csv", "../outside/secret", "a/../b", "new/deeper/file", "", "./sub", "sub//f.csv"]


@pytest.mark.parametrize("write", [False, True])
@pytest.mark.parametrize("name", NAMES)
def test_an_ordinary_user_stays_in_his_directory(tree, name, write):
    bob = tree / "data" / "bob"
    got = resolve("bob", "data", name, write=write)
    if ".." in name:
        assert got is None
        return
    expected = os.fsencode(bob) + b"/" + name.replace("\\", "/").encode()
    if beneath(expected, bob):
        assert got == expected
    else:
        assert got is None


@pytest.mark.parametrize(
    "user, alias, name, expected",
    [
        ("local", "", "../x", "../x"),  # the super user names any file
        ("local", "", "/etc/passwd", "/etc/passwd"),
        ("local", "data", "out/secret", "{data}/out/secret"),  # and is not held to the directory
        ("local", "data", "../x", None),
        ("admin", "data", "f", "{data}/f"),
        ("local", "nodir", "f", None),
        ("bob", "nodir", "f", None),
        ("bob", "", "f", None),
        ("BOB", "data", "f", "{data}/BOB/f"),
        ("carol", "data", "f", "{data}/carol/f"),
        ("", "data", "f", None),
        ("../x", "data", "f", None),
        ("a/b", "data", "f", None),
        ("admin;ops", "data", "f", "{data}/admin;ops/f"),  # no system rights: a private directory
        ("bob", "utf", "\u4e2d".encode("gbk"), "{data}/bob/\u4e2d"),  # GBK in, UTF-8 on disk
        ("bob", "data", b"\x81\x5c\\x", b"{data}/bob/\x81\x5c/x"),  # a trail byte 0x5C stays
    ],
)
def test_admit_table(tree, user, alias, name, expected):
    data = str(tree / "data")
    got = resolve(user, alias, name)
    if expected is None:
        assert got is None
    elif isinstance(expected, bytes):
        assert got == expected.replace(b"{data}", data.encode())
    else:
        assert got == expected.format(data=data).encode()


def test_writes_need_the_write_list(tree):
    assert resolve("carol", "data", "f", write=True) is None
    assert resolve("alice", "data", "f", write=True) == f"{tree}/data/alice/f".encode()


def test_utf16_names(tree):
    state = HostState(b"bob")
    out = ctypes.c_void_p()

    def u16(text):
        raw = text.encode("utf-16-le") + b"\0\0"
        return ctypes.create_string_buffer(raw, len(raw))

    a, n = u16("data"), u16("sub\\\u4e2d.csv")
    assert SANDBOX_W(ctypes.byref(out), None, 0, state.pointer, ctypes.addressof(a), ctypes.addressof(n), 0) == 1
    units = []
    p = ctypes.cast(out, ctypes.POINTER(ctypes.c_uint16))
    while p[len(units)]:
        units.append(p[len(units)])
    FREE(out)
    got = b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le")
    assert got == f"{tree}/data/bob/sub/\u4e2d.csv"
    n = u16("out/secret")
    assert SANDBOX_W(ctypes.byref(out), None, 0, state.pointer, ctypes.addressof(a), ctypes.addressof(n), 0) == 0


def log_text():
    log = pathlib.Path(os.environ["XDG_DATA_HOME"]) / "pyVRQ" / "log"
    return "".join(p.read_text(encoding="latin-1") for p in sorted(log.glob("*.log"))) if log.is_dir() else ""


def test_refusals_are_logged_byte_exact_without_the_password(tree):
    assert resolve("carol", "data", "f", write=True) is None
    log = log_text()
    assert "CheckAliasSecurity not pass,user:carol Alias:data isRead:0\n" in log
    assert f"Error Step:1 IniName:{filemgr_path()} isSuper:0 permitstr:alice;bob Dir: RUser:\n" in log
    assert "C0FFEE" not in log


def test_the_c_string_forms_are_exported_under_their_names_and_take_is_read(tree):
    dummy = getattr(LIB, "__FileDummy")
    dummy.restype = ctypes.c_int
    dummy.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_void_p, ctypes.c_bool, ctypes.c_void_p,
                      ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int64]
    dummy_w = getattr(LIB, "__FileDummyW")
    dummy_w.restype = ctypes.c_int
    # Its names are UTF-16 buffers (c_wchar_p would be UTF-32 here).
    dummy_w.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p, ctypes.c_bool, ctypes.c_void_p,
                        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    carol = HostState(b"carol")  # may read "data", not write it
    expected = os.fsencode(tree / "data" / "carol" / "sub" / "f.csv")
    out = ctypes.c_char_p()
    assert dummy(ctypes.byref(out), None, True, carol.pointer, b"data", b"sub/f.csv", 0) == 1
    assert out.value == expected
    FREE(out)
    out = ctypes.c_char_p()
    assert dummy(ctypes.byref(out), None, False, carol.pointer, b"data", b"sub/f.csv", 0) == 0
    assert out.value is None
    alias = ctypes.create_string_buffer("data".encode("utf-16-le") + b"\0\0")
    name = ctypes.create_string_buffer("sub/f.csv".encode("utf-16-le") + b"\0\0")
    wide = ctypes.c_void_p()
    assert dummy_w(ctypes.byref(wide), None, True, carol.pointer, ctypes.addressof(alias), ctypes.addressof(name), 0) == 1
    FREE(wide)
    wide = ctypes.c_void_p()
    assert dummy_w(ctypes.byref(wide), None, False, carol.pointer, ctypes.addressof(alias), ctypes.addressof(name), 0) == 0
    assert wide.value is None


# ---------------------------------------------------------------- the server's requests


@pytest.fixture
def logged_in(client):
    assert client.login() == 1
    return client


def reply_to(server, *args, **kwargs):
    vid = server.push_client_request(*args, **kwargs)
    return server.wait_client_reply(vid, WAIT)


def import_file(server, alias, name):
    return reply_to(server, "rdo2", "importfile", [0, alias, name]).value


def export_file(server, alias, name, value):
    return reply_to(server, "rdo2", "exportfile", [0, alias, name, value, 1, 0]).value


@pytest.fixture
def server_dir(tree, monkeypatch):
    monkeypatch.setenv("PYVRQ_SERVER_FILE_DIR", str(tree / "data" / "bob"))
    return tree / "data" / "bob"


def test_server_gets_no_file_by_default(logged_in, server, tree, monkeypatch):
    monkeypatch.delenv("PYVRQ_SERVER_FILE_DIR", raising=False)
    assert import_file(server, "", "/etc/passwd") is None
    assert import_file(server, "", str(tree / "data" / "bob" / "sub" / "f.csv")) is None
    assert export_file(server, "", str(tree / "outside" / "x.csv"), [[1]]) is None
    assert sorted(p.name for p in (tree / "outside").iterdir()) == ["secret"]


def test_server_files_resolve_beneath_the_directory_set_for_them(logged_in, server, server_dir, tree):
    answer = import_file(server, "", "sub/f.csv")
    assert answer is not None and answer["RESULT@QUORVANE@RETURN"]
    # An absolute name stays below the directory: there is no such file.
    answer = import_file(server, "", "/etc/passwd")
    assert answer is not None and not answer["RESULT@QUORVANE@RETURN"]
    for name in ["out/secret", "up/other.csv", "../outside/secret", "sub/rel/outside/secret"]:
        assert import_file(server, "", name) is None, name
    assert export_file(server, "", "in/written.csv", [[1, 2]]) == 1
    assert (server_dir / "sub" / "written.csv").exists()
    assert export_file(server, "", "dangling", [[1]]) is None
    assert sorted(p.name for p in (tree / "outside").iterdir()) == ["secret"]


def test_server_files_under_an_alias_need_its_section_and_rights(logged_in, server, tree, monkeypatch):
    monkeypatch.delenv("PYVRQ_SERVER_FILE_DIR", raising=False)
    # The client's own user "local" is an ordinary user here: its private
    # directory, the alias's lists.
    local = tree / "data" / "local"
    local.mkdir()
    (local / "g.csv").write_text("a\n2\n")
    answer = import_file(server, "data", "g.csv")
    assert answer is not None and answer["RESULT@QUORVANE@RETURN"]
    assert export_file(server, "data", "h.csv", [[1]]) is None  # not in PermitWrite
    assert import_file(server, "nodir", "g.csv") is None
    assert import_file(server, "missing", "g.csv") is None
    assert not (local / "h.csv").exists()


def leftovers(directory):
    return [p.name for p in directory.iterdir() if p.name.startswith(".pyvrq-")]


def test_a_server_export_replaces_its_file_whole_or_not_at_all(logged_in, server, server_dir):
    keep = server_dir / "sub" / "keep.csv"
    keep.write_bytes(b"old\r\n")
    book = server_dir / "sub" / "keep.xlsx"
    book.write_bytes(b"old")
    # A value the workbook writer refuses, and a type nothing writes: the
    # file stays as it was, and no half-written file is left beside it.
    assert export_file(server, "", "sub/keep.xlsx", 5) == 0
    assert export_file(server, "", "sub/keep.stn", [[1]]) == 0
    assert book.read_bytes() == b"old"
    assert not (server_dir / "sub" / "keep.stn").exists()
    assert export_file(server, "", "in/keep.csv", [[1, 2]]) == 1
    assert keep.read_bytes() != b"old\r\n"
    answer = import_file(server, "", "sub/keep.csv")
    assert answer["RESULT@QUORVANE@RETURN"]
    assert leftovers(server_dir / "sub") == []


def test_a_file_that_is_no_value_stream_is_refused(logged_in, server, server_dir):
    # Names other than .csv and .xlsx are read as value streams.
    (server_dir / "sub" / "notes.txt").write_text("notes of the day\n")
    answer = import_file(server, "", "sub/notes.txt")
    assert answer["RESULT@QUORVANE@RETURN"] == 0
    assert export_file(server, "", "sub/v.stm", {"a": [1, 2]}) == 1
    answer = import_file(server, "", "sub/v.stm")
    assert answer["RESULT@QUORVANE@RETURN"] == 1
    assert answer["RESULT@QUORVANE@VAR@RETURN"][3] == {"a": {0: 1, 1: 2}}


def test_server_spreadsheets_are_written_and_read_through_the_held_file(logged_in, server, server_dir):
    openpyxl = pytest.importorskip("openpyxl")
    assert export_file(server, "", "new/book.xlsx", [["a", "b"], [1, 2]]) == 1
    book = server_dir / "new" / "book.xlsx"
    sheet = openpyxl.load_workbook(book).active
    assert [[c.value for c in row] for row in sheet.iter_rows()][-1][-1] == 2
    answer = import_file(server, "", "new/book.xlsx")
    assert answer["RESULT@QUORVANE@RETURN"]
    assert answer["RESULT@QUORVANE@VAR@RETURN"][3]
    assert leftovers(server_dir / "new") == []


# A name of two megabytes of directories that do not exist, as a hostile
# server may send: far beyond any path a system call takes.
LONG_NAME = "nodir/" + "a/" * 1_000_000 + "x.csv"


def test_a_name_beyond_any_path_is_refused_at_once(logged_in, server, server_dir):
    pushed = [server.push_client_request("rdo2", "importfile", [0, "", LONG_NAME]),
              server.push_client_request("rdo2", "exportfile", [0, "", LONG_NAME, [[1]], 1, 0])]
    behind = server.push_client_request("rdo2", "importfile", [0, "", "sub/f.csv"])
    # Both are refused, and the requests behind them are served.
    assert [server.wait_client_reply(vid, WAIT).value for vid in pushed] == [None, None]
    assert server.wait_client_reply(behind, WAIT).value["RESULT@QUORVANE@RETURN"]
    assert logged_in.exec("return 1;", timeout=int(WAIT * 1000)).error() == 0
    assert not (server_dir / "nodir").exists()


@pytest.mark.parametrize("user, alias", [("bob", "data"), ("local", "data")])
def test_names_of_path_max_bytes_are_refused_before_the_file_system(tree, user, alias):
    limit = os.pathconf("/", "PC_PATH_MAX")
    # The name alone reaches the bound: refused for every user the ".."
    # test holds, confined or not.
    assert resolve(user, alias, "a/" * (limit // 2)) is None
    # A shorter name is checked as ever: missing directories are admitted.
    inside = resolve(user, alias, "a/" * 100 + "x.csv")
    assert inside is not None and inside.endswith(b"/a/x.csv")
    # The host's own user with no alias takes any name as given.
    assert resolve("local", "", "a/" * limit) == b"a/" * limit



PATH_MAX = os.pathconf("/", "PC_PATH_MAX")


def padded(head: str, tail: str) -> str:
    """head and tail with as many "./" between them as fit under PATH_MAX
    bytes: a name a file can have, whose join with any directory passes the
    bound."""
    return head + "./" * ((PATH_MAX - 1 - len(head) - len(tail)) // 2) + tail


# Names under PATH_MAX bytes whose join with the server's directory passes
# it, leading where their short forms lead: "." and doubled slashes are
# dropped on the way, a link inside is followed.
LONG_JOINS = {
    "dots first": lambda file: padded("", "sub/" + file),
    "dots inside": lambda file: padded("sub/", file),
    "slashes": lambda file: "sub" + "/" * (PATH_MAX - 5 - len(file)) + file,
    "through a link": lambda file: padded("in/", file),
}


@pytest.mark.parametrize("form", LONG_JOINS.values(), ids=LONG_JOINS.keys())
def test_names_whose_join_passes_the_bound_are_served(logged_in, server, server_dir, form):
    name = form("f.csv")
    assert len(name) < PATH_MAX < len(str(server_dir)) + 1 + len(name)
    answer = import_file(server, "", name)
    assert answer is not None and answer["RESULT@QUORVANE@RETURN"]
    assert answer["RESULT@QUORVANE@VAR@RETURN"][3] == {0: {"a": 1}}
    assert export_file(server, "", form("new.csv"), [["a", "b"], [1, 2]]) == 1
    with open(server_dir / "sub" / "new.csv", newline="", encoding="ascii") as f:
        assert list(csv.reader(f))[-1] == ["1", "2"]
    # The host's C functions admit the name too, joined to the directory.
    assert resolve("bob", "data", name) == os.fsencode(server_dir) + b"/" + name.encode()


@pytest.mark.parametrize("tail", ["out/secret", "sub/rel/outside/secret", "up/other.csv", "dangling"])
def test_long_names_that_lead_out_stay_refused(logged_in, server, server_dir, tree, tail):
    # Refused as the short names are; "dangling" is a link to a missing
    # file outside, which a write would follow or replace.
    name = padded("", tail)
    assert import_file(server, "", name) is None
    assert export_file(server, "", name, [[1]]) is None
    assert resolve("bob", "data", name, write=True) is None
    assert sorted(p.name for p in (tree / "outside").iterdir()) == ["secret"]
    assert (server_dir / "dangling").is_symlink()
