"""What every engine must do: one file, a batch and its .zip, a file that
cannot be read, a phone's width."""

import os
import random
import time

from selenium.webdriver.common.by import By

from expected_conversion import expected_conversion
from fixtures import (MIB, READ_FAILED, NOT_AN_APPLICATION, ZIP_NAME, PHONE, application,
                      school_file, school_name)
from page_case import PageCase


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
        if self.settings.screenshot and self.settings.engine == "chromium":
            self.driver.save_screenshot(str(self.settings.screenshot))

    def test_a_file_that_cannot_be_read_is_reported_and_the_others_arrive(self):
        # Deleted after it was chosen, or (where the browser notices)
        # changed: the reads wait until that has happened.
        ways = {"deleted": lambda path: path.unlink()}
        if self.settings.engine in ("chromium", "webkit"):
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
                # The browser takes its look at each file as the page gets
                # the choice, a moment after the driver returns.
                self.wait_until(lambda: self.status() == "Converting 3 files\u2026",
                                "the choice never reached the page")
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

    def test_a_schools_ten_thousand_files_convert_with_their_notes_and_the_next_batch_too(self):
        # Half of them no application: each converts with its own note, the
        # .zip holds them all, and the batch after it converts as the first.
        count = 10000
        self.drop_school(count)
        self.wait_until(lambda: self.status().endswith("."), "the batch of %d did not finish" % count,
                        seconds=300)
        self.assertEqual(self.status(), "%d converted, %d with a note." % (count, count // 2))
        wrong = self.driver.execute_script("""
            const [count, note] = arguments;
            const rows = document.querySelectorAll("#results tbody tr");
            if (rows.length !== count) return ["rows: " + rows.length];
            return Array.from(rows).flatMap((row, index) => {
                const name = "p" + String(index).padStart(5, "0") + ".8xk";
                const expected = index % 2 ? note : undefined;
                return row.querySelector("td.file").textContent === name &&
                    row.dataset.outcome === "converted" && row.dataset.note === expected
                    ? [] : [name + ": " + row.dataset.outcome + ", " + row.dataset.note];
            });""", count, NOT_AN_APPLICATION)
        self.assertEqual(wrong, [])
        self.assertEqual(self.download_batch(), "Download all %d as %s" % (count, ZIP_NAME))
        archive = self.unzip(self.wait_for_downloads([ZIP_NAME], seconds=120)[ZIP_NAME])
        self.assertEqual(archive, {school_name(index).replace(".8xk", ".73k"):
                                   expected_conversion(school_file(index))
                                   for index in range(count)})
        (self.downloads / ZIP_NAME).unlink()
        inputs = {"next.8xk": application(300, random.Random(2)), "noted.8xk": b"no application"}
        self.choose(self.make_inputs(inputs))
        rows = self.wait_for_batch(2)
        self.assertEqual(self.status(), "2 converted, 1 with a note.")
        self.assertEqual([rows[name].get_attribute("data-note") for name in inputs],
                         [None, NOT_AN_APPLICATION])
        self.download_batch()
        self.assertEqual(self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME]),
                         {name.replace(".8xk", ".73k"): expected_conversion(data)
                          for name, data in inputs.items()})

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
        # One file: its button wraps a name with no space in it too.
        self.choose(self.make_inputs({"my_calculator_game_collection_v2.8xk":
                                      application(300, random.Random(2))}))
        self.wait_for_batch(1)
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "button.primary").text,
                         "Download my_calculator_game_collection_v2.73k")
        self.assertLessEqual(self.driver.execute_script(width), PHONE["width"])
        if self.settings.phone_screenshot and self.settings.engine == "chromium":
            self.driver.execute_script("document.getElementById('status').scrollIntoView()")
            self.driver.save_screenshot(str(self.settings.phone_screenshot))
