"""The page as an app: the site served from the loopback address by a
server of the test's own, working offline in every engine; in Chromium its
manifest and icons, its download, a new version taking over, and its
Content-Security-Policy; and the single file, which registers no worker."""

import hashlib
import http.server
import json
import os
import pathlib
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import urllib.request
import zipfile

from selenium.webdriver.common.by import By

from expected_conversion import expected_conversion
from drivers import home_of_its_own
from fixtures import FOLDER_PICKER, NOT_AN_APPLICATION, ZIP_NAME, application
from page_case import PageCase

# What the page's own script records, from before the page loads: every
# report of its Content-Security-Policy.
WATCH_POLICY = """
    window.policyViolations = [];
    document.addEventListener("securitypolicyviolation", (event) =>
        window.policyViolations.push(event.violatedDirective + " " + event.blockedURI));"""


def png_size(data):
    """A PNG's width and height, from its header."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


class SiteCase(PageCase):
    """One test: the site of this build served from a folder of its own, as
    a host serves it: at the origin's root, and beside it whatever the
    test places (copies in folders, other pages)."""

    opens_page = False

    def setUp(self):
        super().setUp()
        self.served = self.folder / "served"
        self.site = self.served  # the copy at the origin's root
        shutil.copytree(self.settings.site, self.site)
        self.server = None
        self.requests = []
        self.addCleanup(self.stop_serving)

    def serve(self, headers=None, types=None, clean_urls=False):
        """Serves the folder, each file with the type its extension has
        (or the one `types` gives it) and with `headers`; with
        `clean_urls`, "…/index.html" is sent to its folder, as Netlify,
        Cloudflare Pages and `serve` do."""
        served, requests, headers = str(self.served), self.requests, headers or {}

        class SiteFolder(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".webmanifest": "application/manifest+json",
                              ".js": "text/javascript", **(types or {})}

            def end_headers(self):
                for name, value in headers.items():
                    self.send_header(name, value)
                super().end_headers()

            def __init__(self, *arguments, **keywords):
                super().__init__(*arguments, directory=served, **keywords)

            def log_message(self, *arguments):
                pass

            def send_head(self):
                requests.append(self.path)
                if clean_urls and self.path.split("?")[0].endswith("/index.html"):
                    self.send_response(301)
                    self.send_header("Location", "./")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                # A folder asked for without its slash is answered with its
                # index.html, not sent to the address with the slash, as
                # some hosts do.
                if os.path.isdir(self.translate_path(self.path)) and not self.path.endswith("/"):
                    self.path += "/"
                return super().send_head()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SiteFolder)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def stop_serving(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def fetch(self, name):
        with urllib.request.urlopen(self.base + name, timeout=10) as response:
            return response.read()

    def place(self, folder, site=None):
        """A copy of `site` (this build's, by default) in `folder` below the
        origin's root."""
        shutil.copytree(site or self.settings.site, self.served / folder)

    def open_app(self, address=None):
        self.open_page(address or self.base)
        self.wait_until(lambda: self.driver.execute_script(
            "return !!(navigator.serviceWorker && navigator.serviceWorker.controller)"),
            "no service worker took the page")

    def next_version(self):
        """The same build at another version, 9.9.9, made by the build's own
        site maker."""
        made = self.folder / "next" / "site"
        if made.exists():
            return made
        next_page = self.folder / "next" / "flashmorph.html"
        next_page.parent.mkdir()
        next_page.write_text(pathlib.Path(self.settings.page).read_text().replace(
            "flashmorph " + self.settings.version, "flashmorph 9.9.9"))
        maker = pathlib.Path(self.settings.site_maker)
        source = maker.parent.parent
        subprocess.run([sys.executable, str(maker), str(next_page), str(next_page),
                        str(maker.with_name("sw.js")),
                        str(source / "packaging/icons/flashmorph.svg"),
                        shutil.which("rsvg-convert") or "rsvg-convert", "9.9.9", str(made),
                        str(self.folder / "next" / "site.zip"), "315532800"], check=True)
        return made

    def deploy_next_version(self, only=None):
        """Replaces the served site's files (or those named `only`) with the
        next version's."""
        for path in self.next_version().iterdir():
            if only is None or path.name in only:
                shutil.copyfile(path, self.site / path.name)

    def caches(self):
        return self.driver.execute_async_script(
            "caches.keys().then(arguments[arguments.length - 1])")

    def kept_addresses(self):
        """What the caches of the origin hold, by address."""
        return sorted(self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const all = [];
              for (const name of await caches.keys())
                for (const request of await (await caches.open(name)).keys()) all.push(request.url);
              return all;
            })().then(done, (error) => done(["error: " + error]));"""))

    def site_addresses(self, folder=""):
        return sorted([self.base + folder] + [self.base + folder + path.name
                                              for path in pathlib.Path(self.settings.site).iterdir()
                                              if path.name != "sw.js"])

    def check_for_update(self):
        """What the browser does as the app opens, at once: looks for a new
        version of its worker."""
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then((registration) =>
                registration.update()).then(() => done(), () => done());""")

    def reload_into_next_version(self, what):
        """Presses the offer's Reload, which must be in view, and waits
        until the next version (9.9.9) runs in this window."""
        update = self.driver.find_element(By.ID, "update")
        self.wait_until(update.is_displayed, "%s: the new version was not offered" % what)
        update.find_element(By.TAG_NAME, "button").click()
        self.wait_until(lambda: self.driver.execute_script(
            "const footer = document.querySelector('footer');"
            " return document.body.dataset.ready === 'true' && footer && footer.textContent"
            " === 'flashmorph 9.9.9'"), "%s: the new version did not run after Reload" % what)

    def footer(self):
        return self.driver.find_element(By.TAG_NAME, "footer").text


