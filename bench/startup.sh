#!/usr/bin/env bash
# Start-up against the floor: flashmorph on a 48 KiB application beside
# bench/floor.c, the least a static C program can do for the same job
# (open, read, patch, write; no temporary, rename, signals or streams),
# timed side by side by hyperfine in short rounds whose order alternates.
# Prints each one's median time and the median of the rounds' ratios.
#
# usage: bench/startup.sh [PROGRAM]   (default: build/linux/flashmorph, the
#                                      static program of the .tar.gz)
# needs: hyperfine and a C compiler with glibc's static library
set -euo pipefail

here=$(dirname "$(realpath "$0")")
program=$(realpath "${1:-build/linux/flashmorph}")
rounds=${BENCH_ROUNDS:-21}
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
# Many short rounds, each timing both programs back to back on one core:
# the machine's drift over a run then moves both alike, and the ratio is
# taken within each round.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")
commands=("./flashmorph app" "./floor floor")
: >ratios
: >times.csv
for ((round = 0; round < rounds; round++)); do
    ordered=("${commands[round % 2]}" "${commands[(round + 1) % 2]}")
    "${pin[@]}" hyperfine --shell=none --style=none --warmup 20 --runs 100 \
        --export-csv round.csv "${ordered[@]}" >hyperfine.log 2>&1 ||
        { cat hyperfine.log >&2; exit 1; }
    tail -n +2 round.csv >>times.csv
    awk -F, -v fm="${commands[0]}" '$1 == fm { a = $4 } $1 != fm && NR > 1 { b = $4 }
        END { print a / b }' round.csv >>ratios
done
median_for() { awk -F, -v c="$1" '$1 == c { print $4 }' times.csv | median_of; }
printf '%s\n' "program: $program ($(file -b "$program" | grep -o 'statically linked\|dynamically linked'))"
printf '48 KiB, median of %d rounds: flashmorph %.3f ms, floor %.3f ms, ratio %.2f (rounds from %.2f to %.2f)\n' \
    "$rounds" \
    "$(median_for "${commands[0]}" | awk '{ print $1 * 1000 }')" \
    "$(median_for "${commands[1]}" | awk '{ print $1 * 1000 }')" \
    "$(median_of <ratios)" "$(sort -g ratios | head -1)" "$(sort -g ratios | tail -1)"
