#!/usr/bin/env bash
# Writes the source release, flashmorph-VERSION.tar.gz, from a commit:
#   packaging/source-release.sh [FOLDER [COMMIT]]
#   (default: build/release-VERSION, HEAD)
# Every file of the commit, under flashmorph-VERSION/, by git archive, which
# gives each the commit's time; compressed with gzip -n, which records no
# name or time of its own: the same bytes at every run, on every machine.
# Distributions build from it (debian/, packaging/rpm/flashmorph.spec,
# packaging/arch/PKGBUILD); it builds and tests offline with nothing but
# the README's first apt line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
commit=${2:-HEAD}
version=$(git -C "$top" show "$commit:CMakeLists.txt" | sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' | head -n 1)
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 2; }
folder=${1:-$top/build/release-$version}
mkdir -p "$folder"
tarball=$folder/flashmorph-$version.tar.gz
git -C "$top" -c tar.umask=022 archive --format=tar --prefix="flashmorph-$version/" "$commit" | gzip -n -9 >"$tarball.part"
mv "$tarball.part" "$tarball"
echo "$tarball"
