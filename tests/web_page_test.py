#!/usr/bin/python3
"""Drives the built flashmorph.html in a real browser, the way a user does:
the page opened from disk in an empty folder (and once served over HTTP
from the loopback address), files chosen through its file input and
dropped onto it, each batch's download started from its focused button at
the browser's default download settings, the downloads compared byte for
byte with the expected conversion, a .zip opened and unpacked. Every test
has a browser, a profile and a download folder of its own, so that none
depends on what another did. An error in the page fails the test at once.

In Chromium every case runs; in WebKitGTK (Safari's engine) the cases that
every engine must pass: one file, a batch and its .zip, a file that cannot
be read, a phone's width. (Firefox runs the same four from
web_page_firefox.mjs.)

usage: web_page_test.py --page flashmorph.html [--engine chromium|webkit]
                        [--chromium PATH] [--chromedriver PATH]
                        [--webkit-driver PATH] [--minibrowser PATH]
                        [--axe axe.min.js] [--screenshot PNG]
                        [--phone-screenshot PNG]
Needs Debian's python3-selenium, with chromium and chromium-driver, or
webkit2gtk-driver under xvfb-run; unzip; axe-core from npm for the
accessibility case."""

import argparse
import base64
import contextlib
import hashlib
import http.server
import io
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from expected_conversion import expected_conversion
MIB = 1024 * 1024
READ_FAILED = "Could not read 8XK file!"
TOO_LARGE = "Too large for this browser to hold: convert it with the flashmorph command."
ZIP_TOO_LARGE = "Too large for one .zip: download each file from its row."
CANNOT_RUN = ("This browser cannot run the converter: use a current browser, "
              "or the flashmorph command.")
NOT_AN_APPLICATION = "This does not look like a TI-83 Plus application."
ALREADY_TI73 = "This is already a TI-73 application."
ZIP_NAME = "flashmorph-73k.zip"
# Long enough for a busy machine; a known failure ends a wait at once.
WAIT_SECONDS = 60
# A download starts when its button is pressed: one that has not arrived
# by then never will.
DOWNLOAD_SECONDS = 30
PARTIAL_DOWNLOAD = (".crdownload", ".wkdownload", ".part")


def is_partial(name):
    """A download still under way: Chromium writes a hidden temporary
    (".org.chromium.Chromium.XXXXXX") or a .crdownload, WebKit a
    .wkdownload, Firefox a .part."""
    return name.startswith(".") or name.endswith(PARTIAL_DOWNLOAD)
PHONE = {"width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True}
settings = None  # the command line's, set in main()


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


@contextlib.contextmanager
def environment(**values):
    """os.environ with `values` set, for a child process that takes it."""
    saved = dict(os.environ)
    os.environ.update(values)
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(saved)


class Chromium:
    """A headless Chromium of its own, its profile and downloads in `folder`,
    at its default settings but for where downloads go and JavaScript."""

    name = "chromium"

    def __init__(self, folder, javascript=True):
        self.downloads = folder / "downloads"
        self.downloads.mkdir()
        options = webdriver.ChromeOptions()
        options.binary_location = settings.chromium
        for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1100,900",
                     "--user-data-dir=" + str(folder / "profile")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
        preferences = {"download.default_directory": str(self.downloads),
                       "download.prompt_for_download": False}
        if not javascript:
            preferences["profile.managed_default_content_settings.javascript"] = 2
        options.add_experimental_option("prefs", preferences)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(executable_path=settings.chromedriver),
                                       options=options)

    def watch_errors(self):
        pass  # the browser's own log holds them

    def errors(self):
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE"]

    def quit(self):
        self.driver.quit()


