"""A short tour of pyVRQ: log in to a VRQ server, run VRQ code there and read
the answers as Python values and DataFrames, also awaited in asyncio; then
values to the VRQ stream format and back, dates and checksums, which need no
server.

    python3 examples/demo.py --port PORT [--host 127.0.0.1] [--user demo] [--password ...]

`./dev demo` starts the loopback test server (python3 -m tests.peer --demo),
which answers the requests below with canned values and echoes any other
run request, and passes its port here.
"""

import argparse
import asyncio
import datetime

import pyVRQ

# Milliseconds any one request may take here before it gives up.
TIMEOUT_MS = 10_000


def log_in(args: argparse.Namespace) -> pyVRQ.Client:
    client = pyVRQ.Client(args.user, args.password, args.host, args.port)
    if client.login() != 1:
        raise SystemExit(f"login to {args.host}:{args.port} failed: {client.last_error()}")
    print(f"logged in to {args.host}:{args.port} as {args.user}")
    return client


def show_value(client: pyVRQ.Client) -> None:
    result = client.exec("return close();", stock="SH600000", timeout=TIMEOUT_MS)
    print(f"\nclose of SH600000: {result.value()!r} ({result})")


def show_table(client: pyVRQ.Client) -> None:
    result = client.exec("return quotes(4);", stock="SH600000", cycle="日线", timeout=TIMEOUT_MS)
    print("\nthe last four days as a DataFrame:")
    print(result.dataframe())


def show_market_context(client: pyVRQ.Client) -> None:
    # The test server echoes this request: its answer is the request itself,
    # the code and the market context that travelled with it.
    result = client.exec(
        "return 1;",
        stock="SZ000001",
        cycle="周线",
        time=20261211,
        rate=1,
        precision=2,
        timeout=TIMEOUT_MS,
    )
    print(f"\nwhat the server received: {result.value()}")


def show_async(client: pyVRQ.Client) -> None:
    # async_exec sends at once and returns an Awaitable; the event loop polls
    # it without blocking until the answer is there.
    async def close_price() -> pyVRQ.VRResultValue:
        return await client.async_exec("return close();", stock="SH600000", timeout=TIMEOUT_MS)

    result = asyncio.run(close_price())
    print(f"\nclose of SH600000, awaited in asyncio: {result.value()!r} ({result})")


def show_failures(client: pyVRQ.Client) -> None:
    refused = client.exec("return 1;", bgrun=1)  # a background run needs a result name
    print(f"\na background run without a name: {refused.error()} {refused.message()!r}")


def show_offline_tools() -> None:
    value = {"stock": "SH600000", "name": "示例银行", "close": [10.5, 10.62, 10.58], "volume": 123456789012}
    stream = pyVRQ.EncodeStream(value)
    print(f"\nEncodeStream: {len(stream)} bytes, first bytes {stream[:12].hex(' ')}")
    print(f"DecodeStreamV2 gives back: {pyVRQ.DecodeStreamV2(stream)}")

    when = datetime.datetime(2026, 12, 14, 9, 30, 0, 500000)
    day = pyVRQ.DatetimeToDouble(when)
    print(f"DatetimeToDouble({when}) = {day!r} (a local instant as a UTC+8 day number)")
    print(f"DoubleToDatetime({day!r}) = {pyVRQ.DoubleToDatetime(day)} (UTC+8 wall time)")
    print(f"crc32('prices', b'abc') = {pyVRQ.crc32('prices', b'abc'):#010x}")
    # pyVRQ.Const holds the period names (its cy_ attributes, first in its
    # order), file and read/write kinds and market field names.
    periods = [f"{name}={text!r}" for name, text in vars(pyVRQ.Const).items() if name.startswith("cy_")]
    print(f"Const periods begin with: {', '.join(periods[:5])}")


# The requests of the tour, in order; each takes the logged-in client.
REQUESTS = [show_value, show_table, show_market_context, show_async, show_failures]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", default="demo")
    parser.add_argument("--password", default="demo-password")
    args = parser.parse_args()

    print(f"imported pyVRQ from {pyVRQ.__file__}")
    client = log_in(args)
    try:
        for request in REQUESTS:
            request(client)
    finally:
        client.logout()
    show_offline_tools()


if __name__ == "__main__":
    main()
