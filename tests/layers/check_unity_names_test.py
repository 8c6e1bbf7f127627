#!/usr/bin/env python3
"""The unity name check: pairs of planted files in a scratch tree, one target
of two files each, clash or pass as a unity batch of the two would. (The
check run on the build's own targets is a test of its own.)"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_unity_names.py")


class PlantedFiles(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pyvrq-unity-")
        self.addCleanup(shutil.rmtree, self.root)
        self.groups = os.path.join(self.root, "groups")
        os.makedirs(self.groups)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def target(self, name, *sources):
        """A group file as CMake writes it: the source directory, then the
        sources relative to it (or absolute)."""
        with open(os.path.join(self.groups, name + ".txt"), "w", encoding="utf-8") as f:
            f.write(os.path.join(self.root, "src") + "\n" + "".join(s + "\n" for s in sources))

    def run_check(self, *root):
        done = subprocess.run([sys.executable, CHECK, self.groups, *root], capture_output=True, text=True)
        return done.returncode, done.stderr

    # (what each of two files holds, the name that clashes or None)
    CASES = [
        ("namespace {\nint helper(int x) { return x; }\n}\n", "helper"),
        ("static void helper() {}\n", "helper"),
        ("namespace vrq {\nconstexpr int kLimit = 4;\n}\n", "kLimit"),
        ("const char* const kNames[] = {\"a\"};\n", "kNames"),
        ("namespace {\ntemplate <class T>\nT Copy(T v) { return v; }\n}\n", "Copy"),
        ("struct Fixture : public ::testing::Test {\n  int n = 0;\n};\n", "Fixture"),
        ("namespace {\nenum Kind { kText, kNumber };\n}\n", "kText"),
        ("#define PYVRQ_HELPER(x) (x)\n", "PYVRQ_HELPER"),
        ("namespace {\nstruct Node {\n  int helper() { return 1; }\n};\n}\n", "Node"),
        # Not file-local, or not a clash.
        ("int Exported(int x) { return x; }\n", None),
        ("namespace {\nusing Clock = std::chrono::steady_clock;\n}\n", None),
        ("struct Declared;\nvoid Declared::Method() {}\n", None),
        ("#define PYVRQ_LOCAL 1\nint a = PYVRQ_LOCAL;\n#undef PYVRQ_LOCAL\n", None),
        ("void f() {\n  static int calls = 0;\n  const int kInside = 2;\n}\n", None),
        ("// static int helper() {}\nconst char* text = \"static int helper() {}\";\n", None),
        ("namespace {\nvoid PrintTo(const Case& c, std::ostream* out) {}\n}\n", None),
        ("namespace {\nusing shared::Fields;\n}\n", None),
    ]

    # (what one file holds, what the other holds, the name that clashes or None)
    PAIRS = [
        ("namespace {\nusing shared::Fields;\n}\n", "namespace {\nstruct Fields {};\n}\n", "Fields"),
        ("using one::Measure;\n", "using two::Measure;\n", "Measure"),
        ("using Block = std::unique_ptr<void, Free>;\n", "using Block = std::unique_ptr<char, Free>;\n", "Block"),
        ("using words::u32;\n", "using u32 = std::uint32_t;\n", None),
        ("namespace one {\nstatic int helper() { return 1; }\n}\n",
         "namespace two {\nstatic int helper() { return 2; }\n}\n", None),
    ]

    def assert_outcome(self, clash):
        """The check passes when clash is None, else names it for the target."""
        code, errors = self.run_check()
        if clash is None:
            self.assertEqual((code, errors), (0, ""))
        else:
            self.assertEqual(code, 1)
            self.assertIn(f"pyvrq_thing: {clash} (", errors)

    def test_each_pair_clashes_or_passes_as_a_batch_would(self):
        for text, clash in self.CASES:
            with self.subTest(text=text):
                self.write("src/a.cpp", text)
                self.write("src/b.cpp", "// the other file\n" + text)
                self.target("pyvrq_thing", "a.cpp", "b.cpp")
                self.assert_outcome(clash)

    def test_each_pair_of_different_files_clashes_or_passes(self):
        for first, second, clash in self.PAIRS:
            with self.subTest(first=first, second=second):
                self.write("src/a.cpp", first)
                self.write("src/b.cpp", second)
                self.target("pyvrq_thing", "a.cpp", "b.cpp")
                self.assert_outcome(clash)

    def test_the_message_names_both_files_and_lines(self):
        self.write("src/a.cpp", "#include <string>\n\nnamespace {\nint helper() { return 1; }\n}\n")
        self.write("src/sub/b.cpp", "static int helper() { return 2; }\n")
        self.target("pyvrq_thing", "a.cpp", os.path.join(self.root, "src/sub/b.cpp"))
        code, errors = self.run_check()
        self.assertEqual(code, 1)
        self.assertRegex(errors, r"^pyvrq_thing: helper \(function, at the top level\) is defined in "
                                 r"\S*src/a\.cpp:4, \S*src/sub/b\.cpp:1\n$")

    def test_files_of_different_targets_do_not_meet(self):
        self.write("src/a.cpp", "static int helper() { return 1; }\n")
        self.write("src/b.cpp", "static int helper() { return 2; }\n")
        self.target("pyvrq_thing", "a.cpp")
        self.target("test_thing", "b.cpp")
        self.assertEqual(self.run_check(), (0, ""))

    def test_a_name_meets_a_header_another_file_includes(self):
        self.write("src/net/connection.h", "#pragma once\nstruct Request;\nvoid handle(Request& r);\n")
        self.write("src/net/wire.h", '#pragma once\n#include "net/connection.h"\n')
        self.write("src/a.cpp", "namespace {\nstd::string Request(int n) { return {}; }\n}\n")
        self.write("src/b.cpp", '#include "net/wire.h"\n')
        self.write("src/c.cpp", '#include "net/connection.h"\nnamespace {\nstruct Request {};\n}\n')
        self.target("pyvrq_thing", "a.cpp", "b.cpp")
        root = os.path.join(self.root, "src")
        code, errors = self.run_check(root)
        self.assertEqual(code, 1)
        self.assertEqual(errors, "pyvrq_thing: Request (function, at the top level) is defined in a.cpp:2 and "
                                 "declared in net/connection.h, which b.cpp includes\n")
        # Without the source root the headers are not read; a file that
        # includes the header itself has met its declaration already.
        self.assertEqual(self.run_check(), (0, ""))
        self.target("pyvrq_thing", "c.cpp", "b.cpp")
        self.assertEqual(self.run_check(root), (0, ""))

    def test_headers_of_a_target_are_left_alone(self):
        self.write("src/a.h", "static int helper() { return 1; }\n")
        self.write("src/b.cpp", "static int helper() { return 2; }\n")
        self.target("pyvrq_thing", "a.h", "b.cpp")
        self.assertEqual(self.run_check(), (0, ""))


if __name__ == "__main__":
    unittest.main()
