#!/usr/bin/env python3
"""Checks that every folder includes only the folders it stands on.

The order is written once, in the layout table of the README ("## Layout"):
each row names a folder and, in its "stands on" column, the folders right
below it ("—" for none, "anything" for no limit). A folder may include its
own files, the folders it stands on and everything those stand on in turn.
The table itself must not run in a circle.

Every `#include "..."` and `#include <...>` line in the C and C++ files under
the table's folders is read; an include names a folder by its first path
component (an include relative to the file's own directory is resolved
first). Includes of folders that are not at the top of the tree (system and
library headers) are left alone; one that names a top-level folder missing
from the table is an error, so a new folder gets its row.

Usage: check_includes.py [ROOT]   (ROOT: the repository, by default the one
holding this script). Prints each offending line and exits 1, or exits 0.
"""

import os
import re
import sys

from source_files import source_files

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
FOLDER = re.compile(r"`([^`/]+)/?`")
NO_LIMIT = "anything"


class TableError(Exception):
    pass


def read_table(readme):
    """The layout table: {folder: set of folders it stands on, or None}."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == "## Layout")
    except StopIteration:
        raise TableError(f"{readme}: no '## Layout' section")
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if line.lstrip().startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    if len(rows) < 2:
        raise TableError(f"{readme}: the Layout section holds no table")
    header = [cell.lower() for cell in rows[0]]
    if "folder" not in header or "stands on" not in header:
        raise TableError(f"{readme}: the layout table needs the columns 'folder' and 'stands on'")
    folder_at, below_at = header.index("folder"), header.index("stands on")
    table = {}
    for row in rows[2:]:
        names = FOLDER.findall(row[folder_at])
        if len(names) != 1:
            raise TableError(f"{readme}: a layout row must name one folder: {row[folder_at]!r}")
        cell = row[below_at]
        table[names[0]] = None if cell == NO_LIMIT else set(FOLDER.findall(cell))
    for folder, below in table.items():
        for name in below or ():
            if name not in table:
                raise TableError(f"{readme}: {folder}/ stands on {name}/, which has no row")
    return table


def reachable(table):
    """For each limited folder, every folder below it; raises on a circle."""
    done = {}

    def below(folder, path):
        if folder in path:
            circle = path[path.index(folder):] + [folder]
            raise TableError("the layout table runs in a circle: " + " -> ".join(f + "/" for f in circle))
        if folder not in done:
            found = set()
            for lower in table[folder] or ():
                found |= {lower} | below(lower, path + [folder])
            done[folder] = found
        return done[folder]

    return {folder: below(folder, []) for folder, under in table.items() if under is not None}


def included_folder(root, source, target):
    """The top-level folder an include names (resolved against the file's own
    directory when it is relative to it), or None for the file's own folder."""
    local = os.path.normpath(os.path.join(os.path.dirname(source), target))
    if target.startswith(".") or os.path.exists(os.path.join(root, local)):
        target = local
    return target.split("/", 1)[0] if "/" in target else None


def check(root):
    """Offending include lines as messages; raises TableError on a bad table."""
    table = read_table(os.path.join(root, "README.md"))
    allowed = reachable(table)
    problems = []
    for folder in sorted(table):
        for path, source in source_files(root, folder):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    other = included_folder(root, source, target)
                    if other is None or other == folder or not os.path.isdir(os.path.join(root, other)):
                        continue
                    if other not in table:
                        problems.append(f"{source}:{number}: includes {target}: {other}/ has no row in the "
                                        "README's layout table")
                    elif folder in allowed and other not in allowed[folder]:
                        stands = ", ".join(sorted(f + "/" for f in allowed[folder])) or "nothing"
                        problems.append(f"{source}:{number}: includes {target}: {folder}/ stands on "
                                        f"{stands} only")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    try:
        problems = check(root)
    except TableError as error:
        print(error, file=sys.stderr)
        return 1
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