class WebKit:
    """WebKitGTK's MiniBrowser of its own, through WebKitWebDriver, with a
    home folder of its own whose Downloads folder is `folder`/downloads."""

    name = "webkit"

    def __init__(self, folder, javascript=True):
        if not javascript:
            raise unittest.SkipTest("WebKitGTK's driver cannot turn JavaScript off")
        self.downloads = folder / "downloads"
        self.downloads.mkdir()
        home = folder / "home"
        (home / ".config").mkdir(parents=True)
        (home / ".config" / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="%s"\n' % self.downloads)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = settings.minibrowser
        options.add_argument("--automation")
        with environment(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                         XDG_CACHE_HOME=str(home / ".cache"),
                         XDG_DATA_HOME=str(home / ".local/share")):
            self.driver = webdriver.WebKitGTK(options=options,
                                              executable_path=settings.webkit_driver)

    def watch_errors(self):
        # Its driver keeps no log of the page's console: the page's errors
        # are caught as they happen.
        self.driver.execute_script("""
            window.testErrors = [];
            addEventListener("error", (event) => testErrors.push(String(event.message)));
            addEventListener("unhandledrejection", (event) =>
                testErrors.push("unhandled rejection: " + event.reason));""")

    def errors(self):
        return self.driver.execute_script("return window.testErrors || []") or []

    def quit(self):
        self.driver.quit()


ENGINES = {"chromium": Chromium, "webkit": WebKit}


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


class PageCase(unittest.TestCase):
    """One test: a fresh folder, browser and download folder, the page
    opened from disk and ready."""

    javascript = True
    # Cleared where a test breaks the browser before it opens the page.
    opens_page = True
    # Set where a test makes the page fail on purpose.
    errors_expected = False

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="flashmorph-web-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        # The page alone in an empty folder: nothing beside it to load.
        page_folder = self.folder / "page"
        page_folder.mkdir()
        self.page = page_folder / "flashmorph.html"
        shutil.copyfile(settings.page, self.page)
        self.inputs = self.folder / "inputs"
        self.inputs.mkdir()
        self.previous_rows = []
        self.browser = ENGINES[settings.engine](self.folder, self.javascript)
        self.addCleanup(self.browser.quit)
        self.driver = self.browser.driver
        self.downloads = self.browser.downloads
        if self.opens_page:
            self.open_page(self.page.as_uri())

    def open_page(self, address):
        self.driver.get(address)
        if self.javascript:
            self.wait_until_ready()

    def wait_until_ready(self):
        ready = self.wait_until(lambda: self.driver.execute_script(
            "return document.body.dataset.ready"), "the converter never became ready")
        self.assertEqual(ready, "true", "the page says: %s" % self.page_status())
        self.browser.watch_errors()

    def tearDown(self):
        if not self.errors_expected:
            self.assertEqual(self.browser.errors(), [], "errors in the page")

    def page_status(self):
        try:
            return self.driver.find_element(By.ID, "status").text
        except Exception:  # the page may not be there at all
            return None

    def wait_until(self, condition, what, seconds=WAIT_SECONDS):
        """Waits for `condition`; fails at once, with the reason, when the
        page reports an error."""
        deadline = time.monotonic() + seconds
        while True:
            result = condition()
            if result:
                return result
            if not self.errors_expected:
                errors = self.browser.errors()
                if errors:
                    self.fail("%s: errors in the page: %s" % (what, errors))
            if time.monotonic() > deadline:
                self.fail("%s within %d s (downloads: %s; status: %s)" % (
                    what, seconds, sorted(os.listdir(self.downloads)), self.page_status()))
            time.sleep(0.05)

    def make_inputs(self, files, folder=None):
        paths = []
        for name, data in files.items():
            path = (folder or self.inputs) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            paths.append(path)
        return paths

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def cell(self, row, name):
        return row.find_element(By.CSS_SELECTOR, "td." + name)

    def patches(self, row):
        """The header bytes a row lists, whether its disclosure is open or not."""
        return self.driver.execute_script(
            "return Array.from(arguments[0].querySelectorAll('ul.patches li'),"
            " (item) => item.textContent)", row)

    def wait_for_batch(self, count):
        """Waits until the batch of `count` rows is done; returns the rows
        by name. The last batch's rows must have gone first: a choice
        reaches the page a moment after the driver returns."""
        def gone(row):
            try:
                row.tag_name
                return False
            except StaleElementReferenceException:
                return True

        def finished():
            rows = self.rows()
            return (all(gone(row) for row in self.previous_rows) and len(rows) == count and
                    all(row.get_attribute("data-outcome") for row in rows) and
                    not self.status().startswith(("Converting", "Ready")))
        self.wait_until(finished, "the batch of %d files did not finish" % count)
        return {self.cell(row, "file").text: row for row in self.rows()}

    def primary_button(self):
        """The batch's download button, which must have the focus."""
        focused = self.driver.switch_to.active_element
        self.assertEqual((focused.tag_name.lower(), focused.get_attribute("class")),
                         ("button", "primary"), "the download button does not have the focus "
                         "(status: %s)" % self.page_status())
        return focused

    def download_batch(self):
        """Starts the batch's download as a user does: Enter on its focused
        button. Returns the button's text."""
        text = self.primary_button().text
        ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        return text

    def wait_for_downloads(self, expected_names, read=True, seconds=DOWNLOAD_SECONDS):
        """Waits until exactly the expected downloads are complete; returns
        what each holds (or its path, unless `read`)."""
        def complete():
            present = {path.name: path for path in self.downloads.iterdir()}
            if any(is_partial(name) for name in present):
                return None
            unexpected = set(present) - set(expected_names)
            if unexpected:
                self.fail("unexpected downloads: %s" % sorted(unexpected))
            return set(present) == set(expected_names)
        self.wait_until(complete, "downloads did not finish", seconds=seconds)
        paths = {name: self.downloads / name for name in expected_names}
        return {name: path.read_bytes() for name, path in paths.items()} if read else paths

    def unzip(self, data):
        """The entries of a .zip, read by Python and checked by Info-ZIP's
        unzip, which must list it without a warning and unpack every entry
        inside the folder it is given, under the entry's own name."""
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertIsNone(archive.testzip())
            entries = {info.filename: archive.read(info) for info in archive.infolist()}
        archive_path = self.folder / "check.zip"
        archive_path.write_bytes(data)
        listing = subprocess.run(["unzip", "-l", str(archive_path)], capture_output=True)
        self.assertEqual((listing.returncode, listing.stderr), (0, b""), listing.stdout)
        self.assertNotIn(b"warning", listing.stdout.lower())
        # Unpacked into a folder inside another: nothing may land beside it.
        around = self.folder / "unpacked"
        shutil.rmtree(around, ignore_errors=True)
        inside = around / "inside"
        inside.mkdir(parents=True)
        result = subprocess.run(["unzip", "-q", str(archive_path), "-d", str(inside)],
                                capture_output=True)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
        self.assertEqual(list(around.iterdir()), [inside], "unzip wrote beside its folder")
        self.assertSameFiles({path.name: path.read_bytes() for path in inside.iterdir()}, entries)
        archive_path.unlink()
        return entries

    def assertSameFiles(self, got, expected):
        """Files by name and content, compared without a diff of the bytes,
        which would take minutes for a large file."""
        self.assertEqual(sorted(got), sorted(expected))
        for name, content in expected.items():
            self.assertEqual((len(got[name]), sha256(got[name])), (len(content), sha256(content)),
                             name)

    def choose(self, paths):
        self.previous_rows = self.rows()
        chooser = self.driver.find_element(By.ID, "files")
        chooser.send_keys("\n".join(str(path) for path in paths))

    def drop(self, paths, made=()):
        """Drops real files on the page, as a file manager would: they are
        picked by a helper input the test adds, then dropped on the body,
        with files made in the page (`made`: name and bytes) after them."""
        self.previous_rows = self.rows()
        self.driver.execute_script("""
            const helper = document.createElement("input");
            helper.type = "file";
            helper.multiple = true;
            helper.id = "test-drop-source";
            helper.style.display = "none";
            document.body.append(helper);""")
        if paths:
            self.driver.find_element(By.ID, "test-drop-source").send_keys(
                "\n".join(str(path) for path in paths))
        self.driver.execute_script("""
            const helper = document.getElementById("test-drop-source");
            const transfer = new DataTransfer();
            for (const file of helper.files) transfer.items.add(file);
            for (const [name, bytes] of arguments[0])
                transfer.items.add(new File([new Uint8Array(bytes)], name));
            helper.remove();
            for (const type of ["dragenter", "dragover", "drop"]) {
                document.body.dispatchEvent(new DragEvent(type,
                    { bubbles: true, cancelable: true, dataTransfer: transfer }));
            }""", [[name, list(data)] for name, data in made])

    def fetch_bytes(self, url):
        """What an address of the page holds, fetched in the page; None if
        the fetch fails."""
        encoded = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then((response) => response.blob())
                .then((blob) => { const reader = new FileReader();
                                  reader.onload = () => done(reader.result.split(",")[1] || "");
                                  reader.readAsDataURL(blob); })
                .catch(() => done(null));""", url)
        return None if encoded is None else base64.b64decode(encoded)

    def row_link(self, row):
        return row.find_element(By.CSS_SELECTOR, "td.result a")

    def row_link_bytes(self, row):
        """What the row's own download link holds."""
        return self.fetch_bytes(self.row_link(row).get_attribute("href"))

    def hold_reads(self):
        """Holds every read of a file by the page until open_reads(), so
        that what a test does to a chosen file certainly comes first."""
        self.driver.execute_script(
            pathlib.Path(__file__).with_name("web_hold_reads.js").read_text())

    def open_reads(self):
        self.driver.execute_script("window.openTestGate();")

    def open_at_phone_width(self):
        """The page as a phone shows it, 360 CSS pixels wide. MiniBrowser's
        window is wider than any phone: there the page is put in a frame of
        that width."""
        if settings.engine == "chromium":
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
            self.open_page(self.page.as_uri())
            return
        frame = self.page.parent / "phone.html"
        frame.write_text('<!doctype html><body style="margin:0"><iframe src="flashmorph.html" '
                         'style="width:%dpx;height:%dpx;border:0"></iframe>' % (
                             PHONE["width"], PHONE["height"]))
        self.driver.get(frame.as_uri())
        self.driver.switch_to.frame(0)
        self.wait_until_ready()


class EveryEngine(PageCase):
    """What every browser engine must do."""

    def test_one_file_downloads_from_its_focused_button(self):
        data = application(16 * 1024, random.Random(20261222))
        self.choose(self.make_inputs({"typical.8xk": data}))
        rows = self.wait_for_batch(1)
        self.assertEqual(self.status(), "1 converted.")
        self.assertEqual(self.download_batch(), "Download typical.73k")
        self.assertEqual(self.wait_for_downloads(["typical.73k"]),
                         {"typical.73k": expected_conversion(data)})
        row = rows["typical.8xk"]
        self.assertEqual(self.cell(row, "size").text, "{:,} bytes".format(len(data)))
        self.assertEqual(self.patches(row),
                         ["12: 22 \u2192 08", "15: 26 \u2192 01", "48: 73 \u2192 74"])
        self.assertIsNone(row.get_attribute("data-note"))
        # The file and its download come first; the bytes wait in a
        # disclosure that is closed.
        self.assertEqual(self.row_link(row).text, "Download typical.73k")
        self.assertFalse(self.driver.execute_script(
            "return arguments[0].querySelector('details').open", row))

    def test_a_batch_downloads_as_one_zip_and_each_row_keeps_its_link(self):
        generator = random.Random(7)
        inputs = {
            "typical.8xk": application(16 * 1024, generator),
            "empty.8xk": b"",
            "short.8xk": bytes(range(1, 21)),
            "device-byte-missing.8xk": bytes(range(100, 148)),  # 48 bytes
            "every-byte.8xk": bytes(range(256)) * 16,
            "several-blocks.8xk": generator.randbytes(6 * MIB + 3),
            "UPPER.8XK": application(100, generator),
            "caf\u00e9 \u65e5\u672c\u8a9e.8xk": application(200, generator),
            "notes.8xk.bin": b"\r\n\x1a" * 40,
        }
        outputs = {
            "typical.73k": "typical.8xk",
            "empty.73k": "empty.8xk",
            "short.73k": "short.8xk",
            "device-byte-missing.73k": "device-byte-missing.8xk",
            "every-byte.73k": "every-byte.8xk",
            "several-blocks.73k": "several-blocks.8xk",
            "UPPER.73k": "UPPER.8XK",
            "caf\u00e9 \u65e5\u672c\u8a9e.73k": "caf\u00e9 \u65e5\u672c\u8a9e.8xk",
            "notes.8xk.bin.73k": "notes.8xk.bin",
        }
        self.choose(self.make_inputs(inputs))
        rows = self.wait_for_batch(len(inputs))
        # Six of them lack the Flash signature: converted, with a word.
        self.assertEqual(self.status(), "9 converted, 6 with a note.")
        self.assertEqual(self.download_batch(), "Download all 9 as " + ZIP_NAME)
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertEqual(sorted(archive), sorted(outputs))
        for output, source in outputs.items():
            with self.subTest(output=output):
                self.assertEqual(archive[output], expected_conversion(inputs[source]))
        for source in ("short.8xk", "several-blocks.8xk"):
            with self.subTest(row_link=source):
                self.assertEqual(self.row_link_bytes(rows[source]),
                                 expected_conversion(inputs[source]))
        self.assertEqual(rows["short.8xk"].get_attribute("data-note"), NOT_AN_APPLICATION)

        # Where the file ends before an offset, nothing was replaced there.
        self.assertEqual(self.patches(rows["short.8xk"]),
                         ["12: 0D \u2192 08", "15: 10 \u2192 01", "48: none \u2192 74"])
        self.assertEqual(self.patches(rows["device-byte-missing.8xk"]),
                         ["12: 70 \u2192 08", "15: 73 \u2192 01", "48: none \u2192 74"])
        if settings.screenshot and settings.engine == "chromium":
            self.driver.save_screenshot(str(settings.screenshot))

    def test_a_file_that_cannot_be_read_is_reported_and_the_others_arrive(self):
        # Deleted after it was chosen, or (where the browser notices)
        # changed: the reads wait until that has happened.
        ways = {"deleted": lambda path: path.unlink()}
        if settings.engine in ("chromium", "webkit"):
            def change(path):
                path.write_bytes(b"changed since it was chosen" * 10)
                os.utime(path, (time.time() + 60, time.time() + 60))
            ways["changed"] = change
        for way, spoil in ways.items():
            with self.subTest(way=way):
                generator = random.Random(8)
                inputs = {"before.8xk": application(500, generator),
                          "spoilt.8xk": application(500, generator),
                          "after.8xk": application(500, generator)}
                for path in self.downloads.iterdir():
                    path.unlink()
                self.open_page(self.page.as_uri())
                self.hold_reads()
                self.choose(self.make_inputs(inputs))
                spoil(self.inputs / "spoilt.8xk")
                self.open_reads()
                rows = self.wait_for_batch(len(inputs))
                spoilt = rows["spoilt.8xk"]
                self.assertEqual(spoilt.get_attribute("data-outcome"), "failed")
                self.assertEqual(self.cell(spoilt, "result").text, READ_FAILED)
                self.assertEqual(self.cell(spoilt, "size").text, "")
                self.assertEqual(spoilt.find_elements(By.CSS_SELECTOR, "a"), [])
                self.assertEqual(self.status(), "2 converted, 1 could not be read.")
                self.download_batch()
                archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
                self.assertEqual(archive, {
                    "before.73k": expected_conversion(inputs["before.8xk"]),
                    "after.73k": expected_conversion(inputs["after.8xk"])})

    def test_a_phone_never_scrolls_sideways(self):
        self.open_at_phone_width()
        width = "return document.documentElement.scrollWidth"
        self.assertLessEqual(self.driver.execute_script(width), PHONE["width"])
        long_name = "a-very-long-application-name-without-any-spaces-at-all-" * 2 + "v2.8xk"
        self.choose(self.make_inputs({long_name: application(200, random.Random(1)),
                                      "short.8xk": b"\x01" * 20}))
        rows = self.wait_for_batch(2)
        self.driver.execute_script("document.querySelectorAll('details')"
                                   ".forEach((details) => { details.open = true; })")
        self.assertLessEqual(self.driver.execute_script(width), PHONE["width"])
        # Each patch reads on one line.
        patches = rows["short.8xk"].find_elements(By.CSS_SELECTOR, "ul.patches li")
        self.assertEqual(len(patches), 3)
        for patch in patches:
            self.assertLess(patch.size["height"], 2 * float(
                patch.value_of_css_property("line-height").replace("px", "")))
        if settings.phone_screenshot and settings.engine == "chromium":
            self.driver.execute_script("document.getElementById('status').scrollIntoView()")
            self.driver.save_screenshot(str(settings.phone_screenshot))


class Batches(PageCase):
    """Batches as users make them, in Chromium."""

    def twenty_files_arrive(self, deliver):
        generator = random.Random(20)
        inputs = {"app-%02d.8xk" % number: application(300 + number, generator)
                  for number in range(20)}
        deliver(self.make_inputs(inputs))
        self.wait_for_batch(20)
        self.download_batch()
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertEqual(archive, {name.replace(".8xk", ".73k"): expected_conversion(data)
                                   for name, data in inputs.items()})
        self.assertEqual(self.status(), "20 converted.")

        # One more file: a batch of its own, counted alone, downloaded alone.
        (self.downloads / ZIP_NAME).unlink()
        extra = application(50, generator)
        self.choose(self.make_inputs({"one-more.8xk": extra}))
        self.wait_for_batch(1)
        self.download_batch()
        self.assertEqual(self.wait_for_downloads(["one-more.73k"]),
                         {"one-more.73k": expected_conversion(extra)})
        self.assertEqual(self.status(), "1 converted.")

    def test_twenty_chosen_files_all_arrive(self):
        self.twenty_files_arrive(self.choose)

    def test_twenty_dropped_files_all_arrive(self):
        self.twenty_files_arrive(self.drop)

    def test_three_batches_in_a_row_each_download_from_their_button(self):
        # The browser's own download settings: a page that started each
        # download itself would get only the first.
        generator = random.Random(33)
        expected = {}
        for number, download in enumerate([ZIP_NAME, "flashmorph-73k (1).zip",
                                           "flashmorph-73k (2).zip"]):
            inputs = {"batch%d-%s.8xk" % (number, letter): application(200, generator)
                      for letter in "ab"}
            self.drop(self.make_inputs(inputs))
            self.wait_for_batch(2)
            self.download_batch()
            expected[download] = {name.replace(".8xk", ".73k"): expected_conversion(data)
                                  for name, data in inputs.items()}
            got = self.wait_for_downloads(list(expected))
            self.assertEqual(self.unzip(got[download]), expected[download])
            self.assertEqual(self.status(), "2 converted.")

    def test_one_name_twice_or_in_two_cases_gives_entries_of_their_own(self):
        generator = random.Random(12)
        first = self.make_inputs({"app.8xk": application(100, generator)},
                                 self.inputs / "one")
        second = self.make_inputs({"app.8xk": application(100, generator)},
                                  self.inputs / "two")
        others = self.make_inputs({"App.8xk": application(100, generator),
                                   "APP.8XK": application(100, generator)})
        paths = first + second + others
        self.choose(paths)
        self.wait_for_batch(4)
        self.download_batch()
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertEqual(len({name.lower() for name in archive}), 4, sorted(archive))
        self.assertEqual(sorted(archive.values()),
                         sorted(expected_conversion(path.read_bytes()) for path in paths))
        # Each row's link has its entry's name and bytes.
        for row in self.rows():
            link = self.row_link(row)
            name = link.get_attribute("download")
            self.assertEqual(self.fetch_bytes(link.get_attribute("href")), archive[name])

    def test_hostile_names_stay_inside_the_zip_and_the_folder(self):
        generator = random.Random(13)
        # Names that Linux and macOS allow on disk, and some that only a
        # page can make (a slash, a NUL).
        on_disk = {
            "..\\evil.8xk": "___evil.73k",
            "..\\..\\Windows\\evil2.8xk": "___.._Windows_evil2.73k",
            'a<b>c:d"e|f?g*.8xk': "a_b_c_d_e_f_g_.73k",
            "tab\there\x01.8xk": "tab_here_.73k",
            "CON.8xk": "CON_.73k",
            "nul.txt": "nul_.txt.73k",
            "com1 .8xk": "com1_ .73k",
            "..8xk": "_.73k",
            "...": "___.73k",
            "x" * 251 + ".8xk": "x" * 251 + ".73k",
            "y" * 252: "y" * 251 + ".73k",
            "\u00e9" * 126: "\u00e9" * 125 + ".73k",
        }
        made = {"one/two.8xk": "one_two.73k", "/rooted.8xk": "_rooted.73k",
                "nul\x00byte.8xk": "nul_byte.73k"}
        data = {name: application(50 + index, generator)
                for index, name in enumerate(list(on_disk) + list(made))}
        paths = self.make_inputs({name: data[name] for name in on_disk})
        self.drop(paths, [(name, data[name]) for name in made])
        self.wait_for_batch(len(data))
        # Each row still shows the file's own name.
        self.assertEqual(sorted(self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#results td.file'),"
            " (cell) => cell.textContent)")), sorted(data))
        self.download_batch()
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        expected = {**on_disk, **made}
        self.assertEqual(archive, {expected[name]: expected_conversion(data[name])
                                   for name in data})
        for name in archive:
            self.assertLessEqual(len(name.encode()), 255, name)

    def test_a_batch_the_browser_cannot_hold_says_so(self):
        # Whether a browser holds a large Blob depends on the machine: here
        # it refuses the output of one size, or any .zip.
        cases = {"an output": ("this.size === 7777 && this.type === 'application/octet-stream'",
                               "1 converted, 1 too large for this browser.", None),
                 "the .zip": ("this.type === 'application/zip'", "2 converted.", ZIP_TOO_LARGE)}
        for case, (refused, status, batch_text) in cases.items():
            with self.subTest(case=case):
                self.open_page(self.page.as_uri())
                self.driver.execute_script("""
                    const realSlice = Blob.prototype.slice;
                    const refused = new Function("return " + arguments[0]);
                    Blob.prototype.slice = function (...range) {
                        if (!refused.call(this)) return realSlice.apply(this, range);
                        return { arrayBuffer: () => Promise.reject(
                            new DOMException("cannot hold it", "NotReadableError")) };
                    };""", refused)
                generator = random.Random(14)
                big = 7777 if case == "an output" else 9000
                inputs = {"fits.8xk": application(100, generator),
                          "big.8xk": b"**TIFL**" + generator.randbytes(big - 8)}
                self.choose(self.make_inputs(inputs))
                rows = self.wait_for_batch(2)
                self.assertEqual(self.status(), status)
                if batch_text:
                    self.assertTrue(self.driver.find_element(By.ID, "batch").text.startswith(
                        batch_text))
                    self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "button.primary"),
                                     [])
                    for name, row in rows.items():
                        self.assertEqual(self.row_link_bytes(row),
                                         expected_conversion(inputs[name]))
                else:
                    self.assertEqual(self.cell(rows["big.8xk"], "result").text, TOO_LARGE)
                    self.download_batch()
                    self.assertEqual(self.wait_for_downloads(["fits.73k"]),
                                     {"fits.73k": expected_conversion(inputs["fits.8xk"])})
                for path in self.downloads.iterdir():
                    path.unlink()

    def test_the_last_batch_lets_go_of_its_downloads(self):
        generator = random.Random(15)
        self.choose(self.make_inputs({"first.8xk": application(100, generator)}))
        rows = self.wait_for_batch(1)
        old_link = self.row_link(rows["first.8xk"]).get_attribute("href")
        self.assertIsNotNone(self.fetch_bytes(old_link))
        self.choose(self.make_inputs({"second.8xk": application(100, generator)}))
        self.wait_until(lambda: self.wait_for_batch(1).get("second.8xk"), "no second batch")
        self.assertIsNone(self.fetch_bytes(old_link), "the first batch's download is still there")
        # The browser logs the refused fetch; that is all it may log.
        self.assertEqual([error for error in self.browser.errors() if old_link not in error], [])

    def test_two_batches_of_150_mebibytes_download_whole_or_say_it_is_too_large(self):
        generator = random.Random(16)
        inputs = {"big-%d.8xk" % number: generator.randbytes(150 * MIB) for number in (1, 2)}
        self.choose(self.make_inputs(inputs))
        rows = self.wait_until(lambda: self.wait_rows_with_outcome(2), "no outcome for 2 x 150 MiB",
                               seconds=300)
        self.wait_until(lambda: not self.status().startswith("Converting"), "no status")
        if {row.get_attribute("data-outcome") for row in rows} != {"converted"}:
            self.assertIn("too large for this browser", self.status())
            return
        if not self.driver.find_elements(By.CSS_SELECTOR, "button.primary"):
            self.assertTrue(self.driver.find_element(By.ID, "batch").text.startswith(
                ZIP_TOO_LARGE))
            return
        # Offered, the .zip downloads whole.
        self.download_batch()
        path = self.wait_for_downloads([ZIP_NAME], read=False, seconds=300)[ZIP_NAME]
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(sorted(archive.namelist()), ["big-1.73k", "big-2.73k"])
            for name, data in inputs.items():
                with archive.open(name.replace(".8xk", ".73k")) as entry:
                    self.assertEqual(sha256(entry.read()), sha256(expected_conversion(data)))

    def test_a_new_choice_takes_over_at_once(self):
        big = self.inputs / "big.8xk"
        with open(big, "wb") as sparse:
            sparse.truncate(300 * MIB)
        # The browser hands the file over at a network share's pace, so
        # that it is certainly still being read; the test notes whether the
        # page cancels that read.
        self.driver.execute_script("""
            window.testCancelled = [];
            const realStream = Blob.prototype.stream;
            Blob.prototype.stream = function () {
                const reader = realStream.call(this).getReader();
                const name = this.name;
                return new ReadableStream({
                    async pull(controller) {
                        await new Promise((wait) => setTimeout(wait, 10));
                        const { value, done } = await reader.read();
                        if (done) controller.close(); else controller.enqueue(value);
                    },
                    cancel(reason) { testCancelled.push(name); return reader.cancel(reason); },
                });
            };""")
        self.choose([big])
        self.wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#results progress"),
                        "the 300 MiB file never showed its progress")
        data = application(100, random.Random(17))
        small = self.make_inputs({"small.8xk": data})
        # When the status names the new batch, against when it was chosen.
        self.driver.execute_script("""
            window.testTakeover = {};
            const status = document.getElementById("status");
            document.getElementById("files").addEventListener("change", () => {
                testTakeover.chosen = testTakeover.chosen || performance.now(); });
            new MutationObserver(() => {
                if (status.textContent === "Converting 1 file\u2026" && !testTakeover.named) {
                    testTakeover.named = performance.now();
                    testTakeover.rows = document.querySelectorAll("#results tbody tr").length;
                }
            }).observe(status, { childList: true, characterData: true, subtree: true });""")
        self.choose(small)
        takeover = self.wait_until(lambda: self.driver.execute_script(
            "return testTakeover.named && testTakeover"), "the new batch was never named")
        self.assertLess(takeover["named"] - takeover["chosen"], 300)
        self.assertEqual(takeover["rows"], 0)
        rows = self.wait_for_batch(1)
        self.assertEqual(list(rows), ["small.8xk"])
        self.assertEqual(self.driver.execute_script("return testCancelled"), ["big.8xk"])
        self.download_batch()
        self.assertEqual(self.wait_for_downloads(["small.73k"]),
                         {"small.73k": expected_conversion(data)})
        time.sleep(1)  # nothing of the first batch follows
        self.assertEqual(os.listdir(self.downloads), ["small.73k"])

    def test_a_dropped_folder_gets_a_row_of_its_own(self):
        data = application(100, random.Random(3))
        self.make_inputs({"real.8xk": data})
        # A folder cannot be dropped by script; its entry says what it is,
        # as the browser's does for a folder dragged from a file manager.
        self.driver.execute_script("""
            const helper = document.createElement("input");
            helper.type = "file";
            helper.id = "test-drop-source";
            document.body.append(helper);""")
        self.driver.find_element(By.ID, "test-drop-source").send_keys(
            str(self.inputs / "real.8xk"))
        self.driver.execute_script("""
            const helper = document.getElementById("test-drop-source");
            const file = helper.files[0];
            helper.remove();
            const folder = new File([], "games");
            const transfer = {
                types: ["Files"],
                files: [folder, file],
                items: [
                    { kind: "file", webkitGetAsEntry: () => ({ isDirectory: true, name: "games" }) },
                    { kind: "file", webkitGetAsEntry: () => ({ isDirectory: false, name: file.name }) },
                ],
            };
            const drop = new Event("drop", { bubbles: true, cancelable: true });
            Object.defineProperty(drop, "dataTransfer", { value: transfer });
            document.body.dispatchEvent(drop);""")
        rows = self.wait_for_batch(2)
        self.assertEqual(rows["games"].get_attribute("data-outcome"), "failed")
        self.assertIn("folder", self.cell(rows["games"], "result").text)
        self.download_batch()
        self.assertEqual(self.wait_for_downloads(["real.73k"]),
                         {"real.73k": expected_conversion(data)})
        self.assertEqual(self.status(), "1 converted, 1 folder skipped.")

    def test_what_is_plainly_no_ti83_plus_application_converts_with_a_note(self):
        generator = random.Random(18)
        inputs = {"app.8xk": application(100, generator),
                  "apps.zip": b"PK\x03\x04" + generator.randbytes(200),
                  "already.8xk": application(100, generator, calculator=0x74),
                  "short.8xk": b"**TIFL"}
        notes = {"app.8xk": None, "apps.zip": NOT_AN_APPLICATION, "already.8xk": ALREADY_TI73,
                 "short.8xk": NOT_AN_APPLICATION}
        self.choose(self.make_inputs(inputs))
        rows = self.wait_for_batch(len(inputs))
        self.assertEqual(self.status(), "4 converted, 3 with a note.")
        for name, note in notes.items():
            with self.subTest(name=name):
                self.assertEqual(rows[name].get_attribute("data-note"), note)
                self.assertEqual(self.cell(rows[name], "result").text,
                                 "Download " + name.replace(".8xk", ".73k").replace(
                                     ".zip", ".zip.73k") + ("\n" + note if note else ""))
        self.download_batch()
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertEqual(archive, {name.replace(".8xk", ".73k").replace(".zip", ".zip.73k"):
                                   expected_conversion(data) for name, data in inputs.items()})

    def test_a_gibibyte_converts_in_flat_memory_and_the_next_file_still_converts(self):
        big = self.inputs / "big.8xk"
        with open(big, "wb") as sparse:
            sparse.truncate(1 << 30)
        memory = "return Module.HEAPU8.buffer.byteLength"
        before = self.driver.execute_script(memory)
        self.choose([big])
        rows = self.wait_until(lambda: self.wait_rows_with_outcome(1), "no outcome for 1 GiB",
                               seconds=300)
        # The converter takes any size; the browser may not hold the output.
        outcome = rows[0].get_attribute("data-outcome")
        result = self.cell(rows[0], "result").text
        self.assertIn((outcome, result.split("\n")[0]),
                      [("converted", "Download big.73k"), ("failed", TOO_LARGE)])
        if outcome == "converted":
            self.wait_until(lambda: not self.status().startswith("Converting"), "no status")
            self.download_batch()
            target = self.wait_for_downloads(["big.73k"], read=False, seconds=300)["big.73k"]
            self.assertEqual(target.stat().st_size, 1 << 30)
            with open(target, "rb") as output:
                self.assertEqual(output.read(64), expected_conversion(bytes(64)))
        self.assertEqual(self.driver.execute_script(memory), before)
        for path in self.downloads.iterdir():
            path.unlink()

        data = application(100, random.Random(5))
        self.choose(self.make_inputs({"next.8xk": data}))
        self.wait_for_batch(1)
        self.download_batch()
        self.assertEqual(self.wait_for_downloads(["next.73k"]),
                         {"next.73k": expected_conversion(data)})

    def test_a_slow_file_shows_its_progress_as_blocks_pass(self):
        data = random.Random(9).randbytes(2 * MIB)
        # The browser hands the file over slowly, as a network share might.
        self.driver.execute_script("""
            const realStream = Blob.prototype.stream;
            Blob.prototype.stream = function () {
                const reader = realStream.call(this).getReader();
                let held = new Uint8Array(0);
                return new ReadableStream({ async pull(controller) {
                    await new Promise((wait) => setTimeout(wait, 40));
                    if (!held.length) {
                        const { value, done } = await reader.read();
                        if (done) { controller.close(); return; }
                        held = value;
                    }
                    controller.enqueue(held.subarray(0, 256 * 1024));
                    held = held.subarray(256 * 1024);
                } });
            };""")
        self.choose(self.make_inputs({"slow.8xk": data}))
        seen = set()

        def progress_passes_half_way():
            values = self.driver.execute_script("""
                const bar = document.querySelector("#results tbody tr progress");
                return bar ? [bar.value, bar.max] : null;""")
            if values:
                seen.add(tuple(values))
            moving = {value for value, _ in seen if 0 < value < len(data)}
            return len(moving) >= 2 and max(moving) >= len(data) / 2
        self.wait_until(progress_passes_half_way,
                        "no <progress> that moved past half way while converting")
        self.assertEqual({maximum for _, maximum in seen}, {len(data)})
        self.wait_for_batch(1)
        self.download_batch()
        self.assertEqual(self.wait_for_downloads(["slow.73k"]),
                         {"slow.73k": expected_conversion(data)})

    def wait_rows_with_outcome(self, count):
        rows = self.rows()
        if len(rows) == count and all(row.get_attribute("data-outcome") for row in rows):
            return rows
        return None


