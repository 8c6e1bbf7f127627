"""HZ texts from Python's hz codec: random GB2312 characters and ASCII
(never '~', so no "~~" or "~" line continuation), encoded with
encode("hz"). Rows: HZ bytes, decode("hz").encode("gbk")."""
import random

random.seed(116)
chars = []
for lead in range(0xB0, 0xF8):
    for trail in range(0xA1, 0xFF):
        try:
            chars.append(bytes([lead, trail]).decode("gb2312"))
        except UnicodeDecodeError:
            pass
ascii_chars = "abc XYZ{}019\n"
for _ in range(400):
    text = "".join(
        random.choice(chars) if random.random() < 0.5 else random.choice(ascii_chars)
        for _ in range(random.randint(0, 30)))
    hz = text.encode("hz")
    print(hz.hex(), hz.decode("hz").encode("gbk").hex())
