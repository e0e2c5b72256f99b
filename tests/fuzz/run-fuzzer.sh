#!/usr/bin/env bash
# Runs one fuzz target for a bounded time:
#   run-fuzzer.sh FUZZER SEEDS CORPUS SECONDS
# It starts from SEEDS (kept in the repository) and CORPUS (what earlier
# runs learnt, in the build folder), adds what it learns to CORPUS only,
# and exits non-zero on a finding, which it leaves in CORPUS/../findings.
set -uo pipefail
fuzzer=$1 seeds=$2 corpus=$3 seconds=$4
findings=$(dirname "$corpus")/findings
mkdir -p "$corpus" "$findings"
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seeds"
