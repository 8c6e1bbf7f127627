"""Expected texts of reals from Python: '%.15G', Decimal and its quantize.

    binades             for every binade of the doubles (each exponent of the
                        normal numbers, each top bit of the subnormal ones):
                        its lowest, its highest and a random value, as
                        "bits %.15G" (bits: the double's 16 hex digits)
    random N            N random finite doubles of every magnitude and N
                        more between 1e-6 and 1e20, as "bits %.15G"
    decimals N          N decimals of 1 to 15 significant digits from 1e-12
                        up to 1e300: "bits text", text being the runtime's
                        general layout of the decimal itself (15 digits,
                        scientific when the exponent leaves -3..15)
    currency N          N amounts with up to 7 decimals below 1e8 and exact
                        halves at the fifth decimal: "bits text", text the
                        amount rounded to 4 decimals with ties to even,
                        without trailing zeros
"""
import random
import struct
import sys
from decimal import ROUND_HALF_EVEN, Decimal

rng = random.Random(20240305)


def bits(x):
    return struct.pack("<d", x)[::-1].hex()


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def show(x):
    print(bits(x), "%.15G" % x)


def binades():
    for e in range(1, 2047):
        base = e << 52
        for m in (0, (1 << 52) - 1, rng.getrandbits(52)):
            show(from_bits(base | m))
    for top in range(52):
        low = 1 << top
        for m in (low, (low << 1) - 1, low | rng.getrandbits(top) if top else low):
            show(from_bits(m))


def random_values(n):
    n = int(n)
    for _ in range(n):
        while True:
            x = from_bits(rng.getrandbits(63))
            if x == x and x not in (float("inf"),):
                break
        show(-x if rng.random() < 0.5 else x)
    for _ in range(n):
        show(10 ** rng.uniform(-6, 20))


def general(d):
    """The runtime's general layout of a Decimal with at most 15 digits."""
    sign, digits, exp = d.normalize().as_tuple()
    text = "".join(map(str, digits)).rstrip("0") or "0"
    if text == "0":
        return "-0" if sign else "0"
    e = len(digits) + exp  # digits before the point
    out = "-" if sign else ""
    if e > 15 or e < -3:
        out += text[0] + ("." + text[1:] if len(text) > 1 else "") + "E" + str(e - 1)
    elif e < 1:
        out += "0." + "0" * -e + text
    else:
        out += text[:e].ljust(e, "0") + ("." + text[e:] if len(text) > e else "")
    return out


def decimals(n):
    for _ in range(int(n)):
        k = rng.randint(1, 15)
        m = rng.randrange(10 ** (k - 1), 10 ** k)
        e = rng.randint(-12 - k + 1, 300 - k)
        d = Decimal(m).scaleb(e)
        if rng.random() < 0.3:
            d = -d
        print(bits(float(d)), general(d))


def currency(n):
    shown = 0
    while shown < int(n):
        if rng.random() < 0.2:
            # An exact half at the fifth decimal, small enough that the
            # scaled double lies within the runtime's tie tolerance (1e-12).
            d = Decimal(rng.randrange(0, 4000)).scaleb(-4) + Decimal("0.00005")
        else:
            d = Decimal(rng.randrange(0, 10 ** 10)).scaleb(-rng.randint(0, 7))
            if d >= Decimal(10) ** 8:
                continue
        if rng.random() < 0.3:
            d = -d
        x = float(d)
        q = d * 10000
        tie = q % 1 == Decimal("0.5") or q % 1 == Decimal("-0.5")
        # Away from a tie the scaled double rounds as the scaled decimal does
        # (it differs by far less than 0.001); at a tie it must lie within
        # the tolerance.
        if tie and abs(Decimal(x * 10000) - q) > Decimal("1e-12"):
            continue
        r = d.quantize(Decimal("0.0001"), rounding=ROUND_HALF_EVEN)
        text = format(r.normalize(), "f") if r else "0"
        print(bits(x), text)
        shown += 1


if __name__ == "__main__":
    cmd = sys.argv[1]
    {"binades": binades, "random": random_values, "decimals": decimals, "currency": currency}[cmd](*sys.argv[2:])
