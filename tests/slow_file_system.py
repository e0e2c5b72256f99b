#!/usr/bin/python3
"""A file system of the tests' own, through FUSE, as slow as a network
share or a phone can be: one file, app.8xk, of SIZE bytes, whose reads
past its first 64 KiB wait until the file CONTROL/release appears (or
CONTROL itself is gone, once the test has ended). While one waits,
CONTROL/waiting exists. Runs until MOUNT is unmounted.

usage: slow_file_system.py MOUNT CONTROL SIZE
Needs Debian's python3-fusepy (and /dev/fuse)."""

import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

FIRST_BLOCK = 64 * 1024


class SlowFile(Operations):
    def __init__(self, control, size):
        self.control = control
        self.size = size

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path == "/app.8xk":
            return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1, "st_size": self.size}
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "app.8xk"]

    def read(self, path, size, offset, fh):
        if offset >= FIRST_BLOCK:
            open(os.path.join(self.control, "waiting"), "w").close()
            # The test lets go by release, or by removing its folder.
            while (os.path.isdir(self.control) and
                   not os.path.exists(os.path.join(self.control, "release"))):
                time.sleep(0.02)
        end = min(offset + size, self.size)
        return bytes((index * 7 + 3) % 256 for index in range(offset, end))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    mount, control, size = sys.argv[1:]
    FUSE(SlowFile(control, int(size)), mount, foreground=True, ro=True)


if __name__ == "__main__":
    main()
