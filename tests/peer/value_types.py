"""Value tags, limits and the Python types that stand for VRQ values in
the test server's stream codec (see ``value_codec``)."""

from __future__ import annotations

import struct
from dataclasses import dataclass, field
from typing import Any

TAG_INT32 = 0
TAG_DOUBLE = 1
TAG_STRING = 2
TAG_TABLE = 5
TAG_INTERNED = 6
TAG_GRAPH = 8
TAG_GRAPH_GROUP = 9
TAG_NIL = 10
TAG_BINARY = 11
TAG_MATRIX = 17
TAG_INT64 = 20
TAG_UTF16 = 24
TAG_TYPED_ARRAY = 27
TAG_PACKED = 133
TAG_NATIVE = 135
TAG_COMPACT = 144

# Null markers of packed-table cells.
MISSING_INT32 = 1467280569
MISSING_DOUBLE = 1467280569.0
MISSING_INT64 = 7212392671467280569

MAX_DEPTH = 200
# Containers whose items take no bytes in the stream (packed rows without
# fields, compact arrays of nils) are capped, so a few bytes cannot ask for
# millions of objects.
MAX_ZERO_WIDTH_ITEMS = 65536

INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1

_I32 = struct.Struct("<i")
_U32 = struct.Struct("<I")
_I64 = struct.Struct("<q")
_F64 = struct.Struct("<d")


class StreamError(ValueError):
    """A stream that does not decode, or a value that cannot be encoded."""


class Int64(int):
    """An int written with tag 20 whatever its size."""

    def __repr__(self) -> str:
        return f"Int64({int(self)})"


class Interned(str):
    """A str written with tag 6 (the form of table keys)."""

    def __repr__(self) -> str:
        return f"Interned({str.__repr__(self)})"


class Utf16(str):
    """A str written with tag 24 (UTF-16 units)."""

    def __repr__(self) -> str:
        return f"Utf16({str.__repr__(self)})"


class RawValue(bytes):
    """Bytes of one complete value, copied into the stream unchanged."""


@dataclass
class Matrix:
    columns: list
    rows: list = field(default_factory=list)


@dataclass
class TypedArray:
    elem_type: int  # 0 int32, 1 double, 20 int64
    shape: tuple
    values: list  # flat, row-major


@dataclass
class Graph:
    style: int = 0
    name: bytes = b""  # up to 32 bytes, kept as stored
    prop: dict = field(default_factory=dict)
    data: dict = field(default_factory=dict)  # rows, written as a packed table


@dataclass
class GraphGroup:
    prop: dict = field(default_factory=dict)
    data: dict = field(default_factory=dict)


@dataclass
class NativeInstance:
    type_name: str
    content: Any = None


@dataclass
class PackedTable:
    """Rows (a list, or a dict of int keys) to be written as tag 133.

    ``fields`` may give [(name, field type), ...] to override what the rows
    would choose."""

    rows: Any
    fields: list | None = None


@dataclass
class CompactArray:
    """A table to be written as tag 144; it must qualify for that form."""

    value: Any


# ---------------------------------------------------------------- helpers


def tag_of(value: Any, text: str = "gbk") -> int:
    """The tag a Python value is written with."""
    if value is None:
        return TAG_NIL
    if isinstance(value, RawValue):
        return value[0] if value else TAG_NIL
    if isinstance(value, Int64):
        return TAG_INT64
    if isinstance(value, (bool, int)):
        return TAG_INT32 if INT32_MIN <= value <= INT32_MAX else TAG_INT64
    if isinstance(value, float):
        return TAG_DOUBLE
    if isinstance(value, Interned):
        return TAG_INTERNED
    if isinstance(value, Utf16):
        return TAG_UTF16
    if isinstance(value, str):
        return TAG_UTF16 if text == "utf16" else TAG_STRING
    if isinstance(value, (bytes, bytearray, memoryview)):
        return TAG_BINARY
    if isinstance(value, (dict, list, tuple)):
        return TAG_TABLE
    if isinstance(value, Matrix):
        return TAG_MATRIX
    if isinstance(value, TypedArray):
        return TAG_TYPED_ARRAY
    if isinstance(value, Graph):
        return TAG_GRAPH
    if isinstance(value, GraphGroup):
        return TAG_GRAPH_GROUP
    if isinstance(value, NativeInstance):
        return TAG_NATIVE
    if isinstance(value, PackedTable):
        return TAG_PACKED
    if isinstance(value, CompactArray):
        return TAG_COMPACT
    raise StreamError(f"cannot encode a value of type {type(value).__name__}")


def table_items(value: Any) -> list:
    """(key, value) pairs of a dict, list or tuple, in wire order."""
    if isinstance(value, dict):
        str_items = [(k, v) for k, v in value.items() if isinstance(k, str)]
        int_items = []
        for k, v in value.items():
            if isinstance(k, str):
                continue
            if not isinstance(k, int):
                raise StreamError(f"table key of type {type(k).__name__}")
            if not INT64_MIN <= k <= INT64_MAX:
                raise StreamError(f"table key {k} out of the int64 range")
            int_items.append((int(k) if not isinstance(k, Int64) else k, v))
        return str_items + int_items
    return list(enumerate(value))


def as_list(table: dict) -> list:
    """The values of a table keyed exactly 0..n-1, in key order."""
    if not isinstance(table, dict):
        raise TypeError("not a table")
    if sorted(k for k in table if isinstance(k, int)) != list(range(len(table))):
        raise ValueError("table keys are not exactly 0..n-1")
    return [table[i] for i in range(len(table))]


def listify(value: Any) -> Any:
    """Recursively turns non-empty tables keyed exactly 0..n-1 into lists."""
    if isinstance(value, dict):
        items = {k: listify(v) for k, v in value.items()}
        keys = list(items)
        if keys and all(type(k) is int or type(k) is Int64 for k in keys) and sorted(keys) == list(
            range(len(keys))
        ):
            return [items[i] for i in range(len(keys))]
        return items
    if isinstance(value, (list, tuple)):
        return [listify(v) for v in value]
    return value


def gbk_bytes(s: str) -> bytes:
    """The GBK bytes of a text (undecodable bytes kept by surrogateescape)."""
    try:
        return s.encode("gbk", "surrogateescape")
    except UnicodeEncodeError as exc:
        raise StreamError(f"text not representable in GBK: {exc.reason}") from None
