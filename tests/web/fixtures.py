"""What the web page's tests share: the page's own words, inputs of the
tests' own making, and colour contrast."""

import hashlib
import os
import pathlib

MIB = 1024 * 1024
READ_FAILED = "Could not read 8XK file!"
TOO_LARGE = "Too large for this browser to hold: convert it with the flashmorph command."
ZIP_TOO_LARGE = "Too large for one .zip: download each file from its row."
CANNOT_RUN = ("This browser cannot run the converter: use a current browser, "
              "or the flashmorph command.")
NOT_AN_APPLICATION = "This does not look like a TI-83 Plus application."
ALREADY_TI73 = "This is already a TI-73 application."
ZIP_NAME = "flashmorph-73k.zip"
NO_FILES = "No .8xk files in this folder."
OUT_OF_ZIP = "Its path is longer than a .zip can hold: download it here."
# Long enough for a busy machine; a known failure ends a wait at once.
WAIT_SECONDS = 60
# A download starts when its button is pressed: one that has not arrived
# by then never will.
DOWNLOAD_SECONDS = 30
PARTIAL_DOWNLOAD = (".crdownload", ".wkdownload", ".part")
# The folder picker is a dialog no test can answer: this one hands over a
# folder "picked" of the page's own private storage (a page served over
# HTTP has one), which refuses the name arguments[0], as a folder the user
# may not write in would.
FOLDER_PICKER = """
    const refused = arguments[0];
    window.showDirectoryPicker = async () => {
        const root = await navigator.storage.getDirectory();
        const folder = await root.getDirectoryHandle("picked", { create: true });
        return { name: folder.name,
                 getFileHandle: (name, options) => name === refused
                     ? Promise.reject(new DOMException("no", "NotAllowedError"))
                     : folder.getFileHandle(name, options) };
    };"""


def is_partial(name):
    """A download still under way: Chromium writes a hidden temporary
    (".org.chromium.Chromium.XXXXXX") or a .crdownload, WebKit a
    .wkdownload, Firefox a .part."""
    return name.startswith(".") or name.endswith(PARTIAL_DOWNLOAD)


def open_files():
    """Every file that a process of this machine has open, as far as this
    user may see: a browser that writes a download under its final name
    (WebKitGTK does) holds it open until the last byte is written."""
    held = set()
    for descriptors in pathlib.Path("/proc").glob("[0-9]*/fd"):
        try:
            for descriptor in descriptors.iterdir():
                held.add(os.readlink(descriptor))
        except OSError:
            continue  # gone, or not ours to see
    return held
PHONE = {"width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True}


def hex_record(address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, 0]) + data
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\r\n"


def application(size_of_code, generator, calculator=0x73):
    """A Flash application of our own making: the header, then Intel HEX
    records of made-up code and the end-of-file record."""
    code = bytes(generator.randrange(256) for _ in range(size_of_code))
    records = "".join(hex_record(0x4000 + offset % 0x4000, code[offset:offset + 32])
                      for offset in range(0, len(code), 32))
    data = (records + ":00000001FF\r\n").encode("ascii")
    header = bytearray(78)
    header[0:8] = b"**TIFL**"
    header[8] = 0x01
    header[12:16] = bytes([0x22, 0x12, 0x20, 0x26])  # revised 22 Dec 2026, BCD
    header[16] = 5
    header[17:22] = b"HELLO"
    header[48] = calculator  # 0x73 the TI-83 Plus, 0x74 the TI-73
    header[49] = 0x24  # application
    header[74:78] = len(data).to_bytes(4, "little")
    return bytes(header) + data


def relative_luminance(color):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.03928 else ((value + 0.055) / 1.055) ** 2.4
    red, green, blue = (channel(value) for value in color[:3])
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(first, second):
    lighter, darker = sorted((relative_luminance(first), relative_luminance(second)),
                             reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def school_file(index):
    """The bytes of file `index` of a school's batch, as drops.js makes
    them in the page: even ones applications, odd ones not."""
    data = bytearray(90)
    if index % 2 == 0:
        data[0:8] = b"**TIFL**"
        data[48] = 0x73
        data[49] = 0x24
    for at in range(78, len(data)):
        data[at] = (index * 7 + at) & 0xFF
    return bytes(data)


def school_name(index):
    return "p%05d.8xk" % index
