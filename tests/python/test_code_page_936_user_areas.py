"""The pairs of GBK's user-defined areas at code page 936, called as a C host
calls the exports (ctypes): each reads as the private-use character that
GB18030 gives it (Python's gb18030 codec and code page 0 as the outside
readers) and writes back as its two bytes, and the text around it reads and
writes as it does without it. A text cut inside its last character reads as
the text before it."""
import pytest

from tests.python import code_page_calls

pytestmark = pytest.mark.timeout(120)


def read(data):
    return code_page_calls.read(data, 936)


def write(text):
    return code_page_calls.write(text, 936)


PAIRS = code_page_calls.user_area_pairs()
CHINESE = "中文y".encode("gbk")
# Text before and after a pair: ASCII, Chinese, a full-width blank (0xA1A1,
# whose lead is that of an area), nothing.
AROUND = [(b"x", b"yz"), (b"x", CHINESE), ("行".encode("gbk"), b"a"), (b"x", b"\xa1\xa1"), (b"", b"")]


def test_the_areas_are_gb18030s_private_use_characters_in_order():
    chars = [pair.decode("gb18030") for pair in PAIRS]
    assert len(PAIRS) == 1894
    assert chars == [chr(c) for c in range(0xE000, 0xE766)]


@pytest.mark.parametrize("before, after", AROUND, ids=["ascii", "chinese", "after-chinese", "a1a1", "alone"])
def test_each_pair_reads_as_one_character_and_writes_back(before, after):
    misread, miswritten = [], []
    for pair in PAIRS:
        data = before + pair + after
        text = data.decode("gb18030")
        if read(data) != text or code_page_calls.read(data, 0) != text:
            misread.append(data)
        if write(text) != data:
            miswritten.append(text)
    assert misread == [] and miswritten == []


def test_every_pair_in_one_text_both_ways():
    # Back to back, and each between ASCII and Chinese: one converter
    # carries every piece between them.
    data = b"".join(PAIRS) + b"".join(b"x" + pair + CHINESE for pair in PAIRS)
    text = data.decode("gb18030")
    assert read(data) == text
    assert write(text) == data


@pytest.mark.parametrize(
    "data, text",
    [
        (b"x\xfe\xa1yz", "x\ue468yz"),
        (b"x\xa1@y", "x\ue4c6y"),
        (b"x\xfe\xa1" + CHINESE, "x\ue468中文y"),
        # on both sides of 0x7F, which is no trail byte
        (b"\xa1\x7e\xa1\x80", "\ue504\ue505"),
        # the last pair of each area, and one at the very end
        (b"\xaf\xfe\xfe\xfe\xa7\xa0", "\ue233\ue4c5\ue765"),
        # 0xB0AA 0xA1A1 holds the bytes 0xAA 0xA1 across two characters
        (b"\xb0\xaa\xa1\xa1", "蔼\u3000"),
    ],
)
def test_pairs_read_as_their_characters(data, text):
    assert read(data) == text
    assert write(text) == data


@pytest.mark.parametrize(
    "data, text",
    [
        (b"x\x81\x7fyz", "xyz"),
        (b"x\xffyz", "xyz"),
        (b"x\x810yz", "x0yz"),
        # a pair GB18030 reads, outside the areas
        (b"x\xa2\xabyz", "xyz"),
        (b"\x81\x7f\xaa\xa1\xff" + CHINESE, "\ue000中文y"),
    ],
)
def test_bytes_gbk_cannot_read_are_skipped_as_before(data, text):
    assert read(data) == text


def test_the_text_after_a_pair_reads_as_itself():
    # Every byte and pair that can follow, read after a pair of an area and
    # alone: the pair costs only itself.
    for lead in range(0x80, 0x100):
        for unit in [bytes([lead])] + [bytes([lead, trail]) for trail in range(1, 0x100)]:
            tail = unit + b"y"
            assert read(b"x\xaa\xa1" + tail) == "x\ue000" + read(tail), tail


def test_the_text_after_a_private_use_character_writes_as_itself():
    # Every UTF-16 unit, lone surrogates included, and a character beyond
    # the basic plane.
    units = [chr(u) for u in range(1, 0x10000)] + ["😀", "\ue766", "\udfff"]
    for unit in units:
        tail = unit + "y"
        assert write("x\ue000" + tail) == b"x\xaa\xa1" + write(tail), hex(ord(unit[0]))


@pytest.mark.parametrize(
    "data, text",
    [
        (b"abc\x81", "abc"),
        (CHINESE + b"\x81", "中文y"),
        ("中文".encode("gbk") + b"\xaa", "中文"),
        (b"x\xaa\xa1\xb0", "x\ue000"),
        (b"\x81", ""),
        # a lead without its trail inside the text is skipped, as before
        (b"x\x81 \x81", "x "),
        # lead-range bytes pair up from the start: the last is a trail, or cut
        (b"x\xb0\xa1", "x啊"),
        (b"\xb0\xa1\xb0", "啊"),
    ],
)
def test_a_text_cut_inside_its_last_character_reads_as_the_text_before_it(data, text):
    assert read(data) == text


def test_each_lead_byte_at_the_end_goes_alone():
    # After text that ends whole (ASCII, Chinese, a pair of an area, a
    # skipped lead, nothing), each lead byte on its own changes nothing.
    for before in (b"abc", CHINESE, b"x\xaa\xa1", b"x\x81\x7f", b"\xa1\xa1", b""):
        whole = read(before)
        for lead in range(0x81, 0xFF):
            assert read(before + bytes([lead])) == whole, (before, hex(lead))
