#!/usr/bin/env python3
"""Checks that every lock of the module's own code is safe at a fork.

A forked child starts with one thread, the one that forked, and a copy of
every lock, spin flag and condition as the parent's threads left them: a
plain lock that another thread held at the fork stays held in the child for
ever, and its next user there waits for good. Each one in the production
folders (PRODUCTION) must therefore be

- one of the fork-safe types (runtime/fork_safe_mutex.h, runtime/spinning_mutex.h,
  client/fork_safe_py_mutex.h), made anew in a child unless the child's own
  thread held it;
- a ForkHeldMutex (runtime/fork_held.h), or otherwise held across fork() by
  the fork handlers in their fixed order (runtime/fork_generation.h and,
  for the network's lists, client/fork_handlers.h); or
- listed in PLAIN_LOCKS below, by file and kind, with the reason it may stay
  as it is.

What is looked for, outside comments and string literals: the lock,
condition and semaphore types of the standard library, POSIX, Boost, Python
and Abseil by name (KINDS); a spin on an atomic: a loop around
exchange(true), test_and_set() or a compare_exchange to true or 1 ("spin");
a wait on an atomic ("atomic wait"); and the C library's calls that take
a lock of the C library's own, which it does not make anew in a child and
which the module makes only through runtime/libc_calls.h: its locale lock
(newlocale, freelocale, duplocale, setlocale: "locale call"), its
time-zone lock (localtime, gmtime, mktime, timegm, tzset, ctime and their
_r forms: "time-zone call"), its converter lock (iconv_open, iconv_close:
"converter call") and the lock of its mapped named semaphores (sem_open,
sem_close: "semaphore call"). Every use counts, so that a guard of a
plain lock is found with the lock.

Out of scope: tests/ and bench/ (their programs fork only where a test means
them to, and their helpers lock as they please), and the locks inside
third-party libraries (Boost.Asio's io_context, spdlog's registry, ...),
which this check cannot see.

Usage: check_locks.py [ROOT]   (ROOT: the repository, by default the one
holding this script). Prints each plain lock as path:line: kind: text, and
each entry of PLAIN_LOCKS that no longer matches anything, and exits 1; or
exits 0.
"""

import os
import re
import sys

from source_files import source_files

PRODUCTION = ("runtime", "text", "textio", "services", "library", "documents", "net", "client", "module")

KINDS = [
    "std::mutex", "std::recursive_mutex", "std::timed_mutex", "std::recursive_timed_mutex",
    "std::shared_mutex", "std::shared_timed_mutex", "std::condition_variable", "std::condition_variable_any",
    "std::atomic_flag", "std::counting_semaphore", "std::binary_semaphore", "std::latch", "std::barrier",
    "pthread_mutex_t", "pthread_rwlock_t", "pthread_spinlock_t", "pthread_cond_t", "pthread_barrier_t", "sem_t",
    "boost::mutex", "boost::recursive_mutex", "boost::timed_mutex", "boost::recursive_timed_mutex",
    "boost::shared_mutex", "boost::upgrade_mutex", "boost::condition_variable", "boost::condition_variable_any",
    "boost::detail::spinlock", "boost::interprocess", "PyMutex", "PyThread_type_lock", "absl::Mutex",
    "absl::CondVar", "ATOMIC_FLAG_INIT",
]
KIND = re.compile(r"(?<![\w:])(" + "|".join(re.escape(k) for k in sorted(KINDS, key=len, reverse=True)) + r")(?![\w])")
SPIN = re.compile(r"\bwhile\s*\([^;{]*\.\s*(?:exchange\s*\(\s*true\b|test_and_set\s*\(|"
                  r"compare_exchange_(?:weak|strong)\s*\(\s*\w+\s*,\s*(?:true|1)\b)")
# A wait on an atomic (std::atomic<T>::wait, std::atomic_wait): a condition
# whose notifier a child may not have.
ATOMIC_WAIT = re.compile(r"(?:\.\s*wait\s*\([^,()]+,\s*std::memory_order|(?<![\w:])(?:std::)?atomic_wait(?:_explicit)?\s*\()")
# The C library's calls that take a process-wide lock of its own, by the
# kind of lock. A call qualified by a namespace (std::mktime) counts; a
# member call (x.mktime(), x->mktime()) does not.
LIBRARY_CALLS = [
    ("locale call", re.compile(r"(?<![\w.>])(?:newlocale|freelocale|duplocale|setlocale)\s*\(")),
    ("time-zone call", re.compile(r"(?<![\w.>])(?:localtime|gmtime|ctime)(?:_r)?\s*\(|"
                                  r"(?<![\w.>])(?:mktime|timegm|timelocal|tzset)\s*\(")),
    ("converter call", re.compile(r"(?<![\w.>])iconv_(?:open|close)\s*\(")),
    ("semaphore call", re.compile(r"(?<![\w.>])sem_(?:open|close)\s*\(")),
]

