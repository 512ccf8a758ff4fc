#!/usr/bin/env python3
"""Fails when a folder of src/ includes a folder its layer may not use.

A folder is src/<name> for the programs, the commands, the shell and the
base, and src/core/<name> for the core. A folder may include folders of its
own row of LAYERS and of the rows below it; two folders never include each
other, not even through others. Every folder must stand in the table.

Usage: check_layers.py [SRC]   (SRC defaults to the src/ beside tools/)
"""

import os
import re
import sys

# Top to bottom. Written once here; src/README.md says the same in words.
LAYERS = [
    ("programs", ["desktop", "ipc", "mcp"]),
    ("commands", ["commands"]),
    ("shell", ["shell"]),
    ("features", ["core/ai", "core/assets", "core/boards", "core/clip", "core/codex", "core/collections",
                  "core/conflicts", "core/export", "core/family", "core/guide", "core/history", "core/import",
                  "core/names", "core/packs", "core/plot", "core/report", "core/research", "core/revision",
                  "core/search", "core/snapshot", "core/themes", "core/timeline", "core/trash", "core/update",
                  "core/watch"]),
    ("store", ["core/project"]),
    ("shared", ["core/calendar", "core/diff", "core/minisign", "core/net", "core/pack_zip", "core/stats",
                "core/text", "core/thesaurus", "core/tls_pq"]),
    ("base", ["base"]),
]

SOURCE = (".cpp", ".hpp", ".h", ".inc", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(rel):
    parts = rel.split("/")
    if parts[0] == "core" and len(parts) > 2:
        return "core/" + parts[1]
    return parts[0]


def read_includes(src):
    """(file, line, including folder, included folder) for every include of a file under src."""
    found = []
    for dirpath, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCE):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and os.path.isfile(os.path.join(src, m.group(1))):
                        found.append((rel, number, folder_of(rel), folder_of(m.group(1))))
    return found


def cycles(edges):
    """The groups of two or more folders that reach each other (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return groups


def check(src):
    rank = {folder: row for row, (_, folders) in enumerate(LAYERS) for folder in folders}
    layer = {folder: name for name, folders in LAYERS for folder in folders}
    problems = []
    edges = {}
    for rel, number, a, b in read_includes(src):
        for folder in (a, b):
            if folder not in rank:
                problems.append(f"{rel}:{number}: folder {folder} stands in no layer of tools/check_layers.py")
        if a == b or a not in rank or b not in rank:
            continue
        edges.setdefault(a, set()).add(b)
        if rank[b] < rank[a]:
            problems.append(f"{rel}:{number}: {a} ({layer[a]}) includes {b} ({layer[b]}), a layer above it")
    for group in cycles(edges):
        problems.append("folders include each other: " + ", ".join(group))
    return sorted(set(problems))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    if not os.path.isdir(src):
        print(f"check_layers: no folder {src}", file=sys.stderr)
        return 2
    problems = check(src)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
