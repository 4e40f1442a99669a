#!/usr/bin/env python3
"""Which room includes which: the table of docs/ARCHITECTURE.md, from the sources.

Every `#include "room/..."` from a file of one room to a header of another is
an arrow. The rooms stand in layers, and an arrow may only point to a lower
layer: no circle, and no arrow back up. Prints the table (Markdown) and exits
1 when an arrow breaks that rule, naming the files that make it.

    scripts/room-graph.py            # the table, and the check
    scripts/room-graph.py --check    # the check alone (quiet when it holds)
"""
import collections
import os
import re
import sys

# Lower layers first. A room may include the rooms of lower layers only.
LAYERS = [
    ["platform/base"],
    ["platform/memory", "platform/file"],
    ["platform/registry"],
    ["platform/avi"],
    ["platform/codec", "platform/film"],
    ["platform/framework"],
    ["engine", "settings"],
    ["resources"],
    ["ui", "cli"],
    ["app"],
]
LAYER = {room: level for level, rooms in enumerate(LAYERS) for room in rooms}
TOPS = ["app", "ui", "cli", "engine", "settings", "resources", "platform"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 2:
        return "platform/" + parts[1]
    return parts[0]


def arrows(top):
    """{(from, to): [file, ...]} for every include across rooms."""
    found = collections.defaultdict(list)
    for start in TOPS:
        for folder, _, files in os.walk(os.path.join(top, start)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, top)
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                for header in INCLUDE.findall(text):
                    if "/" not in header or room_of(header) not in LAYER:
                        continue
                    a, b = room_of(rel), room_of(header)
                    if a != b:
                        found[(a, b)].append(rel)
    return found


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    quiet = "--check" in sys.argv[1:]
    found = arrows(top)
    unknown = sorted({a for a, _ in found if a not in LAYER})
    wrong = sorted((a, b) for a, b in found if a in LAYER and LAYER[b] >= LAYER[a])
    if not quiet:
        print("| Room | Layer | Includes (headers of) |")
        print("| --- | --- | --- |")
        for level, rooms in enumerate(LAYERS):
            for room in rooms:
                targets = sorted({b for a, b in found if a == room}, key=lambda r: (LAYER[r], r))
                print(f"| `{room}` | {level} | {', '.join(f'`{t}`' for t in targets) or '-'} |")
    for room in unknown:
        print(f"room-graph: {room} is in no layer (add it to LAYERS)", file=sys.stderr)
    for a, b in wrong:
        files = ", ".join(sorted(set(found[(a, b)])))
        print(f"room-graph: {a} (layer {LAYER[a]}) includes {b} (layer {LAYER[b]}): {files}",
              file=sys.stderr)
    return 1 if wrong or unknown else 0


if __name__ == "__main__":
    sys.exit(main())
