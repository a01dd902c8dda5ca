#!/usr/bin/env python3
"""Checks the links between the Markdown documents of the source tree.

Every relative link of every *.md file (build directories and hidden ones
left out) must name a file or directory that exists, and every #anchor one
that its target document defines: a heading (by GitHub's slug of it) or an
explicit <a id="..."> / <a name="...">. Links in code spans and code blocks
are text, not links; links with a scheme (https:, mailto:) are not checked.
An explicit anchor defined twice in one document is an error too.

Usage: check-links.py [ROOT]  (default: the tree this script lies in).
Prints one line per broken link, FILE:LINE: ..., and exits 1 if there is any.
"""
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t#]*$")
EXPLICIT = re.compile(r"""<a\s+(?:id|name)\s*=\s*["']([^"']+)["']""", re.IGNORECASE)
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the text may hold one level of [...].
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^()\s<>]*(?:\([^()\s]*\)[^()\s<>]*)*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def slug(heading):
    """GitHub's anchor of a heading: its text, lower case, punctuation dropped."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link keeps its text
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def text_lines(path):
    """(line number, line, line with its code spans blanked) outside code blocks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fence = None
    previous_blank = True
    for number, line in enumerate(lines, 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence):
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        indented = line.startswith("    ") or line.startswith("\t")
        if indented and previous_blank:
            continue  # an indented code block (stays one while its lines stay indented)
        previous_blank = line.strip() == "" or (indented and previous_blank)
        yield number, line, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def anchors(path):
    """The anchors a document defines, and the explicit ones it defines twice."""
    found, seen, twice = set(), {}, []
    for number, raw, line in text_lines(path):
        for name in EXPLICIT.findall(line):
            if name in found and name not in seen:
                twice.append((number, name))
            found.add(name)
        m = HEADING.match(raw)
        if m:
            base = slug(m.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found, twice


def markdown_files(root):
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = sorted(
            d for d in subdirs
            if not d.startswith(".") and not os.path.exists(os.path.join(directory, d, "CMakeCache.txt"))
        )
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(directory, name)


def check(root):
    """The broken links under root, as "file:line: message" texts."""
    cache = {}

    def anchors_of(path):
        if path not in cache:
            cache[path] = anchors(path)
        return cache[path]

    problems = []
    for path in markdown_files(root):
        shown = os.path.relpath(path, root)
        for number, name in anchors_of(path)[1]:
            problems.append(f"{shown}:{number}: anchor {name!r} defined twice")
        for number, _, line in text_lines(path):
            targets = INLINE.findall(line)
            m = REFERENCE.match(line)
            if m:
                targets.append(m.group(1))
            for target in targets:
                if not target or SCHEME.match(target):
                    continue
                file_part, _, anchor = target.partition("#")
                file_part = urllib.parse.unquote(file_part)
                dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.exists(dest):
                    problems.append(f"{shown}:{number}: {target}: no file {os.path.relpath(dest, root)}")
                    continue
                if not anchor:
                    continue
                if not dest.endswith(".md") or os.path.isdir(dest):
                    problems.append(f"{shown}:{number}: {target}: an anchor into a file that is no Markdown document")
                elif urllib.parse.unquote(anchor) not in anchors_of(dest)[0]:
                    problems.append(f"{shown}:{number}: {target}: no anchor #{anchor} in {os.path.relpath(dest, root)}")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    problems = check(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
