#!/usr/bin/env bash
# Builds every package twice from the same commit and checks that the two
# come out the same, byte for byte:
#   check-reproducible.sh [COMMIT]     (default: HEAD)
# The two builds differ in all that must not matter: each is a clone of its
# own in a folder of another name, one on the disk and one in memory
# (tmpfs), with umask 022 and 0002, TZ UTC and Pacific/Kiritimati, the C
# and the C.UTF-8 locale, and one with SOURCE_DATE_EPOCH unset (the build
# takes the commit's time) where the other sets it to that time. Where two
# packages differ, diffoscope (if installed) says how.
set -uo pipefail

here=$(dirname "$(realpath "$0")")
source=$(git -C "$here" rev-parse --show-toplevel)
top=$source
source "$top/packaging/packages.sh"
commit=$(git -C "$source" rev-parse "${1:-HEAD}")
commit_time=$(git -C "$source" log -1 --format=%ct "$commit")
for tool in git cmake cpack sha256sum; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
[[ -d /dev/shm && -w /dev/shm ]] || { echo "no tmpfs at /dev/shm to build in" >&2; exit 2; }
on_disk=$(mktemp -d "${TMPDIR:-/var/tmp}/flashmorph-reproducible.XXXXXX")
in_memory=$(mktemp -d /dev/shm/flashmorph-reproducible.XXXXXX)
trap 'rm -rf "$on_disk" "$in_memory"' EXIT

# build_packages FOLDER UMASK TZ LOCALE [SOURCE_DATE_EPOCH]: clones the
# commit into FOLDER and builds every package there; lists them in
# FOLDER/packages.
build_packages() {
    local folder=$1 mask=$2 zone=$3 locale=$4 epoch=${5:-}
    git clone -q --no-checkout "$source" "$folder" && git -C "$folder" checkout -q "$commit" ||
        return 1
    (
        cd "$folder" || exit 1
        umask "$mask"
        export TZ=$zone LC_ALL=$locale
        if [[ -n $epoch ]]; then export SOURCE_DATE_EPOCH=$epoch; else unset SOURCE_DATE_EPOCH; fi
        top=$folder build_release_presets "$folder"
    ) || return 1
    local package
    for package in "${release_packages[@]}"; do
        [[ -f $folder/build/$package ]] && echo "build/$package"
    done >"$folder/packages"
}

echo "-- first build: on the disk, umask 022, TZ UTC, C.UTF-8, the commit's time by default"
build_packages "$on_disk/first-clone" 022 UTC C.UTF-8 || { echo "the first build failed"; exit 1; }
echo "-- second build: in memory, umask 0002, TZ Pacific/Kiritimati, C, SOURCE_DATE_EPOCH set"
build_packages "$in_memory/second.clone" 0002 Pacific/Kiritimati C "$commit_time" ||
    { echo "the second build failed"; exit 1; }

first=$on_disk/first-clone
second="$in_memory/second.clone"
if ! cmp -s "$first/packages" "$second/packages"; then
    echo "the builds made different packages:"
    diff "$first/packages" "$second/packages"
    exit 1
fi
(($(wc -l <"$first/packages") == ${#release_packages[@]})) ||
    { echo "not every package was made:"; cat "$first/packages"; exit 1; }
differing=0
while read -r package; do
    if cmp -s "$first/$package" "$second/$package"; then
        echo "same: $(cd "$first" && sha256sum "$package")"
    else
        differing=$((differing + 1))
        echo "DIFFERENT: $package"
        sha256sum "$first/$package" "$second/$package"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$first/$package" "$second/$package" | head -n 200
        fi
    fi
done <"$first/packages"
echo "$differing of $(wc -l <"$first/packages") packages differ"
((differing == 0))
