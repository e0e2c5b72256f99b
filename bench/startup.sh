#!/usr/bin/env bash
# Start-up against the floor: flashmorph on a 48 KiB application beside
# bench/floor.c, the least a C program can do for the same job (open,
# read, patch, write; no temporary, rename, signals or checks), timed side
# by side by hyperfine in short rounds whose order alternates. The static
# program of the .tar.gz runs against the floor linked statically (and
# position-independent where the program is), the
# program as the .deb and the .rpm link it (the C library shared) against
# the floor linked the same way. Prints each one's median time and the
# median of the rounds' ratios, with their spread.
#
# usage: bench/startup.sh [STATIC-PROGRAM [DYNAMIC-PROGRAM]]
#        (default: build/linux/flashmorph, build/release/flashmorph; an
#        empty argument leaves that pair out)
# needs: hyperfine and a C compiler with glibc's static library
set -euo pipefail

here=$(dirname "$(realpath "$0")")
static_program=${1-build/linux/flashmorph}
dynamic_program=${2-build/release/flashmorph}
rounds=${BENCH_ROUNDS:-21}
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }
for program in "$static_program" "$dynamic_program"; do
    [[ -z $program || -x $program ]] || { echo "no program at $program; build it first" >&2; exit 2; }
done

default_dir=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && default_dir=/dev/shm
work=$(mktemp -d "${BENCH_DIR:-$default_dir}/flashmorph-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT

median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Many short rounds, each timing both programs back to back on one core:
# the machine's drift over a run then moves both alike, and the ratio is
# taken within each round.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")

# compare LABEL PROGRAM FLOOR-LINK-FLAGS...
compare() {
    local label=$1 program
    program=$(realpath "$2")
    shift 2
    local folder=$work/$label
    mkdir "$folder"
    (
        cd "$folder"
        cc -O2 "$@" "$here/floor.c" -o floor
        cp "$program" flashmorph
        strip flashmorph floor # as the packages ship them
        head -c 48K /dev/urandom >app.8xk
        cp app.8xk floor.8xk
        ./flashmorph app && ./floor floor && cmp -s app.73k floor.73k ||
            { echo "flashmorph and the floor disagree" >&2; exit 1; }
        local commands=("./flashmorph app" "./floor floor")
        : >ratios
        : >times.csv
        for ((round = 0; round < rounds; round++)); do
            local ordered=("${commands[round % 2]}" "${commands[(round + 1) % 2]}")
            "${pin[@]}" hyperfine --shell=none --style=none --warmup 20 --runs 100 \
                --export-csv round.csv "${ordered[@]}" >hyperfine.log 2>&1 ||
                { cat hyperfine.log >&2; exit 1; }
            tail -n +2 round.csv >>times.csv
            awk -F, -v fm="${commands[0]}" '$1 == fm { a = $4 } $1 != fm && NR > 1 { b = $4 }
                END { print a / b }' round.csv >>ratios
        done
        median_for() { awk -F, -v c="$1" '$1 == c { print $4 }' times.csv | median_of; }
        printf '%s: %s (%s)\n' "$label" "$program" \
            "$(file -b flashmorph | grep -o 'static-pie linked\|statically linked\|dynamically linked')"
        printf '  48 KiB, median of %d rounds: flashmorph %.3f ms, floor %.3f ms, ratio %.3f (rounds from %.2f to %.2f)\n' \
            "$rounds" \
            "$(median_for "${commands[0]}" | awk '{ print $1 * 1000 }')" \
            "$(median_for "${commands[1]}" | awk '{ print $1 * 1000 }')" \
            "$(median_of <ratios)" "$(sort -g ratios | head -1)" "$(sort -g ratios | tail -1)"
    )
}

# The static program is position-independent where it is built hardened
# (static-pie): the floor is then linked so too.
static_link=-static
[[ -z $static_program ]] || ! file -b "$static_program" | grep -q 'static-pie linked' ||
    static_link="-static-pie -fPIE"
[[ -z $static_program ]] || compare static "$static_program" $static_link
[[ -z $dynamic_program ]] || compare dynamic "$dynamic_program"
