#!/usr/bin/env bash
# The installer's tables against the rules of Windows Installer's own
# validation that matter for this package (msi_rules.py):
#   check-msi-rules.sh MSI
# MSI must keep every rule; a copy of it with one fault planted for each
# rule must break that rule, so that the check is seen to find it.
set -uo pipefail

msi=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/common.sh"
needs msiinfo:msitools msibuild:msitools python3:python3

rules() { python3 "$here/msi_rules.py" "$1"; }
said=$(rules "$msi") || fail "the installer breaks a rule: $said"

# planted RULE QUERY: the query, run on a copy, must make RULE break.
planted() {
    local rule=$1 query=$2
    cp "$msi" "$work/planted.msi"
    msibuild "$work/planted.msi" -q "$query" || fail "planting '$query' failed"
    said=$(rules "$work/planted.msi")
    [[ $? == 1 && $said == *"$rule: "* ]] || fail "$rule did not find '$query': $said"
    echo "-- $rule finds: $query"
}
long=$(printf 'x%.0s' {1..300})
planted ICE03 "UPDATE \`File\` SET \`FileName\` = '$long' WHERE \`File\` = 'LICENSE'"
planted ICE38/43/57/64/91 "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('Planted', 1, 'Software\\flashmorph', 'Planted', 'x', 'Program')"
planted ICE38/43/57/64/91 "UPDATE \`Directory\` SET \`Directory_Parent\` = 'AppDataFolder' WHERE \`Directory\` = 'INSTALLDIR'"
planted ICE60 "INSERT INTO \`MsiFileHash\` (\`File_\`, \`Options\`, \`HashPart1\`, \`HashPart2\`, \`HashPart3\`, \`HashPart4\`) VALUES ('flashmorph.exe', 0, 1, 2, 3, 4)"
planted ICE60 "UPDATE \`File\` SET \`Language\` = '' WHERE \`File\` = 'flashmorph_open.exe'"
planted ICE61 "UPDATE \`Property\` SET \`Value\` = 'WIX_DOWNGRADE_DETECTED' WHERE \`Property\` = 'SecureCustomProperties'"
planted "key paths" "UPDATE \`Component\` SET \`KeyPath\` = '' WHERE \`Component\` = 'WebPage'"
planted "key paths" "UPDATE \`Component\` SET \`KeyPath\` = 'LICENSE' WHERE \`Component\` = 'WebPage'"
echo "PASSED: the installer keeps every rule checked, and each planted fault is found"
