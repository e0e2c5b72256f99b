#!/bin/sh
# Runs a Windows program under wine, in the wine prefix PREFIX:
#   run-under-wine.sh PREFIX WINE PROGRAM [ARGUMENT...]
# CTest runs the Windows tests through it. The prefix is the build's own,
# never the user's ~/.wine. Whoever comes first makes it, from scratch,
# while the others wait; it counts as made once a trivial command has run
# in it, and a first start that fails (wine's does now and then) is tried
# once more from scratch, so that a prefix that an earlier run left broken
# cannot matter.
#
# The first program of a wine session also starts wine's background
# services, and they inherit its standard output. Were that CTest's pipe,
# CTest would wait for them to exit long after the program had, and time
# the program out. So the program writes to files, copied out once it ends.
prefix=$1
wine=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}"
# wine maps Windows' names to the Unix side's through the locale: under C or
# POSIX (a fresh machine with no LANG) a name such as "café" cannot be
# made at all. The tests' names are UTF-8, whatever the caller's locale.
export LC_ALL=C.UTF-8

made_and_checked() {
    rm -rf "$prefix" &&
        "$wine" wineboot --init >"$prefix.log" 2>&1 </dev/null &&
        [ "$("$wine" cmd /c echo ready 2>>"$prefix.log" </dev/null | tr -d '\r')" = ready ]
}

mkdir -p "$(dirname "$prefix")" || exit 125
{
    flock 9 || exit 125
    if [ ! -e "$prefix/made" ]; then
        made_and_checked || made_and_checked || {
            echo "wine could not make its prefix at $prefix:" >&2
            cat "$prefix.log" >&2
            exit 125
        }
        touch "$prefix/made"
    fi
} 9>"$prefix.lock"

output=$(mktemp) && errors=$(mktemp) || exit 125
trap 'rm -f "$output" "$errors"' EXIT
"$wine" "$@" >"$output" 2>"$errors" </dev/null
status=$?
cat "$output"
cat "$errors" >&2
exit "$status"
