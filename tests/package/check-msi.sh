#!/usr/bin/env bash
# Checks the Windows installer the way a Windows user meets it, under wine,
# in a wine prefix of its own:
#   check-msi.sh MSI [ROUNDS]      (default: 2 rounds)
# MSI lies in the windows build's folder, whose CPack configuration the
# check uses to build the same installer at the next patch version and
# with a changed recipe.
# Each round installs it quietly (msiexec /i /qn); flashmorph.exe, the web
# page, README and LICENSE are then in Program Files\flashmorph, which
# leads the system PATH; the program converts the sample from PATH in a
# new cmd in another folder; Apps & features lists it with its version,
# licence and folder (wine shows no icon there: the package's own is
# checked). msiexec /x /qn then takes it all away again: no
# file, no folder, the system PATH as it was, no entry or key left.
# Then: an upgrade to the next version keeps one entry and the folder, a
# folder the user chose with a space and a non-ASCII letter among them;
# Explorer's verb for .8xk files runs flashmorph-open.exe and goes again on
# removal, another program's keys for the type untouched;
# a downgrade is refused and changes nothing; the icon is in the package;
# the package code follows the recipe; no homepage is named where the
# build names none (FLASHMORPH_HOMEPAGE_URL, if set, is the one expected).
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
export LC_ALL=C.UTF-8 # wine maps names through the locale: é in a folder's name
bash "$here/../../cmake/run-under-wine.sh" "$WINEPREFIX" wine cmd /c exit 0 ||
    fail "no wine prefix"

