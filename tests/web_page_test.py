#!/usr/bin/python3
"""Drives the built flashmorph.html in a real headless Chromium, the way a
user does: the page opened from disk in an empty folder (and once served
over HTTP from the loopback address), files chosen through its file input
and dropped onto it, the downloads collected and compared byte for byte
with the expected conversion, a .zip opened and read. Every test has a
browser, a profile and a download folder of its own, so that none depends
on what another downloaded. Any error in the browser's console fails the
test.

usage: web_page_test.py --page flashmorph.html [--chromium PATH]
                        [--chromedriver PATH] [--axe axe.min.js]
                        [--screenshot PNG] [--phone-screenshot PNG]
Needs Debian's chromium, chromium-driver and python3-selenium, and
axe-core from npm for the accessibility case."""

import argparse
import base64
import contextlib
import http.server
import io
import os
import pathlib
import random
import shutil
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

MINIMUM_SIZE = 49
READ_FAILED = "Could not read 8XK file!"
TOO_LARGE = "Too large for this browser to hold: convert it with the flashmorph command."
ZIP_NAME = "flashmorph-73k.zip"
# Long enough for a busy machine; a known failure ends a wait at once.
WAIT_SECONDS = 60
# Downloads of a finished batch start at once: one that has not arrived by
# then never will (as when a browser stops taking a page's downloads).
DOWNLOAD_SECONDS = 20
PHONE = {"width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True}
settings = None  # the command line's, set in main()


def expected_conversion(data):
    """The input with the calculator type at 48 set to the TI-73's and the
    revision date's day at 12 and year at 15 replaced, zero-filled up to
    offset 48 when the input is shorter: written from the file layout, not
    from the program."""
    output = bytearray(data)
    if len(output) < MINIMUM_SIZE:
        output.extend(bytes(MINIMUM_SIZE - len(output)))
    output[12] = 0x08
    output[15] = 0x01
    output[48] = 0x74
    return bytes(output)


def hex_record(address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, 0]) + data
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\r\n"


def application(size_of_code, generator):
    """A TI-83 Plus Flash application of our own making: the header, then
    Intel HEX records of made-up code and the end-of-file record."""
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
    header[48] = 0x73  # TI-83 Plus
    header[49] = 0x24  # application
    header[74:78] = len(data).to_bytes(4, "little")
    return bytes(header) + data


def chromium_options(user_data, downloads, javascript=True):
    options = webdriver.ChromeOptions()
    options.binary_location = settings.chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1100,900",
                 "--user-data-dir=" + str(user_data)):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    preferences = {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    }
    if not javascript:
        preferences["profile.managed_default_content_settings.javascript"] = 2
    options.add_experimental_option("prefs", preferences)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


def start_browser(folder, javascript=True):
    """A Chromium of its own, with its profile and downloads in `folder`."""
    downloads = folder / "downloads"
    downloads.mkdir(exist_ok=True)
    driver = webdriver.Chrome(
        service=Service(executable_path=settings.chromedriver),
        options=chromium_options(folder / "profile", downloads, javascript))
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    return driver, downloads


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


