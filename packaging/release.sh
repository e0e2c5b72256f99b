#!/usr/bin/env bash
# Gathers every package of this version, as the presets built them, into
# one folder with the source release (packaging/source-release.sh), the
# Arch PKGBUILD with the source release's checksum filled in, the SBOM of
# them all, and their SHA256SUMS, ready to upload:
#   packaging/release.sh [--base-url URL [--homepage URL]] [FOLDER]
# (FOLDER defaults to build/release-VERSION.) With --base-url, the address
# that the release's files will be published under, it also writes the
# winget manifests and Scoop's, which name them there (the homepage
# defaults to the same address); see docs/packaging.md.
# Fails, naming it, if a package is missing: build it first with its
# preset (see docs/packaging.md). `sha256sum -c SHA256SUMS` in the folder
# checks them, a user's download too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/packaging/packages.sh"
version=$flashmorph_version
base_url=
homepage=
usage() { sed -n 's/^#   //p' "$0" >&2; exit 2; }
while (($#)); do
    case $1 in
        --base-url) (($# >= 2)) || usage; base_url=$2; shift 2 ;;
        --homepage) (($# >= 2)) || usage; homepage=$2; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
(($# <= 1)) || usage
[[ -z $homepage || -n $base_url ]] || { echo "--homepage needs --base-url" >&2; exit 2; }
homepage=${homepage:-$base_url}
folder=${1:-$top/build/release-$version}
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct)}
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
python3 "$top/packaging/release-manifests.py" "$folder" "$top/build" "$version" "$epoch" \
    ${base_url:+"$base_url" "$homepage"}
(cd "$folder" && sha256sum -- * >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "flashmorph $version: ${#packages[@]} packages, the source release, its PKGBUILD," \
    "the SBOM${base_url:+, the winget and Scoop manifests} and SHA256SUMS in $folder"
