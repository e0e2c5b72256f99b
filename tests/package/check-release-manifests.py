#!/usr/bin/env python3
"""Checks what packaging/release.sh wrote beside the packages:

    check-release-manifests.py RELEASE_FOLDER

- the SBOM against CycloneDX 1.6's schema, and that it names every file of
  the release with its true SHA-256, and in each package what it holds of
  others, each with a licence;
- where the release was given a base URL: the winget manifests against
  winget's 1.12.0 schema (the version they declare) and its newest frozen
  one, 1.28.0, and Scoop's against its schema; each hash theirs names is the
  file's, each address under the base URL, and the .msi's product and
  upgrade codes its own.

The schemas are in tests/package/schemas (or FLASHMORPH_SCHEMAS).
Needs Debian's python3-jsonschema, python3-rfc3987 (the uri format) and
python3-yaml.
"""
import copy
import glob
import hashlib
import json
import os
import subprocess
import sys

try:
    import jsonschema
    import rfc3987  # noqa: F401 -- jsonschema checks the "uri" format with it
    import yaml
except ImportError as error:
    sys.exit(f"check-release-manifests.py needs {error.name} "
             "(apt-get install python3-jsonschema python3-rfc3987 python3-yaml)")

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.environ.get("FLASHMORPH_SCHEMAS", os.path.join(HERE, "schemas"))
WINGET = ("1.12.0", "1.28.0")
IDENTIFIER = "flashmorph.flashmorph"

failures = []


def fail(message):
    failures.append(message)
    print(f"FAILED: {message}")


def schema(*path):
    file = os.path.join(SCHEMAS, *path)
    if not os.path.isfile(file):
        sys.exit(f"check-release-manifests.py: no schema at {file}: the schemas are looked for "
                 f"in {SCHEMAS} (set FLASHMORPH_SCHEMAS to the folder that holds them)")
    with open(file, encoding="utf-8") as f:
        return json.load(f)


def validate(what, document, main, *others):
    """Validates document against main, whose references to others are
    resolved offline, by their ids."""
    store = {other["$id"]: other for other in others}
    resolver = jsonschema.RefResolver.from_schema(main, store=store)
    checker = getattr(jsonschema.Draft7Validator, "FORMAT_CHECKER", None) or \
        jsonschema.draft7_format_checker
    validator = jsonschema.Draft7Validator(main, resolver=resolver, format_checker=checker)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    for error in errors:
        fail(f"{what}: {'/'.join(map(str, error.path)) or '(top)'}: {error.message[:300]}")
    if not errors:
        print(f"   {what}: valid")


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def check_sbom(folder):
    sboms = glob.glob(os.path.join(folder, "flashmorph-*.cdx.json"))
    if len(sboms) != 1:
        fail(f"{len(sboms)} SBOMs in {folder}, not one")
        return
    with open(sboms[0], encoding="utf-8") as file:
        document = json.load(file)
    print(f"-- {os.path.basename(sboms[0])}")
    validate("CycloneDX 1.6", document, schema("cyclonedx", "bom-1.6.schema.json"),
             schema("cyclonedx", "spdx.schema.json"), schema("cyclonedx", "jsf-0.82.schema.json"))
    described = {c["name"]: c for c in document.get("components", [])}
    manifests = {os.path.basename(sboms[0]), "SHA256SUMS", "SHA256SUMS.asc", "flashmorph.json"}
    for name in sorted(os.listdir(folder)):
        if name in manifests or name.startswith(IDENTIFIER + ".") or name.endswith(".sig"):
            continue
        component = described.pop(name, None)
        if component is None:
            fail(f"the SBOM leaves out {name}")
            continue
        hashes = {h["alg"]: h["content"] for h in component.get("hashes", [])}
        if hashes.get("SHA-256") != sha256(os.path.join(folder, name)):
            fail(f"the SBOM's SHA-256 of {name} is not the file's")
        for part in component.get("components", []):
            if not part.get("licenses") or not part.get("version"):
                fail(f"the SBOM names {part.get('name')} in {name} with no licence or version")
        held = sorted(p["name"] for p in component.get("components", []))
        print(f"   {name}: {', '.join(held) or 'the project alone'}")
        binary = name.endswith((".deb", ".rpm", ".zip", ".msi")) or "-linux-" in name
        if binary and not held:
            fail(f"the SBOM says {name} holds nothing of others")
    for name in described:
        fail(f"the SBOM names {name}, which the release does not have")


