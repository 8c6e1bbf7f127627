"""Prints every HTML 4.01 entity of the standard library's table as
"name code", one a line, for the entity-table tests."""

import html.entities

for name, code in sorted(html.entities.name2codepoint.items()):
    print(name, code)
