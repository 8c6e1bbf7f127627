"""Every lead/trail position of GBK with what Python's gbk codec makes of
it. Rows: the two bytes, their UTF-8 form ("-" where Python defines no
character)."""
for lead in range(0x81, 0xFF):
    for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFF)):
        pair = bytes([lead, trail])
        try:
            print(pair.hex(), pair.decode("gbk").encode("utf-8").hex())
        except UnicodeDecodeError:
            print(pair.hex(), "-")
