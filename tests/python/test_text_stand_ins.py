"""Characters a target charset lacks, as they travel: each becomes the
stand-in that the C library's converter gives with room enough (" 1/2 " for
"½", "?" where it knows none), however much longer than the character it is,
alone, beside others, many in a row and as a dict key; through EncodeStream,
call's arguments and the C function a host calls to write UTF-16 in a code
page. The converter itself, called through ctypes with ample room, is the
oracle."""

import ctypes

import pytest

import pyVRQ
from tests.peer import packets as pk

pytestmark = pytest.mark.timeout(60)

LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.iconv_open.restype = ctypes.c_void_p
LIBC.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
LIBC.iconv.restype = ctypes.c_size_t
LIBC.iconv.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)] * 2
LIBC.iconv_close.argtypes = [ctypes.c_void_p]
FAILED = ctypes.c_size_t(-1).value


def converted(data: bytes, to: str, source: str) -> bytes:
    """data converted by the C library with room for 64 bytes an input byte,
    run on past the characters it skips; an error when it stops."""
    cd = LIBC.iconv_open(to.encode(), source.encode())
    assert cd not in (None, FAILED), (to, source)
    try:
        src = ctypes.create_string_buffer(data, len(data))
        room = 64 * len(data) + 64
        out = ctypes.create_string_buffer(room)
        inp, left = ctypes.c_void_p(ctypes.addressof(src)), ctypes.c_size_t(len(data))
        outp, free = ctypes.c_void_p(ctypes.addressof(out)), ctypes.c_size_t(room)
        while left.value:
            before = inp.value
            if LIBC.iconv(cd, ctypes.byref(inp), ctypes.byref(left), ctypes.byref(outp), ctypes.byref(free)) != FAILED:
                break
            assert inp.value != before, f"{source} to {to} stops at byte {inp.value - ctypes.addressof(src)}"
        assert LIBC.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(free)) != FAILED
        return out.raw[: room - free.value]
    finally:
        LIBC.iconv_close(cd)


def gbk_of(text: str) -> bytes:
    """The GBK the runtime writes for text: wide text to GBK, transliterating."""
    return converted(text.encode("utf-32-le"), "GBK//TRANSLIT", "UTF-32LE")


# Texts whose stand-ins outgrow four bytes a character, beside texts that
# always fitted.
TEXTS = [
    "½",
    "₽",
    "㍗",
    "¼½",
    "a⁗",
    "a½",
    "中文₽",
    "☃",
    "½" * 1000,
    "㍗㍗中" * 2000 + "😀",
    "a" * 100 + "㍗" * 5000,
]
IDS = [repr(t[:6]) + (f"+{len(t)}" if len(t) > 6 else "") for t in TEXTS]


def test_the_oracle_gives_the_long_stand_ins():
    # The converter's tables follow the locale (Python's is C.UTF-8 at the
    # least); the fractions' stand-ins take five bytes in every one.
    assert [gbk_of(t).decode("gbk") for t in ["½", "a½", "¼½", "☃"]] == [" 1/2 ", "a 1/2 ", " 1/4  1/2 ", "?"]


@pytest.mark.parametrize("text", TEXTS, ids=IDS)
def test_a_text_travels_as_its_stand_ins(text):
    gbk = gbk_of(text)
    # bytes travel as a string value of those very bytes
    assert pyVRQ.EncodeStream(text) == pyVRQ.EncodeStream(gbk)
    assert pyVRQ.DecodeStream(pyVRQ.EncodeStream([text])) == [gbk.decode("gbk")]


def test_keys_keep_their_stand_ins_apart():
    assert pyVRQ.DecodeStreamV2(pyVRQ.EncodeStream({"½": 1, "⅓": 2, "ok": 3})) == {" 1/2 ": 1, " 1/3 ": 2, "ok": 3}
    keys = {text: i for i, text in enumerate(TEXTS)}
    back = pyVRQ.DecodeStreamV2(pyVRQ.EncodeStream({"k": keys}))
    assert back == {"k": {gbk_of(text).decode("gbk"): i for i, text in enumerate(TEXTS)}}
    assert len(back["k"]) == len(TEXTS)


def test_call_sends_the_stand_ins(client, server):
    r = client.call("f", *TEXTS, {text[:20]: i for i, text in enumerate(TEXTS)}, timeout=10_000)
    assert r.error() == 0
    (sent,) = [e for e in server.requests() if e.msg_type in pk.RUN_TYPES]
    assert sent.paras == [gbk_of(t).decode("gbk") for t in TEXTS] + [
        {gbk_of(text[:20]).decode("gbk"): i for i, text in enumerate(TEXTS)}
    ]


DECODE = ctypes.CDLL(pyVRQ.__file__).VR_UnicodeDecode
DECODE.restype = ctypes.c_void_p
DECODE.argtypes = [ctypes.c_void_p, ctypes.c_int]
FREE = ctypes.CDLL(pyVRQ.__file__).VRQ_Free
FREE.argtypes = [ctypes.c_void_p]


# (code page, its charset, text): targets of more than two bytes a UTF-16
# unit, and characters they lack, which are dropped.
CODE_PAGES = [
    (65001, "UTF-8", "中文"),
    (65001, "UTF-8", "行情" * 3000),
    (54936, "GB18030", "aß₽😀"),
    (0, "GB18030", "ß"),
    (50220, "ISO-2022-JP", "あい"),
    (1200, "UTF-16", "a"),
    (20127, "ASCII", "a中b"),
]


@pytest.mark.parametrize("code_page, charset, text", CODE_PAGES, ids=[f"{c[0]}-{c[2][:4]}" for c in CODE_PAGES])
def test_a_host_writes_utf16_in_a_code_page(code_page, charset, text):
    units = ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")
    pointer = DECODE(ctypes.addressof(units), code_page)
    assert pointer
    try:
        got = ctypes.string_at(pointer)
    finally:
        FREE(pointer)
    # a C string: it ends at the first NUL byte (UTF-16 "a" is FF FE 61 00)
    want = converted(text.encode("utf-16-le"), charset + "//IGNORE", "UTF-16LE").split(b"\0")[0]
    assert got == want
    assert len(want) > 0