# wine's cmd and reg print CR LF, and reg a non-ASCII letter as one byte of
# the console's code page (850); the checks read plain lines of UTF-8.
in_wine() { wine "$@" </dev/null 2>/dev/null | tr -d '\r' | iconv -f cp850 -t utf-8; }
system_path() {
    in_wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
        sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
# msiinfo writes an icon's bytes into the folder it runs in.
msi_table() { (cd "$work" && msiinfo export "$1" "$2" | tr -d '\r'); }
property() { msi_table "$1" Property | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }
product_code=$(property "$msi" ProductCode)
version=$(property "$msi" ProductVersion)
[[ -n $product_code && -n $version ]] || fail "the .msi names no product code or version"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code"
installed=$WINEPREFIX/drive_c/Program\ Files/flashmorph
folder='C:\Program Files\flashmorph\'
elsewhere=$WINEPREFIX/drive_c/users/Public/elsewhere
windows_msi=$(winepath -w "$msi" 2>/dev/null)

path_before=$(system_path)
[[ -n $path_before ]] || fail "wine's system PATH cannot be read"

# Explorer's verb for .8xk files, beside another program's keys for the
# type, which must stay as they are.
verb='HKLM\Software\Classes\SystemFileAssociations\.8xk\shell\flashmorph.convert'
in_wine reg add 'HKLM\Software\Classes\.8xk' /ve /d OtherCalculatorSoftware.File /f >/dev/null
in_wine reg add 'HKLM\Software\Classes\SystemFileAssociations\.8xk\shell\open\command' \
    /ve /d 'other.exe "%1"' /f >/dev/null
# The other program's two values, as reg says them, with reg's own status
# and words where it fails: a check that fails names what it saw.
others_keys() {
    local key
    for key in 'HKLM\Software\Classes\.8xk' \
               'HKLM\Software\Classes\SystemFileAssociations\.8xk\shell\open\command'; do
        wine reg query "$key" /ve </dev/null >"$work/reg.out" 2>"$work/reg.err"
        local status=$?
        printf '%s = %s' "$key" "$(tr -d '\r' <"$work/reg.out" | sed -n 's/^ *([^)]*) *REG_SZ *//p')"
        ((status == 0)) || printf ' (reg exited with %s: %s %s)' "$status" \
            "$(tr -d '\r' <"$work/reg.out")" "$(tr -d '\r' <"$work/reg.err")"
        echo
    done
}
others_before=$(others_keys)
[[ $others_before == *"= OtherCalculatorSoftware.File"*"= other.exe \"%1\""* ]] ||
    fail "another program's keys for .8xk could not be made: $others_before"
# default_value KEY: the key's unnamed value
default_value() { in_wine reg query "$1" /ve | sed -n 's/^ *([^)]*) *REG_SZ *//p'; }
for ((round = 1; round <= rounds; round++)); do
    echo "-- round $round: installed"
    wine msiexec /i "$windows_msi" /qn </dev/null >/dev/null 2>&1 || fail "msiexec /i exited with $?"
    for file in flashmorph.exe flashmorph-open.exe flashmorph.html README.md LICENSE THIRD-PARTY-NOTICES.txt; do
        [[ -s $installed/$file ]] || fail "no $file in Program Files\\flashmorph"
    done
    [[ $(ls "$installed" | sort | tr '\n' ' ') == "LICENSE README.md THIRD-PARTY-NOTICES.txt flashmorph-open.exe flashmorph.exe flashmorph.html " ]] ||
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

    # Explorer's verb: its words, icon and selection model, and the command
    # it runs, run as Explorer runs it with a real file's name for %1.
    [[ $(default_value "$verb") == "Convert to TI-73 (.73k)" ]] ||
        fail "the verb reads '$(default_value "$verb")'"
    verb_values=$(in_wine reg query "$verb")
    grep -q 'Icon *REG_SZ *C:\\Program Files\\flashmorph\\flashmorph-open.exe,0$' <<<"$verb_values" ||
        fail "the verb has no icon: $verb_values"
    grep -q 'MultiSelectModel *REG_SZ *Player$' <<<"$verb_values" ||
        fail "the verb is not offered for a selection of up to 100 files: $verb_values"
    command=$(default_value "$verb\command")
    [[ $command == "\"${folder}flashmorph-open.exe\" \"%1\"" ]] || fail "the verb runs '$command'"
    command_program=${command#\"}
    command_program=${command_program%%\"*}
    rm -f "$elsewhere/hello.73k"
    wine "$command_program" 'C:\users\Public\elsewhere\hello.8xk' </dev/null >/dev/null 2>&1 ||
        fail "the verb's command exited with $?"
    cmp "$work/expected.73k" "$elsewhere/hello.73k" || fail "wrong bytes from the verb's command"

    # Apps & features: the name, version, publisher and licence.
    entry=$(in_wine reg query "$uninstall_key")
    for expected in "DisplayName.*flashmorph" "DisplayVersion.*$version" \
                    "Publisher.*the flashmorph developers" "Comments.*MIT licence" \
                    "InstallLocation.*C:\\\\Program Files\\\\flashmorph"; do
        grep -q "$expected" <<<"$entry" || fail "Apps & features lacks $expected: $entry"
    done

    echo "-- round $round: removed"
    wine msiexec /x "$windows_msi" /qn </dev/null >/dev/null 2>&1 || fail "msiexec /x exited with $?"
    [[ ! -e $installed ]] || fail "Program Files\\flashmorph is still there: $(ls -A "$installed")"
    [[ $(system_path) == "$path_before" ]] ||
        fail "the system PATH reads '$(system_path)' after removal, not '$path_before'"
    ! in_wine reg query "$uninstall_key" | grep -q DisplayName ||
        fail "Apps & features still lists flashmorph"
    ! in_wine reg query 'HKLM\Software\flashmorph' | grep -q InstallDir ||
        fail "HKLM\\Software\\flashmorph is still there"
    ! wine reg query "$verb" </dev/null >/dev/null 2>&1 || fail "the verb's key is still there"
    others_now=$(others_keys)
    [[ $others_now == "$others_before" ]] ||
        fail "another program's keys for .8xk changed: before
$others_before
now
$others_now"
done

echo "-- what the package holds"
[[ $(property "$msi" ARPPRODUCTICON) == flashmorph.ico ]] || fail "no ARPPRODUCTICON"
msi_table "$msi" Icon | grep -q '^flashmorph\.ico' || fail "no icon in the Icon table"
[[ $(msi_table "$msi" File | awk -F'\t' '$1 == "flashmorph.exe" { print $5 }') == "$version.0" ]] ||
    fail "the File table gives flashmorph.exe no version $version.0"
homepage=${FLASHMORPH_HOMEPAGE_URL:-}
for link in ARPURLINFOABOUT ARPHELPLINK; do
    [[ $(property "$msi" $link) == "$homepage" ]] ||
        fail "$link is '$(property "$msi" $link)', not '$homepage'"
done
if [[ -z $homepage ]] && grep -aq 'example\.invalid' "$msi"; then
    fail "the .msi names example.invalid"
fi

# The same installer again, from this build's own CPack configuration: at
# the next patch version, and with a recipe that differs by one property.
# (An .msi made elsewhere from that build, a signed one say, names it in
# FLASHMORPH_WINDOWS_BUILD.)
build=${FLASHMORPH_WINDOWS_BUILD:-$(dirname "$msi")}
make_msi() { # make_msi VERSION FOLDER [CPACK-ARGUMENT...]
    local made_version=$1 folder=$2
    shift 2
    cpack --config "$build/CPackConfig.cmake" -G External -B "$folder" \
        -D CPACK_PACKAGE_VERSION="$made_version" \
        -D CPACK_PACKAGE_FILE_NAME="flashmorph-$made_version-windows-x86_64" "$@" \
        >"$folder.log" 2>&1 || { cat "$folder.log"; fail "cpack of $made_version"; }
    echo "$folder/flashmorph-$made_version-windows-x86_64.msi"
}
IFS=. read -r major minor patch <<<"$version"
next_version=$major.$minor.$((patch + 1))
next_msi=$(make_msi "$next_version" "$work/next")
sed 's|<Property Id="ARPNOREPAIR" Value="1"/>|&<Property Id="ChangedRecipe" Value="1"/>|' \
    "$here/../../packaging/windows/flashmorph.wxs" >"$work/changed.wxs"
changed_msi=$(make_msi "$version" "$work/changed" -D CPACK_FLASHMORPH_WXS="$work/changed.wxs")
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
[[ -n $(package_code "$msi") && $(package_code "$msi") != $(package_code "$changed_msi") ]] ||
    fail "a changed recipe keeps the package code $(package_code "$msi")"
[[ $(package_code "$msi") != $(package_code "$next_msi") ]] || fail "the next version keeps the package code"

entries() { # the Apps & features entries named flashmorph
    in_wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
        grep -c 'DisplayName *REG_SZ *flashmorph$'
}
msiexec_status() { # msiexec_status ARGUMENT...: its exit status
    wine msiexec "$@" </dev/null >/dev/null 2>&1
    echo $?
}
next_product_code=$(property "$next_msi" ProductCode)
next_uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$next_product_code"

# upgrade_case WHERE [INSTALLDIR]: installs this version (into INSTALLDIR
# where given), upgrades it to the next without naming a folder, tries a
# downgrade, removes it; WHERE is the folder as Windows names it.
upgrade_case() {
    local where=$1 chosen=${2:-} linux_folder
    linux_folder=$(winepath -u "$where" 2>/dev/null)
    echo "-- upgraded from $version to $next_version in $where"
    local status
    status=$(msiexec_status /i "$windows_msi" /qn ${chosen:+"INSTALLDIR=$chosen"})
    [[ $status == 0 ]] || fail "msiexec /i exited with $status"
    [[ -s $linux_folder/flashmorph.exe ]] || fail "not installed in $where"
    status=$(msiexec_status /i "$(winepath -w "$next_msi" 2>/dev/null)" /qn)
    [[ $status == 0 ]] || fail "the upgrade exited with $status"
    [[ $(ls "$linux_folder" | sort | tr '\n' ' ') == "LICENSE README.md THIRD-PARTY-NOTICES.txt flashmorph-open.exe flashmorph.exe flashmorph.html " ]] ||
        fail "$where holds '$(ls "$linux_folder" 2>&1 | tr '\n' ' ')' after the upgrade"
    if [[ -n $chosen ]]; then
        [[ ! -e $installed ]] || fail "the upgrade installed into Program Files too"
    fi
    [[ $(entries) == 1 ]] || fail "Apps & features lists flashmorph $(entries) times"
    in_wine reg query "$next_uninstall_key" | grep -q "DisplayVersion.*$next_version" ||
        fail "Apps & features does not show $next_version"
    [[ $(system_path) == "$where;$path_before" ]] ||
        fail "the system PATH reads '$(system_path)', not '$where;$path_before'"

    echo "-- downgraded: refused"
    status=$(msiexec_status /i "$windows_msi" /qn)
    # 1603, the failure that a refused downgrade ends with, in a byte.
    [[ $status == 67 ]] || fail "the downgrade exited with $status, not 1603"
    [[ $(entries) == 1 ]] && in_wine reg query "$next_uninstall_key" | grep -q "DisplayVersion.*$next_version" ||
        fail "the refused downgrade changed Apps & features"
    [[ -s $linux_folder/flashmorph.exe && $(system_path) == "$where;$path_before" ]] ||
        fail "the refused downgrade changed the files or PATH"

    echo "-- removed"
    status=$(msiexec_status /x "$(winepath -w "$next_msi" 2>/dev/null)" /qn)
    [[ $status == 0 ]] || fail "msiexec /x exited with $status"
    [[ ! -e $linux_folder ]] || fail "$where is still there: $(ls -A "$linux_folder")"
    [[ ! -e $installed ]] || fail "Program Files\\flashmorph is there"
    [[ $(system_path) == "$path_before" ]] ||
        fail "the system PATH reads '$(system_path)' after removal, not '$path_before'"
    [[ $(entries) == 0 ]] || fail "Apps & features still lists flashmorph"
    ! in_wine reg query 'HKLM\Software\flashmorph' | grep -q InstallDir ||
        fail "HKLM\\Software\\flashmorph is still there"
}
upgrade_case "$folder"
upgrade_case 'C:\Tools\flash morph é\' 'C:\Tools\flash morph é\'
echo "the .msi passed every check, $rounds rounds"
