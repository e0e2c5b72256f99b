#!/bin/sh
# Packs a package that CPack made again, so that the same commit makes the
# same bytes whatever the builder's folder, umask, time zone, locale and
# file system:
#   repack-reproducibly.sh PACKAGE
# with SOURCE_DATE_EPOCH set. CPack adds an archive's files in the order
# that the file system lists them, writes a .zip's times in local time,
# gives the .deb's members the umask's mode and counts its Installed-Size
# from the file system's folder sizes. Here every file and folder gets
# 0644 or 0755 (the programs 0755), the time SOURCE_DATE_EPOCH, root as
# its owner, its place in name order; the .deb is rebuilt by dpkg-deb
# itself. The .rpm and the .msi come out the same already. (Needs GNU
# tar, gzip, dpkg-deb and python3.)
set -eu
package=$1
epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH is not set}
date=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"

# Folders 0755, files 0644 unless anyone may run them: then 0755.
normalise_modes() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -perm /0111 -exec chmod 0755 {} +
    find "$1" -type f ! -perm /0111 -exec chmod 0644 {} +
}

case $package in
*.tar.gz)
    tar -xzf "$package" -C "$work/files"
    normalise_modes "$work/files"
    (cd "$work/files" && tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mtime="@$epoch" -cf - -- *) | gzip -9 -n >"$work/package"
    ;;
*.zip)
    (cd "$work/files" && cmake -E tar xf "$package")
    normalise_modes "$work/files"
    python3 "$(dirname "$0")/reproducible_zip.py" "$work/files" "$work/package" "$epoch"
    ;;
*.deb)
    dpkg-deb --raw-extract "$package" "$work/files"
    normalise_modes "$work/files"
    # As dpkg-gencontrol counts it: a KiB for each started KiB of a file,
    # one for each folder, link or other entry.
    size=$(cd "$work/files" && find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\n' |
        awk '$1 == "f" { total += int(($2 + 1023) / 1024) } $1 != "f" { total += 1 }
             END { print total }')
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$work/files/DEBIAN/control"
    dpkg-deb --root-owner-group -Zgzip -z9 --build "$work/files" "$work/package" >/dev/null
    ;;
*)
    exit 0
    ;;
esac
cat "$work/package" >"$package"
