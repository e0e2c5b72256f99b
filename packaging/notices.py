#!/usr/bin/env python3
"""What code of others a build links into the programs, and the notices
its licences ask a package to carry.

    notices.py KIND COMPILER VERSION CONTACT TEXT JSON

KIND says what the build links statically:
  windows       the MinGW-w64 runtime, winpthreads, libstdc++ and libgcc
  linux-static  the GNU C Library, libstdc++ and libgcc
  linux         libstdc++ and libgcc, on the system's C library
  web           Emscripten's runtime and system libraries (COMPILER unused)

Each library is found where COMPILER finds it (-print-file-name) and traced
to the Debian package that installed it, whose version, source package and
copyright file (Debian's record of every file's copyright and licence) are
read. TEXT gets the notices, for the packages that must ship them; JSON the
same facts for the release's SBOM. Fails, naming it, where a library cannot
be traced: a package must not go out without its notices.
"""
import hashlib
import json
import os
import subprocess
import sys

GCC_RUNTIME = ("GPL-3.0-or-later WITH GCC-exception-3.1",
               "the GNU GPL 3 with the GCC Runtime Library Exception 3.1, which lets a "
               "program compiled with GCC be shipped under terms of its own")

# name, what it is, the file that the compiler links it from, its licence
# (an SPDX expression) and the licence in words.
COMPONENTS = {
    "windows": [
        ("mingw-w64-runtime", "the MinGW-w64 runtime", "crt2.o", "ZPL-2.1",
         "the Zope Public License 2.1, and public domain, for the files Debian's record names"),
        ("winpthreads", "winpthreads, MinGW-w64's POSIX threads library", "libwinpthread.a",
         "MIT AND BSD-3-Clause",
         "the MIT (Expat) licence, and the BSD licence for its pthread.h (Lockless Inc.)"),
        ("libstdc++", "GCC's C++ library, libstdc++", "libstdc++.a") + GCC_RUNTIME,
        ("libgcc", "GCC's support library, libgcc", "libgcc.a") + GCC_RUNTIME,
    ],
    "linux-static": [
        ("glibc", "the GNU C Library", "libc.a", "LGPL-2.1-or-later",
         "the GNU LGPL 2.1 or later (its text follows), and the other licences Debian's "
         "record names for some of its files"),
        ("libstdc++", "GCC's C++ library, libstdc++", "libstdc++.a") + GCC_RUNTIME,
        ("libgcc", "GCC's support library, libgcc", "libgcc.a") + GCC_RUNTIME,
    ],
    "linux": [
        ("libstdc++", "GCC's C++ library, libstdc++", "libstdc++.a") + GCC_RUNTIME,
        ("libgcc", "GCC's support library, libgcc", "libgcc.a") + GCC_RUNTIME,
    ],
}

# What Emscripten puts into the page: its runtime in the script, and the
# members of its system libraries that the WebAssembly links. The page
# carries their notices itself (web/flashmorph.html).
EMSCRIPTEN = "/usr/share/emscripten/system/lib/libc/musl/COPYRIGHT"
WEB_COMPONENTS = [
    ("emscripten-runtime", "Emscripten's runtime", "MIT OR NCSA"),
    ("musl", "musl, the C library", "MIT"),
    ("libc++", "LLVM's libc++ and libc++abi", "Apache-2.0 WITH LLVM-exception"),
    ("compiler-rt", "LLVM's compiler-rt", "Apache-2.0 WITH LLVM-exception"),
    ("dlmalloc", "Doug Lea's malloc", "CC0-1.0"),
]

LGPL = "/usr/share/common-licenses/LGPL-2.1"


def fail(message):
    sys.exit(f"notices.py: {message}")