def load_yaml(path):
    with open(path, encoding="utf-8") as file:
        return yaml.safe_load(file)


def msi_property(msi, name):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                           capture_output=True, text=True).stdout
    return dict(line.split("\t", 1) for line in table.splitlines() if "\t" in line).get(name)


def check_url(what, url, folder):
    """url names a file of the release: its name is the last part."""
    name = url.rsplit("/", 1)[-1]
    if not os.path.isfile(os.path.join(folder, name)):
        fail(f"{what} names {url}, and the release has no {name}")
    return os.path.join(folder, name)


def check_winget(folder):
    files = {kind: os.path.join(folder, f"{IDENTIFIER}{suffix}.yaml")
             for kind, suffix in (("version", ""), ("installer", ".installer"),
                                  ("defaultLocale", ".locale.en-US"))}
    print("-- winget")
    manifests = {kind: load_yaml(path) for kind, path in files.items()}
    for kind, manifest in manifests.items():
        if manifest.get("ManifestVersion") != WINGET[0]:
            fail(f"the {kind} manifest declares {manifest.get('ManifestVersion')}, not {WINGET[0]}")
        for version in WINGET:
            declared = copy.deepcopy(manifest)
            declared["ManifestVersion"] = version
            validate(f"{kind} manifest, winget {version}", declared,
                     schema(f"winget-{version}", f"manifest.{kind}.{version}.json"))
    versions = {m.get("PackageVersion") for m in manifests.values()}
    if len(versions) != 1:
        fail(f"the winget manifests name versions {versions}")
    installers = manifests["installer"].get("Installers", [])
    types = sorted(i.get("InstallerType") for i in installers)
    if types != ["msi", "zip"]:
        fail(f"the winget installers are {types}, not the .msi and the .zip")
    for installer in installers:
        path = check_url("winget", installer["InstallerUrl"], folder)
        if os.path.isfile(path) and installer["InstallerSha256"].lower() != sha256(path):
            fail(f"winget's InstallerSha256 for {installer['InstallerUrl']} is not the file's")
        if installer.get("InstallerType") == "msi":
            codes = {"ProductCode": msi_property(path, "ProductCode"),
                     "UpgradeCode": msi_property(path, "UpgradeCode")}
            if installer.get("ProductCode") != codes["ProductCode"] or installer.get("Scope") != "machine":
                fail("winget's .msi installer is not the .msi's product, for the machine")
            entry = (installer.get("AppsAndFeaturesEntries") or [{}])[0]
            if {k: entry.get(k) for k in codes} != codes:
                fail(f"winget's AppsAndFeaturesEntries name {entry}, not the .msi's {codes}")
        else:
            if installer.get("NestedInstallerType") != "portable":
                fail("winget's .zip installer is not a portable one")
    print(f"   {', '.join(types)} installers: their hashes and the .msi's codes are the files' own")


def check_scoop(folder):
    path = os.path.join(folder, "flashmorph.json")
    print("-- Scoop")
    with open(path, encoding="utf-8") as file:
        manifest = json.load(file)
    validate("Scoop", manifest, schema("scoop", "schema.json"))
    package = manifest.get("architecture", {}).get("64bit", {})
    zip_path = check_url("Scoop", package.get("url", ""), folder)
    if os.path.isfile(zip_path) and package.get("hash") != sha256(zip_path):
        fail("Scoop's hash of the .zip is not the file's")
    if "flashmorph.exe" not in manifest.get("bin", []):
        fail("Scoop's manifest puts no flashmorph.exe on the path")
    if not manifest.get("checkver", {}).get("url", "").endswith("/SHA256SUMS") or \
            "$version" not in json.dumps(manifest.get("autoupdate")):
        fail("Scoop's checkver and autoupdate do not follow SHA256SUMS and the version")
    print("   its .zip and hash are the release's")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    check_sbom(folder)
    with_urls = os.path.isfile(os.path.join(folder, f"{IDENTIFIER}.yaml"))
    if with_urls:
        check_winget(folder)
        check_scoop(folder)
    else:
        print("-- no winget or Scoop manifests: the release was made without --base-url")
    if failures:
        sys.exit(f"FAILED: {len(failures)} faults in the release's manifests")
    print("PASSED: the release's manifests are valid and name its files as they are")


if __name__ == "__main__":
    main()
