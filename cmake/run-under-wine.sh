#!/bin/sh
# Runs a Windows test program under wine on behalf of CTest:
#   run-under-wine.sh WINE PROGRAM [ARGUMENT...]
# The first program of a wine session also starts wine's background
# services, and they inherit its standard output. Were that CTest's pipe,
# CTest would wait for them to exit long after the program had, and time
# the program out. So the program writes to files, copied out once it ends.
wine=$1
shift
output=$(mktemp) && errors=$(mktemp) || exit 125
trap 'rm -f "$output" "$errors"' EXIT
WINEDEBUG=${WINEDEBUG:--all} "$wine" "$@" >"$output" 2>"$errors" </dev/null
status=$?
cat "$output"
cat "$errors" >&2
exit "$status"
