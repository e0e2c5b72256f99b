#!/usr/bin/env python3
"""Writes a script of the page as the page carries it: without its comment
lines, indentation and blank lines, which a fresh page would otherwise
parse at every start (the source keeps them for its readers). Only whole
lines go, so no code changes: the page's scripts hold no text that spans
lines (a template literal), which the build checks.

usage: compact_script.py SOURCE TARGET"""

import pathlib
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = map(pathlib.Path, sys.argv[1:])
    text = source.read_text()
    lines = []
    for line in text.splitlines():
        code = line.strip()
        if not code or code.startswith("//"):
            continue
        if "`" in code:
            sys.exit("%s: a template literal, which may span lines: write it as a string"
                     % source)
        lines.append(code)
    target.parent.mkdir(parents=True, exist_ok=True)
    part = target.with_name(target.name + ".part")
    part.write_text("\n".join(lines) + "\n")
    part.replace(target)


if __name__ == "__main__":
    main()