def query(*arguments):
    try:
        return subprocess.run(["dpkg-query", *arguments], check=True, capture_output=True,
                              text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        fail(f"dpkg-query {' '.join(arguments)}: {error}")


def debian_package(path):
    """The Debian package that installed path, its version and source."""
    owners = query("-S", os.path.realpath(path))
    package = owners.split(":", 1)[0].strip()
    fields = query("-W", "-f=${Version}\t${source:Package}\t${source:Version}", package)
    version, source, source_version = fields.split("\t")
    copyright_file = os.path.realpath(f"/usr/share/doc/{package}/copyright")
    if not os.path.isfile(copyright_file):
        fail(f"{package} has no copyright file")
    return {"package": package, "version": version, "source": source,
            "source_version": source_version, "copyright": copyright_file}


def linked_from(compiler, file_name):
    path = subprocess.run([compiler, f"-print-file-name={file_name}"], check=True,
                          capture_output=True, text=True).stdout.strip()
    if not os.path.isabs(path) or not os.path.exists(path):
        fail(f"{compiler} does not find {file_name}")
    return path


def components_of(kind, compiler):
    if kind == "web":
        origin = debian_package(EMSCRIPTEN)
        return [dict(name=name, description=description, licence=licence, **origin)
                for name, description, licence in WEB_COMPONENTS]
    return [dict(name=name, description=description, licence=licence, words=words,
                 **debian_package(linked_from(compiler, file_name)))
            for name, description, file_name, licence, words in COMPONENTS[kind]]


def notices(kind, components, version, contact):
    system = "Windows" if kind == "windows" else "Linux"
    programs = "flashmorph.exe and flashmorph-open.exe" if kind == "windows" \
        else "flashmorph and flashmorph-open"
    lines = [f"Code of others in flashmorph {version} for {system}", "",
             f"{programs} are linked with code of others, each under its own licence:", ""]
    for component in components:
        lines.append(f"- {component['description']}, from Debian's {component['package']} "
                     f"{component['version']}: {component['words']}.")
    lines += ["", "flashmorph.html carries the notices of the code of others in it at its top.",
              "flashmorph itself is under the MIT licence: see LICENSE.", ""]
    if kind == "linux-static":
        glibc = next(c for c in components if c["name"] == "glibc")
        lines += [
            "The GNU C Library is linked into these programs statically. Its licence lets you",
            "change the library and link these programs with your changed library:",
            "",
            f"- The library's source is Debian's source package {glibc['source']} "
            f"{glibc['source_version']}, from which",
            f"  {glibc['package']} {glibc['version']} was built "
            f"(apt-get source {glibc['source']}={glibc['source_version']}).",
            f"  The flashmorph developers ({contact}) will also send",
            "  you a copy of it on request, for three years from this release, at no more than",
            "  the cost of sending it.",
            f"- flashmorph's own source is the source release, flashmorph-{version}.tar.gz,",
            "  published beside this archive. Built with `cmake --workflow --preset linux`",
            "  (linux-arm64 for 64-bit ARM), with the compiler given your C library, it links",
            "  these programs again, with it.",
            ""]
    lines += ["Each one's copyright and licence, as Debian records them:", ""]
    seen = set()
    records = [(c["package"], c["copyright"]) for c in components]
    if kind == "linux-static":
        records.append(("the GNU Lesser General Public License 2.1", LGPL))
    for name, path in records:
        with open(path, encoding="utf-8") as record:
            text = record.read()
        digest = hashlib.sha256(text.encode()).digest()
        if digest in seen:
            continue
        seen.add(digest)
        lines += ["=" * 78, f"{name} ({path})", "=" * 78, "", text.rstrip("\n"), ""]
    return "\n".join(lines) + "\n"


def write(path, text):
    with open(path, "w", encoding="utf-8") as output:
        output.write(text)


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    kind, compiler, version, contact, text_path, json_path = sys.argv[1:]
    if kind not in COMPONENTS and kind != "web":
        fail(f"no such kind: {kind}")
    components = components_of(kind, compiler)
    if kind != "web":
        write(text_path, notices(kind, components, version, contact))
    write(json_path, json.dumps(
        [{key: c[key] for key in ("name", "description", "licence", "package", "version",
                                  "source", "source_version")} for c in components],
        indent=2) + "\n")


if __name__ == "__main__":
    main()
