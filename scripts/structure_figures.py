#!/usr/bin/env python3
"""Prints three figures of the source tree's structure.

cycle:     the files (a header and its .cpp counted as one unit) in the
           largest strongly connected component of the include graph of
           src/, and the folders that component spans;
longest:   the ten longest function bodies in src/ (lines from the line that
           opens the body at the left margin to the brace that closes it);
globals:   the extern declarations in the headers of src/.

Usage: scripts/structure_figures.py [SRC_DIR]
"""
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
src = os.path.abspath(src)
include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

files = []
for root, _, names in os.walk(src):
    for n in names:
        if n.endswith((".h", ".cpp")):
            files.append(os.path.relpath(os.path.join(root, n), src))


def unit(path):
    return os.path.splitext(path)[0]


units = sorted({unit(f) for f in files})
edges = {u: set() for u in units}
for f in files:
    here = os.path.dirname(f)
    with open(os.path.join(src, f), encoding="utf-8", errors="replace") as fh:
        for line in fh:
            m = include_re.match(line)
            if not m:
                continue
            target = m.group(1)
            for cand in (os.path.normpath(os.path.join(here, target)), os.path.normpath(target)):
                if unit(cand) in edges and unit(cand) != unit(f):
                    edges[unit(f)].add(unit(cand))
                    break

# Tarjan's strongly connected components (iterative).
index = {}
low = {}
stack, on_stack, sccs = [], set(), []
counter = [0]


def strongconnect(v):
    work = [(v, iter(sorted(edges[v])))]
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on_stack.add(v)
    while work:
        node, it = work[-1]
        advanced = False
        for w in it:
            if w not in index:
                index[w] = low[w] = counter[0]
                counter[0] += 1
                stack.append(w)
                on_stack.add(w)
                work.append((w, iter(sorted(edges[w]))))
                advanced = True
                break
            if w in on_stack:
                low[node] = min(low[node], index[w])
        if advanced:
            continue
        work.pop()
        if work:
            parent = work[-1][0]
            low[parent] = min(low[parent], low[node])
        if low[node] == index[node]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == node:
                    break
            sccs.append(comp)


for u in units:
    if u not in index:
        strongconnect(u)
sccs.sort(key=len, reverse=True)
for comp in sccs:
    if len(comp) < 2:
        break
    folders = sorted({c.split("/")[0] for c in comp})
    print(f"cycle: {len(comp)} units across {', '.join(folders)}")
    print("  " + " ".join(sorted(comp)))
if not sccs or len(sccs[0]) < 2:
    print("cycle: none")

# Function bodies: a line at the left margin that ends in "{" and is not a
# type, namespace or initialiser, to the next "}" at the left margin.
lengths = []
opener = re.compile(r'^[A-Za-z_].*\)\s*(const\s*)?(noexcept\s*)?\{\s*$|^\{\s*$')
skip = re.compile(r'^(struct|class|enum|union|namespace|extern|static\s+const|constexpr|const)\b')
for f in files:
    if not f.endswith(".cpp"):
        continue
    with open(os.path.join(src, f), encoding="utf-8", errors="replace") as fh:
        lines = fh.read().split("\n")
    start, name = None, None
    for i, line in enumerate(lines):
        if start is None:
            if opener.match(line) and not skip.match(line):
                start = i
                head = line if line.strip() != "{" else lines[i - 1]
                m = re.search(r'([A-Za-z_][A-Za-z_0-9:]*)\s*\(', head)
                name = m.group(1) if m else head.strip()
        elif line.startswith("}"):
            lengths.append((i - start + 1, f, name))
            start = None
lengths.sort(reverse=True)
print("longest functions (lines):")
for n, f, name in lengths[:10]:
    print(f"  {n:4d}  {f}  {name}")

count = 0
for f in files:
    if f.endswith(".h"):
        with open(os.path.join(src, f), encoding="utf-8", errors="replace") as fh:
            count += sum(1 for line in fh if re.match(r'^extern\s', line))
print(f"globals: {count} extern declarations in src/ headers")
