"""A short tour of pyVRQ: values to the VRQ stream format and back, dates, checksums."""

import datetime

import pyVRQ


def main() -> None:
    print(f"imported pyVRQ from {pyVRQ.__file__}")
    print(f"module doc: {pyVRQ.__doc__}")

    value = {"stock": "SH600000", "name": "浦发银行", "close": [10.5, 10.62, 10.58], "volume": 123456789012}
    stream = pyVRQ.EncodeStream(value)
    print(f"EncodeStream: {len(stream)} bytes, first bytes {stream[:12].hex(' ')}")
    print(f"DecodeStreamV2 gives back: {pyVRQ.DecodeStreamV2(stream)}")

    when = datetime.datetime(2026, 12, 14, 9, 30, 0, 500000)
    day = pyVRQ.DatetimeToDouble(when)
    print(f"DatetimeToDouble({when}) = {day!r} (a local instant as a UTC+8 day number)")
    print(f"DoubleToDatetime({day!r}) = {pyVRQ.DoubleToDatetime(day)} (UTC+8 wall time)")
    print(f"crc32('prices', b'abc') = {pyVRQ.crc32('prices', b'abc'):#010x}")
    print(f"Const periods begin with: {[n for n in dir(pyVRQ.Const) if not n.startswith('_')][:5]}")


if __name__ == "__main__":
    main()
