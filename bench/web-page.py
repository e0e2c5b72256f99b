#!/usr/bin/python3
"""Times flashmorph.html in headless Chromium: for applications of 48 KiB,
4 MiB and 64 MiB, the conversion in the page (bytes into the WebAssembly
core, convert, bytes out) and the whole way from choosing the file to the
finished download, as medians over a few rounds. Checks every download's
bytes.

usage: bench/web-page.py [PAGE]   (default: build/web/web/flashmorph.html)
Needs Debian's chromium, chromium-driver and python3-selenium."""

import pathlib
import random
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import web_page_test as page_test  # noqa: E402  (the test's browser set-up)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

SIZES = {"48 KiB": 48 * 1024, "4 MiB": 4 * 1024 * 1024, "64 MiB": 64 * 1024 * 1024}
ROUNDS = 5


class Settings:
    chromium = shutil.which("chromium") or "chromium"
    chromedriver = shutil.which("chromedriver") or "chromedriver"


def main():
    page = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/web/web/flashmorph.html")
    page_test.settings = Settings
    folder = pathlib.Path(tempfile.mkdtemp(prefix="flashmorph-web-bench-"))
    downloads = folder / "downloads"
    downloads.mkdir()
    driver = webdriver.Chrome(service=Service(executable_path=Settings.chromedriver),
                              options=page_test.chromium_options(folder / "profile", downloads))
    try:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": str(downloads)})
        driver.get(page.resolve().as_uri())
        WebDriverWait(driver, 60).until(lambda d: d.execute_script("return document.body.dataset.ready"))
        print("browser: " + driver.capabilities.get("browserVersion", "?"))
        print("%-8s %16s %22s" % ("size", "in the page", "choose to download"))
        generator = random.Random(1)
        rows = 0
        for label, size in SIZES.items():
            data = generator.randbytes(size)
            expected = page_test.expected_conversion(data)
            in_page, whole = [], []
            for round_number in range(ROUNDS):
                name = "app-%d-%d" % (size, round_number)
                source = folder / (name + ".8xk")
                source.write_bytes(data)
                started = time.monotonic()
                driver.find_element(By.ID, "files").send_keys(str(source))
                rows += 1
                target = downloads / (name + ".73k")
                while not (target.exists() and target.stat().st_size == len(expected)):
                    if time.monotonic() - started > 120:
                        sys.exit("no download for " + name)
                    time.sleep(0.002)
                whole.append((time.monotonic() - started) * 1000)
                row = driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")[rows - 1]
                in_page.append(float(row.get_attribute("data-milliseconds")))
                if target.read_bytes() != expected:
                    sys.exit("wrong bytes for " + name)
                source.unlink()
                target.unlink()
            print("%-8s %13.1f ms %19.1f ms" % (label, statistics.median(in_page),
                                                 statistics.median(whole)))
    finally:
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