class Presentation(PageCase):
    """How the page looks and answers, in Chromium."""

    def test_both_colour_schemes_meet_the_contrast_guidelines(self):
        if not settings.axe:
            self.skipTest("axe-core not given (--axe)")
        generator = random.Random(2)
        self.driver.execute_script("""
            const realStream = Blob.prototype.stream;
            Blob.prototype.stream = function () {
                if (this.name !== "unreadable.8xk") return realStream.call(this);
                return new ReadableStream({ pull(controller) {
                    controller.error(new DOMException("gone", "NotReadableError")); } });
            };""")
        self.choose(self.make_inputs({"good.8xk": application(100, generator),
                                      "noted.8xk": b"not an application",
                                      "unreadable.8xk": application(100, generator)}))
        self.wait_for_batch(3)
        self.driver.execute_script("document.querySelectorAll('details')"
                                   ".forEach((details) => { details.open = true; })")
        self.driver.execute_script(pathlib.Path(settings.axe).read_text())
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                violations = self.driver.execute_async_script("""
                    const done = arguments[arguments.length - 1];
                    axe.run(document).then((results) => done(results.violations.map(
                        (violation) => violation.id + ": " + violation.nodes.map(
                            (node) => node.target.join(" ")).join(", "))));""")
                self.assertEqual(violations, [])
                # axe may not tell the background behind the text, so the
                # failure text, the button, the focus ring and the drop
                # overlay are measured here too.
                colours = self.driver.execute_script("""
                    const parse = (text) => text.match(/[\\d.]+/g).slice(0, 3).map(Number);
                    const page = getComputedStyle(document.documentElement);
                    const failure = document.querySelector("td.failed");
                    const button = document.querySelector("button.primary");
                    const chooser = document.getElementById("files");
                    chooser.focus();
                    const overlay = document.getElementById("drop-overlay");
                    overlay.hidden = false;
                    const colours = {
                        background: parse(page.backgroundColor),
                        failure: parse(getComputedStyle(failure).color),
                        button: parse(getComputedStyle(button).color),
                        buttonBackground: parse(getComputedStyle(button).backgroundColor),
                        focus: parse(getComputedStyle(chooser).outlineColor),
                        border: parse(getComputedStyle(document.querySelector(
                            ".drop-zone")).borderTopColor),
                        overlayBorder: parse(getComputedStyle(overlay).borderTopColor) };
                    overlay.hidden = true;
                    return colours;""")
                self.assertGreaterEqual(contrast(colours["failure"], colours["background"]), 4.5)
                self.assertGreaterEqual(contrast(colours["button"], colours["buttonBackground"]),
                                        4.5)
                self.assertGreaterEqual(contrast(colours["focus"], colours["background"]), 3)
                self.assertGreaterEqual(contrast(colours["border"], colours["background"]), 3)
                self.assertGreaterEqual(contrast(colours["overlayBorder"],
                                                 colours["background"]), 3)

    def test_page_is_usable_from_the_keyboard(self):
        self.choose(self.make_inputs({"keys.8xk": application(100, random.Random(4))}))
        self.wait_for_batch(1)
        self.primary_button()
        # From the top of the page, as a user who clicks its heading.
        self.driver.execute_script("window.scrollTo(0, 0);")
        ActionChains(self.driver).click(self.driver.find_element(By.TAG_NAME, "h1")).perform()
        keyboard = ActionChains(self.driver)
        keyboard.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "files")
        label = self.driver.find_element(By.CSS_SELECTOR, "label[for=files]")
        self.assertTrue(label.is_displayed() and label.text)
        # The batch's download button comes next, then the row's own link.
        keyboard.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("class"), "primary")
        keyboard.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.tag_name, "a")

    def test_the_drop_area_shows_only_while_files_are_dragged(self):
        overlay = self.driver.find_element(By.ID, "drop-overlay")
        self.assertFalse(overlay.is_displayed())
        drag = """
            const transfer = new DataTransfer();
            if (arguments[0]) transfer.items.add(new File(["x"], "app.8xk"));
            else transfer.setData("text/plain", "some words");
            const target = arguments[1] || document.body;
            target.dispatchEvent(new DragEvent("dragenter",
                { bubbles: true, cancelable: true, dataTransfer: transfer }));"""
        # Text dragged over the page is not for it.
        self.driver.execute_script(drag, False, None)
        self.assertFalse(overlay.is_displayed())
        # Files are: the page says where they go.
        self.driver.execute_script(drag, True, None)
        self.assertTrue(overlay.is_displayed())
        self.assertEqual(overlay.text, "Drop to convert")
        # A drop ends it at once, whatever was dropped.
        self.driver.execute_script("document.body.dispatchEvent(new DragEvent('drop',"
                                   " { bubbles: true, cancelable: true,"
                                   " dataTransfer: new DataTransfer() }));")
        self.assertFalse(overlay.is_displayed())
        # The element under the pointer goes away, as rows do when a batch
        # ends, and no "dragleave" ever comes: the state must not stay.
        self.driver.execute_script("""
            const element = document.createElement("p");
            document.querySelector("main").append(element);
            arguments[0](element);
            element.remove();""".replace("arguments[0](element);", drag.replace(
            "arguments[1] || document.body", "element").replace("arguments[0]", "true")))
        self.assertTrue(overlay.is_displayed())
        self.wait_until(lambda: not overlay.is_displayed(), "the drop area stuck", seconds=3)

    def test_page_stands_alone(self):
        # Nothing but the page itself and data: addresses was loaded.
        loaded = self.driver.execute_script(
            "return performance.getEntriesByType('resource').map((entry) => entry.name)")
        self.assertEqual([name for name in loaded if not name.startswith(("data:", "blob:"))], [])
        self.assertEqual(os.listdir(self.page.parent), ["flashmorph.html"])
        self.assertLess(self.page.stat().st_size, 300 * 1000)

    def test_page_works_served_over_http(self):
        # As a static page on a web server: here one on the loopback
        # address that serves the page's folder and nothing else.
        with self.served_page():
            data = application(1000, random.Random(6))
            self.choose(self.make_inputs({"served.8xk": data}))
            self.wait_for_batch(1)
            self.download_batch()
            self.assertEqual(self.wait_for_downloads(["served.73k"]),
                             {"served.73k": expected_conversion(data)})

    def test_a_batch_saves_to_a_folder_where_the_browser_allows_it(self):
        # The picker is a dialog no test can answer; it hands over a folder
        # of the page's own private storage instead (served over HTTP,
        # since a page from disk has none), which refuses one name, as a
        # folder the user may not write in would.
        with self.served_page():
            self.driver.execute_script("""
                window.showDirectoryPicker = async () => {
                    const root = await navigator.storage.getDirectory();
                    const folder = await root.getDirectoryHandle("picked", { create: true });
                    return { name: folder.name,
                             getFileHandle: (name, options) => name === "refused.73k"
                                 ? Promise.reject(new DOMException("no", "NotAllowedError"))
                                 : folder.getFileHandle(name, options) };
                };""")
            generator = random.Random(11)
            inputs = {"one.8xk": application(300, generator), "refused.8xk": b"\x02" * 30,
                      "two.8xk": b"\x02" * 30, "..\\three.8xk": generator.randbytes(200 * 1024)}
            self.choose(self.make_inputs(inputs))
            self.wait_for_batch(4)
            self.driver.find_element(By.XPATH, "//button[contains(., 'Save all to a folder')]").click()
            said = "Saved 3 of 4 files to picked; could not write refused.73k."
            self.wait_until(lambda: said in self.driver.find_element(By.ID, "batch").text,
                            "the files were not saved to the folder")
            saved = self.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                (async () => {
                    const folder = await (await navigator.storage.getDirectory())
                        .getDirectoryHandle("picked");
                    const files = {};
                    for await (const [name, handle] of folder.entries()) {
                        const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
                        files[name] = Array.from(bytes);
                    }
                    done(files);
                })();""")
            self.assertSameFiles({name: bytes(data) for name, data in saved.items()}, {
                "one.73k": expected_conversion(inputs["one.8xk"]),
                "two.73k": expected_conversion(inputs["two.8xk"]),
                "___three.73k": expected_conversion(inputs["..\\three.8xk"])})

    @contextlib.contextmanager
    def served_page(self):
        """Opens the page from a web server on the loopback address that
        serves the page's folder and nothing else."""
        folder = str(self.page.parent)

        class PageFolder(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *arguments, **keywords):
                super().__init__(*arguments, directory=folder, **keywords)

            def log_message(self, *arguments):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageFolder)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            self.open_page("http://127.0.0.1:%d/flashmorph.html" % server.server_address[1])
            yield
        finally:
            server.shutdown()
            server.server_close()


