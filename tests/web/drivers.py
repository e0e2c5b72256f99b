"""The browser engines that the web page's tests drive, each a fresh
instance of its own, given its settings as arguments."""

import contextlib
import os
import pathlib
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def home_of_its_own(home):
    """The environment that puts a browser's home, and every folder the
    desktop's conventions derive from it, in `home`."""
    (home / ".config").mkdir(parents=True, exist_ok=True)
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(home / ".cache"), "XDG_DATA_HOME": str(home / ".local/share")}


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
    at its default settings but for where downloads go and JavaScript;
    `settings` names the browser and its driver (.chromium, .chromedriver)."""

    name = "chromium"

    def __init__(self, folder, settings, javascript=True):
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
        # A home of its own: what Chromium keeps beside its profile (its
        # crash reports' settings, the desktop's list of recent files after
        # a download) stays in the test's folder.
        service = Service(executable_path=settings.chromedriver,
                          env={**os.environ, **home_of_its_own(folder / "home")})
        self.driver = webdriver.Chrome(service=service, options=options)

    def watch_errors(self):
        pass  # the browser's own log holds them

    def errors(self):
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE"]

    def quit(self):
        self.driver.quit()


class WebKit:
    """WebKitGTK's MiniBrowser of its own, through WebKitWebDriver, with a
    home folder of its own whose Downloads folder is `folder`/downloads;
    `settings` names the browser and its driver (.minibrowser,
    .webkit_driver)."""

    name = "webkit"

    def __init__(self, folder, settings, javascript=True):
        if not javascript:
            raise unittest.SkipTest("WebKitGTK's driver cannot turn JavaScript off")
        self.downloads = folder / "downloads"
        self.downloads.mkdir()
        home = folder / "home"
        home_environment = home_of_its_own(home)
        (home / ".config" / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="%s"\n' % self.downloads)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = settings.minibrowser
        options.add_argument("--automation")
        self.home = home
        with environment(**home_environment):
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
        self.wait_for_processes_of(self.home)

    @staticmethod
    def wait_for_processes_of(home):
        """The browser's own processes end a moment after it has been told
        to, and write their caches into its home as they go: its folder is
        removed only once none of them is left."""
        marker = b"HOME=" + bytes(home) + b"\0"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(
                marker in environ for environ in process_environments()):
            time.sleep(0.05)


def process_environments():
    """Every process's environment that this user may read."""
    for entry in pathlib.Path("/proc").iterdir():
        try:
            yield (entry / "environ").read_bytes()
        except OSError:
            continue


ENGINES = {"chromium": Chromium, "webkit": WebKit}
