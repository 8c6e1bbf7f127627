"""The value text functions as a C host reaches them through ctypes: reals in
the display and source-text forms against Python's '%.15G', and the escape
codec against Python bytes."""
import ctypes
import math
import random
import re
import struct

import pytest

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)
LIB.VRQ_Free.argtypes = [ctypes.c_void_p]
LIB.VR_ConvertObjToStr.argtypes = [ctypes.c_char_p, ctypes.c_int]
LIB.VR_ConvertObjToStr.restype = ctypes.c_void_p
LIB.VRQ_ObjToStrEx.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_bool, ctypes.c_int]
LIB.VRQ_ObjToStrEx.restype = ctypes.c_void_p
LIB.VRQ_EncodeESCEx.argtypes = [ctypes.c_char_p, ctypes.c_int]
LIB.VRQ_EncodeESCEx.restype = ctypes.c_void_p
LIB.VRQ_DecodeESCEx.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint)]
LIB.VRQ_DecodeESCEx.restype = ctypes.c_void_p


def take(pointer, length=None):
    assert pointer, "the runtime handed out null"
    try:
        return ctypes.string_at(pointer, length) if length is not None else ctypes.string_at(pointer)
    finally:
        LIB.VRQ_Free(pointer)


def real_cell(x):
    """An 18-byte value cell holding the double x (tag 1, borrowed)."""
    return struct.pack("<Bd8sB", 1, x, b"\0" * 8, 0)


def oracle(x):
    """'%.15G' in the runtime's spelling: no '+' and no leading zeros in the exponent."""
    text = "%.15G" % x
    return re.sub(r"E([+-])0*(\d)", lambda m: "E" + ("-" if m.group(1) == "-" else "") + m.group(2), text)


def reals():
    """Reals whose '%.15G' is unambiguous: the runtime rounds the value's
    first 16 digits half-up to 15, which differs from one rounding where
    the 16th digit is a 5 made by rounding (see the table below)."""
    rng = random.Random(1129)
    fixed = [0.0, 1.0, -2.5, 0.1, 0.1 + 0.2, 1 / 3, 2 / 3, 1e15, 1e16, 999999999999999.0, 123456789012345678.0,
             1e-4, 1e-5, 5e-324, 1.7976931348623157e308, -0.5, 100.0, 123.456]
    # At most 15 significant digits, over the whole exponent range.
    drawn = [float("%de%d" % (rng.randrange(-10 ** rng.randint(1, 15), 10 ** 15), rng.randint(-320, 290)))
             for _ in range(600)]
    return fixed + [x for x in drawn if math.isfinite(x)]


def test_reals_agree_with_fifteen_significant_digits():
    for x in reals():
        expected = oracle(x)
        assert take(LIB.VR_ConvertObjToStr(real_cell(x), -1)).decode() == expected, x
        source = take(LIB.VRQ_ObjToStrEx(None, real_cell(x), True, -1)).decode()
        # The source-text form keeps a point on a whole number.
        assert source == (expected + ".0" if re.fullmatch(r"-?\d+", expected) else expected), x


# 16 digits first, then half-up to 15: 1433755881.3575547 has the 16 digits
# 1433755881357555, so it ends in 6 where one rounding ('%.15G') gives 5.
@pytest.mark.parametrize("x, text", [(1433755881.3575547, "1433755881.35756"), (2.675, "2.675"),
                                     (0.30000000000000004, "0.3")])
def test_reals_round_their_sixteen_digits(x, text):
    assert take(LIB.VR_ConvertObjToStr(real_cell(x), -1)).decode() == text


@pytest.mark.parametrize("x, precision, text", [(1 / 3, 2, "0.33"), (2.675, 0, "3"), (-1.005, 1, "-1"),
                                                (0.125, 15, "0.125"), (7.5, -1, "7.5")])
def test_display_rounds_to_the_precision(x, precision, text):
    assert take(LIB.VR_ConvertObjToStr(real_cell(x), precision)).decode() == text


def test_escape_codec_round_trips_random_bytes():
    rng = random.Random(7)
    alphabet = bytes(range(256)) + b"\\\\\\\"\"''\x95\x95\xd6\xd0\x81"
    for _ in range(500):
        data = bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
        escaped = take(LIB.VRQ_EncodeESCEx(data, len(data)))
        assert all(b >= 32 for b in escaped), escaped
        length = ctypes.c_uint(0)
        back = LIB.VRQ_DecodeESCEx(escaped, ctypes.byref(length))
        assert take(back, length.value) == data