class WhereItCannotRun(PageCase):
    """A browser without WebAssembly, or without what the page reads files
    with: the page says so at once and offers nothing that would not work."""

    opens_page = False  # each test breaks the browser first
    errors_expected = True

    def test_a_browser_lacking_what_the_page_needs_is_told_so(self):
        for lacking in ("delete window.WebAssembly;", "delete Blob.prototype.stream;"):
            with self.subTest(lacking=lacking):
                script = self.driver.execute_cdp_cmd(
                    "Page.addScriptToEvaluateOnNewDocument", {"source": lacking})
                self.driver.get(self.page.as_uri())
                self.wait_until(lambda: self.driver.execute_script(
                    "return document.body.dataset.ready"), "the page never said a word",
                    seconds=10)
                self.assertEqual(self.driver.execute_script("return document.body.dataset.ready"),
                                 "unsupported")
                self.assertEqual(self.status(), CANNOT_RUN)
                self.assertFalse(self.driver.find_element(By.ID, "files").is_displayed())
                # A drop gets the same word, and nothing waits.
                self.drop([], [("app.8xk", b"x" * 60)])
                self.assertEqual(self.status(), CANNOT_RUN)
                self.assertEqual(self.rows(), [])
                self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                            {"identifier": script["identifier"]})


class WithoutJavaScript(PageCase):
    javascript = False

    def test_says_it_needs_javascript_and_offers_no_dead_chooser(self):
        body = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("needs JavaScript", body)
        self.assertNotIn("Loading the converter", body)
        self.assertFalse(self.driver.find_element(By.ID, "files").is_displayed())


# The cases each engine runs.
SUITES = {"chromium": [EveryEngine, Batches, Presentation, WhereItCannotRun, WithoutJavaScript],
          "webkit": [EveryEngine]}


def main():
    global settings
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", type=pathlib.Path, required=True)
    parser.add_argument("--engine", choices=sorted(ENGINES), default="chromium")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    parser.add_argument("--webkit-driver",
                        default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--minibrowser",
                        default="/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
    parser.add_argument("--axe", type=pathlib.Path)
    parser.add_argument("--screenshot", type=pathlib.Path)
    parser.add_argument("--phone-screenshot", type=pathlib.Path)
    settings, rest = parser.parse_known_args()
    for tool in ["unzip"]:
        if not shutil.which(tool):
            sys.exit("%s is missing (apt-get install %s)" % (tool, tool))
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in SUITES[settings.engine])
    if rest:  # names of tests to run, as unittest takes them
        suite = unittest.TestSuite(test for group in suite for test in group
                                   if any(name in test.id() for name in rest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
