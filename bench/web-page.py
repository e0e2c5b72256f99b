#!/usr/bin/python3
"""Times flashmorph.html in headless Chromium: for applications of 4 MiB,
64 MiB and 1 GiB, the conversion in the page (the file read block by block
through the WebAssembly core into a Blob) and the whole way from choosing
the file to the finished download, as medians over a few rounds, with the
converter's memory (its WebAssembly memory) before and after. Checks every
download's bytes. A file too large for the browser to hold is reported so.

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

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

MIB = 1024 * 1024
# (label, size, rounds); the largest is a sparse file of zero bytes.
SIZES = [("4 MiB", 4 * MIB, 5), ("64 MiB", 64 * MIB, 5), ("1 GiB", 1024 * MIB, 1)]
MEMORY = "return Module.HEAPU8.buffer.byteLength"


class Settings:
    chromium = shutil.which("chromium") or "chromium"
    chromedriver = shutil.which("chromedriver") or "chromedriver"


def make_input(path, size, generator):
    if size > 64 * MIB:
        with open(path, "wb") as sparse:
            sparse.truncate(size)
        return None
    data = generator.randbytes(size)
    path.write_bytes(data)
    return data


def main():
    page = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/web/web/flashmorph.html")
    page_test.settings = Settings
    folder = pathlib.Path(tempfile.mkdtemp(prefix="flashmorph-web-bench-"))
    driver, downloads = page_test.start_browser(folder)
    try:
        driver.get(page.resolve().as_uri())
        WebDriverWait(driver, 60).until(lambda d: d.execute_script("return document.body.dataset.ready"))
        print("browser: " + driver.capabilities.get("browserVersion", "?"))
        print("%-8s %14s %20s %26s" % ("size", "in the page", "choose to download",
                                       "converter memory (KiB)"))
        generator = random.Random(1)
        for label, size, rounds in SIZES:
            in_page, whole, outcomes = [], [], set()
            memory_before = driver.execute_script(MEMORY)
            for round_number in range(rounds):
                name = "app-%d-%d" % (size, round_number)
                source = folder / (name + ".8xk")
                data = make_input(source, size, generator)
                started = time.monotonic()
                driver.find_element(By.ID, "files").send_keys(str(source))
                WebDriverWait(driver, 600, poll_frequency=0.002).until(lambda d: d.execute_script(
                    "const row = document.querySelector('#results tbody tr');"
                    "return row && row.dataset.outcome"))
                row = driver.find_element(By.CSS_SELECTOR, "#results tbody tr")
                outcome = row.get_attribute("data-outcome")
                outcomes.add(outcome)
                if outcome == "converted":
                    in_page.append(float(row.get_attribute("data-milliseconds")))
                    target = downloads / (name + ".73k")
                    while not (target.exists() and target.stat().st_size == max(size, 49)):
                        if time.monotonic() - started > 600:
                            sys.exit("no download for " + name)
                        time.sleep(0.002)
                    whole.append((time.monotonic() - started) * 1000)
                    if data is not None and target.read_bytes() != page_test.expected_conversion(data):
                        sys.exit("wrong bytes for " + name)
                    target.unlink()
                source.unlink()
            memory = "%d -> %d" % (memory_before // 1024, driver.execute_script(MEMORY) // 1024)
            if outcomes == {"converted"}:
                print("%-8s %11.1f ms %17.1f ms %26s" % (label, statistics.median(in_page),
                                                        statistics.median(whole), memory))
            else:
                text = row.find_elements(By.CSS_SELECTOR, "td")[3].text
                print("%-8s %14s %20s %26s   (%s)" % (label, "-", "-", memory, text))
    finally:
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
