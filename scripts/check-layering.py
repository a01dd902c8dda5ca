#!/usr/bin/env python3
"""Checks every #include "..." of shipped (non-test) code against the layering
table in ARCHITECTURE.md and names each offending line.

Test code (*_test.cpp, *_test_support.h, test_*.h, and the testing/, tests/
and bench/ trees) is held only to one rule: it may include anything but
tools/ and tests/ outside its own directory. A row names a directory (the
longest matching row applies), the directories its code may include (its
own directory is always allowed) and its entry headers: the only headers
of that directory that shipped code elsewhere may include ("every header":
no such limit; "–": none).
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TEST_TREES = ("testing/", "tests/", "bench/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table():
    text = (ROOT / "ARCHITECTURE.md").read_text()
    section = re.search(r"^## Layering\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        sys.exit("check-layering: ARCHITECTURE.md has no '## Layering' section")
    rules, entries = {}, {}
    for line in section.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        source = cells[0].strip("`").rstrip("/") + "/"
        allowed = [a.strip("` ").rstrip("/") + "/" for a in cells[1].split(",") if a.strip("` -–")]
        rules[source] = allowed
        if cells[2] != "every header":
            entries[source] = {source + e.strip("` ") for e in cells[2].split(",") if e.strip("` -–")}
    if not rules:
        sys.exit("check-layering: the '## Layering' table has no rows")
    for source, headers in entries.items():
        for header in sorted(headers):
            if not (ROOT / header).is_file():
                sys.exit(f"check-layering: the entry header {header} of the row {source} does not exist")
    return rules, entries


def is_test(rel):
    name = rel.rsplit("/", 1)[-1]
    return (rel.startswith(TEST_TREES) or name.endswith("_test.cpp") or "_test_support." in name
            or (name.startswith("test_") and name.endswith(".h")))


def rule_for(rel, rules):
    matches = [s for s in rules if rel.startswith(s)]
    return max(matches, key=len) if matches else None


def check_test_file(path, rel):
    """Test code may include anything but tools/ and tests/ outside its own directory."""
    own = rel.rsplit("/", 1)[0] + "/"
    found = []
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if m and m.group(1).startswith(("tools/", "tests/")) and not m.group(1).startswith(own):
            found.append(f"{rel}:{number}: {line.strip()}  (test code may not include {m.group(1).split('/')[0]}/...)")
    return found


def main():
    rules, entries = read_table()
    problems = []
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        rel = path.relative_to(ROOT).as_posix()
        if rel.startswith(("build", ".git")):
            continue
        if is_test(rel):
            problems += check_test_file(path, rel)
            continue
        source = rule_for(rel, rules)
        if source is None:
            problems.append(f"{rel}: no row of the layering table covers this directory")
            continue
        allowed = [source] + rules[source]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1):
                continue
            target = m.group(1)
            if not any(target.startswith(a) for a in allowed):
                problems.append(f"{rel}:{number}: {line.strip()}  ({source} may not include {target.split('/')[0]}/...)")
                continue
            owner = rule_for(target, rules)
            if owner is not None and owner != source and owner in entries and target not in entries[owner]:
                names = ", ".join(sorted(e[len(owner):] for e in entries[owner])) or "none"
                problems.append(f"{rel}:{number}: {line.strip()}  (not an entry header of {owner}; "
                                f"its entry headers: {names})")
    for p in problems:
        print(p)
    if problems:
        print(f"check-layering: {len(problems)} include(s) break the layering table in ARCHITECTURE.md")
        return 1
    print("check-layering: every include follows the layering table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
