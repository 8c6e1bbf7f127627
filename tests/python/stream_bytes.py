"""Value streams written by hand for the decoding tests: each function gives
the bytes of one tagged value (or one table pair) exactly as a peer sends
them, so a test can build well-formed and damaged streams alike."""

import struct


def i32(v):
    return struct.pack("<i", v)


def tint(v):
    return b"\x00" + i32(v)


def treal(v):
    return b"\x01" + struct.pack("<d", v)


def tint64(v):
    return b"\x14" + struct.pack("<q", v)


def traw(raw, tag=6):
    return bytes([tag]) + i32(len(raw)) + raw + b"\x00"


def ttext(text, tag=6):
    return traw(text.encode("gbk"), tag)


def twide(text):
    """A UTF-16 text (tag 24); lone surrogates pass as the units they are."""
    raw = text.encode("utf-16-le", "surrogatepass")
    return b"\x18" + i32(len(raw) // 2) + raw + b"\x00\x00"


def tbin(raw):
    return b"\x0b" + i32(len(raw)) + raw


NIL = b"\x0a"


def ttable(pairs):
    return b"\x05" + i32(len(pairs)) + b"".join(k + v for k, v in pairs)


def tlist(values):
    return ttable([(tint(i), v) for i, v in enumerate(values)])


def trecord(fields):
    return ttable([(ttext(k), v) for k, v in fields])


def tpacked(fields, rows):
    """A packed table: fields as (type, name bytes), rows as lists of cell bytes."""
    out = b"\x85" + i32(len(rows))
    if not rows:
        return out
    out += i32(len(fields)) + b"".join(bytes([t]) + i32(len(n)) + n + b"\x00" for t, n in fields)
    return out + b"".join(b"".join(row) for row in rows)


def ptext(raw):
    return i32(len(raw)) + raw + b"\x00"


def tmatrix(header, rows):
    """A matrix: the header row's cells, then rows of cells, each as bytes."""
    return b"\x11" + i32(len(header)) + i32(len(rows)) + b"".join(header) + b"".join(b"".join(r) for r in rows)


def treply(data):
    """The body of a run reply whose "data" is the stream data."""
    return ttable([(ttext("data"), tbin(data))])
