#!/usr/bin/env python3
"""Writes a .zip of files the same way every time: in the order given,
each with the time SOURCE_DATE_EPOCH gives (1980 at the earliest, the first
a .zip can say), its mode 0755 where anyone may run it and 0644 otherwise,
deflated. Python's zipfile writes no access or change times, which other
zip writers take from the file system.

usage: reproducible_zip.py FOLDER ZIP EPOCH
       (every file under FOLDER, by its name below it, in name order)"""

import os
import sys
import time
import zipfile


def write(folder, names, target, epoch, prefix=""):
    """Writes `target` from the files `names` below `folder`, each named
    `prefix` and its name."""
    stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))
    with zipfile.ZipFile(str(target) + ".part", "w") as archive:
        for name in names:
            path = os.path.join(folder, name)
            entry = zipfile.ZipInfo(prefix + name, date_time=stamp)
            entry.create_system = 3  # Unix: the mode below is read
            runnable = os.stat(path).st_mode & 0o111
            entry.external_attr = (0o100755 if runnable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                archive.writestr(entry, data.read(), compresslevel=9)
    os.replace(str(target) + ".part", target)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    folder, target, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    names = sorted(os.path.relpath(os.path.join(parent, name), folder)
                   for parent, _, files in os.walk(folder) for name in files)
    write(folder, names, target, epoch)


if __name__ == "__main__":
    main()
