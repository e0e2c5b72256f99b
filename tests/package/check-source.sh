#!/usr/bin/env bash
# Checks the source release the way distributions take it, each family
# with its own tool:
#   check-source.sh [COMMIT] [BUILD-FOLDER]   (default: HEAD, build/source)
# - packaging/source-release.sh makes the same tarball twice;
# - Debian: the source package is built with dpkg-buildpackage in a fresh
#   minimal Debian 12 root (mmdebstrap; its tarball is kept in
#   BUILD-FOLDER between runs), its build dependencies installed from
#   debian/control alone, the tests run, with no compiler warning;
#   lintian --pedantic on the .changes; the .deb installed in that root
#   converts the sample and passes its autopkgtest (debian/tests); built
#   again in another folder, later, it is the same .deb; and built and
#   tested in a fresh Debian 13 root too (g++ 14, CMake 3.31, GoogleTest
#   1.16), with no compiler warning there either;
# - rpm: rpmbuild -ba from the tarball and packaging/rpm/flashmorph.spec,
#   and rpmlint on the source and the binary rpm;
# - Arch: makepkg --nodeps from the tarball and packaging/arch/PKGBUILD,
#   as nobody (makepkg refuses root), and what the package holds.
# Needs root (mmdebstrap, chroot), and the network to Debian's packages.
set -uo pipefail

