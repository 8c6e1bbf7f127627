"""The runtime's daily log and the standard streams: every record is one
line, however long or whatever bytes it holds; a day's file stops at its cap
with one note; packets a hostile server pushes that do not decode are
counted in the log, never printed, and never with the user name."""

import ctypes
import os
import pathlib
import subprocess
import sys
import textwrap
import time

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(120)

LIB = ctypes.CDLL(pyVRQ.__file__)
LIB.WriteToLog.argtypes = [ctypes.c_char_p]
LIB.WriteToLog.restype = None

PREFIX = rb"pid:\d+ tid:\d+ utid:-?\d+ tm:\d\d:\d\d:\d\d "


def lines_of(added: str) -> list:
    """The records added, each with its line end, which every one has."""
    assert added.endswith("\r\n"), added[-200:]
    return [line + "\r\n" for line in added[:-2].split("\r\n")]


# ---------------------------------------------------------------- one line per record


@pytest.mark.parametrize(
    "text, logged",
    [
        (b"plain text", "plain text"),
        (b"ends in its own line end\r\n", "ends in its own line end"),
        (b"a\nforged line\r\nb", "a\\x0Aforged line\\x0D\\x0Ab"),
        (b"tab\tbell\x07del\x7f", "tab\\x09bell\\x07del\\x7F"),
        ("GBK 中文 乗\\".encode("gbk"), "GBK 中文 乗\\".encode("gbk").decode("latin-1")),
        (b"two line ends\n\n", "two line ends\\x0A"),
    ],
)
def test_each_record_is_one_line_with_what_would_break_it_escaped(runtime_log, text, logged):
    LIB.WriteToLog(text)
    (line,) = lines_of(runtime_log.added())
    assert line.split(" ", 4)[4] == logged + "\r\n"


def test_a_long_record_is_cut_and_says_how_long_it_was(runtime_log):
    text = b"x" * 3_000_000 + b"\n" + b"tail"
    LIB.WriteToLog(text)
    (line,) = lines_of(runtime_log.added())
    assert len(line) <= 4096 and "tail" not in line
    prefix = line[: line.index(" x") + 1]
    assert line == prefix + "x" * (len(line) - len(prefix) - len(" [cut: 3000005 bytes]\r\n")) + \
        f" [cut: {len(prefix) + len(text)} bytes]\r\n"


def test_failed_decodes_write_a_line_each(runtime_log, capfd):
    for junk in (b"\x02\xff\xff\xff\x7f", b"\x05" + b"\x00" * 3, b"\x0b\x01\x00\x00\x00"):
        with pytest.raises(RuntimeError, match="Unable decode stream!"):
            pyVRQ.DecodeStream(junk)
    lines = lines_of(runtime_log.added())
    assert len(lines) == 3
    assert all(line.split(" ", 4)[4].startswith("MemToObj Error") for line in lines)
    assert capfd.readouterr() == ("", "")


# ---------------------------------------------------------------- the daily cap

WRITER = textwrap.dedent(
    """
    import ctypes, sys
    import pyVRQ
    lib = ctypes.CDLL(pyVRQ.__file__)
    lib.WriteToLog.argtypes = [ctypes.c_char_p]
    for i in range(int(sys.argv[1])):
        lib.WriteToLog(b"record %05d " % i + b"." * 80)
    """
)


def write_records(data_dir, count, cap):
    env = dict(os.environ, VR_DATA_PATH=str(data_dir))
    env.pop("PYVRQ_LOG_MAX", None)
    if cap is not None:
        env["PYVRQ_LOG_MAX"] = cap
    out = subprocess.run([sys.executable, "-c", WRITER, str(count)], env=env, capture_output=True, timeout=60)
    assert (out.returncode, out.stdout, out.stderr) == (0, b"", b"")
    (log,) = (pathlib.Path(data_dir) / "log").glob("*.log")
    return log.read_bytes()


def test_a_full_day_file_ends_with_one_note_and_takes_no_more(tmp_path):
    text = write_records(tmp_path, 200, "5000")
    lines = text.split(b"\r\n")[:-1]
    note = b"log full: this file reached its cap of 5000 bytes, later records of the day are dropped" \
           b" (PYVRQ_LOG_MAX sets the cap)"
    assert lines[-1] == note
    records = lines[:-1]
    assert [int(line.split()[5]) for line in records] == list(range(len(records)))
    # The line that reached the cap is the last one written.
    assert len(text) - len(note) - 2 >= 5000 > len(text) - len(note) - 2 - len(records[-1]) - 2
    # Another process finds the file full too.
    assert write_records(tmp_path, 10, "5000") == text


@pytest.mark.parametrize("cap", ["", "0", "5k", "-1", "99999999999999999999999"])
def test_a_cap_that_is_no_whole_number_leaves_the_default(tmp_path, cap):
    text = write_records(tmp_path, 200, cap)
    assert text.count(b"\r\n") == 200 and b"log full" not in text


# ---------------------------------------------------------------- a hostile server's packets


def garbage_packet(msg_type, vid):
    return pk.build_packet(msg_type, b"\xff\xfe not a value", vid=vid)


def test_undecodable_pushed_packets_are_counted_in_the_log_not_printed(server, logged, runtime_log, capfd):
    count = 20_000
    server.push_raw(b"".join(garbage_packet(pk.T_KEY_DOWNLOAD, 2_000_000 + i) for i in range(count)))
    # The connection reads in order: once this reply is in, every pushed
    # packet was handled.
    assert logged.exec("return 1;", timeout=30_000).error() == 0
    lines = lines_of(runtime_log.added())
    counted = [line for line in lines if "server packet not decoded: decode download key error!" in line]
    # One line at the first, then at every doubling.
    assert [int(line.split("(")[-1].split()[0]) for line in counted] == [2**k for k in range(15)]
    assert len(runtime_log.added()) < 4096
    assert USER not in runtime_log.added() and PASSWORD not in runtime_log.added()
    assert capfd.readouterr() == ("", "")
    assert logged.is_logined() == 1


def test_an_unasked_login_refusal_closes_the_connection_and_is_logged_without_the_user(
        server, logged, runtime_log, capfd):
    server.push_raw(pk.build_packet(pk.T_LOGIN, pk.login_reply_body(9, "账户已停用"), vid=3_000_000))
    deadline = time.monotonic() + 10
    while logged.is_closed() == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert logged.is_closed() == 1
    (line,) = lines_of(runtime_log.added())
    assert "login refused by the server (9," in line and "the connection is closed" in line
    assert USER not in line
    assert capfd.readouterr() == ("", "")
