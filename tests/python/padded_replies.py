"""Run replies whose envelope holds an extra "pad" entry of many small
lists besides "errorno" and "data": the client reads an envelope of that
shape with Python objects, looking at the signals as it goes, so a Ctrl-C
can come while such a reply is read."""

import struct

from tests.peer import actions as act
from tests.peer import value_codec as vc

PAD = [[i] for i in range(20_000)]


def code(mark):
    """The code of a request whose reply's "data" is the text mark."""
    return f"return '{mark}';"


class Padded(act.Action):
    """Answers a request made with code(mark): "data" is mark, and the
    envelope also holds PAD. The bytes of PAD are encoded once."""

    def __init__(self):
        base = vc.encode({"errorno": 0, "pad": PAD})
        self.head = b"\x05" + struct.pack("<i", 3) + base[5:]

    def body(self, mark):
        return self.head + vc.encode({"data": vc.encode(mark)})[5:]

    async def run(self, ctx):
        await ctx.reply(self.body(ctx.entry.code.split("'")[1]))
