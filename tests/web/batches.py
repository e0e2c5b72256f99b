"""Batches in Chromium: many files chosen and dropped, names, sizes the
browser cannot hold, a new choice taking over, notes, large and slow files."""

import os
import random
import time
import zipfile

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from expected_conversion import expected_conversion
from fixtures import (MIB, READ_FAILED, TOO_LARGE, ZIP_TOO_LARGE, NOT_AN_APPLICATION, ZIP_NAME, application,
                      sha256, ALREADY_TI73)
from page_case import PageCase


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

    def lose_blobs(self, refused):
        """Makes the browser lose each Blob for which `refused`, a JavaScript
        expression of the Blob (`blob`) and a record of the test's own
        (`state`), is true: a Blob the browser lost cannot be read, nor any
        Blob made of it."""
        self.driver.execute_script("""
            const RealBlob = Blob;
            const realSlice = RealBlob.prototype.slice;
            const refused = new Function("blob", "state", "return " + arguments[0]);
            const state = {};
            const lost = new WeakSet();
            window.Blob = class extends RealBlob {
                constructor(parts, options) {
                    super(parts, options);
                    if ((parts || []).some((part) => lost.has(part)) || refused(this, state))
                        lost.add(this);
                }
            };
            RealBlob.prototype.slice = function (...range) {
                if (!lost.has(this)) return realSlice.apply(this, range);
                return { arrayBuffer: () => Promise.reject(
                    new DOMException("cannot hold it", "NotReadableError")) };
            };""", refused)

    def test_a_part_the_browser_cannot_hold_in_the_middle_is_found(self):
        # An output of several Blob parts, whose second the browser refuses:
        # the page must look at every part, not the last alone. The browser
        # hands the file over in small pieces, which the page goes on to
        # read in slices; or in large ones, which it reads on.
        size = 40 * MIB + 3
        for piece in (64 * 1024, MIB):
            with self.subTest(piece=piece):
                self.open_page(self.page.as_uri())
                # Every part is 4 MiB or more; the output made of them last.
                self.lose_blobs("blob.size >= %d && (state.parts = (state.parts || 0) + 1) === 2"
                                % (4 * MIB))
                self.driver.execute_script("""
                    const piece = arguments[0];
                    const realStream = Blob.prototype.stream;
                    Blob.prototype.stream = function () {
                        const reader = realStream.call(this).getReader();
                        let held = new Uint8Array(0);
                        return new ReadableStream({ async pull(controller) {
                            while (held.length < piece) {
                                const { value, done } = await reader.read();
                                if (done) break;
                                const more = new Uint8Array(held.length + value.length);
                                more.set(held);
                                more.set(value, held.length);
                                held = more;
                            }
                            if (!held.length) { controller.close(); return; }
                            controller.enqueue(held.subarray(0, piece));
                            held = held.subarray(piece);
                        } });
                    };""", piece)
                generator = random.Random(41)
                inputs = {"parts.8xk": generator.randbytes(size),
                          "small.8xk": application(100, generator)}
                self.choose(self.make_inputs(inputs))
                rows = self.wait_for_batch(2)
                self.assertEqual(self.cell(rows["parts.8xk"], "result").text, TOO_LARGE)
                self.assertEqual(self.status(), "1 converted, 1 too large for this browser.")

    def test_a_file_read_in_uneven_pieces_converts_across_its_parts(self):
        # A browser that hands a file over in reads of 100,000 bytes (no
        # byte stream): the blocks straddle the 4 MiB Blob parts.
        self.driver.execute_script("""
            Blob.prototype.stream = function () {
                const blob = this;
                let position = 0;
                return new ReadableStream({
                    async pull(controller) {
                        if (position >= blob.size) { controller.close(); return; }
                        const piece = blob.slice(position, position + 100000);
                        position += 100000;
                        controller.enqueue(new Uint8Array(await piece.arrayBuffer()));
                    }});
            };""")
        data = random.Random(17).randbytes(17 * MIB + 12345)
        self.choose(self.make_inputs({"uneven.8xk": data}))
        rows = self.wait_for_batch(1)
        self.assertEqual(sha256(self.row_link_bytes(rows["uneven.8xk"])),
                         sha256(expected_conversion(data)))

    def test_a_long_name_downloads_under_one_every_engine_saves(self):
        # Chromium saves nothing at all, and says nothing, for a name of
        # 245 to 255 bytes; the .zip's entries keep the longer names.
        data = application(400, random.Random(244))
        self.choose(self.make_inputs({"x" * 251 + ".8xk": data}))
        self.wait_for_batch(1)
        saved = "x" * 240 + ".73k"
        self.assertEqual(self.download_batch(), "Download " + saved)
        self.assertEqual(self.wait_for_downloads([saved]), {saved: expected_conversion(data)})

    def test_each_row_tells_the_size_of_its_input(self):
        # Not of its output: a 20-byte file gives 49 bytes.
        inputs = {"short.8xk": b"\x5a" * 20, "typical.8xk": application(1000, random.Random(7))}
        self.choose(self.make_inputs(inputs))
        self.wait_for_batch(2)
        sizes = dict(self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#results tbody tr'),"
            " (row) => [row.querySelector('td.file').textContent,"
            " row.querySelector('td.size').textContent])"))
        self.assertEqual(sizes, {name: "{:,} bytes".format(len(data))
                                 for name, data in inputs.items()})
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "#results th:nth-child(3)").text,
                         "Size of the .8xk")

    def test_a_batch_the_browser_cannot_hold_says_so(self):
        # Whether a browser holds a large Blob depends on the machine: here
        # it refuses any output of 7,777 bytes or more, or any .zip. A .zip
        # without the output it lost would be a wrong one: there is none.
        cases = {"an output": ("blob.size >= 7777 && blob.type === 'application/octet-stream'",
                               "2 converted, 1 too large for this browser. " + ZIP_TOO_LARGE),
                 "the .zip": ("blob.type === 'application/zip'",
                              "3 converted. " + ZIP_TOO_LARGE)}
        for case, (refused, status) in cases.items():
            with self.subTest(case=case):
                self.open_page(self.page.as_uri())
                self.lose_blobs(refused)
                generator = random.Random(14)
                big = 7777 if case == "an output" else 9000
                inputs = {"fits.8xk": application(100, generator),
                          "big.8xk": b"**TIFL**" + generator.randbytes(big - 8),
                          "fits too.8xk": application(200, generator)}
                self.choose(self.make_inputs(inputs))
                rows = self.wait_for_batch(3)
                # The status, which a screen reader hears, says so, and the
                # keyboard is at the first row's download.
                self.assertEqual(self.status(), status)
                self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "button.primary"), [])
                self.assertEqual(self.driver.switch_to.active_element,
                                 self.row_link(self.rows()[0]))
                for name, row in rows.items():
                    if case == "an output" and name == "big.8xk":
                        self.assertEqual(self.cell(row, "result").text, TOO_LARGE)
                    else:
                        self.assertEqual(self.row_link_bytes(row),
                                         expected_conversion(inputs[name]))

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
            self.assertTrue(self.status().endswith(ZIP_TOO_LARGE), self.status())
            return
        # Offered, the .zip downloads whole.
        self.download_batch()
        path = self.wait_for_downloads([ZIP_NAME], read=False, seconds=300)[ZIP_NAME]
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(sorted(archive.namelist()), ["big-1.73k", "big-2.73k"])
            for name, data in inputs.items():
                with archive.open(name.replace(".8xk", ".73k")) as entry:
                    self.assertEqual(sha256(entry.read()), sha256(expected_conversion(data)))

    def test_a_long_batch_keeps_every_row_in_order_until_the_next(self):
        # The rows join the table a group at a time, and the .zip's entries
        # go together a group at a time.
        generator = random.Random(250)
        inputs = {"program-%03d.8xk" % number: application(50, generator) for number in range(250)}
        self.choose(self.make_inputs(inputs))
        names_when_done = """
            const [count, said] = arguments;
            const rows = document.querySelectorAll("#results tbody tr[data-outcome]");
            return rows.length === count && document.getElementById("status").textContent === said &&
                Array.from(rows, (row) => row.querySelector("td.file").textContent);"""
        self.assertEqual(self.wait_until(lambda: self.driver.execute_script(
            names_when_done, 250, "250 converted."), "the batch of 250 did not finish"),
            list(inputs))
        self.assertEqual(self.download_batch(), "Download all 250 as " + ZIP_NAME)
        self.assertEqual(self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME]), {
            name.replace(".8xk", ".73k"): expected_conversion(data) for name, data in inputs.items()})
        self.choose(self.make_inputs({"next.8xk": application(60, generator)}))
        self.assertEqual(self.wait_until(lambda: self.driver.execute_script(
            names_when_done, 1, "1 converted."), "the next batch did not finish"), ["next.8xk"])
        self.assertEqual(len(self.rows()), 1)

    def test_downloads_below_the_first_rows_come_as_they_are_used_and_after_the_batch(self):
        # Past the first hundred rows, a row's download gets its URL as the
        # pointer or the focus comes to it, or soon after the batch is done;
        # until then the keyboard still goes from one to the next. The
        # page's later work is held here until the test lets it go.
        self.driver.execute_script("""
            const realSetTimeout = window.setTimeout;
            const held = [];
            window.setTimeout = (callback, delay) =>
                delay ? realSetTimeout(callback, delay) : held.push(callback);
            window.releaseTimers = () => {
                window.setTimeout = realSetTimeout;
                held.forEach((callback) => callback());
            };""")
        generator = random.Random(130)
        inputs = {"app-%03d.8xk" % number: application(40, generator) for number in range(130)}
        self.choose(self.make_inputs(inputs))
        rows = self.wait_for_batch(130)
        links = {name: self.row_link(row) for name, row in rows.items()}
        urls = {name: link.get_attribute("href") for name, link in links.items()}
        self.assertEqual([name for name, url in urls.items() if not url], list(inputs)[100:])
        ActionChains(self.driver).move_to_element(links["app-110.8xk"]).perform()
        self.driver.execute_script("arguments[0].focus()", links["app-120.8xk"])
        # Past its row's header bytes, to the next row's download.
        ActionChains(self.driver).send_keys(Keys.TAB, Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element, links["app-121.8xk"])
        for name in ("app-110.8xk", "app-120.8xk", "app-121.8xk"):
            self.assertEqual(self.row_link_bytes(rows[name]), expected_conversion(inputs[name]), name)
        self.assertIsNone(links["app-129.8xk"].get_attribute("href"))
        self.driver.execute_script("window.releaseTimers()")
        self.assertEqual(self.row_link_bytes(rows["app-129.8xk"]),
                         expected_conversion(inputs["app-129.8xk"]))
        self.assertEqual(len(set(link.get_attribute("href") for link in links.values())), 130)

    def test_a_new_choice_takes_over_at_once(self):
        big = self.inputs / "big.8xk"
        with open(big, "wb") as sparse:
            sparse.truncate(300 * MIB)
        # The browser hands the file over at a network share's pace, so
        # that it is certainly still being read; the test notes which reads
        # the page cancels, and whether before the new choice (the page may
        # go on to read a large file in slices, which have no name).
        self.driver.execute_script("""
            window.testCancelled = [];
            const realStream = Blob.prototype.stream;
            Blob.prototype.stream = function () {
                const reader = realStream.call(this).getReader();
                const name = this.name || "a slice";
                return new ReadableStream({
                    async pull(controller) {
                        await new Promise((wait) => setTimeout(wait, 10));
                        const { value, done } = await reader.read();
                        if (done) controller.close(); else controller.enqueue(value);
                    },
                    cancel(reason) {
                        testCancelled.push([name, "testTakeover" in window]);
                        return reader.cancel(reason);
                    },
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
        cancelled = self.driver.execute_script("return testCancelled")
        self.assertTrue(any(after for _, after in cancelled), cancelled)
        self.assertLessEqual({name for name, _ in cancelled}, {"big.8xk", "a slice"})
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
        self.assert_converts_one("next", data)

    def test_a_file_rewritten_while_it_is_read_says_so_never_a_mix(self):
        # As on a slow share: the reads are held after the file's second
        # piece, the file is rewritten in place, and the reads go on. Small
        # enough to be read by one stream, or read on in slices.
        for size in (6 * MIB, 40 * MIB):
            with self.subTest(size=size):
                self.open_page(self.page.as_uri())
                self.driver.execute_script("""
                    window.testGate = new Promise((open) => { window.openTestGate = open; });
                    window.testHeld = false;
                    const realStream = Blob.prototype.stream;
                    Blob.prototype.stream = function () {
                        const reader = realStream.call(this).getReader();
                        let pieces = 0;
                        return new ReadableStream({ async pull(controller) {
                            if (++pieces > 2) {
                                window.testHeld = true;
                                await window.testGate;
                            }
                            const { value, done } = await reader.read();
                            if (done) controller.close(); else controller.enqueue(value);
                        }, cancel: (reason) => reader.cancel(reason) });
                    };""")
                generator = random.Random(size)
                path = self.make_inputs({"rewritten.8xk": generator.randbytes(size)})[0]
                self.choose([path])
                self.wait_until(lambda: self.driver.execute_script("return window.testHeld"),
                                "the reads were never held")
                with open(path, "r+b") as rewritten:
                    rewritten.write(generator.randbytes(size))
                self.driver.execute_script("window.openTestGate()")
                rows = self.wait_for_batch(1)
                self.assertEqual(self.cell(rows["rewritten.8xk"], "result").text, READ_FAILED)
                self.assertEqual(self.status(), "0 converted, 1 could not be read.")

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
