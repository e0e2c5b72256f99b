#!/usr/bin/python3
"""Reads a program's resources back out of it (flashmorph.exe's,
flashmorph-open.exe's), as Windows reads them: its application manifest
(resource 24, ID 1), its icon and its version information, and checks what
they say, and that flashmorph-open.exe, which Explorer starts, is a GUI
program that opens no console window.

usage: check-resources.py PROGRAM.EXE VERSION
Needs Debian's python3-pefile."""

import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

ASSEMBLY = "{urn:schemas-microsoft-com:asm.v1}"
ASSEMBLY_3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
# Windows 7, 8, 8.1, and 10 and 11, which share one.
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
program = version = None  # from the command line


def resource(pe, type_id, resource_id):
    """The bytes of one resource, or None."""
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            if entry.id == resource_id:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


class Resources(unittest.TestCase):
    def setUp(self):
        self.pe = pefile.PE(program)

    def test_the_manifest_asks_for_long_paths_and_no_elevation(self):
        text = resource(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1)
        self.assertIsNotNone(text, "no manifest")
        manifest = ElementTree.fromstring(text)
        self.assertEqual(manifest.find(ASSEMBLY + "assemblyIdentity").get("version"),
                         version + ".0")
        level = manifest.find(".//" + ASSEMBLY_3 + "requestedExecutionLevel")
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        self.assertEqual({system.get("Id") for system in manifest.iter(COMPATIBILITY + "supportedOS")},
                         SUPPORTED_OS)
        long_paths = manifest.find(".//" + WINDOWS_SETTINGS_2016 + "longPathAware")
        self.assertEqual(long_paths.text.strip(), "true")

    def test_the_version_information_names_the_program_and_its_licence(self):
        self.assertTrue(hasattr(self.pe, "VS_FIXEDFILEINFO"), "no version information")
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        numbers = [int(part) for part in version.split(".")] + [0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS),
                         (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS),
                         (fixed.FileVersionMS, fixed.FileVersionLS))
        strings = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update({key.decode(): value.decode()
                                    for key, value in table.entries.items()})
        self.assertEqual(strings.get("ProductName"), "flashmorph")
        self.assertEqual(strings.get("OriginalFilename"), os.path.basename(program))
        self.assertEqual(strings.get("FileVersion"), version)
        self.assertEqual(strings.get("ProductVersion"), version)
        self.assertIn("TI-83 Plus", strings.get("FileDescription", ""))
        self.assertRegex(strings.get("LegalCopyright", ""), r"^Copyright .*\d{4}.*MIT licence")

    def test_the_icon_comes_in_every_size_that_windows_picks_from(self):
        group = resource(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"], 1)
        self.assertIsNotNone(group, "no icon")
        # GRPICONDIR, then a GRPICONDIRENTRY of 14 bytes for each image:
        # width and height (0 for 256), ..., and the RT_ICON's ID.
        count = int.from_bytes(group[4:6], "little")
        sizes = set()
        for index in range(count):
            entry = group[6 + 14 * index:6 + 14 * (index + 1)]
            sizes.add(entry[0] or 256)
            icon_id = int.from_bytes(entry[12:14], "little")
            self.assertIsNotNone(resource(self.pe, pefile.RESOURCE_TYPE["RT_ICON"], icon_id),
                                 "icon image %d is missing" % icon_id)
        self.assertEqual(sizes, {16, 24, 32, 48, 256})

    def test_only_the_file_managers_program_opens_no_console(self):
        gui = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
        console = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
        expected = gui if os.path.basename(program) == "flashmorph-open.exe" else console
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, expected)

    def test_the_program_carries_no_link_time(self):
        # The same sources make the same program.
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, version = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
