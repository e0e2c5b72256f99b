"""How the page looks and works in Chromium: contrast, the keyboard, the drop
area, standing alone, served over HTTP, saving to a folder."""

import contextlib
import http.server
import os
import pathlib
import random
import threading

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from expected_conversion import expected_conversion
from fixtures import FOLDER_PICKER, application, contrast
from page_case import PageCase


class Presentation(PageCase):
    """How the page looks and answers, in Chromium."""

    def test_both_colour_schemes_meet_the_contrast_guidelines(self):
        if not self.settings.axe:
            self.skipTest("axe-core not given (--axe)")
        generator = random.Random(2)
        self.driver.execute_script("""
            const realStream = Blob.prototype.stream;
            Blob.prototype.stream = function () {
                if (this.name !== "unreadable.8xk") return realStream.call(this);
                return new ReadableStream({ pull(controller) {
                    controller.error(new DOMException("gone", "NotReadableError")); } });
            };
            const realArrayBuffer = Blob.prototype.arrayBuffer;
            Blob.prototype.arrayBuffer = function () {
                if (this.name !== "unreadable.8xk") return realArrayBuffer.call(this);
                return Promise.reject(new DOMException("gone", "NotReadableError"));
            };""")
        self.choose(self.make_inputs({"good.8xk": application(100, generator),
                                      "noted.8xk": b"not an application",
                                      "unreadable.8xk": application(100, generator)}))
        self.wait_for_batch(3)
        self.driver.execute_script("document.querySelectorAll('details')"
                                   ".forEach((details) => { details.open = true; })")
        self.driver.execute_script(pathlib.Path(self.settings.axe).read_text())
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

    def test_the_page_says_which_version_it_is(self):
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "footer").text,
                         "flashmorph " + self.settings.version)

    def test_a_long_name_wraps_inside_the_window(self):
        # A name of 250 characters without a space, in the window's own
        # width: the one file's button and its row wrap it.
        name = "n" * 246 + ".8xk"
        self.choose(self.make_inputs({name: application(300, random.Random(250))}))
        self.wait_for_batch(1)
        self.assertLessEqual(
            self.driver.execute_script("return document.documentElement.scrollWidth"),
            self.driver.execute_script("return window.innerWidth"))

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
            self.assert_converts_one("served", data)

    def test_a_batch_saves_to_a_folder_where_the_browser_allows_it(self):
        # Served over HTTP, since a page from disk has no private storage
        # for the picker's folder.
        with self.served_page():
            self.driver.execute_script(FOLDER_PICKER, "refused.73k")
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
