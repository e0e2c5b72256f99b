#!/usr/bin/env python3
"""Writes what describes a release beside its packages (run by
packaging/release.sh, after the packages are in the folder):

    release-manifests.py FOLDER BUILD VERSION EPOCH BASE_URL HOMEPAGE PACKAGE...

- flashmorph-VERSION.cdx.json, a CycloneDX 1.6 SBOM: every file of the
  release with its SHA-256, and in each package what it holds of others,
  as the builds traced it (packaging/notices.py's third-party.json);
- with BASE_URL (empty for none), where the release's files are
  published: the winget
  manifests (flashmorph.flashmorph.yaml, .installer.yaml and
  .locale.en-US.yaml: the .msi installed for the machine, and the .zip as
  a portable install) and Scoop's flashmorph.json for the .zip.

Each PACKAGE is a package of the release as built under BUILD
(packages.sh's names, such as windows/flashmorph-1.0.0-windows-x86_64.msi).
EPOCH (SOURCE_DATE_EPOCH) is the SBOM's time, and its serial number is
made from the files' hashes, so that the same packages give the same
bytes.
"""
import datetime
import hashlib
import json
import os
import subprocess
import sys
import uuid

PACKAGE_IDENTIFIER = "flashmorph.flashmorph"
PUBLISHER = "the flashmorph developers"
DESCRIPTION = "Converts TI-83 Plus Flash applications (.8xk) to TI-73 ones (.73k)"
WINGET_VERSION = "1.12.0"
# The namespace of the SBOM's serial numbers: the Windows installer's
# upgrade code, the project's own.
NAMESPACE = uuid.UUID("5C3A6F0E-2B7D-4C41-9A35-7F1D0B2E8C64")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def release_files(folder, version):
    """The packages of the release (the folder's files, but what this
    script writes and the sums)."""
    written = {f"flashmorph-{version}.cdx.json", "SHA256SUMS", "SHA256SUMS.asc",
               "flashmorph.json"}
    return sorted(name for name in os.listdir(folder)
                  if name not in written and not name.startswith(PACKAGE_IDENTIFIER + ".")
                  and not name.endswith(".sig") and os.path.isfile(os.path.join(folder, name)))


def third_party(build, package):
    """What a package holds of others, from the records of the build that
    made it, BUILD/D: a build of the programs has its own
    (BUILD/D/third-party.json) and its nested page build's
    (BUILD/D/web-page/web/); the page's own build, the page's alone
    (BUILD/D/web/)."""
    folder = os.path.join(build, os.path.dirname(package))
    if os.path.isdir(os.path.join(folder, "web-page")):
        records = [os.path.join(folder, "third-party.json"),
                   os.path.join(folder, "web-page", "web", "third-party.json")]
    else:
        records = [os.path.join(folder, "web", "third-party.json")]
    name = os.path.basename(package)
    held = []
    for record in records:
        if not os.path.isfile(record):
            sys.exit(f"release-manifests.py: {name} has no record of what it holds of others: "
                     f"{record} is missing (built on a machine without dpkg-query?)")
        with open(record, encoding="utf-8") as file:
            held += json.load(file)
    return held


def sbom(hashes, build, packages, version, epoch):
    """The SBOM of the release's files, `hashes` their SHA-256 by name."""
    sums = "".join(f"{digest}  {name}\n" for name, digest in hashes.items())
    built = {os.path.basename(package): package for package in packages}
    components = []
    for name in hashes:
        held = []
        # The source release and the PKGBUILD are the project's own.
        for part in third_party(build, built[name]) if name in built else []:
            purl_version = part["version"].replace("+", "%2B").replace("~", "%7E")
            held.append({
                "type": "library",
                "bom-ref": f"{name}#{part['name']}",
                "name": part["name"],
                "version": part["version"],
                "description": part["description"],
                "licenses": [{"expression": part["licence"]}],
                "purl": f"pkg:deb/debian/{part['package']}@{purl_version}",
                "properties": [{"name": "debian:source", "value":
                                f"{part['source']} {part['source_version']}"}],
            })
        component = {
            "type": "file",
            "bom-ref": name,
            "name": name,
            "version": version,
            "hashes": [{"alg": "SHA-256", "content": hashes[name]}],
            "licenses": [{"license": {"id": "MIT"}}],
        }
        if held:
            component["components"] = held
        components.append(component)
    stamp = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{uuid.uuid5(NAMESPACE, sums)}",
        "version": 1,
        "metadata": {
            "timestamp": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {"type": "application", "bom-ref": "flashmorph", "name": "flashmorph",
                          "version": version, "description": DESCRIPTION,
                          "supplier": {"name": PUBLISHER},
                          "licenses": [{"license": {"id": "MIT"}}]},
        },
        "components": components,
        "dependencies": [{"ref": "flashmorph", "dependsOn": [c["bom-ref"] for c in components]}],
    }


def msi_property(msi, name):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                           capture_output=True, text=True).stdout
    for line in table.splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    sys.exit(f"release-manifests.py: {msi} has no {name}")


