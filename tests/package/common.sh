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
