#!/usr/bin/env python3
"""Checks every #include "..." of the library's folders against the layers
in cmake/layers.txt: an include may name its own folder or a layer below,
never a layer above nor a folder beside it. Prints one line per offending
include (file:line, the two layers, the include) and exits 1 when there is
any, 0 when there is none.

Usage: check_layers.py [--root DIR] [--layers FILE]
  --root    the tree to check (default: the repository holding this script)
  --layers  the layer order (default: cmake/layers.txt of this repository)
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    """{folder: rank}, rank 0 the lowest."""
    ranks = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            rank = len(set(ranks.values()))
            for folder in line.split():
                if folder in ranks:
                    sys.exit(f"{path}: {folder} is named twice")
                ranks[folder] = rank
    if not ranks:
        sys.exit(f"{path}: no layers")
    return ranks


def layer_of(root, path, ranks):
    """The layer folder a path lies in, or None (the public header, a test)."""
    rel = os.path.relpath(path, root)
    top = rel.split(os.sep, 1)[0]
    return top if top in ranks and rel != top else None


def resolve(root, including, name):
    """The file an include names, found as the compiler finds it: beside the
    including file first, then from the include roots (the tree itself and
    include/). A name found nowhere is taken from the tree's root, so that
    an include of a layer's missing header still counts for that layer."""
    for base in (os.path.dirname(including), root, os.path.join(root, "include")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return os.path.normpath(os.path.join(root, name))


def violations(root, ranks):
    found = []
    for folder in sorted(ranks):
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, filename)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = layer_of(root, resolve(root, path, m.group(1)), ranks)
                        if target is None or target == folder:
                            continue
                        if ranks[target] > ranks[folder]:
                            how = "a layer above"
                        elif ranks[target] == ranks[folder]:
                            how = "a layer beside"
                        else:
                            continue
                        found.append(f"{os.path.relpath(path, root)}:{number}: {folder} includes "
                                     f"{target}, {how} it (\"{m.group(1)}\")")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=REPO)
    parser.add_argument("--layers", default=os.path.join(REPO, "cmake", "layers.txt"))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    ranks = read_layers(args.layers)
    missing = [folder for folder in ranks if not os.path.isdir(os.path.join(root, folder))]
    if missing:
        sys.exit(f"check_layers: no folder {', '.join(missing)} under {root}")
    found = violations(root, ranks)
    for line in found:
        print(line)
    print(f"check_layers: {len(found)} include(s) against the layers in {root}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
