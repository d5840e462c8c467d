#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the include graph of the library's own folders against the layer order of
cmake/layers.txt: every #include of a project file from a folder must name a file of the same folder
or of a folder of a lower rank (folders of one rank stand side by side and never include each
other), every installed header must belong to a layer, and the folder graph has no cycle. Prints
each offending include as file:line and exits with status 1 when there is one.

The build enforces the same order as it compiles (cmake/Layers.cmake); this check also covers
headers that no source of their own folder includes, and runs in a second."""
import os
import re
import sys
from fnmatch import fnmatch

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
os.chdir(root)

ranks, patterns = {}, []  # folder -> rank; (glob under include/, folder)
for line in open("cmake/layers.txt"):
    fields = line.split()
    if not fields or not fields[0].isdigit():
        continue
    rank, folder, globs = int(fields[0]), fields[1], fields[2:]
    ranks[folder] = rank
    patterns += [(g, folder) for g in globs]


def owner_of_header(path):  # path relative to include/
    for pattern, folder in patterns:
        if fnmatch(path, pattern):
            return folder
    return None


problems = []
for folder, _, files in os.walk("include"):
    for name in files:
        path = os.path.relpath(os.path.join(folder, name), "include")
        if name.endswith(".h") and owner_of_header(path) is None:
            problems.append("include/%s: an installed header that cmake/layers.txt assigns to no layer"
                            % path)

include = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
edges = {}
sources = [("include/" + p, owner_of_header(p)) for p in
           (os.path.relpath(os.path.join(d, f), "include") for d, _, fs in os.walk("include")
            for f in fs if f.endswith(".h"))]
for folder in ranks:
    if folder == "tools" or not os.path.isdir(folder):
        continue
    for d, _, fs in os.walk(folder):
        sources += [(os.path.join(d, f), folder) for f in fs if f.endswith((".h", ".cpp"))]

for path, src in sources:
    if src is None:
        continue
    for number, line in enumerate(open(path, errors="replace"), 1):
        m = include.match(line)
        if not m:
            continue
        target = m.group(1)
        if target.startswith("NRFoundation/"):
            dst = owner_of_header(target)
        elif target.split("/")[0] in ranks and "/" in target:
            dst = target.split("/")[0]
        else:
            continue
        if dst is None or dst == src:
            continue
        edges.setdefault(src, set()).add(dst)
        if ranks[dst] >= ranks[src]:
            problems.append("%s:%d: %s (layer %d) includes %s of %s (layer %d)"
                            % (path, number, src, ranks[src], target, dst, ranks[dst]))

# With every edge pointing to a lower rank no cycle can form; report one anyway if the order is off.
state = {}


def visit(node, trail):
    state[node] = 1
    for nxt in sorted(edges.get(node, ())):
        if state.get(nxt) == 1:
            problems.append("cycle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, trail + [nxt])
    state[node] = 2


for node in sorted(edges):
    if node not in state:
        visit(node, [node])

for p in problems:
    print(p)
order = sorted(ranks, key=lambda f: ranks[f])
print("layers, lowest first: " + " < ".join(
    "/".join(f for f in order if ranks[f] == r) for r in sorted(set(ranks.values()))))
sys.exit(1 if problems else 0)
