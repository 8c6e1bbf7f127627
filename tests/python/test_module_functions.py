"""The module functions: docstrings, positional-only parameters, crc32, register_proc, start_network_threads."""
import sys
import zlib

import pytest

import pyVRQ

DOCS = [
    ("DatetimeToDouble", "转换python的datetime类型到VRQ的时间类型，时间精度到毫秒。"),
    ("DoubleToDatetime", "转换VRQ的时间类型到python的datetime类型，时间精度到毫秒。"),
    ("ParseTime", None),
    ("register_proc", "注册echo、rdo类似的方法，方便调用。*注意：方法名是大小写相关的*。"),
    ("crc32", "计算CRC32"),
    ("start_network_threads", "启动网络处理线程"),
]


@pytest.mark.parametrize("name, doc", DOCS)
def test_docstring_is_signature_blank_line_and_text(name, doc):
    lines = getattr(pyVRQ, name).__doc__.rstrip("\n").split("\n")
    assert lines[0].startswith(name + "(arg0: ")
    assert lines[1:] == ([] if doc is None else ["", doc])


@pytest.mark.parametrize(
    "name, signature_start, result",
    [
        ("DatetimeToDouble", "DatetimeToDouble(arg0: datetime.datetime, tz: ", "= 8) -> float"),
        ("DoubleToDatetime", "DoubleToDatetime(arg0: ", ") -> object"),
        ("ParseTime", "ParseTime(arg0: object", ") -> datetime.datetime"),
        ("register_proc", "register_proc(arg0: str, arg1: ", ") -> None"),
        ("crc32", "crc32(arg0: str, arg1: bytes", ") -> int"),
        ("start_network_threads", "start_network_threads(arg0: ", ") -> None"),
    ],
)
def test_signature_lines(name, signature_start, result):
    line = getattr(pyVRQ, name).__doc__.split("\n")[0]
    assert line.startswith(signature_start) and line.endswith(result)


def reference_crc(name, data):
    """The checksum of a named buffer: the GBK name's first byte, repeated len+1 times, then the data."""
    gbk = name.encode("gbk")
    prefix = (gbk[:1] or b"\0") * (len(gbk) + 1)
    return zlib.crc32(prefix + data)


@pytest.mark.parametrize(
    "name, data",
    [
        ("abc", b"hello"),
        ("", b""),
        ("", b"x"),
        ("key", bytes(range(256)) * 40),
        ("中文名", b"\x00\xff"),
        ("日线", b""),
        # Lengths around the word and block sizes a fast CRC core works in.
        ("k", bytes(range(256)) * 1000 + b"\x01\x02\x03"),
        ("k", b"\xa5" * 15),
        ("k", b"\x5a" * 65),
    ],
)
def test_crc32_matches_the_named_buffer_checksum(name, data):
    value = pyVRQ.crc32(name, data)
    assert 0 <= value < 2**32
    assert value == reference_crc(name, data)


def test_crc32_counts_only_first_byte_and_length_of_the_name():
    assert pyVRQ.crc32("abc", b"data") == pyVRQ.crc32("axy", b"data")
    assert pyVRQ.crc32("abc", b"data") != pyVRQ.crc32("abcd", b"data")
    assert pyVRQ.crc32("abc", b"data") != pyVRQ.crc32("bbc", b"data")


@pytest.mark.parametrize(
    "args",
    [("name", "text"), (1, b"x"), ("name", bytearray(b"x")), ("name", None), ("name",), ("name", b"x", 1)],
)
def test_crc32_refuses_other_argument_types(args):
    with pytest.raises(TypeError):
        pyVRQ.crc32(*args)


def _released(*args):
    return None


def test_register_proc_keeps_only_the_latest_callable_per_name():
    def first():
        return 1

    def second():
        return 2

    base_first, base_second = sys.getrefcount(first), sys.getrefcount(second)
    try:
        assert pyVRQ.register_proc("module_test_proc", first) is None
        assert sys.getrefcount(first) == base_first + 1
        pyVRQ.register_proc("module_test_proc", second)
        assert (sys.getrefcount(first), sys.getrefcount(second)) == (base_first, base_second + 1)
        # "echo" and "Echo" are different slots: each keeps its own callable.
        pyVRQ.register_proc("echo", first)
        pyVRQ.register_proc("Echo", first)
        assert sys.getrefcount(first) == base_first + 2
    finally:
        # Registrations are process-wide and cannot be taken back: the names
        # go to a function that takes any arguments, so that an echo a later
        # test's server pushes in this process does not fail in first().
        for name in ("module_test_proc", "echo", "Echo"):
            pyVRQ.register_proc(name, _released)


@pytest.mark.parametrize(
    "call",
    [
        lambda: pyVRQ.register_proc("x", 5),
        lambda: pyVRQ.register_proc("x", None),
        lambda: pyVRQ.register_proc(1, print),
        lambda: pyVRQ.register_proc(arg0="x", arg1=print),
    ],
)
def test_register_proc_refuses_non_callables_and_keywords(call):
    with pytest.raises(TypeError):
        call()


def test_start_network_threads_does_nothing_below_one_and_refuses_non_ints():
    # Thread counts are checked in fresh interpreters (test_network_threads).
    for n in (0, -1, -3):
        assert pyVRQ.start_network_threads(n) is None
    with pytest.raises(ValueError):
        pyVRQ.start_network_threads(257)
    with pytest.raises(TypeError):
        pyVRQ.start_network_threads("2")