here=$(dirname "$(realpath "$0")")
top=$(git -C "$here" rev-parse --show-toplevel)
commit=${1:-HEAD}
build=${2:-$top/build/source}
sample=$top/examples/hello.8xk
work=$(mktemp -d /var/tmp/flashmorph-source.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
source "$here/common.sh"
needs mmdebstrap:mmdebstrap lintian:lintian rpmbuild:rpm rpmlint:rpmlint makepkg:makepkg \
    setpriv:util-linux unshare:util-linux
[[ $(id -u) == 0 ]] || fail "building in a fresh root needs root"
mkdir -p "$build"
started=$SECONDS
took() { echo "   ($(($SECONDS - started)) s so far)"; }

echo "-- the source release, twice"
tarball=$(bash "$top/packaging/source-release.sh" "$work/release" "$commit") || fail "source-release.sh"
again=$(bash "$top/packaging/source-release.sh" "$work/again" "$commit") || fail "source-release.sh"
cmp "$tarball" "$again" || fail "two runs of source-release.sh differ"
name=$(basename "$tarball" .tar.gz)     # flashmorph-VERSION
version=${name#flashmorph-}
[[ $(tar -tzf "$tarball" | grep -v "^$name/") == "" ]] || fail "a file outside $name/ in the tarball"

echo "-- Debian: the source package in a fresh root"
# fresh_root SUITE: the tarball of a fresh root of that Debian release,
# made once and kept in the build folder.
fresh_root() {
    local root_tar=$build/$1-root.tar
    if [[ ! -s $root_tar ]]; then
        mmdebstrap --quiet --variant=apt --format=tar "$1" "$root_tar.part" >&2 ||
            fail "mmdebstrap $1"
        mv "$root_tar.part" "$root_tar"
    fi
    echo "$root_tar"
}
root_tar=$(fresh_root bookworm) || fail "no Debian 12 root"
# debian_build FOLDER-NAME [ROOT-TAR]: unpacks a fresh root (Debian 12's
# by default) and builds the source package in /build/FOLDER-NAME there,
# its tests run; leaves the root at $work/FOLDER-NAME. A compiler warning
# fails it.
debian_build() {
    local folder=$1 root=$work/$1 from=${2:-$root_tar}
    mkdir "$root" && tar -C "$root" -xf "$from" || fail "unpacking the root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mkdir -p "$root/build/$folder"
    cp "$tarball" "$root/build/$folder/flashmorph_$version.orig.tar.gz"
    tar -C "$root/build/$folder" -xzf "$tarball"
    cp "$sample" "$root/build/hello.8xk"
    # A mount namespace of its own: /proc, and whatever the tests mount,
    # stay inside it.
    unshare --mount --fork sh -c "
        mount -t proc proc '$root/proc' &&
        chroot '$root' sh -c '
            export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
            cd /build/$folder/$name &&
            apt-get update -q >/build/apt.log 2>&1 &&
            apt-get build-dep -y -q ./ >>/build/apt.log 2>&1 &&
            dpkg-buildpackage -us -uc >/build/dpkg-buildpackage.log 2>&1 ||
                { cat /build/apt.log /build/dpkg-buildpackage.log; exit 1; }'" ||
        fail "dpkg-buildpackage in $folder"
    ! grep -n "warning:" "$root/build/dpkg-buildpackage.log" ||
        fail "the build in $folder has compiler warnings"
}
debian_build first
took
changes=$(ls "$work"/first/build/first/flashmorph_"$version"-*_*.changes)
TMPDIR=$work lintian --pedantic --fail-on error,warning "$changes" | tee "$work/lintian.log" ||
    fail "lintian reports errors or warnings"
deb=$(ls "$work"/first/build/first/flashmorph_"$version"-*_*.deb)
unshare --mount --fork sh -c "
    mount -t proc proc '$work/first/proc' &&
    chroot '$work/first' sh -c '
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y -q /build/first/$(basename "$deb") >/build/install.log 2>&1 ||
            { cat /build/install.log; exit 1; }
        cd /build && flashmorph hello'" || fail "installing and running the .deb"
expected_sample_conversion "$work/expected.73k"
cmp "$work/expected.73k" "$work/first/build/hello.73k" || fail "the installed .deb wrote wrong bytes"
# Debian's own test of the installed package (debian/tests), as
# autopkgtest runs it, here in the root that built and installed it.
unshare --mount --fork sh -c "
    mount -t proc proc '$work/first/proc' &&
    chroot '$work/first' sh -c '
        export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
        apt-get install -y -q autopkgtest >/build/autopkgtest-install.log 2>&1 ||
            { cat /build/autopkgtest-install.log; exit 1; }
        autopkgtest /build/first/$(basename "$deb") /build/first/$name/ -- null'" ||
    fail "autopkgtest of the installed package"
for file in usr/bin/flashmorph usr/bin/flashmorph-open usr/share/man/man1/flashmorph.1.gz \
            usr/share/bash-completion/completions/flashmorph \
            usr/share/zsh/vendor-completions/_flashmorph \
            usr/share/fish/vendor_completions.d/flashmorph.fish usr/share/doc/flashmorph/copyright; do
    [[ -e $work/first/$file ]] || fail "the .deb installs no /$file"
done
sleep 1 # a later time than the first build's
debian_build second-build
took
if ! cmp "$deb" "$work/second-build/build/second-build/$(basename "$deb")"; then
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "$deb" "$work/second-build/build/second-build/$(basename "$deb")" | head -n 100
    fi
    fail "two builds of the source package made different .debs"
fi
rm -rf "$work/first" "$work/second-build"

echo "-- Debian 13: the source package in a fresh root"
trixie_tar=$(fresh_root trixie) || fail "no Debian 13 root"
debian_build trixie "$trixie_tar"
took
rm -rf "$work/trixie"

echo "-- rpm: rpmbuild -ba"
mkdir -p "$work/rpm/SOURCES"
cp "$tarball" "$work/rpm/SOURCES/"
# Debian's rpm database is empty: the build dependencies are the host's.
rpmbuild --quiet --define "_topdir $work/rpm" --nodeps -ba "$top/packaging/rpm/flashmorph.spec" \
    >"$work/rpmbuild.log" 2>&1 || { cat "$work/rpmbuild.log"; fail "rpmbuild -ba"; }
rpmlint --config "$top/packaging/rpm/rpmlint.toml" "$work"/rpm/SRPMS/*.src.rpm \
    "$work"/rpm/RPMS/*/flashmorph-"$version"-*.rpm | tee "$work/rpmlint.log"
grep -q ' 0 errors' "$work/rpmlint.log" || fail "rpmlint reports errors"
took

echo "-- Arch: makepkg"
mkdir "$work/arch"
cp "$top/packaging/arch/PKGBUILD" "$tarball" "$work/arch/"
sed -i "s/^sha256sums=('SKIP')$/sha256sums=('$(sha256sum "$tarball" | cut -d' ' -f1)')/" "$work/arch/PKGBUILD"
chown -R nobody:nogroup "$work/arch"
(cd "$work/arch" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$work/arch" PACMAN=true makepkg --nodeps >"$work/makepkg.log" 2>&1) ||
    { cat "$work/makepkg.log"; fail "makepkg"; }
package=$(ls "$work"/arch/flashmorph-"$version"-1-*.pkg.tar.*)
contents=$(tar -tf "$package")
for file in usr/bin/flashmorph usr/bin/flashmorph-open usr/share/man/man1/flashmorph.1.gz \
            usr/share/bash-completion/completions/flashmorph usr/share/zsh/site-functions/_flashmorph \
            usr/share/fish/vendor_completions.d/flashmorph.fish usr/share/licenses/flashmorph/LICENSE; do
    grep -qx "$file" <<<"$contents" || fail "the Arch package holds no /$file"
done
took
echo "the source release passed every check"
