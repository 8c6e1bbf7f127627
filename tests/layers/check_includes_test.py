#!/usr/bin/env python3
"""The include order check: planted includes in a scratch tree under the
repository's own layout table pass or fail as the table says, and a table
that runs in a circle or cannot be read is refused. (The check run on the
repository itself is a test of its own.)"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(HERE, "check_includes.py")


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return done.returncode, done.stderr


class ScratchTree(unittest.TestCase):
    """A tree of the table's folders holding a few headers, under a README."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pyvrq-layers-")
        self.addCleanup(shutil.rmtree, self.root)
        for header in ("runtime/lobject.h", "text/charset.h", "textio/value_text.h", "services/vrq.h",
                       "services/ini/ini_file.h", "library/csv_import.h", "documents/dom/dom_node.h",
                       "net/net_log.h", "client/client.h", "module/client_class.h"):
            self.write(header, "#pragma once\n")

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def use_repository_readme(self):
        shutil.copy(os.path.join(REPO, "README.md"), os.path.join(self.root, "README.md"))


class PlantedIncludes(ScratchTree):
    CASES = [
        # (file, include line, passes)
        ("runtime/a.cpp", '#include "services/vrq.h"', False),
        ("runtime/a.cpp", '#include "text/charset.h"', False),
        ("text/a.cpp", '#include "textio/value_text.h"', False),
        ("textio/a.cpp", '#include "services/vrq.h"', False),
        ("services/a.cpp", '#include "net/net_log.h"', False),
        ("net/a.cpp", '#include "services/vrq.h"', False),
        ("library/a.h", '#  include <documents/dom/dom_node.h>', False),
        ("text/stringlist/a.cpp", '#include "../../services/vrq.h"', False),
        ("client/a.cpp", '#include "module/client_class.h"', False),
        ("runtime/a.cpp", '#include "runtime/lobject.h"', True),
        ("textio/a.cpp", '#include "text/charset.h"', True),
        ("textio/a.cpp", '#include "runtime/lobject.h"', True),
        ("net/a.cpp", '#include "textio/value_text.h"', True),
        ("documents/a.cpp", '#include "services/ini/ini_file.h"', True),
        ("services/ini/a.cpp", '#include "ini_file.h"', True),
        ("services/ini/a.cpp", '#include "../vrq.h"', True),
        ("module/a.cpp", '#include "documents/dom/dom_node.h"', True),
        ("client/a.cpp", '#include "services/vrq.h"', True),
        ("tests/runtime/a_test.cpp", '#include "module/client_class.h"', True),
        ("bench/a_bench.cpp", '#include "client/client.h"', True),
        ("runtime/a.cpp", '#include <gtest/gtest.h>', True),
    ]

    def test_each_include_passes_or_fails_as_the_table_says(self):
        self.use_repository_readme()
        for path, line, passes in self.CASES:
            with self.subTest(path=path, line=line):
                self.write(path, "// planted\n" + line + "\n")
                try:
                    code, errors = run_check(self.root)
                finally:
                    os.remove(os.path.join(self.root, path))
                if passes:
                    self.assertEqual((code, errors), (0, ""))
                else:
                    self.assertEqual(code, 1)
                    self.assertIn(f"{path}:2: includes ", errors)

    def test_the_message_names_what_the_folder_stands_on(self):
        self.use_repository_readme()
        self.write("text/a.cpp", '#include "services/vrq.h"\n')
        code, errors = run_check(self.root)
        self.assertEqual(code, 1)
        self.assertEqual(errors, "text/a.cpp:1: includes services/vrq.h: text/ stands on runtime/ only\n")

    def test_a_folder_without_a_row_is_refused(self):
        self.use_repository_readme()
        self.write("extra/thing.h", "#pragma once\n")
        self.write("services/a.cpp", '#include "extra/thing.h"\n')
        code, errors = run_check(self.root)
        self.assertEqual(code, 1)
        self.assertIn("extra/ has no row", errors)


class Tables(ScratchTree):
    def write_table(self, rows):
        text = "# Project\n\n## Layout\n\n| folder | stands on | holds |\n|---|---|---|\n"
        text += "".join(f"| `{folder}/` | {below} | things |\n" for folder, below in rows)
        text += "\n## Next\n"
        self.write("README.md", text)

    def test_a_folder_reaches_everything_below_what_it_stands_on(self):
        self.write_table([("runtime", "—"), ("text", "`runtime/`"), ("services", "`text/`")])
        self.write("services/a.cpp", '#include "runtime/lobject.h"\n')
        self.assertEqual(run_check(self.root), (0, ""))

    def test_folders_side_by_side_do_not_include_each_other(self):
        self.write_table([("runtime", "—"), ("net", "`runtime/`"), ("services", "`runtime/`")])
        self.write("services/a.cpp", '#include "net/net_log.h"\n')
        code, errors = run_check(self.root)
        self.assertEqual(code, 1)
        self.assertIn("services/ stands on runtime/ only", errors)

    def test_a_circle_in_the_table_is_refused(self):
        for rows in ([("runtime", "—"), ("text", "`services/`"), ("services", "`text/`")],
                     [("runtime", "`runtime/`")],
                     [("runtime", "`library/`"), ("text", "`runtime/`"), ("library", "`text/`")]):
            with self.subTest(rows=rows):
                self.write_table(rows)
                code, errors = run_check(self.root)
                self.assertEqual(code, 1)
                self.assertIn("runs in a circle", errors)

    def test_a_table_that_cannot_be_read_is_refused(self):
        for text, message in (("# Project\n", "no '## Layout' section"),
                              ("## Layout\n\n| folder | holds |\n|---|---|\n| `a/` | x |\n", "'stands on'"),
                              ("## Layout\n\n| folder | stands on |\n|---|---|\n| `a/` | `b/` |\n", "which has no row")):
            with self.subTest(message=message):
                self.write("README.md", text)
                code, errors = run_check(self.root)
                self.assertEqual(code, 1)
                self.assertIn(message, errors)


if __name__ == "__main__":
    unittest.main()
