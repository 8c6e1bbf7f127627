"""Canned answers that the test server gives the example program
(examples/demo.py) when it runs with ``--demo``: a price as a plain value
and a few days of quotes as a table. Every other run request is echoed."""

from __future__ import annotations

from .actions import Value

QUOTES = [
    {"date": "2026-12-08", "open": 10.42, "high": 10.66, "low": 10.38, "close": 10.58, "volume": 48213500},
    {"date": "2026-12-09", "open": 10.58, "high": 10.71, "low": 10.49, "close": 10.62, "volume": 51877200},
    {"date": "2026-12-10", "open": 10.61, "high": 10.64, "low": 10.40, "close": 10.45, "volume": 39950800},
    {"date": "2026-12-11", "open": 10.45, "high": 10.58, "low": 10.31, "close": 10.50, "volume": 42106300},
]


def install(server) -> None:
    server.add_rule(Value(10.58), contains="close()")
    server.add_rule(Value(QUOTES), contains="quotes(")
