"""Converts a region between plain and an enciphered mode with the test
peer's ciphers (tests/peer/ciphers.py), for the C++ interoperability tests:

    python3 -m tests.peer.cipher_tool encode|decode MODE KEYFILE IN OUT

converts the region in file IN into file OUT; exit status 1 when the region
does not convert, 2 for bad arguments.
"""

from __future__ import annotations

import sys

from tests.peer.ciphers import CipherError, decode_enciphered, encode_enciphered


def main(argv: list) -> int:
    if len(argv) != 5 or argv[0] not in ("encode", "decode"):
        print(__doc__, file=sys.stderr)
        return 2
    action, mode, key_path, in_path, out_path = argv[0], int(argv[1]), argv[2], argv[3], argv[4]
    with open(key_path, "rb") as f:
        key = f.read()
    with open(in_path, "rb") as f:
        data = f.read()
    try:
        if action == "encode":
            out = encode_enciphered(data, mode, key)
        else:
            out = decode_enciphered(data, mode, key, 1 << 30)
    except CipherError as exc:
        print(f"{action} failed: {exc}", file=sys.stderr)
        return 1
    with open(out_path, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
