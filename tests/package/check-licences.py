#!/usr/bin/env python3
"""Checks that every package of a release carries the notices that the
licences of what is in it ask for:

    check-licences.py RELEASE_FOLDER

Each package is unpacked. The table below says which licences it must
carry and the words of each notice to find in which of its files; each
program found is also looked at for the code of others it holds (a static
C library, the MinGW-w64 runtime, winpthreads), so that a package whose
programs hold more than the table says fails too.
"""
import fnmatch
import glob
import os
import subprocess
import sys
import tempfile

OWN = [("flashmorph's copyright", "Copyright (c) 2026 the flashmorph developers"),
       ("flashmorph's MIT licence", "Permission is hereby granted, free of charge")]
DEBIAN_OWN = [("flashmorph's copyright", "Copyright: 2026 the flashmorph developers"),
              ("flashmorph's MIT licence", "Permission is hereby granted, free of charge")]
PAGE = [("flashmorph's copyright", "Copyright 2026 the flashmorph developers"),
        ("Emscripten's runtime: MIT", "Copyright 2010-2022 The Emscripten Authors"),
        ("musl: MIT", "Copyright © 2005-2020 Rich Felker, et al."),
        ("the MIT licence's text", "The above copyright notice and this permission notice shall"),
        ("LLVM's libraries: Apache-2.0 WITH LLVM-exception", "Apache License 2.0 with LLVM Exceptions")]
GCC_RUNTIME = [("libstdc++ and libgcc: GCC Runtime Library Exception",
                "GCC RUNTIME LIBRARY EXCEPTION")]
MINGW = [("the MinGW-w64 runtime: ZPL-2.1", "License: ZPL-2.1"),
         ("winpthreads: MIT", "Files: mingw-w64-libraries/winpthreads/*"),
         ("winpthreads' pthread.h: BSD-3-Clause", "Copyright: 2010 Lockless Inc.")]
GLIBC = [("glibc: LGPL-2.1's text", "GNU LESSER GENERAL PUBLIC LICENSE"),
         ("glibc: its copyright", "The GNU C Library is free software"),
         ("glibc: the way to its source", "apt-get source "),
         ("glibc: the written offer", "on request, for three years"),
         ("glibc: the way to relink", "flashmorph's own source is the source release")]

# package (a pattern; the first that matches), then the file in it (a pattern) and the notices it holds.
REQUIRED = {
    "flashmorph_*_amd64.deb": {"usr/share/doc/flashmorph/copyright": DEBIAN_OWN,
                               "usr/share/flashmorph/flashmorph.html": PAGE},
    "flashmorph-*.x86_64.rpm": {"usr/share/doc/flashmorph/LICENSE": OWN,
                                "usr/share/flashmorph/flashmorph.html": PAGE},
    "flashmorph-*-linux-*.tar.gz": {"*/share/doc/flashmorph/LICENSE": OWN,
                                    "*/share/doc/flashmorph/THIRD-PARTY-NOTICES.txt":
                                        GLIBC + GCC_RUNTIME,
                                    "*/share/flashmorph/flashmorph.html": PAGE},
    "flashmorph-*-windows-x86_64.zip": {"*/LICENSE": OWN,
                                        "*/THIRD-PARTY-NOTICES.txt": MINGW + GCC_RUNTIME,
                                        "*/flashmorph.html": PAGE},
    "flashmorph-*-windows-x86_64.msi": {"flashmorph/LICENSE": OWN,
                                        "flashmorph/THIRD-PARTY-NOTICES.txt":
                                            MINGW + GCC_RUNTIME,
                                        "flashmorph/flashmorph.html": PAGE},
    "flashmorph-*-web.zip": {"flashmorph/index.html": PAGE},
    "flashmorph-[0-9]*[0-9].tar.gz": {"*/LICENSE": OWN},
}

# What a program can hold of others, how it shows, and the notices it then needs.
HELD = [("a static C library", lambda data: data.startswith(b"\x7fELF") and
         b"GLIBC_TUNABLES" in data, GLIBC),  # a dynamic program leaves these to ld.so
        ("the MinGW-w64 runtime", lambda data: data.startswith(b"MZ") and
         b"Mingw-w64 runtime failure" in data, MINGW),
        ("winpthreads", lambda data: data.startswith(b"MZ") and b"winpthreads" in data, MINGW)]

failures = []


def fail(message):
    failures.append(message)
    print(f"FAILED: {message}")


def unpack(package, folder):
    name = os.path.basename(package)
    if name.endswith(".deb"):
        command = ["dpkg-deb", "-x", package, folder]
    elif name.endswith(".rpm"):
        command = ["sh", "-c", 'rpm2cpio "$1" | (cd "$2" && cpio -idm --quiet)', "-",
                   package, folder]
    elif name.endswith(".tar.gz"):
        command = ["tar", "-xzf", package, "-C", folder]
    elif name.endswith(".zip"):
        command = ["unzip", "-q", package, "-d", folder]
    else:
        command = ["msiextract", "-C", folder, package]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def files_in(folder):
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            yield os.path.relpath(path, folder), path


def check(package):
    name = os.path.basename(package)
    # The first pattern that matches is the package's (the source release's
    # comes last).
    rule = next((rule for pattern, rule in REQUIRED.items() if fnmatch.fnmatch(name, pattern)),
                None)
    if rule is None:
        return
    print(f"-- {name}")
    with tempfile.TemporaryDirectory() as folder:
        unpack(package, folder)
        files = dict(files_in(folder))
        for where, notices in rule.items():
            found = [path for inside, path in files.items() if fnmatch.fnmatch(inside, where)]
            if len(found) != 1:
                fail(f"{name}: {len(found)} files are {where}, not one")
                continue
            with open(found[0], encoding="utf-8", errors="replace") as file:
                text = file.read()
            for licence, words in notices:
                if words not in text:
                    fail(f"{name}: {where} lacks the notice for {licence} ({words!r})")
                else:
                    print(f"   {licence}: in {where}")
        # What the programs hold must be covered by what the table asks.
        for inside, path in files.items():
            with open(path, "rb") as file:
                data = file.read()
            for what, holds, notices in HELD:
                if not holds(data):
                    continue
                covered = any(set(notices) <= set(rule_notices) for rule_notices in rule.values())
                print(f"   {inside} holds {what}")
                if not covered:
                    fail(f"{name}: {inside} holds {what}, whose notices the package need not carry "
                         "by this check's table")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    packages = sorted(glob.glob(os.path.join(sys.argv[1], "*")))
    for pattern in REQUIRED:
        if not any(fnmatch.fnmatch(os.path.basename(p), pattern) for p in packages):
            fail(f"no package {pattern} in {sys.argv[1]}")
    for package in packages:
        check(package)
    if failures:
        sys.exit(f"FAILED: {len(failures)} notices missing")
    print("PASSED: every package carries the notices of what is in it")


if __name__ == "__main__":
    main()
