#!/usr/bin/env bash
# Signs a release with throw-away keys made here, and checks it the way its
# users and a rebuilder would:
#   check-signing.sh
# (after the presets have built every package, as packaging/release.sh
# needs). An unsigned release holds the packages exactly as the builds made
# them. A signed one: osslsigncode verifies both programs (in the .zip and
# in the .msi, the same bytes) and the .msi against the throw-away CA, and
# each program with its signature removed is the unsigned one again; gpgv
# accepts SHA256SUMS with SHA256SUMS.asc, and refuses a changed copy; a
# release that attaches the published .sig files gives the signed .zip and
# .msi byte for byte; and the signed .msi installs, works and goes away
# under wine (check-msi.sh, one round).
set -uo pipefail

here=$(dirname "$(realpath "$0")")
top=$(realpath "$here/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/common.sh"
source "$top/packaging/packages.sh" || exit 2
needs osslsigncode:osslsigncode openssl:openssl gpg:gnupg gpgv:gpgv msiextract:msitools \
    unzip:unzip
zip_name=$(basename "$windows_zip")
msi_name=$(basename "$windows_msi")

echo "-- throw-away keys"
keys=$work/keys
mkdir -p "$keys"
(
    cd "$keys" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
            -subj "/CN=flashmorph throw-away CA" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" &&
        openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
            -subj "/CN=flashmorph throw-away signer" &&
        printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
            "extendedKeyUsage=codeSigning" >signer.ext &&
        openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
            -out signer.pem -days 2 -extfile signer.ext &&
        cat signer.pem ca.pem >chain.pem
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; fail "making the certificates"; }
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
openpgp_id="flashmorph throw-away <release@example.invalid>"
gpg --batch --passphrase '' --quick-generate-key "$openpgp_id" ed25519 sign never \
    >"$work/gpg.log" 2>&1 || { cat "$work/gpg.log"; fail "making the OpenPGP key"; }
gpg --batch --export "$openpgp_id" >"$keys/public.gpg"

release() { # release FOLDER OPTION...
    local folder=$1
    shift
    bash "$top/packaging/release.sh" "$@" "$folder" >"$folder.log" 2>&1 ||
        { cat "$folder.log"; fail "release.sh $*"; }
}

echo "-- unsigned: the packages as the builds made them"
release "$work/unsigned"
for package in "${release_packages[@]}"; do
    cmp -s "$top/build/$package" "$work/unsigned/$(basename "$package")" ||
        fail "the unsigned release's $(basename "$package") is not the build's"
done
[[ -z $(find "$work/unsigned" -name '*.sig' -o -name '*.asc') ]] ||
    fail "an unsigned release holds signatures"

echo "-- signed"
signed=$work/signed
release "$signed" --authenticode-cert "$keys/chain.pem" --authenticode-key "$keys/signer.key" \
    --openpgp-key "$openpgp_id"
unzip -q "$signed/$zip_name" -d "$work/zip"
msiextract -C "$work/msi" "$signed/$msi_name" >/dev/null
msiextract -C "$work/unsigned-msi" "$work/unsigned/$msi_name" >/dev/null
# same_but_checksum A B: the two programs are the same but for the PE
# header's checksum, which signing sets.
same_but_checksum() {
    python3 - "$1" "$2" <<'PYTHON'
import sys
def without_checksum(path):
    data = bytearray(open(path, "rb").read())
    checksum = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    data[checksum:checksum + 4] = bytes(4)
    return data
sys.exit(without_checksum(sys.argv[1]) != without_checksum(sys.argv[2]))
PYTHON
}
verified() { osslsigncode verify -CAfile "$keys/ca.pem" -in "$1" >"$work/verify.log" 2>&1; }
for program in flashmorph.exe flashmorph-open.exe; do
    in_zip=$(find "$work/zip" -name "$program")
    in_msi=$work/msi/flashmorph/$program
    verified "$in_zip" || { cat "$work/verify.log"; fail "$program in the .zip does not verify"; }
    cmp -s "$in_zip" "$in_msi" || fail "the .zip and the .msi hold different $program"
    osslsigncode remove-signature -in "$in_zip" -out "$work/$program" >/dev/null 2>&1 &&
        same_but_checksum "$work/$program" "$work/unsigned-msi/flashmorph/$program" ||
        fail "$program without its signature is not the unsigned one"
    [[ -s $signed/$program.sig ]] || fail "no detached signature $program.sig"
    echo "   $program: verified, in both packages"
done
verified "$signed/$msi_name" || { cat "$work/verify.log"; fail "the .msi does not verify"; }
[[ -s $signed/$msi_name.sig ]] || fail "no detached signature $msi_name.sig"
echo "   $msi_name: verified"
(cd "$signed" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not name the signed files"
gpgv --keyring "$keys/public.gpg" "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS" \
    >"$work/gpgv.log" 2>&1 || { cat "$work/gpgv.log"; fail "gpgv refuses SHA256SUMS"; }
sed 's/^./0/' "$signed/SHA256SUMS" >"$work/SHA256SUMS"
! gpgv --keyring "$keys/public.gpg" "$signed/SHA256SUMS.asc" "$work/SHA256SUMS" >/dev/null 2>&1 ||
    fail "gpgv accepts a changed SHA256SUMS"
echo "   SHA256SUMS: gpgv accepts it, and refuses a changed copy"

echo "-- the published signatures attached to a rebuild"
release "$work/attached" --authenticode-signatures "$signed" --authenticode-cafile "$keys/ca.pem"
for name in "$zip_name" "$msi_name"; do
    cmp -s "$signed/$name" "$work/attached/$name" ||
        fail "$name with the published signatures attached is not the signed release's"
done
echo "   $zip_name and $msi_name: the signed release's bytes"

echo "-- the signed .msi under wine"
FLASHMORPH_WINDOWS_BUILD=$top/build/$(dirname "$windows_msi") \
    bash "$here/check-msi.sh" "$signed/$msi_name" 1 || fail "the signed .msi"
echo "PASSED: signed and unsigned releases are what they say"
