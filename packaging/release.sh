#!/usr/bin/env bash
# Gathers every package of this version, as the presets built them, into
# one folder with the source release (packaging/source-release.sh), the
# Arch PKGBUILD with the source release's checksum filled in, the SBOM of
# them all, and their SHA256SUMS, ready to upload:
#   packaging/release.sh [--base-url URL [--homepage URL]]
#       [--authenticode-cert PEM --authenticode-key KEY [--timestamp-url URL]]
#       [--authenticode-signatures FOLDER [--authenticode-cafile PEM]]
#       [--openpgp-key KEY] [FOLDER]
# (FOLDER defaults to build/release-VERSION.) With --base-url, the address
# that the release's files will be published under, it also writes the
# winget manifests and Scoop's, which name them there (the homepage
# defaults to the same address). With a certificate and its key, the
# Windows programs are signed before the .zip and the .msi are made of
# them, then the .msi, at SOURCE_DATE_EPOCH's time (time-stamped where a
# server is given), and each signature is kept beside them as NAME.sig;
# --authenticode-signatures attaches such signatures, published before,
# instead, giving the signed release's bytes again (each checked against
# the system's certificates, or those of --authenticode-cafile). --openpgp-key signs
# SHA256SUMS (SHA256SUMS.asc) with gpg's key of that name. See
# docs/packaging.md.
# A package not yet built is built first, with its preset, without its
# tests (see docs/packaging.md). `sha256sum -c SHA256SUMS` in the folder
# checks them, a user's download too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/packaging/packages.sh"
version=$flashmorph_version
base_url=
homepage=
certificate=
key=
timestamp_url=
signatures=
cafile=
openpgp_key=
usage() { sed -n 's/^#   //p' "$0" >&2; exit 2; }
while (($#)); do
    case $1 in
        --base-url) (($# >= 2)) || usage; base_url=$2; shift 2 ;;
        --homepage) (($# >= 2)) || usage; homepage=$2; shift 2 ;;
        --authenticode-cert) (($# >= 2)) || usage; certificate=$(realpath "$2"); shift 2 ;;
        --authenticode-key) (($# >= 2)) || usage; key=$(realpath "$2"); shift 2 ;;
        --timestamp-url) (($# >= 2)) || usage; timestamp_url=$2; shift 2 ;;
        --authenticode-signatures) (($# >= 2)) || usage; signatures=$(realpath "$2"); shift 2 ;;
        --authenticode-cafile) (($# >= 2)) || usage; cafile=$(realpath "$2"); shift 2 ;;
        --openpgp-key) (($# >= 2)) || usage; openpgp_key=$2; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
(($# <= 1)) || usage
[[ -z $homepage || -n $base_url ]] || { echo "--homepage needs --base-url" >&2; exit 2; }
homepage=${homepage:-$base_url}
[[ -z $certificate && -z $key || -n $certificate && -n $key ]] ||
    { echo "--authenticode-cert and --authenticode-key go together" >&2; exit 2; }
[[ -z $timestamp_url || -n $certificate ]] ||
    { echo "--timestamp-url needs a certificate to sign with" >&2; exit 2; }
[[ -z $signatures || -z $certificate ]] ||
    { echo "sign, or attach signatures made before: not both" >&2; exit 2; }
folder=${1:-$top/build/release-$version}
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct)}
packages=("${release_packages[@]}")
missing=()
for package in "${packages[@]}"; do
    [[ -f $top/build/$package ]] || missing+=("$package")
done
if ((${#missing[@]})); then
    logs=$(mktemp -d)
    build_release_presets "$logs" "${missing[@]}" || exit 1
    rm -rf "$logs"
    for package in "${missing[@]}"; do
        [[ -f $top/build/$package ]] || { echo "its preset made no build/$package" >&2; exit 1; }
    done
fi
rm -rf "$folder"
mkdir -p "$folder"
for package in "${packages[@]}"; do
    cp "$top/build/$package" "$folder/"
done
if [[ -n $certificate || -n $signatures ]]; then
    # The .zip and the .msi again, from the same staged files, with the
    # programs and the installer signed (cmake/authenticode.cmake); the
    # signatures land in the folder, or come from the published ones.
    signed=$(mktemp -d)
    trap 'rm -rf "$signed"' EXIT
    windows_build=$top/build/$(dirname "$windows_msi")
    if [[ -n $signatures ]]; then
        for name in flashmorph.exe flashmorph-open.exe "$(basename "$windows_msi")"; do
            cp "$signatures/$name.sig" "$folder/" ||
                { echo "no signature $name.sig in $signatures" >&2; exit 1; }
        done
    fi
    FLASHMORPH_AUTHENTICODE_CERT=$certificate FLASHMORPH_AUTHENTICODE_KEY=$key \
        FLASHMORPH_TIMESTAMP_URL=$timestamp_url FLASHMORPH_AUTHENTICODE_CAFILE=$cafile \
        FLASHMORPH_SIGNATURES=$folder \
        cpack --config "$windows_build/CPackConfig.cmake" -G "ZIP;External" -B "$signed" \
        >"$signed/cpack.log" 2>&1 || { cat "$signed/cpack.log" >&2; exit 1; }
    cp "$signed/$(basename "$windows_zip")" "$signed/$(basename "$windows_msi")" "$folder/"
fi
tarball=$(bash "$top/packaging/source-release.sh" "$folder")
sum=$(sha256sum "$tarball" | cut -d' ' -f1)
sed "s/^sha256sums=('SKIP')\$/sha256sums=('$sum')/" "$top/packaging/arch/PKGBUILD" >"$folder/PKGBUILD"
grep -q "$sum" "$folder/PKGBUILD" || { echo "no sha256sums line in the PKGBUILD" >&2; exit 1; }
python3 "$top/packaging/release-manifests.py" "$folder" "$top/build" "$version" "$epoch" \
    "$base_url" "$homepage" "${packages[@]}"
(cd "$folder" && sha256sum -- * >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
if [[ -n $openpgp_key ]]; then
    gpg --batch --yes --local-user "$openpgp_key" --armor --detach-sign \
        --output "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS"
fi
echo "flashmorph $version: ${#packages[@]} packages, the source release, its PKGBUILD," \
    "the SBOM${base_url:+, the winget and Scoop manifests} and SHA256SUMS" \
    "${certificate:+(signed) }${signatures:+(signatures attached) }${openpgp_key:+(and its signature) }in $folder"