class PageCase(unittest.TestCase):
    """One test: a fresh folder, browser and download folder, the page
    opened from disk and ready."""

    javascript = True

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
        self.driver, self.downloads = start_browser(self.folder, self.javascript)
        self.addCleanup(self.driver.quit)
        self.open_page(self.page.as_uri())

    def open_page(self, address):
        self.driver.get(address)
        if self.javascript:
            self.wait_until(lambda: self.driver.execute_script(
                "return document.body.dataset.ready"), "the converter never became ready")

    def tearDown(self):
        self.assertEqual(self.console_errors(), [], "errors in the browser's console")

    def page_status(self):
        try:
            return self.driver.find_element(By.ID, "status").text
        except Exception:  # the page may not be there at all
            return None

    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def wait_until(self, condition, what, seconds=WAIT_SECONDS):
        """Waits for `condition`; fails at once, with the reason, when the
        browser's console shows an error."""
        deadline = time.monotonic() + seconds
        while True:
            result = condition()
            if result:
                return result
            errors = [entry for entry in self.driver.get_log("browser")
                      if entry["level"] == "SEVERE"]
            if errors:
                self.fail("%s: errors in the browser's console: %s" % (what, errors))
            if time.monotonic() > deadline:
                self.fail("%s within %d s (downloads: %s; status: %s)" % (
                    what, seconds, sorted(os.listdir(self.downloads)), self.page_status()))
            time.sleep(0.05)

    def make_inputs(self, files):
        paths = []
        for name, data in files.items():
            path = self.inputs / name
            path.write_bytes(data)
            paths.append(path)
        return paths

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def wait_for_batch(self, count):
        """Waits until the batch of `count` rows is done; returns the rows
        by name."""
        def finished():
            rows = self.rows()
            return (len(rows) == count and
                    all(row.get_attribute("data-outcome") for row in rows) and
                    not self.status().startswith(("Converting", "Ready")))
        self.wait_until(finished, "the batch of %d files did not finish" % count)
        return {row.find_element(By.CSS_SELECTOR, "td").text: row for row in self.rows()}

    def wait_for_downloads(self, expected_names):
        """Waits until exactly the expected downloads are complete; returns
        what each holds."""
        def complete():
            present = {path.name: path for path in self.downloads.iterdir()}
            if any(name.endswith(".crdownload") for name in present):
                return None
            unexpected = set(present) - set(expected_names)
            if unexpected:
                self.fail("unexpected downloads: %s" % sorted(unexpected))
            return set(present) == set(expected_names)
        self.wait_until(complete, "downloads did not finish", seconds=DOWNLOAD_SECONDS)
        return {name: (self.downloads / name).read_bytes() for name in expected_names}

    def unzip(self, data):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertIsNone(archive.testzip())
            return {info.filename: archive.read(info) for info in archive.infolist()}

    def choose(self, paths):
        chooser = self.driver.find_element(By.ID, "files")
        chooser.send_keys("\n".join(str(path) for path in paths))

    def drop(self, paths):
        """Drops real files on the page, as a file manager would: they are
        picked by a helper input the test adds, then dropped on the body."""
        self.driver.execute_script("""
            const helper = document.createElement("input");
            helper.type = "file";
            helper.multiple = true;
            helper.id = "test-drop-source";
            helper.style.display = "none";
            document.body.append(helper);""")
        self.driver.find_element(By.ID, "test-drop-source").send_keys(
            "\n".join(str(path) for path in paths))
        self.driver.execute_script("""
            const helper = document.getElementById("test-drop-source");
            const transfer = new DataTransfer();
            for (const file of helper.files) transfer.items.add(file);
            helper.remove();
            for (const type of ["dragenter", "dragover", "drop"]) {
                document.body.dispatchEvent(new DragEvent(type,
                    { bubbles: true, cancelable: true, dataTransfer: transfer }));
            }""")

    def row_link_bytes(self, row):
        """What the row's own download link holds, fetched in the page."""
        href = row.find_element(By.CSS_SELECTOR, "a").get_attribute("href")
        encoded = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then((response) => response.blob())
                .then((blob) => { const reader = new FileReader();
                                  reader.onload = () => done(reader.result.split(",")[1]);
                                  reader.readAsDataURL(blob); });""", href)
        return base64.b64decode(encoded)


class Conversions(PageCase):
    def test_one_file_downloads_as_its_conversion(self):
        data = application(16 * 1024, random.Random(20261222))
        self.choose(self.make_inputs({"typical.8xk": data}))
        rows = self.wait_for_batch(1)
        self.assertEqual(self.wait_for_downloads(["typical.73k"]),
                         {"typical.73k": expected_conversion(data)})
        cells = rows["typical.8xk"].find_elements(By.CSS_SELECTOR, "td")
        self.assertEqual(cells[1].text, "{:,} bytes".format(len(data)))
        self.assertEqual(cells[2].text.splitlines(),
                         ["12: 22 \u2192 08", "15: 26 \u2192 01", "48: 73 \u2192 74"])
        self.assertEqual(self.status(), "1 converted.")

    def test_a_batch_downloads_as_one_zip_and_each_row_keeps_its_link(self):
        generator = random.Random(7)
        inputs = {
            "typical.8xk": application(16 * 1024, generator),
            "empty.8xk": b"",
            "short.8xk": bytes(range(1, 21)),
            "device-byte-missing.8xk": bytes(range(100, 148)),  # 48 bytes
            "every-byte.8xk": bytes(range(256)) * 16,
            "several-blocks.8xk": generator.randbytes(6 * 1024 * 1024 + 3),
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
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertEqual(sorted(archive), sorted(outputs))
        for output, source in outputs.items():
            with self.subTest(output=output):
                self.assertEqual(archive[output], expected_conversion(inputs[source]))
        self.assertEqual(self.status(), "%d converted." % len(inputs))
        for source in ("short.8xk", "several-blocks.8xk"):
            with self.subTest(row_link=source):
                self.assertEqual(self.row_link_bytes(rows[source]),
                                 expected_conversion(inputs[source]))

        # Where the file ends before an offset, nothing was replaced there.
        patches = {source: rows[source].find_elements(By.CSS_SELECTOR, "td")[2].text.splitlines()
                   for source in ("short.8xk", "device-byte-missing.8xk")}
        self.assertEqual(patches["short.8xk"],
                         ["12: 0D \u2192 08", "15: 10 \u2192 01", "48: none \u2192 74"])
        self.assertEqual(patches["device-byte-missing.8xk"],
                         ["12: 70 \u2192 08", "15: 73 \u2192 01", "48: none \u2192 74"])
        if settings.screenshot:
            self.driver.save_screenshot(str(settings.screenshot))

    def twenty_files_arrive(self, deliver):
        generator = random.Random(20)
        inputs = {"app-%02d.8xk" % number: application(300 + number, generator)
                  for number in range(20)}
        deliver(self.make_inputs(inputs))
        self.wait_for_batch(20)
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertEqual(archive, {name.replace(".8xk", ".73k"): expected_conversion(data)
                                   for name, data in inputs.items()})
        self.assertEqual(self.status(), "20 converted.")

        # One more file: a batch of its own, counted alone, downloaded alone.
        (self.downloads / ZIP_NAME).unlink()
        extra = application(50, generator)
        self.choose(self.make_inputs({"one-more.8xk": extra}))
        self.wait_for_batch(1)
        self.assertEqual(self.wait_for_downloads(["one-more.73k"]),
                         {"one-more.73k": expected_conversion(extra)})
        self.assertEqual(self.status(), "1 converted.")

    def test_twenty_chosen_files_all_arrive(self):
        self.twenty_files_arrive(self.choose)

    def test_twenty_dropped_files_all_arrive(self):
        self.twenty_files_arrive(self.drop)

    def test_a_file_changed_after_it_was_chosen_is_reported_and_the_others_arrive(self):
        generator = random.Random(8)
        inputs = {"before.8xk": application(500, generator),
                  "changed.8xk": application(500, generator),
                  "after.8xk": application(500, generator)}
        # Holds the page's reads until the chosen file has changed, so that
        # the change certainly comes first; the browser then refuses it.
        self.driver.execute_script("""
            window.testGate = new Promise((open) => { window.openTestGate = open; });
            const realStream = Blob.prototype.stream;
            Blob.prototype.stream = function () {
                const blob = this;
                let reader = null;
                return new ReadableStream({ async pull(controller) {
                    await window.testGate;
                    reader = reader || realStream.call(blob).getReader();
                    const { value, done } = await reader.read();
                    if (done) controller.close(); else controller.enqueue(value);
                } });
            };""")
        self.choose(self.make_inputs(inputs))
        changed = self.inputs / "changed.8xk"
        changed.write_bytes(b"changed since it was chosen" * 10)
        os.utime(changed, (time.time() + 60, time.time() + 60))
        self.driver.execute_script("window.openTestGate();")
        rows = self.wait_for_batch(len(inputs))
        self.assertEqual(rows["changed.8xk"].get_attribute("data-outcome"), "failed")
        self.assertEqual(rows["changed.8xk"].find_elements(By.CSS_SELECTOR, "td")[3].text,
                         READ_FAILED)
        self.assertEqual(rows["changed.8xk"].find_elements(By.CSS_SELECTOR, "a"), [])
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertEqual(archive, {"before.73k": expected_conversion(inputs["before.8xk"]),
                                   "after.73k": expected_conversion(inputs["after.8xk"])})
        self.assertEqual(self.status(), "2 converted, 1 could not be read.")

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
        self.assertIn("folder", rows["games"].find_elements(By.CSS_SELECTOR, "td")[3].text)
        self.assertEqual(self.wait_for_downloads(["real.73k"]),
                         {"real.73k": expected_conversion(data)})
        self.assertEqual(self.status(), "1 converted, 1 folder skipped.")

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
        result = rows[0].find_elements(By.CSS_SELECTOR, "td")[3].text
        self.assertIn((outcome, result), [("converted", "Download big.73k"), ("failed", TOO_LARGE)])
        if outcome == "converted":
            target = self.downloads / "big.73k"
            self.wait_until(lambda: target.exists() and target.stat().st_size == 1 << 30 and
                            not any(path.suffix == ".crdownload"
                                    for path in self.downloads.iterdir()),
                            "no download of 1 GiB", seconds=300)
            with open(target, "rb") as output:
                self.assertEqual(output.read(64), expected_conversion(bytes(64)))
        self.assertEqual(self.driver.execute_script(memory), before)
        for path in self.downloads.iterdir():
            path.unlink()

        data = application(100, random.Random(5))
        self.choose(self.make_inputs({"next.8xk": data}))
        self.wait_for_batch(1)
        self.assertEqual(self.wait_for_downloads(["next.73k"]),
                         {"next.73k": expected_conversion(data)})

    def test_a_slow_file_shows_its_progress_as_blocks_pass(self):
        data = random.Random(9).randbytes(2 * 1024 * 1024)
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

        def progress_moves():
            values = self.driver.execute_script("""
                const bar = document.querySelector("#results tbody tr progress");
                return bar ? [bar.value, bar.max] : null;""")
            if values:
                seen.add(tuple(values))
            return len({value for value, _ in seen if 0 < value < len(data)}) >= 2
        self.wait_until(progress_moves, "no <progress> that moved while converting")
        self.assertEqual({maximum for _, maximum in seen}, {len(data)})
        self.wait_for_batch(1)
        self.assertEqual(self.wait_for_downloads(["slow.73k"]),
                         {"slow.73k": expected_conversion(data)})

    def wait_rows_with_outcome(self, count):
        rows = self.rows()
        if len(rows) == count and all(row.get_attribute("data-outcome") for row in rows):
            return rows
        return None


class Presentation(PageCase):
    def test_a_phone_never_scrolls_sideways(self):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        self.open_page(self.page.as_uri())
        width = "return document.documentElement.scrollWidth"
        self.assertLessEqual(self.driver.execute_script(width), PHONE["width"])
        long_name = "a-very-long-application-name-without-any-spaces-at-all-" * 2 + "v2.8xk"
        self.choose(self.make_inputs({long_name: application(200, random.Random(1)),
                                      "short.8xk": b"\x01" * 20}))
        rows = self.wait_for_batch(2)
        self.assertLessEqual(self.driver.execute_script(width), PHONE["width"])
        # Each patch reads on one line.
        patches = rows["short.8xk"].find_elements(By.CSS_SELECTOR, "ul.patches li")
        self.assertEqual(len(patches), 3)
        for patch in patches:
            self.assertLess(patch.size["height"], 2 * float(
                patch.value_of_css_property("line-height").replace("px", "")))
        if settings.phone_screenshot:
            self.driver.execute_script("document.getElementById('status').scrollIntoView()")
            self.driver.save_screenshot(str(settings.phone_screenshot))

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
                                      "also-good.8xk": application(100, generator),
                                      "unreadable.8xk": application(100, generator)}))
        self.wait_for_batch(3)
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
                # failure text and the focus ring are measured here too.
                colours = self.driver.execute_script("""
                    const parse = (text) => text.match(/[\\d.]+/g).slice(0, 3).map(Number);
                    const page = getComputedStyle(document.documentElement);
                    const failure = document.querySelector("td.failed");
                    const chooser = document.getElementById("files");
                    chooser.focus();
                    return { background: parse(page.backgroundColor),
                             failure: parse(getComputedStyle(failure).color),
                             focus: parse(getComputedStyle(chooser).outlineColor),
                             border: parse(getComputedStyle(document.querySelector(
                                 ".drop-zone")).borderTopColor) };""")
                self.assertGreaterEqual(contrast(colours["failure"], colours["background"]), 4.5)
                self.assertGreaterEqual(contrast(colours["focus"], colours["background"]), 3)
                self.assertGreaterEqual(contrast(colours["border"], colours["background"]), 3)

    def test_page_is_usable_from_the_keyboard(self):
        self.choose(self.make_inputs({"keys.8xk": application(100, random.Random(4))}))
        self.wait_for_batch(1)
        self.driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
        keyboard = ActionChains(self.driver)
        keyboard.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "files")
        label = self.driver.find_element(By.CSS_SELECTOR, "label[for=files]")
        self.assertTrue(label.is_displayed() and label.text)
        # The download link comes next in the tab order.
        keyboard.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.tag_name, "a")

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
            self.assertEqual(self.wait_for_downloads(["served.73k"]),
                             {"served.73k": expected_conversion(data)})

    def test_a_batch_saves_to_a_folder_where_the_browser_allows_it(self):
        # The picker is a dialog no test can answer; it hands over a folder
        # of the page's own private storage instead (served over HTTP,
        # since a page from disk has none).
        with self.served_page():
            self.driver.execute_script("""
                window.showDirectoryPicker = async () => {
                    const root = await navigator.storage.getDirectory();
                    return root.getDirectoryHandle("picked", { create: true });
                };""")
            generator = random.Random(11)
            inputs = {"one.8xk": application(300, generator), "two.8xk": b"\x02" * 30,
                      "three.8xk": generator.randbytes(200 * 1024)}
            self.choose(self.make_inputs(inputs))
            self.wait_for_batch(3)
            self.driver.find_element(By.XPATH, "//button[contains(., 'Save all to a folder')]").click()
            self.wait_until(lambda: "Saved 3 files to picked." in
                            self.driver.find_element(By.ID, "batch").text,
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
            self.assertEqual({name: bytes(data) for name, data in saved.items()},
                             {name.replace(".8xk", ".73k"): expected_conversion(data)
                              for name, data in inputs.items()})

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


class WithoutJavaScript(PageCase):
    javascript = False

    def test_says_it_needs_javascript_and_offers_no_dead_chooser(self):
        body = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("needs JavaScript", body)
        self.assertNotIn("Loading the converter", body)
        self.assertFalse(self.driver.find_element(By.ID, "files").is_displayed())


def main():
    global settings
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", type=pathlib.Path, required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    parser.add_argument("--axe", type=pathlib.Path)
    parser.add_argument("--screenshot", type=pathlib.Path)
    parser.add_argument("--phone-screenshot", type=pathlib.Path)
    settings, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
