"""Checks the module's dynamic symbols against the table of host names
(host_names.txt): a host that loads the module finds every name the table
lists, and none that the table marks as local.

The names are compared as c++filt writes them without their parameters
(`nm -D --defined-only` then `c++filt -p`): a class member as
`Class::member`, in its namespace when it has one, a C function by its plain
name. A line of the table is one name; `-Name` says that Name stays local,
and `-Prefix::` that nothing under Prefix (a class's members, a namespace)
is exported, its type information and vtable included. `#` starts a comment.

Usage: check_host_names.py <module> <table>"""
import re
import subprocess
import sys

# What c++filt writes before the name of a compiler-made object.
SPECIAL = re.compile(r"^(typeinfo name for |typeinfo for |vtable for |VTT for |guard variable for |"
                     r"construction vtable for |non-virtual thunk to |virtual thunk to )")


def exported_names(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    symbols = [line.split()[2] for line in out.stdout.splitlines() if len(line.split()) >= 3]
    demangled = subprocess.run(["c++filt", "-p"], input="\n".join(symbols), capture_output=True, text=True,
                               check=True).stdout.splitlines()
    names = set()
    for name in demangled:
        name = SPECIAL.sub("", name).replace("[abi:cxx11]", "")
        names.add(name)
    return names


def read_table(path):
    wanted, local = [], []
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            (local if line.startswith("-") else wanted).append(line.lstrip("-"))
    return wanted, local


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    names = exported_names(sys.argv[1])
    wanted, local = read_table(sys.argv[2])
    problems = ["missing: %s" % name for name in wanted if name not in names]
    for name in local:
        if name.endswith("::"):
            leaked = sorted(n for n in names if n.startswith(name))
        else:
            leaked = [name] if name in names else []
        problems += ["exported, should stay local: %s" % n for n in leaked[:20]]
        if len(leaked) > 20:
            problems.append("... and %d more under %s" % (len(leaked) - 20, name))
    for line in problems:
        print(line)
    if problems:
        return 1
    print("%d host names exported, %d local names and prefixes kept local" % (len(wanted), len(local)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
