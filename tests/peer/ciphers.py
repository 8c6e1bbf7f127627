"""The cipher stage of the enciphered body modes, written apart from the
module as an oracle: the prefixed zlib form (plain length, compressed length,
eight zero bytes, the zlib stream) enciphered whole.

- mode 6: AES-256-CBC from a zero IV with PKCS#7 padding;
- mode 7: the module's own RSA: little-endian blocks raised to the key's
  exponent with ``pow``: full blocks of P = 4 L - 1 bytes, a tail block and a
  length block, 4 L bytes each (L the modulus's 32-bit word count);
- mode 9: AES-256-CBC from a zero IV over the whole blocks, then a final block
  of the remaining r bytes, zeros, and r in its last byte;
- mode 10: RSA with PKCS#1 v1.5 padding (``pow`` again): a public key
  encrypts (type 2 padding), a private key "encrypts" with signature padding
  (type 1); blocks of k = bits / 8 bytes from k - 11 bytes.

AES runs through the ``openssl enc -nopad`` command; everything else is
standard-library Python. Keys are the module's key blobs: 32 bytes for modes
6 and 9, an own-RSA blob (two 148-byte big-integer images) for mode 7, an
OpenSSL blob (DER length, bit count, PKCS#1 DER) for mode 10.

``tests.peer.cipher_tool`` runs these conversions as a program.
"""

from __future__ import annotations

import os
import struct
import subprocess
import zlib
from dataclasses import dataclass, field

MODE_RIJNDAEL = 6
MODE_RSA = 7
MODE_AES = 9
MODE_OPENSSL_RSA = 10
ENCIPHERED_MODES = (MODE_RIJNDAEL, MODE_RSA, MODE_AES, MODE_OPENSSL_RSA)

PREFIX = struct.Struct("<II8x")
BIG_INT_IMAGE = 148
BIG_INT_WORDS = 35


class CipherError(ValueError):
    """A region or key the cipher stage cannot use."""


@dataclass
class CipherKeys:
    """The key of each enciphered mode (None: the mode is not converted)."""

    aes: bytes | None = field(default=None, repr=False)
    own: bytes | None = field(default=None, repr=False)
    openssl: bytes | None = field(default=None, repr=False)

    def for_mode(self, mode: int) -> bytes | None:
        if mode in (MODE_RIJNDAEL, MODE_AES):
            return self.aes
        if mode == MODE_RSA:
            return self.own
        if mode == MODE_OPENSSL_RSA:
            return self.openssl
        return None


# ---------------------------------------------------------------- prefixed form


def prefixed(region: bytes) -> bytes:
    packed = zlib.compress(region)
    return PREFIX.pack(len(region), len(packed)) + packed


