#!/usr/bin/env python3
"""The lock check: plain locks, spins and the C library's locking calls planted in a scratch
tree are found with their file and line, wherever they hide; comments,
strings and the fork-safe types are not; a listed lock passes, and a list
entry that matches nothing any more is reported. (The check run on the
repository itself is a test of its own.)"""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_locks  # noqa: E402


class PlantedLocks(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pyvrq-locks-")
        self.addCleanup(shutil.rmtree, self.root)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self, plain_locks=None):
        return check_locks.check(self.root, plain_locks={} if plain_locks is None else plain_locks)

    FOUND = [
        # (line planted in a file, kind reported)
        ("std::mutex m;", "std::mutex"),
        ("static std::recursive_mutex& M() { static std::recursive_mutex m; return m; }", "std::recursive_mutex"),
        ("std::shared_mutex lock;", "std::shared_mutex"),
        ("std::condition_variable_any changed;", "std::condition_variable_any"),
        ("std::lock_guard<std::timed_mutex> hold(m);", "std::timed_mutex"),
        ("pthread_rwlock_t* rwlock;", "pthread_rwlock_t"),
        ("pthread_spinlock_t spin;", "pthread_spinlock_t"),
        ("boost::mutex response;", "boost::mutex"),
        ("PyMutex mutex_{};", "PyMutex"),
        ("absl::Mutex mu;", "absl::Mutex"),
        ("std::atomic_flag busy = ATOMIC_FLAG_INIT;", "std::atomic_flag"),
        ("while (busy.test_and_set(std::memory_order_acquire)) {}", "spin"),
        ("    while (flag_.exchange(true, std::memory_order_acquire)) pause();", "spin"),
        ("while (!busy.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;", "spin"),
        ("while (state.load() == 1) state.wait(1, std::memory_order_acquire);", "atomic wait"),
        ("std::atomic_wait(&state, 1);", "atomic wait"),
        ("locale_t l = newlocale(LC_ALL_MASK, name, nullptr);", "locale call"),
        ("if (l) freelocale(l);", "locale call"),
        ("localtime_r(&now, &tm);", "time-zone call"),
        ("const std::time_t t = std::mktime(&fields);", "time-zone call"),
        ("return timegm(&cal) * 1000;", "time-zone call"),
        ("std::tm* t = ::gmtime_r(&now, &out);", "time-zone call"),
        ("tzset();", "time-zone call"),
        ("std::tm* t = std::localtime(&now);", "time-zone call"),
        ("cd_ = iconv_open(to, from);", "converter call"),
        ("if (ok()) iconv_close(cd_);", "converter call"),
        ("sem_ = sem_open(name, O_CREAT | O_RDWR, 0644, 1);", "semaphore call"),
        ("class Lock : public std::mutex {};", "std::mutex"),
    ]

    def test_each_plain_lock_is_found_with_its_file_and_line(self):
        for line, kind in self.FOUND:
            with self.subTest(line=line):
                self.write("services/a.cpp", "// planted\n#include <mutex>\n" + line + "\n")
                problems = self.check()
                self.assertTrue(any(p.startswith(f"services/a.cpp:3: {kind}: ") for p in problems), problems)

    def test_every_production_folder_and_source_kind_is_looked_at(self):
        for path in ("runtime/x.h", "text/x.cpp", "textio/sub/x.inc", "library/x.hpp", "documents/dom/x.cc",
                     "net/x.c", "client/async/x.cpp", "module/x.cpp", "services/ini/x.h"):
            with self.subTest(path=path):
                self.write(path, "std::mutex m;\n")
                try:
                    self.assertEqual(self.check(), [f"{path}:1: std::mutex: std::mutex m;"])
                finally:
                    os.remove(os.path.join(self.root, path))

    NOT_FOUND = [
        "// a std::mutex in a comment",
        "/* std::mutex\n   pthread_mutex_t */",
        'const char* text = "std::mutex";',
        "ForkSafeMutex m;",
        "std::lock_guard<ForkSafeRecursiveMutex> hold(m);",
        "ForkHeldMutex table{ForkHoldLevel::kTables};",
        "my::mutex m; std::mutexes n;",
        "if (!closed.exchange(true)) close();",
        "while (n != 0) if (refs.compare_exchange_weak(n, n + 1)) break;",
        "while (!refs.compare_exchange_weak(n, n + 1)) {}",
        "opened_.wait(lock, [this] { return ready; });",
        "locale_t l = NewLocale(LC_ALL_MASK, name, nullptr); FreeLocale(l);",
        "LocalTime(&now, &tm); UtcTime(&now, &tm); MakeLocalTime(&tm); MakeUtcTime(&tm);",
        "cd_ = OpenConverter(to, from); CloseConverter(cd_); iconv(cd_, &in, &n, &out, &room);",
        "clock.mktime(&tm); zone->localtime_r(&t, &tm); std::strftime(buf, 32, format, &tm);",
        "#include <mutex>",
    ]

    def test_comments_strings_and_the_fork_safe_types_are_left_alone(self):
        for text in self.NOT_FOUND:
            with self.subTest(text=text):
                self.write("runtime/a.cpp", text + "\n")
                self.assertEqual(self.check(), [])

    def test_tests_and_benchmarks_are_out_of_scope(self):
        self.write("tests/runtime/a_test.cpp", "std::mutex m;\n")
        self.write("bench/a_bench.cpp", "std::mutex m;\n")
        self.assertEqual(self.check(), [])

    def test_a_listed_lock_passes_and_a_stale_entry_is_reported(self):
        self.write("net/a.h", "std::mutex m;\nstd::condition_variable c;\n")
        listed = {("net/a.h", "std::mutex"): "held by the fork handlers",
                  ("net/a.h", "std::condition_variable"): "made anew by a child handler"}
        self.assertEqual(self.check(listed), [])
        # Listed for one kind only: the other is still found.
        self.assertEqual(self.check({("net/a.h", "std::mutex"): "held"}),
                         ["net/a.h:2: std::condition_variable: std::condition_variable c;"])
        stale = dict(listed)
        stale[("net/b.h", "std::mutex")] = "a file that is gone"
        problems = self.check(stale)
        self.assertEqual(len(problems), 1)
        self.assertIn("net/b.h: std::mutex: listed as a plain lock, and none is left there", problems[0])

    def test_the_line_numbers_count_lines_that_comments_and_strings_span(self):
        self.write("client/a.cpp", '/* one\n two */ const char* s = "x";\n// three\nR"(four\nfive)";\nstd::mutex m;\n')
        self.assertEqual(self.check(), ["client/a.cpp:6: std::mutex: std::mutex m;"])


if __name__ == "__main__":
    unittest.main()
