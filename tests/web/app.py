"""The page as an app: the site served from the loopback address by a
server of the test's own, working offline in every engine; in Chromium its
manifest and icons, its download, a new version taking over, and its
Content-Security-Policy; and the single file, which registers no worker."""

import http.server
import json
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import threading
import urllib.request
import zipfile

from selenium.webdriver.common.by import By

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
    """One test: the site of this build in a folder of its own, served."""

    opens_page = False

    def setUp(self):
        super().setUp()
        self.site = self.folder / "site"
        shutil.copytree(self.settings.site, self.site)
        self.server = None
        self.addCleanup(self.stop_serving)

    def serve(self):
        site = str(self.site)

        class SiteFolder(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".webmanifest": "application/manifest+json",
                              ".js": "text/javascript"}

            def __init__(self, *arguments, **keywords):
                super().__init__(*arguments, directory=site, **keywords)

            def log_message(self, *arguments):
                pass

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

    def open_app(self):
        self.open_page(self.base)
        self.wait_until(lambda: self.driver.execute_script(
            "return !!(navigator.serviceWorker && navigator.serviceWorker.controller)"),
            "no service worker took the page")

    def footer(self):
        return self.driver.find_element(By.TAG_NAME, "footer").text


class Offline(SiteCase):
    """What every engine must do with the site: work once its server has
    gone."""

    def test_once_visited_it_converts_with_no_network(self):
        self.serve()
        self.open_app()
        self.stop_serving()
        self.open_page(self.base)
        data = application(2000, random.Random(3))
        self.assert_converts_one("offline", data)


class App(SiteCase):
    """The site as an app, in Chromium."""

    def test_the_site_installs_from_its_manifest_and_icons(self):
        self.serve()
        self.open_app()
        self.assertEqual(self.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {}),
                         {"installabilityErrors": []})
        manifest = json.loads(self.fetch("manifest.webmanifest"))
        self.assertEqual({key: manifest[key] for key in ("id", "name", "start_url", "scope",
                                                         "display")},
                         {"id": "./", "name": "flashmorph", "start_url": "./", "scope": "./",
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
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then((registration) =>
                registration.update()).then(() => done(), () => done());""")
        update = self.driver.find_element(By.ID, "update")
        self.wait_until(update.is_displayed, "the new version was not offered")
        self.assertEqual(update.text, "A new version of flashmorph is ready: Reload")
        self.assertEqual(len(self.rows()), 1)
        self.assertEqual(self.footer(), "flashmorph " + self.settings.version)
        update.find_element(By.TAG_NAME, "button").click()
        self.wait_until(lambda: self.driver.execute_script(
            "const footer = document.querySelector('footer');"
            " return document.body.dataset.ready === 'true' && footer && footer.textContent"
            " === 'flashmorph 9.9.9'"), "the new version did not run after Reload")
        self.wait_until(lambda: len(self.caches()) == 1, "the old cache stayed")
        self.assertNotEqual(self.caches(), first_caches)
        # And it is the version that opens from now on.
        self.open_page(self.base)
        self.assertEqual(self.footer(), "flashmorph 9.9.9")
        data = application(500, random.Random(5))
        self.assert_converts_one("updated", data)

    def caches(self):
        return self.driver.execute_async_script(
            "caches.keys().then(arguments[arguments.length - 1])")

    def deploy_next_version(self):
        """Replaces the served site with the same build at another version,
        made by the build's own site maker."""
        next_page = self.folder / "next" / "flashmorph.html"
        next_page.parent.mkdir()
        next_page.write_text(pathlib.Path(self.settings.page).read_text().replace(
            "flashmorph " + self.settings.version, "flashmorph 9.9.9"))
        maker = pathlib.Path(self.settings.site_maker)
        source = maker.parent.parent
        made = self.folder / "next" / "site"
        subprocess.run([sys.executable, str(maker), str(next_page), str(next_page),
                        str(maker.with_name("sw.js")),
                        str(source / "packaging/icons/flashmorph.svg"),
                        shutil.which("rsvg-convert") or "rsvg-convert", "9.9.9", str(made),
                        str(self.folder / "next" / "site.zip"), "315532800"], check=True)
        for path in made.iterdir():
            shutil.copyfile(path, self.site / path.name)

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