def yaml(document, comment):
    """A YAML file of mappings, lists and strings, every string written as
    JSON writes it, which YAML reads as the same string."""
    def lines_of(mapping, indent):
        pad = " " * indent
        lines = []
        for key, item in mapping.items():
            if not isinstance(item, list):
                lines.append(f"{pad}{key}: {json.dumps(item, ensure_ascii=False)}")
                continue
            lines.append(f"{pad}{key}:")
            for element in item:
                if isinstance(element, dict):
                    inner = lines_of(element, indent + 2)
                    inner[0] = f"{pad}- {inner[0][indent + 2:]}"
                    lines += inner
                else:
                    lines.append(f"{pad}- {json.dumps(element, ensure_ascii=False)}")
        return lines

    header = [f"# {comment}", "# yaml-language-server: $schema=https://aka.ms/winget-manifest."
              f"{document['ManifestType']}.{WINGET_VERSION}.schema.json", ""]
    return "\n".join(header + lines_of(document, 0)) + "\n"


def windows_packages(packages):
    """The names of the Windows .msi, and of the .zip built beside it."""
    msi = next(package for package in packages if package.endswith(".msi"))
    zip_package = next(package for package in packages if package.endswith(".zip") and
                       os.path.dirname(package) == os.path.dirname(msi))
    return os.path.basename(msi), os.path.basename(zip_package)


def winget(folder, hashes, packages, version, base_url, homepage):
    msi_name, zip_name = windows_packages(packages)
    msi = os.path.join(folder, msi_name)
    product_code = msi_property(msi, "ProductCode")
    upgrade_code = msi_property(msi, "UpgradeCode")
    common = {"PackageIdentifier": PACKAGE_IDENTIFIER, "PackageVersion": version}
    installer = dict(common, **{
        "Commands": ["flashmorph", "flashmorph-open"],
        "FileExtensions": ["8xk"],
        "Installers": [
            {"Architecture": "x64", "InstallerType": "msi", "Scope": "machine",
             "InstallerUrl": f"{base_url}/{msi_name}",
             "InstallerSha256": hashes[msi_name].upper(),
             "ProductCode": product_code,
             "AppsAndFeaturesEntries": [{"DisplayName": "flashmorph", "Publisher": PUBLISHER,
                                         "DisplayVersion": version,
                                         "ProductCode": product_code,
                                         "UpgradeCode": upgrade_code}]},
            {"Architecture": "x64", "InstallerType": "zip", "NestedInstallerType": "portable",
             "NestedInstallerFiles": [
                 {"RelativeFilePath": f"flashmorph-{version}-windows-x86_64\\flashmorph.exe",
                  "PortableCommandAlias": "flashmorph"},
                 {"RelativeFilePath": f"flashmorph-{version}-windows-x86_64\\flashmorph-open.exe",
                  "PortableCommandAlias": "flashmorph-open"}],
             "InstallerUrl": f"{base_url}/{zip_name}",
             "InstallerSha256": hashes[zip_name].upper()},
        ],
        "ManifestType": "installer", "ManifestVersion": WINGET_VERSION})
    locale = dict(common, **{
        "PackageLocale": "en-US", "Publisher": PUBLISHER, "PackageName": "flashmorph",
        "PackageUrl": homepage, "License": "MIT", "ShortDescription": DESCRIPTION,
        "Moniker": "flashmorph", "Tags": ["ti-83-plus", "ti-73", "calculator", "8xk"],
        "ManifestType": "defaultLocale", "ManifestVersion": WINGET_VERSION})
    version_manifest = dict(common, **{"DefaultLocale": "en-US", "ManifestType": "version",
                                       "ManifestVersion": WINGET_VERSION})
    return {f"{PACKAGE_IDENTIFIER}.installer.yaml": yaml(installer, "flashmorph's installers"),
            f"{PACKAGE_IDENTIFIER}.locale.en-US.yaml": yaml(locale, "flashmorph, in English"),
            f"{PACKAGE_IDENTIFIER}.yaml": yaml(version_manifest, "flashmorph " + version)}


def scoop(hashes, packages, version, base_url, homepage):
    _, zip_name = windows_packages(packages)
    # Where the base URL names the version, the next version's is the same
    # with its own.
    next_base = base_url.replace(version, "$version")
    return {
        "version": version,
        "description": DESCRIPTION,
        "homepage": homepage,
        "license": "MIT",
        "architecture": {"64bit": {
            "url": f"{base_url}/{zip_name}",
            "hash": hashes[zip_name],
            "extract_dir": f"flashmorph-{version}-windows-x86_64"}},
        "bin": ["flashmorph.exe", "flashmorph-open.exe"],
        "checkver": {"url": f"{base_url}/SHA256SUMS",
                     "regex": r"flashmorph-([\d.]+)-windows-x86_64\.zip"},
        "autoupdate": {"architecture": {"64bit": {
            "url": f"{next_base}/flashmorph-$version-windows-x86_64.zip",
            "extract_dir": "flashmorph-$version-windows-x86_64",
            "hash": {"url": "$baseurl/SHA256SUMS"}}}},
    }


def write(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def main():
    if len(sys.argv) < 8:
        sys.exit(__doc__)
    folder, build, version, epoch, base_url, homepage = sys.argv[1:7]
    packages = sys.argv[7:]
    hashes = {name: sha256(os.path.join(folder, name)) for name in release_files(folder, version)}
    document = sbom(hashes, build, packages, version, epoch)
    if base_url:
        base_url, homepage = base_url.rstrip("/"), homepage.rstrip("/")
        for name, text in winget(folder, hashes, packages, version, base_url, homepage).items():
            write(os.path.join(folder, name), text)
        write(os.path.join(folder, "flashmorph.json"),
              json.dumps(scoop(hashes, packages, version, base_url, homepage), indent=4) + "\n")
    write(os.path.join(folder, f"flashmorph-{version}.cdx.json"),
          json.dumps(document, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
