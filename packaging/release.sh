#!/usr/bin/env bash
# Gathers every package of this version, as the presets built them, into
# one folder with the source release (packaging/source-release.sh), the
# Arch PKGBUILD with the source release's checksum filled in, and their
# SHA256SUMS, ready to upload:
#   packaging/release.sh [FOLDER]      (default: build/release-VERSION)
# Fails, naming it, if a package is missing: build it first with its
# preset (see docs/packaging.md). `sha256sum -c SHA256SUMS` in the folder
# checks them, a user's download too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/packaging/packages.sh"
version=$flashmorph_version
folder=${1:-$top/build/release-$version}
packages=("${release_packages[@]}")
missing=0
for package in "${packages[@]}"; do
    [[ -f $top/build/$package ]] || { echo "missing: build/$package" >&2; missing=1; }
done
((missing == 0)) || exit 1
rm -rf "$folder"
mkdir -p "$folder"
for package in "${packages[@]}"; do
    cp "$top/build/$package" "$folder/"
done
tarball=$(bash "$top/packaging/source-release.sh" "$folder")
sum=$(sha256sum "$tarball" | cut -d' ' -f1)
sed "s/^sha256sums=('SKIP')\$/sha256sums=('$sum')/" "$top/packaging/arch/PKGBUILD" >"$folder/PKGBUILD"
grep -q "$sum" "$folder/PKGBUILD" || { echo "no sha256sums line in the PKGBUILD" >&2; exit 1; }
(cd "$folder" && sha256sum -- * >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "flashmorph $version: ${#packages[@]} packages, the source release, its PKGBUILD and SHA256SUMS in $folder"
