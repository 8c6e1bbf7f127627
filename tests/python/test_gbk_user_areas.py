"""The pairs of GBK's user-defined areas through the module: every reader
reads each as the private-use character GB18030 gives it (Python's gb18030
codec as the outside reader), every writer writes that character back as
the pair, and the text around a pair reads and writes as itself. UTF-16
texts and keys holding such a character reach the runtime's GBK as the
pair."""
import pytest

import pyVRQ
from code_page_calls import user_area_pairs
from stream_bytes import i32, tint, tlist, traw, ttable, twide

pytestmark = pytest.mark.timeout(120)

PAIRS = user_area_pairs()
CHINESE = "中文y".encode("gbk")
# Each pair between ASCII and Chinese, and where the C library's converter
# took the text after it along (the row 0xFEA1..0xFEFE).
TEXTS = [b"x" + pair + CHINESE for pair in PAIRS] + [b"x" + pair + b"yz" for pair in PAIRS]


def result(data):
    body = ttable([(traw(b"data"), b"\x0b" + i32(len(data)) + data)])
    return pyVRQ._testing.result_from_reply(0, 0, body)


def frame_cells(data):
    return list(result(data).dataframe()["a"])


def first_keys(values):
    return [next(iter(d)) for d in values]


# (reader, how it reads a list of the texts): the stream readers, the
# runtime's values, a reply, a frame's cells, keys of tables.
READERS = [
    ("DecodeStream", lambda texts: pyVRQ.DecodeStream(tlist([traw(t) for t in texts]))),
    ("through the runtime's values",
     lambda texts: pyVRQ._testing.decode_stream_through_values(tlist([traw(t, 2) for t in texts]))),
    ("DecodeStreamV2", lambda texts: pyVRQ.DecodeStreamV2(tlist([traw(t, 2) for t in texts]))),
    ("value()", lambda texts: result(tlist([traw(t) for t in texts])).value()),
    ("dataframe()", lambda texts: frame_cells(tlist([ttable([(traw(b"a"), traw(t))]) for t in texts]))),
    ("keys, DecodeStream", lambda texts: first_keys(pyVRQ.DecodeStream(tlist([ttable([(traw(t), tint(1))])
                                                                              for t in texts])))),
    ("keys, DecodeStreamV2", lambda texts: first_keys(pyVRQ.DecodeStreamV2(tlist([ttable([(traw(t), tint(1))])
                                                                                  for t in texts])))),
    ("keys, value()", lambda texts: first_keys(result(tlist([ttable([(traw(t, 2), tint(1))])
                                                               for t in texts])).value())),
    ("column names, dataframe()",
     lambda texts: list(result(tlist([ttable([(traw(t), tint(i)) for i, t in enumerate(texts)])])).dataframe())),
    ("message()", lambda texts: result_message(b"|".join(texts)).split("|")),
]


def result_message(gbk):
    body = ttable([(traw(b"errorno"), tint(3)), (traw(b"errormsg"), traw(gbk))])
    return pyVRQ._testing.result_from_reply(0, 0, body).message()


@pytest.mark.parametrize("reader", [r[1] for r in READERS], ids=[r[0] for r in READERS])
def test_each_pair_between_ascii_and_chinese_reads_as_its_character(reader):
    assert reader(TEXTS) == [t.decode("gb18030") for t in TEXTS]


def test_each_pair_between_ascii_and_chinese_writes_back_as_itself():
    for data in TEXTS:
        text = data.decode("gb18030")
        assert pyVRQ.EncodeStream(text) == traw(data, 2)
        assert pyVRQ.EncodeStream({text: 1}) == ttable([(traw(data), tint(1))])
    # Beside what takes the converter's whole route: a character GBK lacks.
    assert pyVRQ.EncodeStream("ß\ue000☃\ue765") == traw(b"ss\xaa\xa1?\xa7\xa0", 2)


@pytest.mark.parametrize(
    "data, text",
    [
        # a code of GBK under a lead byte of an area, and the bytes of a pair
        # across two characters
        (b"\xaa\xa0\xaa\xa1", "獱\ue000"),
        (b"\xb0\xaa\xa1\xa1", "蔼\u3000"),
        # bytes GBK cannot read around a pair are dropped as before
        (b"\x81\x7f\xaa\xa1\xff" + CHINESE, "\ue000中文y"),
        # a text cut inside its last character keeps what comes before
        (b"x\xaa\xa1\xb0", "x\ue000"),
        (b"\xa1\x7e\xa1\x80", "\ue504\ue505"),
    ],
)
def test_the_text_around_a_pair_reads_as_itself(data, text):
    for _, reader in READERS:
        assert reader([data]) == [text]


def test_utf16_texts_and_keys_reach_the_runtimes_gbk_as_the_pairs():
    # A UTF-16 key goes to GBK in the runtime's tables: the pair, one key
    # with the pair sent as GBK bytes.
    wide = ttable([(twide("k\ue000"), tint(1))])
    assert pyVRQ.DecodeStream(wide) == pyVRQ.DecodeStreamV2(wide) == {"k\ue000": 1}
    both = ttable([(traw(b"k\xaa\xa1"), tint(1)), (twide("k\ue000"), tint(2))])
    assert pyVRQ.DecodeStreamV2(both) == {"k\ue000": 2}
    with pytest.raises(RuntimeError, match=r"^Unable decode stream!$"):
        pyVRQ.DecodeStream(both)
    # stn() writes a UTF-16 text in GBK.
    assert result(twide("x\ue000y\ue4c6")).stn() == b'L"x\xaa\xa1y\xa1@"'
    assert result(ttable([(twide("k\ue765"), tint(1))])).stn() == b'\r\narray("k\xa7\xa0":1)'
