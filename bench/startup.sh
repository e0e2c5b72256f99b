#!/usr/bin/env bash
# Start-up against the floor: flashmorph on a 48 KiB application beside
# bench/floor.c, the least a static C program can do for the same job
# (open, read, patch, write; no temporary, rename, signals or streams),
# timed side by side by hyperfine in rounds whose order alternates.
# Prints each one's median and the ratio.
#
# usage: bench/startup.sh [PROGRAM]   (default: build/linux/flashmorph, the
#                                      static program of the .tar.gz)
# needs: hyperfine and a C compiler with glibc's static library
set -euo pipefail

here=$(dirname "$(realpath "$0")")
program=$(realpath "${1:-build/linux/flashmorph}")
rounds=${BENCH_ROUNDS:-5}
[[ -x $program ]] || { echo "no program at $program; build it first" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }

default_dir=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && default_dir=/dev/shm
work=$(mktemp -d "${BENCH_DIR:-$default_dir}/flashmorph-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cc -O2 -static "$here/floor.c" -o floor
cp "$program" flashmorph
strip flashmorph floor # as the packages ship it

head -c 48K /dev/urandom >app.8xk
cp app.8xk floor.8xk
./flashmorph app && ./floor floor && cmp -s app.73k floor.73k ||
    { echo "flashmorph and the floor disagree" >&2; exit 1; }

median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
commands=("./flashmorph app" "./floor floor")
: >times.csv
for ((round = 0; round < rounds; round++)); do
    ordered=("${commands[round % 2]}" "${commands[(round + 1) % 2]}")
    hyperfine --shell=none --style=none --warmup 50 --runs 500 \
        --export-csv round.csv "${ordered[@]}" >hyperfine.log 2>&1 ||
        { cat hyperfine.log >&2; exit 1; }
    tail -n +2 round.csv >>times.csv
done
median_for() { awk -F, -v c="$1" '$1 == c { print $4 }' times.csv | median_of; }
fm=$(median_for "${commands[0]}")
floor=$(median_for "${commands[1]}")
printf '%s\n' "program: $program ($(file -b "$program" | grep -o 'statically linked\|dynamically linked'))"
printf '48 KiB: flashmorph %.3f ms, floor %.3f ms, ratio %.2f\n' \
    "$(awk -v t="$fm" 'BEGIN { print t * 1000 }')" \
    "$(awk -v t="$floor" 'BEGIN { print t * 1000 }')" \
    "$(awk -v a="$fm" -v b="$floor" 'BEGIN { print a / b }')"
