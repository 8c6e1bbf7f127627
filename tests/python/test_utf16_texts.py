"""UTF-16 texts (tag 24) in replies, read by every reader: a lone surrogate,
as a server sends when it cuts a text between the two halves of a pair,
costs only itself. It reads as U+FFFD ("?" in STN text, which is GBK), a
high surrogate pairs only with a low one, and every other character stays.
What Python's own UTF-16 decoder makes of the units is the measure."""

import pandas as pd
import pytest

import pyVRQ
from tests.peer import actions as act
from tests.peer import value_codec as vc

pytestmark = pytest.mark.timeout(60)

LIMIT = 10_000

# The units of each text, as str with lone surrogates: at the start, in the
# middle and at the end, high and low, before a character of another plane,
# pairs in the right and the wrong order, and well-formed texts beside them.
TEXTS = [
    "\ud800b", "a\ud800b", "abc\ud800",
    "\udc00xyz", "a\udc00b", "a\udc00",
    "\ud800中", "中\udc00", "\ud800\ud800\udc00", "\udc00\ud800", "\ud83d\ud83d\ude00x",
    "a\U0001F600b", "中文a", "",
]


def units(text):
    return text.encode("utf-16-le", "surrogatepass")


def read(text):
    """The text as a strict UTF-16 reader with replacement reads it."""
    return units(text).decode("utf-16-le", "replace")


def test_the_measure_replaces_only_the_lone_halves():
    assert [read(t) for t in TEXTS[:11]] == [
        "\ufffdb", "a\ufffdb", "abc\ufffd",
        "\ufffdxyz", "a\ufffdb", "a\ufffd",
        "\ufffd中", "中\ufffd", "\ufffd\U00010000", "\ufffd\ufffd", "\ufffd\U0001F600x",
    ]


def test_every_reader_of_a_reply_reads_a_lone_surrogate_as_itself(logged, server):
    rows = [{"t": vc.Utf16(t)} for t in TEXTS]
    server.add_rule(act.Value(rows))
    r = logged.exec("return 1;", timeout=LIMIT)
    assert r.error() == 0
    expected = [{"t": read(t)} for t in TEXTS]
    assert r.value() == expected
    assert pyVRQ.DecodeStream(r.stream()) == expected
    assert pyVRQ.DecodeStreamV2(r.stream()) == expected
    assert list(r.dataframe()["t"]) == [read(t) for t in TEXTS]
    # STN text is GBK: U+FFFD has no form there, "?" stands in; characters
    # GBK lacks are left out, as before.
    stn = r.stn()
    for t in TEXTS:
        assert b'L"' + read(t).replace("\ufffd", "?").encode("gbk", "ignore") + b'"' in stn


@pytest.mark.parametrize("text", TEXTS)
def test_a_text_alone_reads_the_same(logged, server, text):
    server.add_rule(act.Value(vc.Utf16(text)))
    r = logged.exec("return 1;", timeout=LIMIT)
    assert r.value() == pyVRQ.DecodeStream(r.stream()) == pyVRQ.DecodeStreamV2(r.stream()) == read(text)
    assert r.dataframe().equals(pd.DataFrame({"__value__": [read(text)]}))
    assert r.stn() == b'L"' + read(text).replace("\ufffd", "?").encode("gbk", "ignore") + b'"'
