#!/usr/bin/env bash
# Checks a Linux .tar.gz the way a user of any Linux meets it:
#   check-tarball.sh TGZ [EMULATOR]
# The program inside is linked statically: `file` says so, and copied alone
# into an empty folder with an application, then run there by chroot (no
# /lib, no /proc, nothing else), it converts it. Unpacked, the program
# converts the sample, the manual page renders, the web page is there, and
# each shell completes from where it looks (where the program runs here). EMULATOR (qemu-aarch64-static,
# say, itself static) runs a program built for another processor.
set -euo pipefail

tgz=$(realpath "$1")
emulator=${2:+$(command -v "$2")}
here=$(dirname "$(realpath "$0")")
sample=$here/../../examples/hello.8xk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$here/common.sh"
needs file:file man:man-db chroot:coreutils readelf:binutils
[[ -n ${2:-} ]] || needs tmux:tmux zsh:zsh fish:fish

echo "-- unpacked"
tar -xzf "$tgz" -C "$work"
root=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
program=$root/bin/flashmorph
description=$(file -b "$program")
grep -q 'static-pie linked' <<<"$description" ||
    fail "not statically linked, position-independent: $description"
hardened_static "$program" "$root/bin/flashmorph-open"
converts_sample "$program" "$emulator"
carries_no_placeholder "$root"
renders_manual "$root/share/man/man1/flashmorph.1.gz"
for file in share/flashmorph/flashmorph.html share/doc/flashmorph/LICENSE \
            share/doc/flashmorph/THIRD-PARTY-NOTICES.txt \
            share/bash-completion/completions/flashmorph share/zsh/site-functions/_flashmorph \
            share/fish/vendor_completions.d/flashmorph.fish; do
    [[ -s $root/$file ]] || fail "no $file"
done

if [[ -z $emulator ]]; then
    echo "-- completion"
    bash "$here/check-completions.sh" "$root" || fail "completion"
fi

echo "-- alone in a chroot"
jail=$work/jail
mkdir "$jail"
cp "$program" "$jail/flashmorph"
cp "$sample" "$jail/hello.8xk"
if [[ -n $emulator ]]; then
    cp "$emulator" "$jail/emulator"
    chroot "$jail" /emulator /flashmorph hello || fail "the program failed in the chroot"
else
    chroot "$jail" /flashmorph hello || fail "the program failed in the chroot"
fi
expected_sample_conversion "$work/expected.73k"
cmp "$jail/hello.73k" "$work/expected.73k" || fail "wrong bytes in the chroot"
[[ $(ls "$jail" | tr '\n' ' ') == "${emulator:+emulator }flashmorph hello.73k hello.8xk " ]] ||
    fail "the chroot holds $(ls "$jail" | tr '\n' ' ')"
echo "the .tar.gz passed every check"
