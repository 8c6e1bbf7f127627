"""Canned answers that the test server gives the example program
(examples/demo.py) and the examples of README.md when it runs with
``--demo``: a price as a plain value, a few days of quotes as a table, and
those days as the rows a market data query (``Client.query``) selects. Every
other run request is echoed."""

from __future__ import annotations

import datetime
import re

from . import packets as pk
from .actions import Action, RequestContext, Value, _env

QUOTES = [
    {"date": "2026-12-08", "open": 10.42, "high": 10.66, "low": 10.38, "close": 10.58, "volume": 48213500},
    {"date": "2026-12-09", "open": 10.58, "high": 10.71, "low": 10.49, "close": 10.62, "volume": 51877200},
    {"date": "2026-12-10", "open": 10.61, "high": 10.64, "low": 10.40, "close": 10.45, "volume": 39950800},
    {"date": "2026-12-11", "open": 10.45, "high": 10.58, "low": 10.31, "close": 10.50, "volume": 42106300},
]

# The first day of VRQ's day numbers.
_DAY_ZERO = datetime.date(1899, 12, 30)

# The field list of the select a query generates, and the names in it.
_SELECT = re.compile(r"select (.*?) from markettable", re.S)
_FIELD = re.compile(r"""\[(['"])(.*?)\1\]""")


def _day_number(text: str) -> int:
    return (datetime.date.fromisoformat(text) - _DAY_ZERO).days


def market_rows(stock: str, begin: float, end: float, fields: list | None) -> list:
    """QUOTES as the rows of the market table of ``stock`` between the day
    numbers ``begin`` and ``end``: the date as a day number, the market
    table's field names, only ``fields`` when given."""
    rows = []
    for quote in QUOTES:
        day = _day_number(quote["date"])
        if not begin <= day <= end:
            continue
        row = {"StockID": stock, "date": float(day), "open": quote["open"], "high": quote["high"],
               "low": quote["low"], "close": quote["close"], "vol": quote["volume"]}
        rows.append(row if fields is None else {name: row.get(name) for name in fields})
    return rows


class MarketQuery(Action):
    """Answers the call a query generates (begin, end and stock as its
    positional arguments, the select in its declarations) with market_rows."""

    async def run(self, ctx: RequestContext) -> None:
        begin, end, stock = (ctx.entry.paras or [0.0, 0.0, ""])[:3]
        select = _SELECT.search(ctx.entry.code or "")
        names = [m.group(2) for m in _FIELD.finditer(select.group(1))] if select else []
        rows = market_rows(stock if isinstance(stock, str) else "", begin, end, names or None)
        await ctx.reply(pk.run_reply_body(rows, env=_env(ctx, None)))


def install(server) -> None:
    server.add_rule(MarketQuery(), contains="from markettable")
    server.add_rule(Value(10.58), contains="close()")
    server.add_rule(Value(QUOTES), contains="quotes(")
