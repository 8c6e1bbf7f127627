"""The module's exported runtime services against the standard library:
GUID texts against uuid, system error texts against os.strerror in GBK."""

import ctypes
import errno
import os
import uuid

import pytest

import pyVRQ

lib = ctypes.CDLL(pyVRQ.__file__)
lib.VRQ_GuidToString.restype = ctypes.c_char_p
lib.VRQ_GuidToString.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
lib.VRQ_SysErrorMessage.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
lib.VRQ_CreateGuid.argtypes = [ctypes.c_char_p]


@pytest.mark.parametrize(
    "raw",
    [bytes(range(16)), b"\xff" * 16, bytes(16), bytes.fromhex("00112233445566778899aabbccddeeff"), None],
    ids=["counting", "ones", "zeros", "mixed", "random"],
)
def test_guid_text_is_the_little_endian_uuid_text(raw):
    if raw is None:
        buffer = ctypes.create_string_buffer(16)
        lib.VRQ_CreateGuid(buffer)
        raw = buffer.raw
    out = ctypes.create_string_buffer(64)
    text = lib.VRQ_GuidToString(raw, out, len(out))
    assert text.decode() == "{" + str(uuid.UUID(bytes_le=raw)).upper() + "}"


def test_system_error_texts_are_the_systems_in_gbk():
    known = [code for code in range(1, 134) if not os.strerror(code).startswith("Unknown error")]
    assert errno.ENOENT in known
    for code in known:
        out = ctypes.create_string_buffer(512)
        assert lib.VRQ_SysErrorMessage(code, out, len(out)) == 1
        assert out.value == os.strerror(code).encode("gbk"), code
    out = ctypes.create_string_buffer(512)
    lib.VRQ_SysErrorMessage(100000, out, len(out))
    assert out.value == b"System error:186a0"
