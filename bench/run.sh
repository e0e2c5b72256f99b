#!/usr/bin/env bash
# Times flashmorph against cp of the same file (the floor: cp copies inside
# the kernel) and against the route a user would otherwise take (cp, then
# three dd byte patches), on generated inputs of 1 KiB, 48 KiB, 32 MiB and
# 512 MiB in memory (tmpfs), 512 MiB on the disk's file system, and, as
# root, 512 MiB and 2 GiB on an XFS image with reflink, where cp and
# flashmorph share the input's blocks (said for each); prints the ratios
# and each command's peak memory; then converts a sparse 5 GiB input and
# checks its size and bytes.
#
# usage: bench/run.sh [PROGRAM]     (default: build/release/flashmorph)
# needs: hyperfine, /usr/bin/time (Debian packages hyperfine and time);
#        for the XFS rows root, losetup and mkfs.xfs (xfsprogs)
set -euo pipefail

program=$(realpath "${1:-build/release/flashmorph}")
rounds=${BENCH_ROUNDS:-5}          # hyperfine sessions per size, interleaved
[[ -x $program ]] || { echo "no program at $program; build it first" >&2; exit 2; }
for tool in hyperfine /usr/bin/time awk; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

# The timed runs work in memory where /dev/shm exists, so that the figures
# are the programs' and not the disk's write-back; BENCH_DIR overrides it.
# The 5 GiB conversion writes to the disk's temporary folder.
default_dir=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && default_dir=/dev/shm
work=$(mktemp -d "${BENCH_DIR:-$default_dir}/flashmorph-bench.XXXXXX")
sparse=$(mktemp -d "${BENCH_SPARSE_DIR:-${TMPDIR:-/tmp}}/flashmorph-bench.XXXXXX")
trap 'rm -rf "$work" "$sparse"' EXIT
cd "$work"

# The route without flashmorph: copy, then overwrite the three header bytes.
cat >patch-by-hand.sh <<'ROUTE'
cp "$1.8xk" "$1.73k" &&
printf '\010' | dd of="$1.73k" bs=1 seek=12 conv=notrunc status=none &&
printf '\001' | dd of="$1.73k" bs=1 seek=15 conv=notrunc status=none &&
printf '\164' | dd of="$1.73k" bs=1 seek=48 conv=notrunc status=none
ROUTE

median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf '%s\n' "machine: $(nproc) cores, $(awk '/model name/ { sub(/.*: /, ""); print; exit }' /proc/cpuinfo)"
printf '%s\n' "kernel: $(uname -sr); timed runs on $(df -T . | awk 'NR == 2 { print $2 }'), the 5 GiB file on $(df -T "$sparse" | awk 'NR == 2 { print $2 }')"
printf '%s\n' "program: $program"
echo
printf '%-12s %12s %12s %12s %10s %10s %10s %10s %10s\n' size flashmorph cp cp+dd \
    "fm/cp" "fm/cp+dd" "peak fm" "peak cp" "peak dd"

