#!/usr/bin/python3
"""Drives the built flashmorph.html in a real headless Chromium, the way a
user does: the page opened from disk in an empty folder (and once served
over HTTP from the loopback address), files chosen
through its file input and dropped onto it, the downloads collected and
compared byte for byte with the expected conversion. Any error in the
browser's console fails the test.

usage: web_page_test.py --page flashmorph.html [--chromium PATH]
                        [--chromedriver PATH] [--screenshot PNG]
Needs Debian's chromium, chromium-driver and python3-selenium."""

import argparse
import http.server
import os
import pathlib
import random
import shutil
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

MINIMUM_SIZE = 49
READ_FAILED = "Could not read 8XK file!"
WAIT_SECONDS = 120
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


def chromium_options(user_data, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = settings.chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1100,900",
                 "--user-data-dir=" + str(user_data)):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = pathlib.Path(tempfile.mkdtemp(prefix="flashmorph-web-"))
        # The page alone in an empty folder: nothing beside it to load.
        page_folder = cls.folder / "page"
        page_folder.mkdir()
        cls.page = page_folder / "flashmorph.html"
        shutil.copyfile(settings.page, cls.page)
        cls.inputs = cls.folder / "inputs"
        cls.inputs.mkdir()
        cls.downloads = cls.folder / "downloads"
        cls.downloads.mkdir()
        cls.driver = webdriver.Chrome(
            service=Service(executable_path=settings.chromedriver),
            options=chromium_options(cls.folder / "profile", cls.downloads))
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": str(cls.downloads)})
        cls.driver.get(cls.page.as_uri())
        WebDriverWait(cls.driver, WAIT_SECONDS).until(
            lambda driver: driver.execute_script("return document.body.dataset.ready"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def tearDown(self):
        errors = [entry for entry in self.driver.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [], "errors in the browser's console")

    def make_inputs(self, files):
        paths = []
        for name, data in files.items():
            path = self.inputs / name
            path.write_bytes(data)
            paths.append(path)
        return paths

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")

    def wait_for_rows(self, count):
        """Waits until `count` rows have an outcome; returns them by name."""
        def finished(_):
            rows = self.rows()
            return len(rows) >= count and all(row.get_attribute("data-outcome")
                                              for row in rows)
        WebDriverWait(self.driver, WAIT_SECONDS).until(finished)
        return {row.find_element(By.CSS_SELECTOR, "td").text: row for row in self.rows()}

    def wait_for_downloads(self, expected):
        """Waits until every expected download is complete; returns what
        each holds."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            present = {path.name: path for path in self.downloads.iterdir()}
            if (not any(name.endswith(".crdownload") for name in present) and
                    all(name in present and present[name].stat().st_size == len(data)
                        for name, data in expected.items())):
                return {name: present[name].read_bytes() for name in expected}
            time.sleep(0.05)
        self.fail("downloads did not finish: have %s" % sorted(os.listdir(self.downloads)))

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

    def test_1_chosen_files_download_as_their_conversion(self):
        generator = random.Random(20261222)
        every_byte = bytes(range(256)) * 16
        inputs = {
            "typical.8xk": application(16 * 1024, generator),
            "empty.8xk": b"",
            "short.8xk": bytes(range(1, 21)),
            "every-byte.8xk": every_byte,
            "several-mib.8xk": generator.randbytes(6 * 1024 * 1024 + 3),
            "UPPER.8XK": application(100, generator),
            "caf\u00e9 \u65e5\u672c\u8a9e.8xk": application(200, generator),
            "notes.8xk.bin": b"\r\n\x1a" * 40,
        }
        outputs = {
            "typical.73k": "typical.8xk",
            "empty.73k": "empty.8xk",
            "short.73k": "short.8xk",
            "every-byte.73k": "every-byte.8xk",
            "several-mib.73k": "several-mib.8xk",
            "UPPER.73k": "UPPER.8XK",
            "caf\u00e9 \u65e5\u672c\u8a9e.73k": "caf\u00e9 \u65e5\u672c\u8a9e.8xk",
            "notes.8xk.bin.73k": "notes.8xk.bin",
        }
        self.choose(self.make_inputs(inputs))
        rows = self.wait_for_rows(len(inputs))
        expected = {output: expected_conversion(inputs[source])
                    for output, source in outputs.items()}
        downloaded = self.wait_for_downloads(expected)
        for name in expected:
            with self.subTest(download=name):
                self.assertEqual(downloaded[name], expected[name])

        # What the page tells about each file: its size and the three bytes.
        typical = rows["typical.8xk"].find_elements(By.CSS_SELECTOR, "td")
        self.assertEqual(typical[1].text, "{:,} bytes".format(len(inputs["typical.8xk"])))
        self.assertEqual(typical[2].text.splitlines(),
                         ["12: 0x22 \u2192 0x08", "15: 0x26 \u2192 0x01", "48: 0x73 \u2192 0x74"])
        short = rows["short.8xk"].find_elements(By.CSS_SELECTOR, "td")
        self.assertEqual(short[2].text.splitlines(),
                         ["12: 0x0D \u2192 0x08", "15: 0x10 \u2192 0x01", "48: none \u2192 0x74"])
        self.assertEqual(self.driver.find_element(By.ID, "status").text,
                         "%d files converted." % len(inputs))
        if settings.screenshot:
            self.driver.save_screenshot(str(settings.screenshot))

    def test_2_dropped_files_convert(self):
        generator = random.Random(73)
        inputs = {"dropped.8xk": application(3000, generator),
                  "DROPPED-TOO.8Xk": generator.randbytes(MINIMUM_SIZE - 1)}
        self.drop(self.make_inputs(inputs))
        downloaded = self.wait_for_downloads({
            "dropped.73k": expected_conversion(inputs["dropped.8xk"]),
            "DROPPED-TOO.73k": expected_conversion(inputs["DROPPED-TOO.8Xk"])})
        self.assertEqual(downloaded["dropped.73k"], expected_conversion(inputs["dropped.8xk"]))
        self.assertEqual(downloaded["DROPPED-TOO.73k"],
                         expected_conversion(inputs["DROPPED-TOO.8Xk"]))

    def test_3_unreadable_file_is_reported_and_the_others_convert(self):
        generator = random.Random(8)
        inputs = {"before.8xk": application(500, generator),
                  "vanished.8xk": application(500, generator),
                  "after.8xk": application(500, generator)}
        rows_before = len(self.rows())
        # Holds the page's reads until the chosen file is deleted, so that
        # the deletion certainly comes first.
        self.driver.execute_script("""
            window.testGate = new Promise((open) => { window.openTestGate = open; });
            window.realArrayBuffer = Blob.prototype.arrayBuffer;
            Blob.prototype.arrayBuffer = function () {
                return window.testGate.then(() => window.realArrayBuffer.call(this));
            };""")
        paths = self.make_inputs(inputs)
        self.choose(paths)
        (self.inputs / "vanished.8xk").unlink()
        self.driver.execute_script("""
            window.openTestGate();
            Blob.prototype.arrayBuffer = window.realArrayBuffer;""")
        rows = self.wait_for_rows(rows_before + len(inputs))
        vanished = rows["vanished.8xk"]
        self.assertEqual(vanished.get_attribute("data-outcome"), "failed")
        self.assertEqual(vanished.find_elements(By.CSS_SELECTOR, "td")[3].text, READ_FAILED)
        self.assertEqual(vanished.find_elements(By.CSS_SELECTOR, "a"), [])
        expected = {"before.73k": expected_conversion(inputs["before.8xk"]),
                    "after.73k": expected_conversion(inputs["after.8xk"])}
        self.assertEqual(self.wait_for_downloads(expected), expected)
        time.sleep(0.5)  # a download for the vanished file would have begun by now
        self.assertNotIn("vanished.73k", os.listdir(self.downloads))

    def test_4_page_is_usable_from_the_keyboard(self):
        self.driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
        keyboard = ActionChains(self.driver)
        keyboard.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "files")
        label = self.driver.find_element(By.CSS_SELECTOR, "label[for=files]")
        self.assertTrue(label.is_displayed() and label.text)
        # The download links come next in the tab order.
        keyboard.send_keys(Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.tag_name, "a")

    def test_5_page_stands_alone(self):
        # Nothing but the page itself and data: addresses was loaded.
        loaded = self.driver.execute_script(
            "return performance.getEntriesByType('resource').map((entry) => entry.name)")
        self.assertEqual([name for name in loaded if not name.startswith(("data:", "blob:"))], [])
        self.assertEqual(os.listdir(self.page.parent), ["flashmorph.html"])

    def test_6_page_works_served_over_http(self):
        # As a static page on a web server: here one on the loopback
        # address that serves the page's folder and nothing else.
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
            self.driver.get("http://127.0.0.1:%d/flashmorph.html" % server.server_address[1])
            WebDriverWait(self.driver, WAIT_SECONDS).until(
                lambda driver: driver.execute_script("return document.body.dataset.ready"))
            data = application(1000, random.Random(6))
            self.choose(self.make_inputs({"served.8xk": data}))
            expected = {"served.73k": expected_conversion(data)}
            self.assertEqual(self.wait_for_downloads(expected), expected)
        finally:
            server.shutdown()
            server.server_close()


def main():
    global settings
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", type=pathlib.Path, required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    parser.add_argument("--screenshot", type=pathlib.Path)
    settings, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
