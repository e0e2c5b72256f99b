"""One test of the web page: its own folder, browser, downloads and page."""

import base64
import io
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from drivers import ENGINES
from expected_conversion import expected_conversion
from fixtures import WAIT_SECONDS, DOWNLOAD_SECONDS, PHONE, is_partial, open_files, sha256


DROPS = (pathlib.Path(__file__).with_name("drops.js")).read_text()


class PageCase(unittest.TestCase):
    """One test: a fresh folder, browser and download folder, the page
    opened from disk and ready. The runner gives each suite the command
    line's `settings` before it runs (run.py)."""

    settings = None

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
        shutil.copyfile(self.settings.page, self.page)
        self.inputs = self.folder / "inputs"
        self.inputs.mkdir()
        self.previous_rows = []
        self.browser = ENGINES[self.settings.engine](self.folder, self.settings, self.javascript)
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
            # The page takes the last batch's rows away together.
            return (all(gone(row) for row in self.previous_rows[:1]) and len(rows) == count and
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

    def assert_converts_one(self, stem, data):
        """Chooses the one file `stem`.8xk holding `data`, downloads it from
        the batch's focused button and checks the download's bytes."""
        self.choose(self.make_inputs({stem + ".8xk": data}))
        self.wait_for_batch(1)
        self.download_batch()
        self.assertEqual(self.wait_for_downloads([stem + ".73k"]),
                         {stem + ".73k": expected_conversion(data)})

    def wait_for_downloads(self, expected_names, read=True, seconds=DOWNLOAD_SECONDS):
        """Waits until exactly the expected downloads are complete; returns
        what each holds (or its path, unless `read`)."""
        # Complete: every one there under its own name, none held open
        # by the browser, and each the same size as a moment before.
        sizes_before = None

        def complete():
            nonlocal sizes_before
            present = {path.name: path for path in self.downloads.iterdir()}
            if any(is_partial(name) for name in present):
                return None
            unexpected = set(present) - set(expected_names)
            if unexpected:
                self.fail("unexpected downloads: %s" % sorted(unexpected))
            if set(present) != set(expected_names):
                return False
            sizes = {name: path.stat().st_size for name, path in present.items()}
            settled = sizes == sizes_before
            sizes_before = sizes
            return settled and not {str(path) for path in present.values()} & open_files()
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
        self.assertSameFiles({path.relative_to(inside).as_posix(): path.read_bytes()
                              for path in inside.rglob("*") if path.is_file()}, entries)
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

    def assert_announced(self, element):
        """`element`, shown, lies in a live region that stood in the page
        before it appeared (a region that appears with its text is not
        announced), as a screen reader needs to announce it."""
        self.assertTrue(self.driver.execute_script("""
            const element = arguments[0];
            const region = element.parentElement.closest(
                "[aria-live]:not([aria-live=off]), [role=status], [role=alert]");
            return region !== null && !region.closest("[hidden]") && !element.hidden;""",
            element), "%s is not announced" % element.get_attribute("id"))

    def drop_made(self, items):
        """Drops files and folders made in the page (tests/web/drops.js):
        each item a file {"name", "bytes"} or a folder {"name",
        "children"}."""
        self.previous_rows = self.rows()
        self.driver.execute_script(DROPS + "testDrop(arguments[0]);", items)

    def drop_school(self, count):
        """Drops `count` small files made in the page, as fixtures'
        school_file makes them."""
        self.previous_rows = self.rows()
        self.driver.execute_script(DROPS + "testDropSchool(arguments[0]);", count)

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
            pathlib.Path(__file__).with_name("hold_reads.js").read_text())

    def open_reads(self):
        self.driver.execute_script("window.openTestGate();")

    def open_at_phone_width(self):
        """The page as a phone shows it, 360 CSS pixels wide. MiniBrowser's
        window is wider than any phone: there the page is put in a frame of
        that width."""
        if self.settings.engine == "chromium":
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
