#!/usr/bin/env python3
"""Checks that no two source files of one target define the same file-local name.

The targets are built in unity batches: several .cpp files of a target are
compiled as one unit, in an order and grouping that shift as files come and
go and that differ between configurations. Names a .cpp file keeps to itself
then meet the names of the other files of its batch, so two files of one
target must not both define

- a name in an anonymous namespace (function, variable, type, enumerator),
- a static function or variable, or a const or constexpr variable, at
  namespace scope,
- an inline function or a template at namespace scope,
- a class, struct, union or enum at namespace scope (test fixtures too),
- a type alias with another meaning, or a name a using-declaration brings
  in (`using ns::name;`) that another file defines or brings in otherwise,
- a macro that the file does not #undef again,

in the same named namespace. Functions of external linkage (overloads of one
name in several files), overloads whose name is a customisation point
(GoogleTest's PrintTo, one per printed type) and names inside classes and
functions are left alone.

The reading is lexical, not a compiler's: comments, strings and preprocessor
lines are set aside and the braces tracked; what it cannot place it leaves
alone.

With the source root, a file-local name is also checked against the
names the project's headers declare at namespace scope: a header that
another file of the target includes, and this file does not, may come after
the name in a batch and meet it there (a file's own `Request` and the
`struct Request` of a network header another file includes).

Usage: check_unity_names.py GROUPS_DIR [SOURCE_ROOT]   (GROUPS_DIR: the
directory of the build tree where CMake writes one file per unity-built
target: the target's source directory on the first line, then its source
files, one a line; SOURCE_ROOT: where the includes are resolved, beside the
including file first). Prints each name defined twice with the files and
lines, and exits 1, or exits 0.
"""

import collections
import os
import re
import sys

CPP_SUFFIXES = (".cpp", ".cc", ".cxx", ".c")
IDENT = re.compile(r"[A-Za-z_]\w*")
TYPE_KEYS = ("struct", "class", "union", "enum")
# Functions that a library finds by name, overloaded by their argument type.
CUSTOMISATION_POINTS = {"PrintTo"}


def skip_comment(text, i, line):
    """The index just past the comment that starts at i (a line comment ends
    before its newline), and the line count after it."""
    if text.startswith("//", i):
        end = text.find("\n", i)
        return (len(text) if end < 0 else end), line
    end = text.find("*/", i + 2)
    end = len(text) if end < 0 else end + 2
    return end, line + text.count("\n", i, end)


def tokens(text):
    """The tokens of C++ text outside comments, strings and preprocessor
    lines, each as (token, line); strings become '""', characters "''".
    Also the macros the text defines and never undefines, as {name: line}."""
    out = []
    macros = {}
    i, n, line = 0, len(text), 1
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            at_line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "#" and at_line_start:
            start, start_line = i, line
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    i += 2
                    line += 1
                    continue
                if text.startswith(("/*", "//"), i):
                    i, line = skip_comment(text, i, line)
                    continue
                i += 1
            directive = re.match(r"#\s*(define|undef)\s+([A-Za-z_]\w*)", text[start:i])
            if directive:
                if directive.group(1) == "define":
                    macros[directive.group(2)] = start_line
                else:
                    macros.pop(directive.group(2), None)
            continue
        at_line_start = False
        if text.startswith(("/*", "//"), i):
            i, line = skip_comment(text, i, line)
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if raw:
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            line += text.count("\n", i, end)
            out.append(('""', line))
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append((c * 2, line))
            i = j + 1
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "_.'" or
                             (text[j] in "+-" and text[j - 1] in "eEpP")):
                j += 1
            out.append(("0", line))
            i = j
            continue
        word = IDENT.match(text, i)
        if word:
            # A string prefix (u8"..", L'..') is part of the literal.
            if word.group() in ("u8", "u", "U", "L") and word.end() < n and text[word.end()] in "\"'":
                i = word.end()
                continue
            out.append((word.group(), line))
            i = word.end()
            continue
        if text.startswith("::", i):
            out.append(("::", line))
            i += 2
            continue
        out.append((c, line))
        i += 1
    return out, macros