# One row: SIZE's figures in the current folder, named LABEL.
measure() {
    local size=$1 label=$2
    rm -f ./*.8xk ./*.73k
    head -c "$size" /dev/urandom >app.8xk
    cp app.8xk copy.8xk
    cp app.8xk route.8xk
    # Half a second a run and more: fewer runs, but enough that the
    # outliers of a virtual machine's memory do not make the median.
    local runs=60
    [[ $size == *M || $size == *G ]] && [[ ${size%[MG]} -ge 512 || $size == *G ]] && runs=10
    local commands=("$program app" "cp copy.8xk copy.73k" "sh $work/patch-by-hand.sh route")
    : >times.csv
    for ((round = 0; round < rounds; round++)); do
        # Rotate the order so that no command always runs first or last.
        local ordered=()
        for ((i = 0; i < 3; i++)); do ordered+=("${commands[(i + round) % 3]}"); done
        hyperfine --shell=none --style=none --warmup 3 --runs "$runs" \
            --export-csv round.csv "${ordered[@]}" >hyperfine.log 2>&1 ||
            { cat hyperfine.log >&2; exit 1; }
        tail -n +2 round.csv >>times.csv
    done
    # Median over the rounds of each round's median, in seconds.
    median_for() { awk -F, -v c="$1" '$1 == c { print $4 }' times.csv | median_of; }
    local fm cp_time route
    fm=$(median_for "${commands[0]}")
    cp_time=$(median_for "${commands[1]}")
    route=$(median_for "${commands[2]}")
    "$program" app
    cmp -s <(tail -c +50 app.8xk) <(tail -c +50 app.73k) || { echo "bad output for $size" >&2; exit 1; }
    printf '%-12s %10.3fms %10.3fms %10.3fms %10.2f %10.2f %8sKiB %8sKiB %8sKiB%s\n' "$label" \
        "$(awk -v t="$fm" 'BEGIN { print t * 1000 }')" \
        "$(awk -v t="$cp_time" 'BEGIN { print t * 1000 }')" \
        "$(awk -v t="$route" 'BEGIN { print t * 1000 }')" \
        "$(awk -v a="$fm" -v b="$cp_time" 'BEGIN { print a / b }')" \
        "$(awk -v a="$fm" -v b="$route" 'BEGIN { print a / b }')" \
        "$(peak_kib "$program" app)" "$(peak_kib cp copy.8xk copy.73k)" \
        "$(peak_kib sh "$work/patch-by-hand.sh" route)" "$(sharing app.73k copy.73k)"
    rm -f ./*.8xk ./*.73k
}

# ", shared" where both outputs share every block after the first 64 KiB
# with their inputs, as filefrag tells.
sharing() {
    command -v filefrag >/dev/null || return 0
    local file verdict=", shared"
    for file in "$@"; do
        # "   1:   16..   767:   40..   791:   752:   16: last,shared,eof"
        filefrag -v "$file" 2>/dev/null | awk '
            $1 ~ /^[0-9]+:$/ && $3 + 0 >= 16 { seen = 1; if ($0 !~ /shared/) unshared = 1 }
            END { exit !(seen && !unshared) }' || verdict=""
    done
    printf '%s' "$verdict"
}

for size in 1K 48K 32M 512M; do
    measure "$size" "$size"
done

# The same on the disk's own file system.
(cd "$sparse" && measure 512M "512M $(df -T . | awk 'NR == 2 { print $2 }')")

# A file system that shares blocks: an XFS image with reflink on a loop
# device, as root.
if [[ $(id -u) == 0 ]] && command -v mkfs.xfs >/dev/null && command -v losetup >/dev/null; then
    truncate -s 6G "$sparse/xfs.image"
    mkdir "$sparse/xfs"
    if mkfs.xfs -q -m reflink=1 "$sparse/xfs.image" && mount -o loop "$sparse/xfs.image" "$sparse/xfs"; then
        (cd "$sparse/xfs" && measure 512M "512M xfs" && measure 2G "2G xfs")
        umount "$sparse/xfs"
    else
        echo "(no XFS image could be made and mounted here)"
    fi
    rm -rf "$sparse/xfs.image" "$sparse/xfs"
else
    echo "(the XFS rows need root, losetup and mkfs.xfs)"
fi
rm -f ./*.8xk ./*.73k

echo
echo "sparse 5 GiB input:"
cd "$sparse"
big_size=$((5 * 1024 * 1024 * 1024))
head -c 78 /dev/urandom >big.8xk
truncate -s $((big_size - 8)) big.8xk
printf 'LASTBYTE' >>big.8xk
start=$(date +%s.%N)
peak=$(peak_kib "$program" big)
seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
size_out=$(stat -c %s big.73k)
header=$(od -An -tx1 -j12 -N40 big.73k | tr -s ' \n' ' ')
patched=$(awk -v h="$header" 'BEGIN { split(h, b, " "); print b[1], b[4], b[37] }')
tail_out=$(tail -c 8 big.73k)
verdict=ok
[[ $size_out == "$big_size" && $patched == "08 01 74" && $tail_out == LASTBYTE ]] || verdict=FAILED
echo "  size $size_out bytes, bytes at 12/15/48: $patched, last 8: $tail_out; ${seconds}s, peak ${peak} KiB: $verdict"
[[ $verdict == ok ]]
