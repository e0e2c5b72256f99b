# The packages of a release, each as its preset builds it under build/,
# with the version read from CMakeLists.txt: sourced by packaging/release.sh,
# tests/package/check-reproducible.sh and .ci/run, which set `top` to the
# source tree first.
flashmorph_version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$top/CMakeLists.txt" | head -n 1)
[[ -n $flashmorph_version ]] || { echo "no version in $top/CMakeLists.txt" >&2; return 2; }
deb_package=packages/flashmorph_${flashmorph_version}_amd64.deb
rpm_package=packages/flashmorph-${flashmorph_version}-1.x86_64.rpm
linux_tarball=linux/flashmorph-${flashmorph_version}-linux-x86_64.tar.gz
linux_arm64_tarball=linux-arm64/flashmorph-${flashmorph_version}-linux-aarch64.tar.gz
windows_zip=windows/flashmorph-${flashmorph_version}-windows-x86_64.zip
windows_msi=windows/flashmorph-${flashmorph_version}-windows-x86_64.msi
web_site_zip=web/flashmorph-${flashmorph_version}-web.zip
release_packages=("$deb_package" "$rpm_package" "$linux_tarball" "$linux_arm64_tarball"
                  "$windows_zip" "$windows_msi" "$web_site_zip")
