#!/usr/bin/python3
"""Holds what README.md and docs/packaging.md say each preset needs to
packaging/build-needs.txt, which .ci/run installs from: the README's
set-up line is g++, make, cmake and the release preset's packages; each row
of its table of presets names what that preset needs beyond them; each row
of docs/packaging.md's table of packages names all that its preset needs.

usage: check-build-needs.py [SOURCE-TREE]"""

import pathlib
import re
import sys

BASE = ["g++", "make", "cmake"]


def listed(path):
    needs = {}
    for line in path.read_text().splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            preset, _, packages = line.partition(":")
            needs[preset.strip()] = packages.split()
    return needs


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parents[2])
    needs = listed(top / "packaging/build-needs.txt")
    readme = (top / "README.md").read_text()
    packaging = (top / "docs/packaging.md").read_text()
    problems = []

    setup = re.search(r"apt-get update && apt-get install -y (.*)", readme)
    wanted = BASE + needs["release"]
    if not setup or setup.group(1).split() != wanted:
        problems.append("README's set-up installs %s, not %s"
                        % (setup.group(1) if setup else "nothing", " ".join(wanted)))

    release = set(needs["release"])
    rows = dict(re.findall(r"^\| `([a-z0-9-]+)` \|[^|]*\|(.*)\|$", readme, re.M))
    for preset, packages in needs.items():
        if preset in ("checks", "program"):
            continue
        said = rows.get(preset)
        if said is None:
            problems.append("README's table has no row for the %s preset" % preset)
            continue
        beyond = [name for name in packages if name not in release]
        named = re.findall(r"`([^`]*)`", said)
        if (named[0].split() if named else []) != beyond:
            problems.append("README's %s row names %s, not %s"
                            % (preset, named[0] if named else "nothing", " ".join(beyond)))

    for preset, packages in re.findall(r"^\|[^|]*\| `cmake --workflow --preset ([a-z0-9-]+)` \| `([^`]*)`",
                                       packaging, re.M):
        if packages.split() != needs.get(preset):
            problems.append("docs/packaging.md's %s row names %s, not %s"
                            % (preset, packages, " ".join(needs.get(preset, []))))

    for problem in problems:
        print(problem)
    print("%d problems" % len(problems) if problems else "the lists of packages agree")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
