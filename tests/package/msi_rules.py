#!/usr/bin/env python3
"""Checks an .msi's tables against the rules of Windows Installer's own
validation (the ICE rules) that matter for this package, from the tables as
msitools' `msiinfo export` writes them: the tool that runs the ICEs
(Orca's, the SDK's msival2) is Windows-only.

usage: msi_rules.py MSI
Prints each broken rule as "ICEnn: what", and exits 1 if any is broken.

The rules:
  ICE03  every row fits its table's columns: no empty value where the
         column takes none, integers where it takes integers, strings no
         longer than it takes, no primary key twice
  ICE38, ICE43, ICE57, ICE64, ICE91
         per-user data in a per-machine package: nothing installed to, or
         kept under, a folder of the user's profile; no registry value of
         the current user's hive (nor one that follows the install's scope)
  ICE60  a file with a version has a language and no hash (MsiFileHash is
         for unversioned files only)
  ICE61  each row of the Upgrade table names a public property, listed in
         SecureCustomProperties, and a version range
  key paths
         every component has a key path, and its key file is its own
"""

import os
import subprocess
import sys
import tempfile

# The standard folders inside the user's profile.
PROFILE_FOLDERS = {"AppDataFolder", "LocalAppDataFolder", "PersonalFolder", "DesktopFolder",
                   "FavoritesFolder", "MyPicturesFolder", "NetHoodFolder", "PrintHoodFolder",
                   "RecentFolder", "SendToFolder", "StartMenuFolder", "StartupFolder",
                   "ProgramMenuFolder", "TemplateFolder"}
# The Registry table's roots: -1 follows the install's scope, 1 is
# HKEY_CURRENT_USER.
PER_USER_ROOTS = {"-1", "1"}


class Table:
    def __init__(self, name, text):
        lines = text.split("\n")
        self.name = name
        self.columns = lines[0].split("\t")
        self.types = lines[1].split("\t")
        self.keys = lines[2].split("\t")[1:]
        self.rows = [dict(zip(self.columns, line.split("\t"))) for line in lines[3:] if line]


def tables_of(msi):
    with tempfile.TemporaryDirectory() as folder:  # msiinfo writes streams where it runs
        names = subprocess.run(["msiinfo", "tables", msi], check=True, capture_output=True,
                               text=True, cwd=folder).stdout.split()
        tables = {}
        for name in names:
            if name.startswith("_"):
                continue  # the summary and the code page, not tables
            text = subprocess.run(["msiinfo", "export", msi, name], check=True,
                                  capture_output=True, text=True, cwd=folder).stdout
            tables[name] = Table(name, text.replace("\r", ""))
    return tables


def ice03(tables):
    for table in tables.values():
        seen = set()
        for row in table.rows:
            for column, kind in zip(table.columns, table.types):
                value = row.get(column, "")
                nullable = kind[0].isupper()
                if value == "" and not nullable:
                    yield "%s.%s is empty in %s" % (table.name, column, row)
                elif value and kind[0] in "iI":
                    try:
                        int(value)
                    except ValueError:
                        yield "%s.%s is no integer: %r" % (table.name, column, value)
                elif value and kind[0] in "sSlL" and int(kind[1:] or 0) and \
                        len(value) > int(kind[1:]):
                    yield "%s.%s is longer than %s: %r" % (table.name, column, kind[1:], value)
            key = tuple(row.get(column) for column in table.keys)
            if key in seen:
                yield "%s has the key %s twice" % (table.name, key)
            seen.add(key)


def rows(tables, name):
    return tables[name].rows if name in tables else []


def per_user_data(tables):
    properties = {row["Property"]: row["Value"] for row in rows(tables, "Property")}
    if properties.get("ALLUSERS") != "1":
        return  # a per-user package may keep data in the profile
    parents = {row["Directory"]: row["Directory_Parent"] for row in rows(tables, "Directory")}

    def in_profile(directory):
        while directory:
            if directory in PROFILE_FOLDERS:
                return True
            directory = parents.get(directory)
        return False

    for row in rows(tables, "Component"):
        if in_profile(row["Directory_"]):
            yield "component %s installs to the user's profile (%s)" % (row["Component"],
                                                                      row["Directory_"])
    for row in rows(tables, "CreateFolder") + rows(tables, "RemoveFile"):
        directory = row.get("Directory_") or row.get("DirProperty")
        if in_profile(directory):
            yield "a folder of the user's profile is made or removed (%s)" % directory
    for row in rows(tables, "Registry"):
        if row["Root"] in PER_USER_ROOTS:
            yield "registry value %s is the user's (root %s), in a per-machine package" % (
                row["Registry"], row["Root"])


def ice60(tables):
    hashed = {row["File_"] for row in rows(tables, "MsiFileHash")}
    for row in rows(tables, "File"):
        version = row.get("Version", "")
        if version and version[0].isdigit():
            if not row.get("Language"):
                yield "file %s has version %s and no language" % (row["File"], version)
            if row["File"] in hashed:
                yield "file %s has version %s and a hash" % (row["File"], version)


def ice61(tables):
    properties = {row["Property"]: row["Value"] for row in rows(tables, "Property")}
    secure = set(properties.get("SecureCustomProperties", "").split(";"))
    for row in rows(tables, "Upgrade"):
        action = row["ActionProperty"]
        if action != action.upper():
            yield "upgrade property %s is not public" % action
        if action not in secure:
            yield "upgrade property %s is not in SecureCustomProperties" % action
        if not row.get("VersionMin") and not row.get("VersionMax"):
            yield "upgrade property %s has no version range" % action


def key_paths(tables):
    owner = {row["File"]: row["Component_"] for row in rows(tables, "File")}
    for row in rows(tables, "Component"):
        key = row.get("KeyPath", "")
        attributes = int(row.get("Attributes") or 0)
        if not key:
            yield "component %s has no key path" % row["Component"]
        elif not attributes & 0x4 and owner.get(key) != row["Component"]:  # 4: a registry key
            yield "component %s's key path %s is not a file of its own" % (row["Component"], key)


RULES = [("ICE03", ice03), ("ICE38/43/57/64/91", per_user_data), ("ICE60", ice60),
         ("ICE61", ice61), ("key paths", key_paths)]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tables = tables_of(os.path.abspath(sys.argv[1]))
    broken = [(rule, what) for rule, check in RULES for what in check(tables)]
    for rule, what in broken:
        print("%s: %s" % (rule, what))
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
