#!/usr/bin/env bash
# Checks the .deb the way a Debian user meets it:
#   check-deb.sh DEB [--install]
# Always: lintian reports no error; unpacked into a temporary root, the
# program converts the sample and `man -l` renders the manual page.
# With --install (root on a throwaway machine, as in CI): apt installs it,
# `flashmorph` from PATH converts the sample, and after `apt-get purge`
# nothing of the package is left on the machine.
set -euo pipefail

deb=$(realpath "$1")
install=${2:-}
here=$(dirname "$(realpath "$0")")
sample=$here/../../examples/hello.8xk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$here/common.sh"
needs lintian:lintian dpkg-deb:dpkg man:man-db tmux:tmux zsh:zsh fish:fish \
    hardening-check:devscripts
if [[ $install == --install ]]; then
    needs desktop-file-validate:desktop-file-utils xdg-mime:xdg-utils mimetype:libfile-mimeinfo-perl \
        update-mime-database:shared-mime-info
fi
[[ -f /usr/share/bash-completion/bash_completion ]] ||
    fail "bash-completion is missing (apt-get install bash-completion)"

echo "-- lintian"
# Its databases in the check's folder: lintian leaves some behind.
TMPDIR=$work lintian --fail-on error "$deb" || fail "lintian reports errors"

echo "-- unpacked"
dpkg-deb -x "$deb" "$work/root"
converts_sample "$work/root/usr/bin/flashmorph"
hardened "$work/root/usr/bin/flashmorph" "$work/root/usr/bin/flashmorph-open"
renders_manual "$work/root/usr/share/man/man1/flashmorph.1.gz"
grep -q 'flashmorph_convert' "$work/root/usr/share/flashmorph/flashmorph.html" ||
    fail "no web page with its converter"
for file in bash-completion/completions/flashmorph zsh/vendor-completions/_flashmorph \
            fish/vendor_completions.d/flashmorph.fish; do
    [[ -s $work/root/usr/share/$file ]] || fail "no /usr/share/$file"
done
[[ ! -e $work/root/usr/share/zsh/site-functions ]] || fail "zsh's completion is not in Debian's place"
for document in copyright changelog.gz README.md; do
    [[ -s $work/root/usr/share/doc/flashmorph/$document ]] || fail "no $document"
done
grep -q 'Permission is hereby granted' "$work/root/usr/share/doc/flashmorph/copyright" ||
    fail "copyright lacks the licence text"
names_expected_homepage "the control file's Homepage" "$(dpkg-deb -f "$deb" Homepage)"
names_expected_homepage "the copyright file's Source" \
    "$(sed -n 's/^Source: //p' "$work/root/usr/share/doc/flashmorph/copyright")"
carries_no_placeholder "$work/root"
dpkg-deb -e "$deb" "$work/control"
carries_no_placeholder "$work/control"

echo "-- completion"
bash "$here/check-completions.sh" "$work/root/usr" || fail "completion"

if [[ $install == --install ]]; then
    echo "-- installed with apt"
    package_files=$(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | grep -v '/$')
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get install"; }
    [[ $(command -v flashmorph) == /usr/bin/flashmorph ]] || fail "flashmorph is not on PATH"
    converts_sample flashmorph
    man -w flashmorph >/dev/null || fail "man does not find flashmorph"
    man -w flashmorph-open >/dev/null || fail "man does not find flashmorph-open"

    echo "-- opened from a file manager"
    # What GNOME Files, Dolphin and the rest read: the type that dpkg's
    # triggers took in, the desktop entry for it, and its Exec line run on
    # two files as a file manager runs it.
    type=application/x-ti83plus-flash-app
    entry=/usr/share/applications/flashmorph-open.desktop
    # What the system says, not what this user's own home may say.
    xdg_mime() {
        HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
            xdg-mime "$@"
    }
    mkdir -p "$work/home"
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
    folder=$(mktemp -d "$work/desktop.XXXXXX")
    cp "$sample" "$folder/first.8xk"
    cp "$sample" "$folder/Second game.8XK"
    [[ $(xdg_mime query filetype "$folder/first.8xk") == "$type" ]] ||
        fail "xdg-mime takes first.8xk for $(xdg_mime query filetype "$folder/first.8xk")"
    grep -qx "MimeType=$type;" "$entry" || fail "the desktop entry opens no $type"
    [[ $(xdg_mime query default "$type") == flashmorph-open.desktop ]] ||
        fail "xdg-mime opens $type with '$(xdg_mime query default "$type")'"
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [[ $exec_line == "flashmorph-open %F" ]] || fail "the desktop entry runs '$exec_line'"
    (cd "$folder" && ${exec_line% %F} "$folder/first.8xk" "$folder/Second game.8XK") ||
        fail "$exec_line exited with $?"
    expected_sample_conversion "$work/expected.73k"
    cmp "$work/expected.73k" "$folder/first.73k" && cmp "$work/expected.73k" "$folder/Second game.73k" ||
        fail "wrong bytes from the desktop entry's command"

    echo "-- beside TiLP"
    # Debian's tilp2 types .8xk files as its application/x-tilp-application,
    # a kind of application/x-tilp, which tilp.desktop opens: installed
    # beside it, flashmorph takes nothing away, and a file manager offers
    # flashmorph-open for exactly the names it converts.
    gio_in_home() {
        HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
            gio "$@"
    }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q tilp2 >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get install tilp2"; }
    registered=$(gio_in_home mime "$type" | sed -n '/^Registered/,/^Recommended/p')
    for entry in flashmorph-open.desktop tilp.desktop; do
        grep -q "^[[:space:]]*$entry\$" <<<"$registered" ||
            fail "gio does not offer $entry for $type: $registered"
    done
    [[ $(xdg_mime query default "$type") == flashmorph-open.desktop ]] ||
        fail "beside TiLP, a double-click opens '$(xdg_mime query default "$type")'"
    xdg_mime default tilp.desktop "$type"
    [[ $(xdg_mime query default "$type") == tilp.desktop ]] ||
        fail "the README's way to give the double-click back to TiLP does not"
    # A TI-83 Plus header under another name is not offered to a program
    # that refuses it; the name alone makes the type, in any case.
    cp "$sample" "$folder/hello"
    cp "$sample" "$folder/hello.8xk.download"
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[49] = 0x23
open(sys.argv[2], "wb").write(d)' "$sample" "$folder/os.8xu"
    for file in hello hello.8xk.download os.8xu; do
        for found in "$(xdg_mime query filetype "$folder/$file")" \
            "$(gio_in_home info -a standard::content-type "$folder/$file" | sed -n 's/^ *standard::content-type: //p')"; do
            [[ $found != "$type" ]] || fail "$file is taken for $type"
        done
    done
    [[ $(gio_in_home info -a standard::content-type "$folder/Second game.8XK" |
        sed -n 's/^ *standard::content-type: //p') == "$type" ]] ||
        fail "gio does not take Second game.8XK for $type"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tilp2 flashmorph >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get purge"; }
    if dpkg-query -W flashmorph >/dev/null 2>&1; then
        fail "dpkg still knows flashmorph"
    fi
    for file in $package_files /usr/share/doc/flashmorph; do
        [[ ! -e $file ]] || fail "$file is still there after removal"
    done
fi
echo "the .deb passed every check"
