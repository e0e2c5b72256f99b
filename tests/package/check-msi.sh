#!/usr/bin/env bash
# Checks the Windows installer the way a Windows user meets it, under wine,
# in a wine prefix of its own:
#   check-msi.sh MSI [ROUNDS]      (default: 2 rounds)
# Each round installs it quietly (msiexec /i /qn); flashmorph.exe, the web
# page, README and LICENSE are then in Program Files\flashmorph, which
# leads the system PATH; the program converts the sample from PATH in a
# new cmd in another folder; Apps & features lists it with its version and
# licence. msiexec /x /qn then takes it all away again: no file, no folder,
# the system PATH as it was, no entry left.
set -uo pipefail

msi=$(realpath "$1")
rounds=${2:-2}
here=$(dirname "$(realpath "$0")")
sample=$here/../../examples/hello.8xk
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

source "$here/common.sh"

needs wine:wine wineserver:wine winepath:wine msiinfo:msitools python3:python3
export WINEDEBUG=-all
export WINEPREFIX=$work/prefix
bash "$here/../../cmake/run-under-wine.sh" "$WINEPREFIX" wine cmd /c exit 0 ||
    fail "no wine prefix"

# wine's cmd and reg print CR LF; the checks read plain lines.
in_wine() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
system_path() {
    in_wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
        sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
product_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
version=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')
[[ -n $product_code && -n $version ]] || fail "the .msi names no product code or version"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code"
installed=$WINEPREFIX/drive_c/Program\ Files/flashmorph
folder='C:\Program Files\flashmorph\'
elsewhere=$WINEPREFIX/drive_c/users/Public/elsewhere
windows_msi=$(winepath -w "$msi" 2>/dev/null)

path_before=$(system_path)
[[ -n $path_before ]] || fail "wine's system PATH cannot be read"
for ((round = 1; round <= rounds; round++)); do
    echo "-- round $round: installed"
    wine msiexec /i "$windows_msi" /qn </dev/null >/dev/null 2>&1 || fail "msiexec /i exited with $?"
    for file in flashmorph.exe flashmorph.html README.md LICENSE; do
        [[ -s $installed/$file ]] || fail "no $file in Program Files\\flashmorph"
    done
    [[ $(ls "$installed" | sort | tr '\n' ' ') == "LICENSE README.md flashmorph.exe flashmorph.html " ]] ||
        fail "Program Files\\flashmorph holds $(ls "$installed" | tr '\n' ' ')"
    [[ $(system_path) == "$folder;$path_before" ]] ||
        fail "the system PATH reads '$(system_path)', not '$folder;$path_before'"

    # A new cmd, in another folder, finds flashmorph on PATH.
    rm -rf "$elsewhere"
    mkdir -p "$elsewhere"
    cp "$sample" "$elsewhere/hello.8xk"
    output=$(in_wine cmd /c 'cd /d C:\users\Public\elsewhere && flashmorph hello && echo converted')
    [[ $output == converted ]] || fail "flashmorph from PATH in cmd printed '$output'"
    expected_sample_conversion "$work/expected.73k"
    cmp "$work/expected.73k" "$elsewhere/hello.73k" || fail "wrong bytes from flashmorph on PATH"
    [[ $(ls "$elsewhere" | tr '\n' ' ') == "hello.73k hello.8xk " ]] || fail "other files were left"

    # Apps & features: the name, version, publisher and licence.
    entry=$(in_wine reg query "$uninstall_key")
    for expected in "DisplayName.*flashmorph" "DisplayVersion.*$version" \
                    "Publisher.*the flashmorph developers" "Comments.*MIT licence"; do
        grep -q "$expected" <<<"$entry" || fail "Apps & features lacks $expected: $entry"
    done

    echo "-- round $round: removed"
    wine msiexec /x "$windows_msi" /qn </dev/null >/dev/null 2>&1 || fail "msiexec /x exited with $?"
    [[ ! -e $installed ]] || fail "Program Files\\flashmorph is still there: $(ls -A "$installed")"
    [[ $(system_path) == "$path_before" ]] ||
        fail "the system PATH reads '$(system_path)' after removal, not '$path_before'"
    ! in_wine reg query "$uninstall_key" | grep -q DisplayName ||
        fail "Apps & features still lists flashmorph"
done
echo "the .msi passed every check, $rounds rounds"