class Hosted(SiteCase):
    """What every engine must do with the site as hosts serve it: work once
    its server has gone, beside other copies of it on the same server, and
    leave the server's other pages alone."""

    def test_once_visited_it_converts_with_no_network(self):
        self.serve()
        self.open_app()
        self.stop_serving()
        self.open_page(self.base)
        data = application(2000, random.Random(3))
        self.assert_converts_one("offline", data)

    def test_two_copies_on_one_server_each_work_offline(self):
        self.place("v100")
        self.place("v101", self.next_version())
        self.serve()
        self.open_app(self.base + "v100/")
        self.open_app(self.base + "v101/")
        self.assertEqual(self.kept_addresses(),
                         sorted(self.site_addresses("v100/") + self.site_addresses("v101/")))
        self.stop_serving()
        generator = random.Random(10)
        for folder, version in (("v100/", self.settings.version), ("v101/", "9.9.9")):
            with self.subTest(folder=folder):
                for download in self.downloads.iterdir():
                    download.unlink()
                self.open_page(self.base + folder)
                self.assertEqual(self.footer(), "flashmorph " + version)
                self.assert_converts_one(folder[:-1], application(300, generator))

    def test_a_cache_someone_else_deleted_is_filled_again_at_the_next_opening(self):
        self.serve()
        self.open_app()
        # What a neighbouring app on the origin may do: delete every cache.
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            caches.keys().then((names) => Promise.all(names.map((name) => caches.delete(name))))
              .then(() => done(), () => done());""")
        self.open_page(self.base)
        self.wait_until(lambda: self.kept_addresses() == self.site_addresses(),
                        "the cache was not filled again")
        self.stop_serving()
        self.open_page(self.base)
        self.assert_converts_one("refilled", application(700, random.Random(11)))

    def test_a_servers_own_policy_that_refuses_its_script_leaves_a_word(self):
        self.errors_expected = True  # the refused scripts are logged
        self.serve(headers={"Content-Security-Policy": "default-src 'self'"})
        self.driver.get(self.base)
        said = self.driver.find_element(By.ID, "not-running")
        self.assertTrue(said.is_displayed())
        self.assertIn("does not let the page's own script run", said.text)
        self.assertFalse(self.driver.find_element(By.ID, "files").is_displayed())

    def test_a_request_with_a_query_is_answered_offline(self):
        # As a launcher or a link may open it: "./?source=app".
        self.serve()
        self.open_app()
        self.stop_serving()
        self.open_page(self.base + "?source=app")
        self.assert_converts_one("queried", application(400, random.Random(31)))

    def test_a_host_that_sends_index_html_to_its_folder_opens_both_online_and_offline(self):
        self.serve(clean_urls=True)
        self.open_app()
        for online in (True, False):
            if not online:
                self.stop_serving()
            for address in (self.base + "index.html", self.base):
                with self.subTest(online=online, address=address):
                    self.open_page(address)
        self.assert_converts_one("clean", application(500, random.Random(32)))

    def wait_for_own_worker(self, folder=""):
        """Waits until the worker of the copy in `folder` runs."""
        self.wait_until(lambda: self.driver.execute_async_script("""
            const [scope, done] = arguments;
            navigator.serviceWorker.getRegistration().then((registration) =>
                done(!!registration && registration.scope === scope && !!registration.active &&
                     registration.active.state === "activated"), () => done(false));""",
            self.base + folder), "the worker of %s/ never ran" % folder)

    def test_a_first_visit_below_another_worker_offers_no_update(self):
        # A copy in a folder below another, or below another app's worker
        # at the origin's root: the page is first run by that worker.
        self.place("v2")
        self.place("tools/flashmorph")
        (self.served / "other-sw.js").write_text("self.addEventListener('activate', (event) =>"
                                                 " event.waitUntil(self.clients.claim()));")
        (self.served / "other.html").write_text(
            "<!doctype html><title>Another app</title><link rel=\"icon\" href=\"data:,\"><script>"
            "navigator.serviceWorker.register('other-sw.js')</script>")
        self.serve()
        for first, then in (("", "v2/"), ("other.html", "tools/flashmorph/")):
            with self.subTest(then=then):
                if first == "other.html":
                    self.driver.get(self.base + first)
                else:
                    self.open_app(self.base + first)
                self.wait_until(lambda: self.driver.execute_script(
                    "return !!navigator.serviceWorker.controller"), "the first page had no worker")
                self.open_page(self.base + then)
                self.wait_for_own_worker(then)
                time.sleep(0.5)  # time for an offer it should not make
                self.assertFalse(self.driver.find_element(By.ID, "update").is_displayed(),
                                 "a first visit offered a new version")

    def test_a_page_its_host_changed_says_why_it_cannot_work_offline(self):
        # A host that adds a line to the page (a live-reload or CDN
        # snippet): rightly, the worker keeps none of it.
        index = self.site / "index.html"
        index.write_text(index.read_text().replace("</body>", "<!-- the host's line -->\n</body>"))
        self.errors_expected = True  # the refused install may be logged
        self.serve()
        self.open_page(self.base)
        offline = self.driver.find_element(By.ID, "offline")
        self.wait_until(offline.is_displayed, "the page did not say it cannot work offline")
        self.assertEqual(offline.text, "This copy of flashmorph cannot work offline: index.html"
                         " on its server is not this build's (other bytes). It converts while its"
                         " server can be reached.")
        self.assert_announced(offline)

    def test_where_its_worker_cannot_register_it_says_it_cannot_work_offline(self):
        self.errors_expected = True  # the refused worker may be logged
        self.place("tools/flashmorph")
        for name, serving, address in (
                ("sw.js as text", {".js": "text/plain"}, ""),
                ("no trailing slash", {}, "tools/flashmorph")):
            with self.subTest(name):
                self.serve(types=serving)
                self.open_page(self.base + address)
                offline = self.driver.find_element(By.ID, "offline")
                self.wait_until(offline.is_displayed, "the page did not say it")
                self.assertTrue(offline.text.startswith(
                    "This copy of flashmorph cannot work offline: its server did not let it"
                    " keep its files ("), offline.text)
                self.assertTrue(offline.text.endswith(
                    "). It converts while its server can be reached."), offline.text)
                self.assert_announced(offline)
                self.assertEqual(self.driver.find_elements(By.ID, "not-running"), [])
                self.stop_serving()

    def test_other_pages_below_its_folder_come_from_the_server(self):
        (self.served / "docs").mkdir()
        (self.served / "docs" / "timetable.html").write_text(
            "<!doctype html><title>Timetable</title><p>Monday: maths")
        self.errors_expected = True  # the missing page is logged
        self.serve()
        self.open_app()
        for name, shown in (("docs/timetable.html", "Monday: maths"),
                            ("docs/", "timetable.html"),
                            ("missing.html", "404")):
            with self.subTest(page=name):
                del self.requests[:]
                self.driver.get(self.base + name)
                self.wait_until(lambda: shown in self.driver.find_element(
                    By.TAG_NAME, "body").text, "the server's page was not shown")
                self.assertIn("/" + name, self.requests)


class WebKitConsole(SiteCase):
    """What WebKit itself writes to its console of the site's page (a
    policy it does not understand, say): nothing. Its driver keeps no
    console, so the browser runs here on its own, writing its console to
    its standard output."""

    def test_the_engine_has_nothing_to_say_of_the_page(self):
        self.serve()
        home = self.folder / "console-home"
        output = self.folder / "console"
        with open(output, "wb") as sink:
            browser = subprocess.Popen(
                [self.settings.minibrowser, "--enable-write-console-messages-to-stdout=true",
                 self.base], stdout=sink, stderr=subprocess.STDOUT, start_new_session=True,
                env={**os.environ, **home_of_its_own(home)})
        try:
            # The page registers its worker once it has run.
            self.wait_until(lambda: "/sw.js" in self.requests, "the page never ran")
            time.sleep(1)
        finally:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait()
            self.browser.wait_for_processes_of(home)
        self.assertEqual([line for line in output.read_text(errors="replace").splitlines()
                          if "CONSOLE" in line], [])


class App(SiteCase):
    """The site as an app, in Chromium."""

    def test_the_site_installs_from_its_manifest_and_icons(self):
        self.serve()
        self.open_app()
        self.assertEqual(self.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {}),
                         {"installabilityErrors": []})
        manifest = json.loads(self.fetch("manifest.webmanifest"))
        self.assertEqual({key: manifest.get(key) for key in ("id", "name", "start_url", "scope",
                                                             "display")},
                         {"id": None, "name": "flashmorph", "start_url": "./", "scope": "./",
                          "display": "standalone"})
        self.assertTrue(manifest["short_name"] and manifest["description"])
        self.assertEqual(manifest["file_handlers"],
                         [{"action": "./", "accept": {"application/x-ti83plus-flash-app": [".8xk"]}}])
        # The page's own colours, light and dark.
        self.assertEqual((manifest["theme_color"], manifest["background_color"]),
                         ("#1f5fa8", "#ffffff"))
        self.assertEqual(sorted(self.driver.execute_script(
            "return Array.from(document.querySelectorAll('meta[name=theme-color]'),"
            " (meta) => meta.media + ' ' + meta.content)")),
            ["(prefers-color-scheme: dark) #16161a", "(prefers-color-scheme: light) #1f5fa8"])
        purposes = set()
        for icon in manifest["icons"]:
            with self.subTest(icon=icon["src"]):
                data = self.fetch(icon["src"])
                purposes.add(icon["purpose"])
                if icon["type"] == "image/svg+xml":
                    self.assertIn(b"<svg", data)
                else:
                    self.assertEqual("%dx%d" % png_size(data), icon["sizes"])
        self.assertEqual(sorted(icon["sizes"] for icon in manifest["icons"]
                                if icon["type"] == "image/png"),
                         ["192x192", "512x512", "512x512"])
        self.assertIn("maskable", purposes)
        # Every path in it is relative: the site works in any folder.
        for name in ("index.html", "manifest.webmanifest", "sw.js"):
            self.assertNotIn(b'"/', self.fetch(name).replace(b'"/"', b""), name)

    def test_the_sites_download_is_small_and_unpacks_into_one_folder(self):
        with zipfile.ZipFile(self.settings.site_zip) as archive:
            names = archive.namelist()
            self.assertEqual(sorted(names), sorted("flashmorph/" + path.name
                                                   for path in self.site.iterdir()))
            for entry in archive.infolist():
                self.assertEqual(entry.external_attr >> 16, 0o100644, entry.filename)
        self.assertLess(pathlib.Path(self.settings.site_zip).stat().st_size, 300 * 1000)

    def test_a_new_version_waits_for_the_users_say_and_its_cache_alone_stays(self):
        self.serve()
        self.open_app()
        self.assertEqual(self.footer(), "flashmorph " + self.settings.version)
        first_caches = self.caches()
        self.assertEqual(len(first_caches), 1)
        self.choose(self.make_inputs({"kept.8xk": application(300, random.Random(4))}))
        self.wait_for_batch(1)
        self.deploy_next_version()
        # The browser looks for a new version as the app opens; here the
        # open window looks at once. The batch on the screen stays.
        self.check_for_update()
        update = self.driver.find_element(By.ID, "update")
        self.wait_until(update.is_displayed, "the new version was not offered")
        self.assertEqual(update.text, "A new version of flashmorph is ready: Reload")
        self.assert_announced(update)
        # It waits for the Reload: nothing took over as it installed.
        self.assertTrue(self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then((registration) =>
                done(!!registration.waiting));"""), "the new version took over unasked")
        self.assertEqual(len(self.rows()), 1)
        self.assertEqual(self.footer(), "flashmorph " + self.settings.version)
        self.reload_into_next_version("the offered version")
        self.wait_until(lambda: len(self.caches()) == 1, "the old cache stayed")
        self.assertNotEqual(self.caches(), first_caches)
        # And it is the version that opens from now on.
        self.open_page(self.base)
        self.assertEqual(self.footer(), "flashmorph 9.9.9")
        data = application(500, random.Random(5))
        self.assert_converts_one("updated", data)

    def test_only_this_copys_first_release_cache_goes(self):
        # The first release named its cache "flashmorph-BUILD", whatever
        # its folder: another copy's must outlive this one's update.
        self.place("v2")
        (self.served / "blank.html").write_text(
            "<!doctype html><title>blank</title><link rel=\"icon\" href=\"data:,\">")
        self.serve()
        self.driver.get(self.base + "blank.html")
        self.driver.execute_async_script("""
            const [base, done] = arguments;
            (async () => {
                await (await caches.open("flashmorph-0123abcd")).put(base + "v2/",
                    new Response("the other copy's page"));
                await (await caches.open("flashmorph-4567cdef")).put(base,
                    new Response("this copy's first page"));
            })().then(done, done);""", self.base)
        self.open_app()
        self.wait_until(lambda: "flashmorph-4567cdef" not in self.caches(),
                        "this copy's first-release cache stayed")
        self.assertIn("flashmorph-0123abcd", self.caches())

    def test_each_copy_on_one_server_is_an_app_of_its_own(self):
        self.place("v100")
        self.place("tools/flashmorph")
        self.serve()
        for folder in ("", "v100/", "tools/flashmorph/"):
            with self.subTest(folder=folder):
                self.open_app(self.base + folder)
                self.assertEqual(self.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {}),
                                 {"installabilityErrors": []})
                self.assertEqual(self.driver.execute_cdp_cmd("Page.getAppId", {})["appId"],
                                 self.base + folder)

    def test_a_version_deployed_in_part_is_never_offered(self):
        self.serve()
        self.open_app()
        update = self.driver.find_element(By.ID, "update")
        # sw.js uploaded first: its page, icons and manifest are the old ones.
        self.deploy_next_version(only={"sw.js"})
        self.check_for_update()
        self.wait_until(lambda: self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then((registration) =>
                done(!registration.installing && !registration.waiting));"""),
            "the worker of the next version was still installing")
        self.assertFalse(update.is_displayed(), "a version deployed in part was offered")
        self.open_page(self.base)
        self.assertEqual(self.footer(), "flashmorph " + self.settings.version)
        # The rest arrives; the next opening finds the whole version.
        self.deploy_next_version()
        self.check_for_update()
        self.reload_into_next_version("the whole version")
        self.errors_expected = True  # the refused install may be logged

    def test_reload_in_one_window_leaves_another_windows_batch(self):
        self.serve()
        self.open_app()
        first = self.driver.current_window_handle
        generator = random.Random(12)
        self.choose(self.make_inputs({"%d.8xk" % n: application(200, generator)
                                      for n in range(3)}))
        self.wait_for_batch(3)
        self.driver.switch_to.new_window("tab")
        self.open_app()
        self.deploy_next_version()
        self.check_for_update()
        self.reload_into_next_version("the second window")
        self.driver.switch_to.window(first)
        time.sleep(1)  # time enough for a reload it should not make
        self.assertEqual(len(self.rows()), 3)
        self.assertEqual(self.footer(), "flashmorph " + self.settings.version)
        self.assertTrue(self.driver.find_element(By.ID, "update").is_displayed())
        # Its own Reload runs the new version.
        self.reload_into_next_version("the first window")

    def test_a_dropped_folder_converts_every_8xk_below_it_and_the_zip_keeps_its_folders(self):
        generator = random.Random(13)
        made = {"alice/a.8xk": application(300, generator),
                "alice/notes.txt": b"not for the calculator",
                "bob/week 2/B.8XK": application(500, generator),
                "c.8xk": application(200, generator),
                "photo.png": b"\x89PNG"}
        self.make_inputs(made, self.inputs / "class 7b")
        (self.inputs / "class 7b" / "empty").mkdir()

        def drop_folder():
            """The folder dragged from a file manager, as Chromium hands one
            over."""
            self.previous_rows = self.rows()
            data = {"items": [], "files": [str(self.inputs / "class 7b")],
                    "dragOperationsMask": 1}
            for kind in ("dragEnter", "dragOver", "drop"):
                self.driver.execute_cdp_cmd("Input.dispatchDragEvent",
                                            {"type": kind, "x": 200, "y": 200, "data": data})

        # Opened from disk, Chromium lets the page see the folder but not
        # read it: the row says what to do.
        self.open_page(self.page.as_uri())
        drop_folder()
        rows = self.wait_for_batch(1)
        self.assertEqual(self.cell(rows["class 7b"], "result").text,
                         "This is a folder: drop the .8xk files in it instead.")
        self.serve()
        self.open_page(self.base)
        drop_folder()
        rows = self.wait_for_batch(5)
        self.assertEqual([self.cell(row, "file").text for row in self.rows()],
                         ["alice/a.8xk", "alice/notes.txt", "bob/week 2/B.8XK", "c.8xk",
                          "photo.png"])
        for skipped in ("alice/notes.txt", "photo.png"):
            self.assertEqual(self.cell(rows[skipped], "result").text, "Not a .8xk file: skipped.")
        self.assertEqual(self.status(), "3 converted, 2 files of another kind skipped.")
        self.download_batch()
        entries = self.unzip(self.wait_for_downloads([ZIP_NAME])[ZIP_NAME])
        self.assertSameFiles(entries, {
            "alice/a.73k": expected_conversion(made["alice/a.8xk"]),
            "bob/week 2/B.73k": expected_conversion(made["bob/week 2/B.8XK"]),
            "c.73k": expected_conversion(made["c.8xk"])})

    def test_the_worker_keeps_every_file_of_the_site(self):
        worker = (self.site / "sw.js").read_text()
        listed = json.loads(re.search(r"const siteFiles = (\{.*?\});", worker, re.S).group(1))
        files = {path.name: hashlib.sha256(path.read_bytes()).hexdigest()
                 for path in self.site.iterdir() if path.name != "sw.js"}
        self.assertEqual(listed, {"./": files["index.html"], **files})

    def test_its_policy_lets_nothing_else_run(self):
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                    {"source": WATCH_POLICY})
        self.serve()
        self.open_app()
        generator = random.Random(8)
        inputs = {"good.8xk": application(400, generator), "noted.8xk": b"no application"}
        self.choose(self.make_inputs(inputs))
        rows = self.wait_for_batch(2)
        self.assertEqual(self.cell(rows["noted.8xk"], "result").text.split("\n")[-1],
                         NOT_AN_APPLICATION)
        self.download_batch()
        self.wait_for_downloads([ZIP_NAME])
        self.driver.execute_script(FOLDER_PICKER, None)
        self.driver.find_element(By.XPATH, "//button[contains(., 'Save all to a folder')]").click()
        self.wait_until(lambda: "Saved 2 files to picked." in self.driver.find_element(
            By.ID, "batch").text, "the files were not saved to the folder")
        self.drop([], [("dropped.8xk", application(100, generator))])
        self.wait_for_batch(1)
        self.assertEqual(self.driver.execute_script("return window.policyViolations"), [])
        # A script put into the page does not run, and is reported.
        self.driver.execute_script("""
            const script = document.createElement("script");
            script.textContent = "window.injected = true;";
            document.body.append(script);""")
        self.wait_until(lambda: self.driver.execute_script("return window.policyViolations.length"),
                        "the injected script was not reported")
        self.assertIsNone(self.driver.execute_script("return window.injected"))
        self.assertTrue(self.driver.execute_script(
            "return window.policyViolations[0].startsWith('script-src')"))
        self.errors_expected = True  # the refused script is logged

    def test_the_single_file_registers_no_worker_and_names_no_manifest(self):
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                    {"source": WATCH_POLICY})
        self.open_page(self.page.as_uri())
        self.assertEqual(self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            if (!navigator.serviceWorker) return done(0);
            navigator.serviceWorker.getRegistrations().then((all) => done(all.length), () => done(0));
            """), 0)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "link[rel=manifest]"), [])
        # The site's policy, where it can work from disk too.
        policy = self.driver.execute_script(
            "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]')"
            ".content")
        self.assertIn('content="%s"' % policy,
                      (pathlib.Path(self.settings.site) / "index.html").read_text())
        data = application(300, random.Random(9))
        self.choose(self.make_inputs({"single.8xk": data}))
        self.wait_for_batch(1)
        self.assertEqual(self.driver.execute_script("return window.policyViolations"), [])
