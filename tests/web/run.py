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
firefox.mjs.) Each suite is a module of its own beside this runner; the
engine drivers are drivers.py, what the suites share fixtures.py.

usage: run.py --page flashmorph.html [--engine chromium|webkit]
              [--chromium PATH] [--chromedriver PATH]
              [--webkit-driver PATH] [--minibrowser PATH]
              [--axe axe.min.js] [--screenshot PNG]
              [--phone-screenshot PNG]
Needs Debian's python3-selenium, with chromium and chromium-driver, or
webkit2gtk-driver under xvfb-run; unzip; axe-core from npm for the
accessibility case."""

import argparse
import pathlib
import shutil
import sys
import unittest

# The suites beside this file, and the expected conversion beside them.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from drivers import ENGINES  # noqa: E402
from every_engine import EveryEngine  # noqa: E402
from batches import Batches  # noqa: E402
from folders import DroppedFolders  # noqa: E402
from presentation import Presentation  # noqa: E402
from cannot_run import WhereItCannotRun  # noqa: E402
from without_javascript import WithoutJavaScript  # noqa: E402
from app import App, Hosted, WebKitConsole  # noqa: E402


# The cases each engine runs.
SUITES = {"chromium": [EveryEngine, Batches, DroppedFolders, Presentation, WhereItCannotRun, WithoutJavaScript,
                       Hosted, App],
          "webkit": [EveryEngine, Hosted, WebKitConsole]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", type=pathlib.Path, required=True)
    parser.add_argument("--engine", choices=sorted(ENGINES), default="chromium")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    parser.add_argument("--webkit-driver",
                        default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--minibrowser",
                        default="/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
    parser.add_argument("--version", default="", help="the version that the page must show")
    parser.add_argument("--site", type=pathlib.Path, help="the web app's site, as built")
    parser.add_argument("--site-maker", type=pathlib.Path, help="web/site.py")
    parser.add_argument("--site-zip", type=pathlib.Path, help="the site's .zip, as built")
    parser.add_argument("--axe", type=pathlib.Path)
    parser.add_argument("--screenshot", type=pathlib.Path)
    parser.add_argument("--phone-screenshot", type=pathlib.Path)
    settings, rest = parser.parse_known_args()
    for tool in ["unzip"]:
        if not shutil.which(tool):
            sys.exit("%s is missing (apt-get install %s)" % (tool, tool))
    for case in SUITES[settings.engine]:
        case.settings = settings
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in SUITES[settings.engine])
    if rest:  # names of tests to run, as unittest takes them
        suite = unittest.TestSuite(test for group in suite for test in group
                                   if any(name in test.id() for name in rest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