def skip_template_heads(head):
    """The head without its leading `template <...>` parts."""
    while head and head[0][0] == "template" and len(head) > 1 and head[1][0] == "<":
        depth, k = 0, 1
        while k < len(head):
            if head[k][0] == "<":
                depth += 1
            elif head[k][0] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        head = head[k + 1:]
    return head


def top_level(head):
    """The tokens of head outside (), [], <> and {} (a rough reading of <>)."""
    depth = 0
    out = []
    for tok in head:
        t = tok[0]
        if t in "([{<":
            if depth == 0:
                out.append(tok)
            depth += 1
        elif t in ")]}>":
            depth = max(depth - 1, 0)
        elif depth == 0:
            out.append(tok)
    return out


def declared(head, ends_with_brace, in_anonymous, every=False):
    """What a declaration at namespace scope defines that stays in its file
    (with every, whatever it declares): a list of (kind, name, line,
    meaning), meaning set for aliases."""
    templated = bool(head) and head[0][0] == "template"
    head = skip_template_heads(head)
    if every:
        while head and head[0][0] in ("extern", '""'):
            head = head[1:]
        in_anonymous = True
    words = [t for t, _ in head]
    if not words or words[0] in ("friend", "extern", "namespace", "static_assert", "asm") or "operator" in words:
        return []
    if words[0] == "using":
        # using X = ...;  and  using ns::X;  (which brings X in as well)
        if len(words) > 2 and IDENT.fullmatch(words[1]) and words[2] == "=":
            return [("alias", words[1], head[1][1], " ".join(words[3:]))]
        if len(words) > 2 and words[1] != "namespace" and words[-2] == "::" and IDENT.fullmatch(words[-1]):
            return [("using", words[-1], head[-1][1], " ".join(words))]
        return []
    if words[0] == "typedef":
        names = [tok for tok in top_level(head) if IDENT.fullmatch(tok[0])]
        if len(names) >= 2:
            return [("alias", names[-1][0], names[-1][1], " ".join(words[1:-1]))]
        return []
    # A class, struct, union or enum: defined here, or only named.
    for k, t in enumerate(words[:4]):
        if t in TYPE_KEYS:
            rest = head[k + 1:]
            while rest and rest[0][0] in ("class", "struct"):
                rest = rest[1:]
            if ends_with_brace and rest and IDENT.fullmatch(rest[0][0]) and \
                    (len(rest) == 1 or rest[1][0] in (":", "final")):
                return [("type", rest[0][0], rest[0][1], None)]
            if not ends_with_brace and len(rest) <= 1:
                # A forward declaration.
                return [("type", rest[0][0], rest[0][1], None)] if every and rest else []
            break
    top = top_level(head)
    top_words = [t for t, _ in top]
    if "(" in top_words and "=" not in top_words[:top_words.index("(")]:
        # A function (or a variable initialised with parentheses).
        before = top[:top_words.index("(")]
        if len(before) < 2 or not IDENT.fullmatch(before[-1][0]) or before[-2][0] == "::":
            return []  # a call, or a qualified name defined elsewhere
        specifiers = {t for t, _ in before[:-1]}
        if before[-1][0] in CUSTOMISATION_POINTS:
            return []
        if in_anonymous or templated or specifiers & {"static", "inline", "constexpr"}:
            return [("function", before[-1][0], before[-1][1], None)]
        return []
    # A variable: the name before '=', '{', '[', ',' or the end.
    end = next((k for k, (t, _) in enumerate(top) if t in ("=", "[", "{", ",")), len(top))
    before = top[:end]
    if len(before) < 2 or not IDENT.fullmatch(before[-1][0]) or before[-2][0] == "::":
        return []
    specifiers = [t for t, _ in before[:-1]]
    if "extern" in specifiers or ("inline" in specifiers and not in_anonymous):
        return []
    local = in_anonymous or templated or "static" in specifiers or "constexpr" in specifiers
    if not local and "const" in specifiers:
        stars = [k for k, t in enumerate(specifiers) if t == "*"]
        local = not stars or "const" in specifiers[stars[-1]:]
    return [("variable", before[-1][0], before[-1][1], None)] if local else []


