#!/usr/bin/env bash
# Checks the .rpm the way a Fedora or openSUSE user meets it:
#   check-rpm.sh RPM
# rpmlint (with packaging/rpm/rpmlint.toml) reports no error; unpacked with
# rpm2cpio and cpio, the program converts the sample, `man -l` renders the
# manual page, and the licence, the web page and every shell's completion
# are where those systems look for them.
set -euo pipefail

rpm_file=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
sample=$here/../../examples/hello.8xk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$here/common.sh"
needs rpmlint:rpmlint rpm2cpio:rpm cpio:cpio man:man-db tmux:tmux zsh:zsh fish:fish \
    hardening-check:devscripts
[[ -f /usr/share/bash-completion/bash_completion ]] ||
    fail "bash-completion is missing (apt-get install bash-completion)"

echo "-- rpmlint"
rpmlint --config "$here/../../packaging/rpm/rpmlint.toml" "$rpm_file" | tee "$work/rpmlint.log"
grep -q ' 0 errors' "$work/rpmlint.log" || fail "rpmlint reports errors"

echo "-- unpacked"
mkdir "$work/root"
(cd "$work/root" && rpm2cpio "$rpm_file" | cpio -idm --quiet) || fail "rpm2cpio | cpio"
converts_sample "$work/root/usr/bin/flashmorph"
hardened "$work/root/usr/bin/flashmorph" "$work/root/usr/bin/flashmorph-open"
url=$(rpm -qp --queryformat '%{URL}' "$rpm_file" 2>/dev/null)
names_expected_homepage "the URL tag" "${url#(none)}"
carries_no_placeholder "$work/root"
renders_manual "$work/root/usr/share/man/man1/flashmorph.1.gz"
for file in share/doc/flashmorph/LICENSE share/flashmorph/flashmorph.html \
            share/bash-completion/completions/flashmorph share/zsh/site-functions/_flashmorph \
            share/fish/vendor_completions.d/flashmorph.fish; do
    [[ -s $work/root/usr/$file ]] || fail "no /usr/$file"
done
echo "-- completion"
bash "$here/check-completions.sh" "$work/root/usr" || fail "completion"
echo "the .rpm passed every check"
