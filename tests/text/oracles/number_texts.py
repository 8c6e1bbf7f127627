"""Expected texts of integers and values of number texts, from Python.

    integers N     N signed 64-bit values (the edges of every width and
                   random ones): "value decimal HEX binary octal", the last
                   three of the value's 64-bit pattern
    inttexts N     N integer texts (blanks, sign, decimal or hexadecimal with
                   the prefixes "$", "x", "0x") and their value wrapped to
                   64 bits: "text|value"
    reals N        N decimal real texts that strtod and float() both take
                   (sign, digits, point, exponent) with the bits of float():
                   "text|bits"
"""
import random
import struct
import sys

rng = random.Random(1234567)
MASK = (1 << 64) - 1


def signed(u):
    u &= MASK
    return u - (1 << 64) if u >> 63 else u


def integers(n):
    values = {0, 1, -1}
    for bits in (7, 8, 15, 16, 31, 32, 63):
        values |= {(1 << bits) - 1, -(1 << bits), 1 << bits, -(1 << bits) - 1}
    while len(values) < int(n):
        values.add(signed(rng.getrandbits(rng.randint(1, 64))))
    for v in sorted(values):
        if not -(1 << 63) <= v < 1 << 63:
            continue
        u = v & MASK
        print(v, str(v), format(u, "X"), format(u, "b"), format(u, "o"))


def inttexts(n):
    for _ in range(int(n)):
        blanks = " " * rng.choice((0, 0, 1, 3))
        sign = rng.choice(("", "", "+", "-"))
        if rng.random() < 0.3:
            prefix = rng.choice(("$", "x", "X", "0x", "0X"))
            digits = "".join(rng.choice("0123456789abcdefABCDEF") for _ in range(rng.randint(0, 20)))
            value = int(digits, 16) if digits else 0
        else:
            prefix = ""
            digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 25)))
            value = int(digits)
        if sign == "-":
            value = -value
        print(f"{blanks}{sign}{prefix}{digits}|{signed(value)}")


def reals(n):
    for _ in range(int(n)):
        text = rng.choice(("", "-", "+"))
        text += "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 20)))
        if rng.random() < 0.6:
            text += "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 20)))
        if rng.random() < 0.5:
            text += rng.choice("eE") + rng.choice(("", "-", "+")) + str(rng.randint(0, 330))
        x = float(text)
        print(f"{text}|{struct.pack('<d', x)[::-1].hex()}")


if __name__ == "__main__":
    {"integers": integers, "inttexts": inttexts, "reals": reals}[sys.argv[1]](*sys.argv[2:])
