"""Taking the value of an Awaitable in tests: at its first poll, by polling
outside an event loop, or awaited in asyncio."""

import asyncio
import time

import pytest

WAIT = 10.0


def at_once(awaitable):
    """The value of an awaitable that completed before the call returned."""
    with pytest.raises(StopIteration) as stop:
        awaitable.__next__()
    return stop.value.value


def poll(awaitable, limit=WAIT):
    """Polls outside an event loop until the awaitable ends; returns
    ("value", v) or ("error", e) for a RuntimeError it raised."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if awaitable.__next__() is None:
                time.sleep(0.005)
                continue
        except StopIteration as stop:
            return "value", stop.value
        except RuntimeError as error:
            return "error", error
        raise AssertionError("a poll returned something other than None")
    raise AssertionError("the awaitable did not end in time")


def delivered(awaitable, limit=WAIT):
    """The value an awaitable ends with, polled outside an event loop."""
    kind, value = poll(awaitable, limit)
    assert kind == "value", value
    return value


def awaited(awaitable):
    """The value of the awaitable awaited in a new event loop."""

    async def main():
        return await awaitable

    return asyncio.run(main())