# (file, kind): why that kind may stay plain in that file. Keep it short:
# a lock that a forked child can reach belongs to one of the two other ways.
PLAIN_LOCKS = {
    # The fork-safe and fork-held types themselves, and what they wrap.
    ("runtime/fork_safe_mutex.h", "std::mutex"): "what ForkSafeMutex wraps",
    ("runtime/fork_safe_mutex.h", "std::timed_mutex"): "what ForkSafeTimedMutex wraps",
    ("runtime/fork_safe_mutex.h", "std::condition_variable"): "what ForkSafeCondition wraps",
    ("runtime/fork_safe_mutex.h", "std::condition_variable_any"): "what ForkSafeConditionAny wraps",
    ("runtime/spinning_mutex.h", "pthread_mutex_t"): "the adaptive mutex that SpinningMutex wraps",
    ("client/fork_safe_py_mutex.h", "PyMutex"): "the PyMutex that ForkSafePyMutex wraps",
    ("runtime/fork_held.h", "std::mutex"): "what ForkHeldMutex wraps",
    # Locks the fork handlers hold across fork() by name, in their order.
    ("net/enrolled_set.h", "std::mutex"): "the lists of connections and desks, held first of all",
    ("net/inherited_connections.h", "std::mutex"): "the connections' list lock, as in net/enrolled_set.h",
    ("net/inherited_connections.cpp", "std::mutex"): "the connections' list lock, as in net/enrolled_set.h",
    ("services/global_cache.h", "std::mutex"): "the global cache's removed sets and its entries' owner lists",
    ("services/global_cache.cpp", "std::mutex"): "the global cache's list of live entries and their owner lists",
    ("services/global_cache_env.cpp", "std::mutex"): "the global cache's table of user environments and "
                                                     "removed sets",
    ("services/global_cache_env.cpp", "std::shared_mutex"): "the global cache's name shards",
    ("runtime/shared_states.cpp", "std::mutex"): "the list of shared states, held with their locks",
    ("runtime/stream_registry.cpp", "spin"): "the stream handles' spin flag",
    ("runtime/libc_calls.cpp", "locale call"): "the one place the C library's locale calls are made, under the "
                                                 "lock held across fork()",
    ("runtime/libc_calls.cpp", "time-zone call"): "the one place the C library's time-zone calls are made, under "
                                                    "the lock held across fork()",
    ("runtime/libc_calls.cpp", "converter call"): "the one place the C library's converters are opened and "
                                                    "closed, under the lock held across fork()",
    ("runtime/libc_calls.cpp", "semaphore call"): "the one place named semaphores are opened and closed, under "
                                                    "the lock held across fork()",
    # The shared states' locks: fields of the hosts' state record, held
    # across fork() through runtime/shared_states.h.
    ("runtime/lobject.h", "pthread_mutex_t"): "the state record's mutex field",
    ("runtime/lobject.h", "pthread_rwlock_t"): "the state record's read-write lock field",
    ("runtime/lobject.cpp", "pthread_mutex_t"): "made for the state record by VRQ_SetLockForL",
    ("runtime/lobject.cpp", "pthread_rwlock_t"): "made for the state record by VRQ_SetLockForL",
    # Made anew whole by a child handler.
    ("client/http/http_sessions.cpp", "std::mutex"):
        "the list of HTTP sessions is made anew whole in a child (ForgetHttpSessionsInChild), its lock with it",
    ("client/http/http_sessions.cpp", "std::condition_variable"): "as the list's lock",
    # For hosts, or shared with other processes.
    ("runtime/vrqlock.h", "pthread_mutex_t"):
        "the event record's fields are the hosts' (in that order); the module's own events (the exit thread's "
        "and the cache reclaim thread's) are made anew by the child handlers of their threads",
    ("runtime/vrqlock.h", "pthread_cond_t"): "the event record's condition, as its mutex",
    ("runtime/vrqlock.h", "std::recursive_mutex"):
        "VRQSimplyMutex and its guard are a type for hosts; nothing in the module takes one",
    ("services/kernel_init.cpp", "atomic wait"):
        "the kernel's one start, which a host makes before it starts threads that fork: a child of a fork during "
        "it would find the kernel half started, which no lock can mend",
    ("runtime/libc_calls.h", "sem_t"): "the named semaphores whose opening and closing it makes, for their users",
    ("runtime/libc_calls.cpp", "sem_t"): "as in runtime/libc_calls.h",
    ("library/session_manager.h", "sem_t"):
        "a named semaphore shared between processes: its holder lets go of it in its own process",
}


def without_comments_and_strings(text):
    """The text with comments and the insides of string and character
    literals blanked out, line ends kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren] if open_paren >= 0 else ""
            end = text.find(")" + delimiter + '"', open_paren + 1) if open_paren >= 0 else -1
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "".join("\n" if ch == "\n" else " " for ch in text[i + 2:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def plain_locks_in(text):
    """(line number, kind) of each plain lock or spin in a source text."""
    found = []
    for number, line in enumerate(without_comments_and_strings(text).split("\n"), 1):
        for match in KIND.finditer(line):
            found.append((number, match.group(1)))
        if SPIN.search(line):
            found.append((number, "spin"))
        if ATOMIC_WAIT.search(line):
            found.append((number, "atomic wait"))
        for kind, call in LIBRARY_CALLS:
            if call.search(line):
                found.append((number, kind))
    return found


def check(root, plain_locks=None):
    """Messages for the plain locks outside the list and its stale entries."""
    plain_locks = PLAIN_LOCKS if plain_locks is None else plain_locks
    problems, used = [], set()
    for folder in PRODUCTION:
        for path, source in source_files(root, folder):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            lines = text.split("\n")
            for number, kind in plain_locks_in(text):
                if (source, kind) in plain_locks:
                    used.add((source, kind))
                    continue
                problems.append(f"{source}:{number}: {kind}: {lines[number - 1].strip()}")
    for source, kind in sorted(set(plain_locks) - used):
        problems.append(f"{source}: {kind}: listed as a plain lock, and none is left there: drop the entry")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("A forked child may find a plain lock held for ever: make it fork-safe (runtime/fork_safe_mutex.h), "
              "hold it across fork() (runtime/fork_held.h), or list it in tests/layers/check_locks.py with its "
              "reason.", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
