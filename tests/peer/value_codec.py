"""Binary value stream format: one tagged value, little-endian, no header.
This module gathers the codec's names; the work is done in value_types,
stream_writer and stream_reader.

Python side of the values:
- int: tag 0 when it fits int32, else tag 20; ``Int64`` forces tag 20;
- float: tag 1; ``None``: tag 10; bytes-like: tag 11 (binary);
- str: tag 2 in GBK (``text="utf16"`` writes tag 24); ``Interned`` forces
  tag 6 and ``Utf16`` tag 24;
- dict, list, tuple: tag 5 tables (string keys first, in insertion order, as
  tag 6; then the integer keys); decoded tables are dicts, ``listify`` turns
  tables keyed 0..n-1 into lists;
- ``Matrix``, ``TypedArray``, ``Graph``, ``GraphGroup``, ``NativeInstance``:
  tags 17, 27, 8, 9 and 135;
- ``PackedTable`` and ``CompactArray`` ask for tags 133 and 144 on encoding;
  decoding gives plain dicts for both;
- ``RawValue`` is copied into the stream as it stands.

Every length and count read from a stream is checked against the bytes that
remain before anything is built, and nesting is bounded.
"""

from .stream_reader import Decoder, decode, decode_prefix  # noqa: F401
from .stream_writer import Encoder, encode, packed_field_type  # noqa: F401
from .value_types import (  # noqa: F401
    TAG_INT32,
    TAG_DOUBLE,
    TAG_STRING,
    TAG_TABLE,
    TAG_INTERNED,
    TAG_GRAPH,
    TAG_GRAPH_GROUP,
    TAG_NIL,
    TAG_BINARY,
    TAG_MATRIX,
    TAG_INT64,
    TAG_UTF16,
    TAG_TYPED_ARRAY,
    TAG_PACKED,
    TAG_NATIVE,
    TAG_COMPACT,
    MISSING_INT32,
    MISSING_DOUBLE,
    MISSING_INT64,
    MAX_DEPTH,
    MAX_ZERO_WIDTH_ITEMS,
    INT32_MIN,
    INT32_MAX,
    INT64_MIN,
    INT64_MAX,
    StreamError,
    Int64,
    Interned,
    Utf16,
    RawValue,
    Matrix,
    TypedArray,
    Graph,
    GraphGroup,
    NativeInstance,
    PackedTable,
    CompactArray,
    tag_of,
    table_items,
    as_list,
    listify,
    gbk_bytes,
)
