#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Doxygen input filter: the headers' own comments become their documentation.

The public headers are written in plain `//` comments:
  - a header opens with a paragraph on what its abstraction is and how threads may use it: that
    paragraph becomes the file's documentation (a `///` block ending in `\\file`), the licence line
    left out;
  - a comment directly above a declaration describes it: it becomes a `///` block;
  - a comment after a member or an enumerator on its line describes it: it becomes `///<`.
Comments that stand apart (followed by a blank line, a closing brace or a preprocessor line) stay
as they are. Line numbers do not change.
"""
import re
import sys

with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
    lines = f.read().split("\n")


def is_comment(line):
    return line.lstrip().startswith("//")


def is_plain_comment(line):
    stripped = line.lstrip()
    return stripped.startswith("//") and not stripped.startswith("///") and not stripped.startswith("//!")


def is_declaration(line):
    stripped = line.strip()
    if not stripped or stripped.startswith("//") or stripped.startswith("#include") or stripped.startswith("#pragma"):
        return False
    if stripped.startswith("}") or stripped.startswith("namespace") or stripped in ("public:", "private:", "protected:"):
        return False
    if stripped.startswith("#") and not stripped.startswith("#define"):
        return False
    return True


# The opening paragraph: the file's documentation.
last = None
i = 0
while i < len(lines) and is_comment(lines[i]):
    if "SPDX-License-Identifier" not in lines[i]:
        if is_plain_comment(lines[i]):
            lines[i] = lines[i].replace("//", "///", 1)
        last = i
    i += 1
if last is not None:
    lines[last] += " \\file"
head_end = i

# Comment blocks directly above a declaration.
i = head_end
while i < len(lines):
    if is_plain_comment(lines[i]):
        start = i
        while i < len(lines) and is_comment(lines[i]):
            i += 1
        if i < len(lines) and is_declaration(lines[i]):
            for j in range(start, i):
                if is_plain_comment(lines[j]):
                    lines[j] = lines[j].replace("//", "///", 1)
        continue
    i += 1

# Comments after a member or enumerator on the same line.
trailing = re.compile(r"^(\s*[^/\"]*?[;,]\s*)//(?![/!])\s?(.*)$")
for i, line in enumerate(lines):
    if i < head_end or line.lstrip().startswith("//") or line.lstrip().startswith("#"):
        continue
    m = trailing.match(line)
    if m and '"' not in m.group(1) and not m.group(2).startswith("NOLINT"):
        lines[i] = m.group(1) + "///< " + m.group(2)

sys.stdout.write("\n".join(lines))
