# The packages of a release, each as its preset builds it under build/,
# with the version read from CMakeLists.txt, and how to build them: sourced
# by packaging/release.sh, tests/package/check-reproducible.sh and .ci/run,
# which set `top` to the source tree first.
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

# The preset that builds each package, in the order they are built, then
# the package presets (cpack) that it feeds; the web preset's build makes
# its .zip itself.
release_builds=("packages deb rpm" "linux linux" "linux-arm64 linux-arm64" "windows windows" "web")

# build_release_presets LOGS [PACKAGE...]: builds, without their tests, in
# the source tree the presets that make the PACKAGEs (as release_packages
# names them; every one where none is given), each preset's log in the
# folder LOGS, shown where it fails.
build_release_presets() {
    local logs=$1 build preset package_presets package wanted
    shift
    for build in "${release_builds[@]}"; do
        read -r preset package_presets <<<"$build"
        wanted=$(($# == 0))
        for package in "$@"; do
            [[ ${package%%/*} == "$preset" ]] && wanted=1
        done
        ((wanted)) || continue
        echo "-- building the $preset preset" >&2
        (
            cd "$top" &&
                cmake --preset "$preset" -DBUILD_TESTING=OFF &&
                cmake --build --preset "$preset" &&
                for package in $package_presets; do cpack --preset "$package" || exit 1; done
        ) >"$logs/$preset.log" 2>&1 || { cat "$logs/$preset.log" >&2; return 1; }
    done
}
