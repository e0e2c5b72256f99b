# What the package checks share; sourced by check-deb.sh, check-rpm.sh and
# check-tarball.sh, which set `work` (a scratch folder) and `sample` first.

fail() { echo "FAILED: $*" >&2; exit 1; }

# needs TOOL:PACKAGE...: fails at once, naming the Debian package, where a
# tool that the check runs is missing.
needs() {
    local need
    for need; do
        command -v "${need%%:*}" >/dev/null ||
            fail "${need%%:*} is missing (apt-get install ${need#*:})"
    done
}

# The sample as its TI-73 version must read, into FILE, from the tests'
# own oracle, not from the program under test.
expected_sample_conversion() {
    python3 "$(dirname "${BASH_SOURCE[0]}")/../expected_conversion.py" "$sample" "$1"
}

# Converts a copy of the sample with PROGRAM (run by EMULATOR, if given) and
# checks its bytes and that nothing else was left.
converts_sample() {
    local program=$1 emulator=${2:-} folder
    folder=$(mktemp -d "$work/convert.XXXXXX")
    cp "$sample" "$folder/hello.8xk"
    (cd "$folder" && ${emulator:+"$emulator"} "$program" hello) ||
        fail "$program hello exited with $?"
    expected_sample_conversion "$folder/expected"
    cmp "$folder/expected" "$folder/hello.73k" || fail "$program wrote wrong bytes"
    rm "$folder/expected"
    [[ $(ls "$folder") == $'hello.73k\nhello.8xk' ]] || fail "$program left other files"
}

# `man -l` renders the manual page at PAGE, NAME line and all.
renders_manual() {
    local manual
    manual=$(man -l "$1" 2>&1) || fail "man -l failed: $manual"
    grep -q 'convert a TI-83 Plus Flash application to the TI-73' <<<"$manual" ||
        fail "the manual page does not render its NAME line"
}

# The homepage that the build named (FLASHMORPH_HOMEPAGE_URL), or none.
expected_homepage=${FLASHMORPH_HOMEPAGE_URL:-}

# names_expected_homepage WHERE VALUE: VALUE, the homepage that WHERE in
# the package names, is the one the build set, or empty where it set none.
names_expected_homepage() {
    [[ $2 == "$expected_homepage" ]] ||
        fail "$1 names the homepage '$2', not '$expected_homepage'"
}

# Nothing under the unpacked package ROOT points at the placeholder
# address that an earlier build shipped.
carries_no_placeholder() {
    ! grep -rlq 'example\.invalid' "$1" || fail "$(grep -rl 'example\.invalid' "$1") names example.invalid"
}

# hardened PROGRAM...: each built as Debian's hardening=+all builds one, as
# hardening-check (devscripts) finds it. Two of its answers are the truth
# for a sound program too: "only unprotected functions found" where no
# call has a size the compiler knows, and no stack clash instructions
# where no frame is large enough to need them (its status counts both as
# failures, so the lines are read instead). Control-flow protection is
# not asked: the code is compiled with it, but Debian 12's C start-up
# files carry no note of it, so no program linked there has the property.
hardened() {
    local program report line
    for program; do
        report=$(hardening-check "$program") || true # its status counts the two above
        [[ $report == "$program:"* ]] || fail "hardening-check could not read $program: $report"
        while IFS= read -r line; do
            case $line in
                *": yes" | *":"*"only unprotected functions found!" | \
                *"unknown, no -fstack-clash-protection instructions found" | \
                *"Control flow integrity"* | "$program:") ;;
                *) fail "hardening-check: $line"$'\n'"$report" ;;
            esac
        done <<<"$report"
    done
}

# hardened_static PROGRAM...: a static program, whose hardening
# hardening-check cannot see (it looks for the C library's functions among
# the dynamic symbols, and a static program has none): position-independent
# (static-pie), its relocations read-only and bound at start-up.
hardened_static() {
    local program
    for program; do
        readelf -h "$program" | grep -q 'Type: *DYN' || fail "$program is not position-independent"
        ! readelf -l "$program" | grep -q INTERP || fail "$program is not static"
        readelf -l "$program" | grep -q GNU_RELRO || fail "$program has no read-only relocations"
        readelf -d "$program" | grep -q 'FLAGS.*NOW' || fail "$program is not bound at start-up"
    done
}
