#!/usr/bin/env python3
"""Checks that the folders of src/ include each other in one direction.

Every `#include "folder/..."` line in a file of src/A that names another folder
B of src/ makes A depend on B. The script prints, per folder, the folders it
includes and how many lines do so, then looks for circles among the folders.
A circle fails the check: for each step of it the script names the lines
(file:line) that make that step, so the include that closes it can be found.

Usage: check_layers.py [SRC_DIR]   (default: src next to this script's folder)
Exit status: 0 when the folders form no circle, 1 otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"')


def collect(src):
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    edges = {f: {} for f in folders}  # folder -> {included folder: [(path, line, text)]}
    for folder in folders:
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                path = os.path.join(root, name)
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        lines = f.readlines()
                except OSError:
                    continue
                for number, text in enumerate(lines, 1):
                    m = INCLUDE.match(text)
                    if m and m.group(1) in edges and m.group(1) != folder:
                        rel = os.path.relpath(path, os.path.dirname(src))
                        edges[folder].setdefault(m.group(1), []).append((rel, number, text.strip()))
    return folders, edges


def find_circle(folders, edges):
    """Returns one circle as a list of folders [a, b, ..., a], or None."""
    state = {f: 0 for f in folders}  # 0 unseen, 1 on the path, 2 done
    path = []

    def visit(f):
        state[f] = 1
        path.append(f)
        for g in sorted(edges[f]):
            if state[g] == 1:
                return path[path.index(g):] + [g]
            if state[g] == 0:
                found = visit(g)
                if found:
                    return found
        path.pop()
        state[f] = 2
        return None

    for f in folders:
        if state[f] == 0:
            found = visit(f)
            if found:
                return found
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src"))
    folders, edges = collect(src)
    for f in folders:
        parts = ", ".join(f"{g} ({len(edges[f][g])})" for g in sorted(edges[f]))
        print(f"{f} includes: {parts or 'no other folder'}")
    circles = 0
    # Report circles one at a time, removing a step of each so that every
    # independent circle is named once.
    while True:
        circle = find_circle(folders, edges)
        if circle is None:
            break
        circles += 1
        print(f"circle: {' -> '.join(circle)}")
        for a, b in zip(circle, circle[1:]):
            for path, number, text in edges[a][b]:
                print(f"  {path}:{number}: {text}")
        last_from, last_to = circle[-2], circle[-1]
        del edges[last_from][last_to]
    if circles:
        print(f"the folders of {os.path.relpath(src)} include each other in a circle ({circles} found)")
        return 1
    print("the folders include each other in one direction")
    return 0


if __name__ == "__main__":
    sys.exit(main())