def enumerators(body):
    """The names an unscoped enum's body brings into the enclosing scope."""
    names = []
    expect, depth = True, 0
    for t, line in body:
        if t in "([{<":
            depth += 1
        elif t in ")]}>":
            depth -= 1
        elif depth == 0 and t == ",":
            expect = True
        elif depth == 0 and expect and IDENT.fullmatch(t):
            names.append(("enumerator", t, line, None))
            expect = False
    return names


def file_locals(text, every=False):
    """The file-local names of one .cpp file: {(namespace, name): (kind, line,
    meaning)}; with every, all names a header declares at namespace scope."""
    toks, macros = tokens(text)
    found = {}
    # Namespace scopes are ("ns", name), ("anon", None) and ("extern", None);
    # anything else is ("other", index of an unscoped enum's '{' or None).
    stack = []
    head = []

    def namespace_scope():
        return all(kind != "other" for kind, _ in stack)

    def record(items):
        path = "::".join(name for kind, name in stack if kind == "ns")
        for kind, name, line, meaning in items:
            found.setdefault((path, name), (kind, line, meaning))

    for i, (t, line) in enumerate(toks):
        if t == "{":
            words = [w for w, _ in head]
            if namespace_scope() and words[:1] == ["inline"]:
                words = words[1:]
            if namespace_scope() and words[:1] == ["namespace"]:
                name = "".join(words[1:])
                stack.append(("ns", name) if name else ("anon", None))
            elif namespace_scope() and words == ["extern", '""']:
                stack.append(("extern", None))
            elif namespace_scope():
                anonymous = any(kind == "anon" for kind, _ in stack)
                record(declared(head, True, anonymous, every))
                plain = skip_template_heads(head)
                unscoped_enum = plain[:1] and plain[0][0] == "enum" and \
                    not (len(plain) > 1 and plain[1][0] in ("class", "struct"))
                stack.append(("other", i if unscoped_enum else None))
            else:
                stack.append(("other", None))
            head = []
        elif t == "}":
            if stack:
                kind, start = stack.pop()
                if kind == "other" and start is not None and namespace_scope():
                    record(enumerators(toks[start + 1:i]))
            head = []
        elif t == ";":
            if namespace_scope():
                record(declared(head, False, any(kind == "anon" for kind, _ in stack), every))
            head = []
        else:
            head.append((t, line))
    if not every:
        for name, line in macros.items():
            found.setdefault(("#define", name), ("macro", line, None))
    return found


class Headers:
    """The project's headers a source file reaches through its includes, and
    the names each declares at namespace scope."""

    INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)

    def __init__(self, root):
        self.root = root
        self._direct = {}
        self._names = {}

    def direct(self, path):
        if path not in self._direct:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            found = []
            for name in self.INCLUDE.findall(text):
                for base in (os.path.dirname(path), self.root):
                    full = os.path.normpath(os.path.join(base, name))
                    if os.path.isfile(full):
                        found.append(full)
                        break
            self._direct[path] = found
        return self._direct[path]

    def reach(self, path):
        seen, todo = set(), [path]
        while todo:
            for header in self.direct(todo.pop()):
                if header not in seen:
                    seen.add(header)
                    todo.append(header)
        return seen

    def names(self, header):
        if header not in self._names:
            with open(header, encoding="utf-8", errors="replace") as f:
                self._names[header] = file_locals(f.read(), every=True)
        return self._names[header]