def unprefixed(block: bytes, cap: int) -> bytes:
    if len(block) <= PREFIX.size:
        raise CipherError("deciphered region shorter than its prefix")
    plain = PREFIX.unpack_from(block)[0]
    d = zlib.decompressobj()
    try:
        out = d.decompress(block[PREFIX.size :], min(plain + plain // 1000 + 12, cap) + 1)
    except zlib.error as exc:
        raise CipherError(f"deciphered region does not inflate: {exc}") from None
    if not d.eof or len(out) > min(plain + plain // 1000 + 12, cap):
        raise CipherError("deciphered region does not inflate within its announced size")
    return out


# ---------------------------------------------------------------- AES


def _aes_cbc(key: bytes, data: bytes, decrypt: bool) -> bytes:
    if len(key) != 32:
        raise CipherError("modes 6 and 9 take 32 key bytes")
    if len(data) % 16:
        raise CipherError("AES input off the 16-byte grid")
    done = subprocess.run(
        ["openssl", "enc", "-aes-256-cbc", "-nopad", "-d" if decrypt else "-e", "-K", key.hex(), "-iv", "00" * 16],
        input=data,
        capture_output=True,
        check=False,
    )
    if done.returncode != 0:
        raise CipherError(f"openssl enc failed: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def rijndael_encipher(key: bytes, data: bytes) -> bytes:
    pad = 16 - len(data) % 16
    return _aes_cbc(key, data + bytes([pad]) * pad, False)


def rijndael_decipher(key: bytes, data: bytes) -> bytes:
    if not data:
        raise CipherError("empty region")
    plain = _aes_cbc(key, data, True)
    pad = plain[-1]
    if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
        raise CipherError("bad padding")
    return plain[:-pad]


def aes_encipher(key: bytes, data: bytes) -> bytes:
    whole = len(data) // 16 * 16
    rest = data[whole:]
    last = bytearray(16)
    if rest:
        last[: len(rest)] = rest
        last[15] = len(rest)
    return _aes_cbc(key, data[:whole] + bytes(last), False)


def aes_decipher(key: bytes, data: bytes) -> bytes:
    if not data or len(data) % 16:
        raise CipherError("mode-9 region off the 16-byte grid")
    plain = _aes_cbc(key, data, True)
    if plain[-1] > 15:
        raise CipherError("mode-9 final block counts more than 15 bytes")
    return plain[: len(plain) - 16 + plain[-1]]


# ---------------------------------------------------------------- own RSA


def _big_int(image: bytes) -> tuple:
    """(value, word count) of a big-integer image."""
    length = struct.unpack_from("<I", image, 4)[0]
    words = struct.unpack_from(f"<{BIG_INT_WORDS}I", image, 8)
    if not 1 <= length <= BIG_INT_WORDS or (length > 1 and words[length - 1] == 0) or any(words[length:]):
        raise CipherError("big integer not in normal form")
    return sum(w << (32 * i) for i, w in enumerate(words)), length


def own_key(blob: bytes) -> tuple:
    """(exponent, modulus, modulus word count) of an own-RSA key blob."""
    if len(blob) < 2 * BIG_INT_IMAGE:
        raise CipherError("own-RSA key blob too short")
    x, _ = _big_int(blob[:BIG_INT_IMAGE])
    n, words = _big_int(blob[BIG_INT_IMAGE : 2 * BIG_INT_IMAGE])
    if words > 32 or x < 2 or n < 2:
        raise CipherError("own-RSA key outside the usable sizes")
    return x, n, words


def own_rsa_encipher(key: bytes, data: bytes) -> bytes:
    x, n, words = own_key(key)
    size, plain = 4 * words, 4 * words - 1

    def block(value: int) -> bytes:
        if value >= n:
            raise CipherError("block not below the modulus")
        return pow(value, x, n).to_bytes(size, "little")

    out = []
    rest = data
    while len(rest) > plain:
        out.append(block(int.from_bytes(rest[:plain], "little")))
        rest = rest[plain:]
    out.append(block(int.from_bytes(rest, "little")))
    out.append(block(len(rest)))
    return b"".join(out)


def own_rsa_decipher(key: bytes, data: bytes) -> bytes:
    x, n, words = own_key(key)
    size, plain = 4 * words, 4 * words - 1
    if len(data) < 2 * size or len(data) % size:
        raise CipherError("mode-7 region off its block grid")
    blocks = [pow(int.from_bytes(data[i : i + size], "little"), x, n) for i in range(0, len(data), size)]
    count = blocks[-1]
    if count > plain:
        raise CipherError("mode-7 length block above a plain block")
    full = b"".join(b.to_bytes(size, "little")[:plain] for b in blocks[:-2])
    return full + blocks[-2].to_bytes(size, "little")[:count]


# ---------------------------------------------------------------- OpenSSL RSA


def _der_integers(der: bytes) -> list:
    """The INTEGERs of a DER SEQUENCE of INTEGERs."""

    def tlv(pos: int) -> tuple:
        tag, first = der[pos], der[pos + 1]
        pos += 2
        if first < 0x80:
            length = first
        else:
            count = first & 0x7F
            length = int.from_bytes(der[pos : pos + count], "big")
            pos += count
        if pos + length > len(der):
            raise CipherError("DER runs past its bytes")
        return tag, der[pos : pos + length], pos + length

    try:
        tag, body, _ = tlv(0)
        if tag != 0x30:
            raise CipherError("DER is not a SEQUENCE")
        der, pos, out = body, 0, []
        while pos < len(der):
            tag, value, pos = tlv(pos)
            if tag != 0x02:
                raise CipherError("DER SEQUENCE holds more than INTEGERs")
            out.append(int.from_bytes(value, "big"))
        return out
    except IndexError:
        raise CipherError("DER cut short") from None


@dataclass
class OpenSslKey:
    n: int
    e: int
    d: int | None  # None for a public key
    bits: int

    @property
    def size(self) -> int:
        return self.bits // 8


def openssl_key(blob: bytes) -> OpenSslKey:
    if len(blob) < 8:
        raise CipherError("OpenSSL key blob too short")
    der_len, bits = struct.unpack_from("<iI", blob)
    if bits % 128 or not 128 <= bits <= 2048 or not 1 <= der_len < (761 if bits <= 1024 else 1785):
        raise CipherError("OpenSSL key blob outside its limits")
    if 8 + der_len > len(blob):
        raise CipherError("DER past the blob")
    ints = _der_integers(blob[8 : 8 + der_len])
    if len(ints) == 2:
        key = OpenSslKey(ints[0], ints[1], None, bits)
    elif len(ints) == 9 and ints[0] == 0:
        key = OpenSslKey(ints[1], ints[2], ints[3], bits)
    else:
        raise CipherError("DER is neither an RSAPublicKey nor an RSAPrivateKey")
    if (key.n.bit_length() + 7) // 8 != key.size:
        raise CipherError("key size differs from the blob's bit count")
    return key


def _pkcs1_pad(message: bytes, k: int, block_type: int) -> int:
    fill = k - 3 - len(message)
    if fill < 8:
        raise CipherError("PKCS#1 block too long")
    if block_type == 1:
        padding = b"\xff" * fill
    else:
        padding = bytes(b % 255 + 1 for b in os.urandom(fill))
    return int.from_bytes(b"\x00" + bytes([block_type]) + padding + b"\x00" + message, "big")


def _pkcs1_unpad(value: int, k: int, block_type: int) -> bytes:
    em = value.to_bytes(k, "big")
    if em[0] != 0 or em[1] != block_type:
        raise CipherError("PKCS#1 block of the wrong type")
    end = em.find(b"\x00", 2)
    if end < 10 or (block_type == 1 and em[2:end] != b"\xff" * (end - 2)):
        raise CipherError("bad PKCS#1 padding")
    return em[end + 1 :]


def openssl_rsa_encipher(blob: bytes, data: bytes) -> bytes:
    key = openssl_key(blob)
    k, m = key.size, key.size - 11
    out = []
    for i in range(0, len(data), m):
        chunk = data[i : i + m]
        if key.d is not None:
            out.append(pow(_pkcs1_pad(chunk, k, 1), key.d, key.n).to_bytes(k, "big"))
        else:
            out.append(pow(_pkcs1_pad(chunk, k, 2), key.e, key.n).to_bytes(k, "big"))
    return b"".join(out)


def openssl_rsa_decipher(blob: bytes, data: bytes) -> bytes:
    key = openssl_key(blob)
    k, m = key.size, key.size - 11
    if not data or len(data) % k:
        raise CipherError("mode-10 region off its block grid")
    out = []
    for i in range(0, len(data), k):
        c = int.from_bytes(data[i : i + k], "big")
        if key.d is not None:
            chunk = _pkcs1_unpad(pow(c, key.d, key.n), k, 2)
        else:
            chunk = _pkcs1_unpad(pow(c, key.e, key.n), k, 1)
        if i + k < len(data) and len(chunk) != m:
            raise CipherError("mode-10 inner block shorter than a full block")
        out.append(chunk)
    return b"".join(out)


# ---------------------------------------------------------------- regions

_ENCIPHER = {
    MODE_RIJNDAEL: rijndael_encipher,
    MODE_RSA: own_rsa_encipher,
    MODE_AES: aes_encipher,
    MODE_OPENSSL_RSA: openssl_rsa_encipher,
}
_DECIPHER = {
    MODE_RIJNDAEL: rijndael_decipher,
    MODE_RSA: own_rsa_decipher,
    MODE_AES: aes_decipher,
    MODE_OPENSSL_RSA: openssl_rsa_decipher,
}


def encode_enciphered(region: bytes, mode: int, key: bytes) -> bytes:
    """The region in an enciphered mode: prefixed, then enciphered whole."""
    return _ENCIPHER[mode](key, prefixed(region))


def decode_enciphered(region: bytes, mode: int, key: bytes, cap: int) -> bytes:
    """The plain region of an enciphered one; CipherError when it does not
    decipher and inflate."""
    return unprefixed(_DECIPHER[mode](key, region), cap)