def read_groups(groups_dir):
    """{target: [source files]} from the group files CMake wrote."""
    groups = {}
    for entry in sorted(os.listdir(groups_dir)):
        if not entry.endswith(".txt"):
            continue
        with open(os.path.join(groups_dir, entry), encoding="utf-8") as f:
            lines = [line.strip() for line in f if line.strip()]
        if not lines:
            continue
        base = lines[0]
        files = [os.path.normpath(os.path.join(base, s)) for s in lines[1:]]
        # The batches CMake generates (under CMakeFiles/) only include the sources.
        groups[entry[:-4]] = [f for f in files if f.endswith(CPP_SUFFIXES) and
                              f"{os.sep}CMakeFiles{os.sep}" not in f]
    return groups


def clash(places):
    """Whether the places (path, line, kind, meaning) of one name clash: two
    definitions, or a definition and an alias or using-declaration, or
    aliases (or using-declarations) that say different things. An alias
    beside a using-declaration passes: both may name the same type, which
    the text does not tell."""
    kinds = collections.defaultdict(set)
    for _, _, kind, meaning in places:
        kinds[kind].add(meaning)
    definitions = sum(1 for _, _, kind, _ in places if kind not in ("alias", "using"))
    if definitions >= 2 or (definitions == 1 and len(places) > 1):
        return True
    return len(kinds["alias"]) > 1 or len(kinds["using"]) > 1


def clashes(files, display=None, headers=None):
    """Messages for every file-local name two of the files define, and (with
    headers) for every file-local name that a header declares which another
    of the files includes and this one does not: in a batch that header may
    come after the name and meet it."""
    if display is None:
        top = os.path.commonpath(files) if files else ""
        display = lambda path: os.path.relpath(path, top)  # noqa: E731
    seen = collections.defaultdict(list)
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            names = file_locals(f.read())
        for key, (kind, line, meaning) in names.items():
            seen[key].append((path, line, kind, meaning))
    messages = []
    for (namespace, name), places in sorted(seen.items()):
        if len(places) < 2 or not clash(places):
            continue
        where = ", ".join(f"{display(path)}:{line}" for path, line, _, _ in places)
        scope = "a macro" if namespace == "#define" else \
            f"in namespace {namespace}" if namespace else "at the top level"
        messages.append(f"{name} ({places[0][2]}, {scope}) is defined in {where}")
    if headers is not None:
        messages += header_clashes(files, display, headers)
    return messages


def header_clashes(files, display, headers):
    reach = {path: headers.reach(path) for path in files}
    declared_in = collections.defaultdict(list)
    for header in sorted(set().union(*reach.values())):
        for key in headers.names(header):
            declared_in[key].append(header)
    messages = []
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            names = file_locals(f.read())
        for (namespace, name), (kind, line, _) in sorted(names.items()):
            if namespace == "#define" or kind in ("alias", "using"):
                continue
            elsewhere = [h for h in declared_in.get((namespace, name), []) if h not in reach[path]]
            if not elsewhere:
                continue
            other = next(p for p in files if elsewhere[0] in reach[p])
            scope = f"in namespace {namespace}" if namespace else "at the top level"
            messages.append(f"{name} ({kind}, {scope}) is defined in {display(path)}:{line} and declared in "
                            f"{display(elsewhere[0])}, which {display(other)} includes")
    return messages


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: check_unity_names.py GROUPS_DIR [SOURCE_ROOT]", file=sys.stderr)
        return 2
    failed = False
    groups = read_groups(argv[1])
    headers = Headers(os.path.abspath(argv[2])) if len(argv) == 3 else None
    every = [path for files in groups.values() for path in files]
    top = headers.root if headers else os.path.dirname(os.path.commonpath(every)) if every else ""
    for target, files in groups.items():
        for message in clashes(files, lambda path: os.path.relpath(path, top), headers):
            print(f"{target}: {message}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
