#!/usr/bin/python3
"""Times flashmorph.html in headless Chromium: for applications of 4 MiB,
64 MiB and 1 GiB, the conversion in the page (the file read block by block
through the WebAssembly core into a Blob) and the whole way from choosing
the file to the finished download (started from the page's button), as
medians over a few rounds, with the converter's memory (its WebAssembly
memory) before and after. Checks every download's bytes. A file too large
for the browser to hold is reported so. Then converts a batch of two
150 MiB files and reports the page's JavaScript heap above the idle page
while it does, the most that it reached.

Then, in Chromium, Firefox and WebKitGTK, converts batches of 1,000 and
3,000 small files chosen at once, each in a browser of its own, and reports
the whole time, the time per file over the first and the last 500 rows, the
longest pause of the page's event loop (the medians of three rounds, the
longest pause of all), and the whole time of the same batch with the
results table never drawn.

With --only memory, converts school batches of 1,000, 10,000 and 30,000
small files made in the page (tests/web/drops.js) in Chromium, each in a
browser of its own, and reports the JavaScript heap (with its
ArrayBuffers) after a full collection once each has finished, above the
idle page's, and per file.

With --only compare, measures the page beside pages of the benchmark's
own (bench/references/) that do only what any page must, in Chromium,
Firefox and WebKitGTK, interleaved round by round, each measurement in a
fresh page, from the file input's change event to the status saying how
many converted (so how the driver hands files over counts on neither
side): batches of 1,000 and 3,000 small files against one read after
another, with the CRC-32 and a stored .zip (and 1,000 against every read at
once, the browser's own limit, and against the same with a Blob, its URL
and a row with its link for each output); one 64 MiB file against a read,
a Blob and its URL, against the same with the Blob's last byte read back,
and against 4 MiB parts from a stream, each read back as it is made (three
times a round); every reference's outputs checked against the program's
bytes. The start is measured apart, in a fresh browser, one tab, 40 loads
a side with about:blank between: the page from its navigation to its
flashmorph-ready mark against an empty page's load and against a page
that only decodes, compiles and instantiates the same core; means, as
WebKit's clock counts whole milliseconds. Prints each median (each mean)
and page/reference, on all cores and, with --cores, pinned to so many
(taskset).

usage: bench/web-page.py [--only files|batches|memory|compare] [--engines LIST] [--rounds N]
                         [--cores all,2,3] [PAGE]
       (default page: build/web/web/flashmorph.html)
Needs Debian's chromium, chromium-driver, python3-selenium, firefox-esr,
webkit2gtk-driver and xvfb, and `npm ci` for puppeteer-core."""

import argparse
import hashlib
import json
import os
import pathlib
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

tests = pathlib.Path(__file__).resolve().parent.parent / "tests"
sys.path[:0] = [str(tests), str(tests / "web")]
import drivers  # noqa: E402  (the tests' browser set-up)
from expected_conversion import expected_conversion  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

MIB = 1024 * 1024
# (label, size, rounds); the largest is a sparse file of zero bytes.
SIZES = [("4 MiB", 4 * MIB, 5), ("64 MiB", 64 * MIB, 5), ("1 GiB", 1024 * MIB, 1)]
MEMORY = "return Module.HEAPU8.buffer.byteLength"
ROW = "#results tbody tr"


class Settings:
    engine = "chromium"
    chromium = shutil.which("chromium") or "chromium"
    chromedriver = shutil.which("chromedriver") or "chromedriver"
    webkit_driver = shutil.which("WebKitWebDriver") or "WebKitWebDriver"
    minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


BENCH = pathlib.Path(__file__).resolve().parent
PROBE = (BENCH / "batch_probe.js").read_text()
BATCHES = (1000, 3000)
# The rows compared at the start and the end of a batch.
WINDOW = 500
# Rounds of each batch, in each engine, with the table and without.
ROUNDS = 3


def make_input(path, size, generator):
    if size > 64 * MIB:
        with open(path, "wb") as sparse:
            sparse.truncate(size)
        return None
    data = generator.randbytes(size)
    path.write_bytes(data)
    return data


def heap_used(driver):
    """The page's JavaScript memory: V8's heap and the ArrayBuffers' bytes
    outside it, where converted blocks wait to become Blob parts."""
    usage = driver.execute_cdp_cmd("Runtime.getHeapUsage", {})
    return usage["usedSize"] + usage.get("backingStorageSize", 0)


def wait_for_batch(driver, rows):
    WebDriverWait(driver, 600, poll_frequency=0.002).until(lambda d: d.execute_script(
        "const rows = document.querySelectorAll(arguments[0]);"
        "return rows.length === arguments[1] &&"
        " Array.from(rows).every((row) => row.dataset.outcome) &&"
        " !/^Converting/.test(document.getElementById('status').textContent)", ROW, rows))


def timings(driver, folder, downloads):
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
                "const row = document.querySelector(arguments[0]);"
                "return row && row.dataset.outcome && row.querySelector('td.file')"
                ".textContent === arguments[1]", ROW, source.name))
            wait_for_batch(driver, 1)
            row = driver.find_element(By.CSS_SELECTOR, ROW)
            outcome = row.get_attribute("data-outcome")
            outcomes.add(outcome)
            if outcome == "converted":
                in_page.append(float(row.get_attribute("data-milliseconds")))
                driver.find_element(By.CSS_SELECTOR, "button.primary").click()
                target = downloads / (name + ".73k")
                while not (target.exists() and target.stat().st_size == max(size, 49)):
                    if time.monotonic() - started > 600:
                        sys.exit("no download for " + name)
                    time.sleep(0.002)
                whole.append((time.monotonic() - started) * 1000)
                if data is not None and target.read_bytes() != expected_conversion(data):
                    sys.exit("wrong bytes for " + name)
                target.unlink()
            source.unlink()
        memory = "%d -> %d" % (memory_before // 1024, driver.execute_script(MEMORY) // 1024)
        if outcomes == {"converted"}:
            print("%-8s %11.1f ms %17.1f ms %26s" % (label, statistics.median(in_page),
                                                    statistics.median(whole), memory))
        else:
            text = row.find_element(By.CSS_SELECTOR, "td.result").text
            print("%-8s %14s %20s %26s   (%s)" % (label, "-", "-", memory, text))


def renderer_pids():
    """The Chromium processes that run pages."""
    pids = []
    for status in pathlib.Path("/proc").glob("[0-9]*/cmdline"):
        try:
            command = status.read_bytes()
        except OSError:
            continue
        if b"--type=renderer" in command:
            pids.append(status.parent.name)
    return pids


def resident_kib(pid):
    try:
        for line in pathlib.Path("/proc", pid, "status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def batch_heap(driver, folder):
    """The page's memory while two files of 150 MiB convert: its JavaScript
    heap (with the ArrayBuffers' bytes) as often as the browser answers
    between blocks, and the resident size of its renderer process every few
    milliseconds, each against the idle page after a full collection."""
    generator = random.Random(2)
    sources = []
    for number in (1, 2):
        source = folder / ("batch-%d.8xk" % number)
        source.write_bytes(generator.randbytes(150 * MIB))
        sources.append(source)
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(0.5)
    idle = heap_used(driver)
    renderers = renderer_pids()
    idle_resident = sum(resident_kib(pid) for pid in renderers)
    resident = [idle_resident]
    done = threading.Event()

    def sample_resident():
        while not done.is_set():
            resident.append(sum(resident_kib(pid) for pid in renderers))
            time.sleep(0.005)
    sampler = threading.Thread(target=sample_resident)
    sampler.start()
    samples = []
    driver.find_element(By.ID, "files").send_keys("\n".join(str(path) for path in sources))
    started = time.monotonic()
    try:
        while True:
            samples.append(heap_used(driver))
            if driver.execute_script(
                    "const rows = document.querySelectorAll(arguments[0]);"
                    "return rows.length === 2 && Array.from(rows).every((row) =>"
                    " row.dataset.outcome) && !/^Converting/.test("
                    "document.getElementById('status').textContent)", ROW):
                break
            if time.monotonic() - started > 600:
                sys.exit("the batch of 2 x 150 MiB did not finish")
    finally:
        done.set()
        sampler.join()
    seconds = time.monotonic() - started
    status = driver.find_element(By.ID, "status").text
    offered = driver.find_element(By.ID, "batch").text
    print("2 x 150 MiB: \"%s\" \"%s\" in %.1f s" % (status, offered, seconds))
    print("  JavaScript heap above the idle page's %.1f MiB: at most %.1f MiB, median %.1f MiB"
          " (%d samples)" % (idle / MIB, (max(samples) - idle) / MIB,
                            (statistics.median(samples) - idle) / MIB, len(samples)))
    print("  renderer resident above idle (%d MiB): at most %.1f MiB (%d samples)" % (
        idle_resident // 1024, (max(resident) - idle_resident) / 1024, len(resident)))
    for source in sources:
        source.unlink()


def small_batch(folder, count):
    """`count` applications of a few KiB, each of its own bytes."""
    generator = random.Random(count)
    batch = folder / ("batch-%d" % count)
    batch.mkdir()
    paths = []
    for number in range(count):
        path = batch / ("program-%04d.8xk" % number)
        header = bytearray(generator.randbytes(78))
        header[0:8] = b"**TIFL**"
        header[48:50] = b"\x73\x24"  # a TI-83 Plus application
        path.write_bytes(bytes(header) + generator.randbytes(generator.randrange(1024, 8192)))
        paths.append(str(path))
    return paths


def batch_in_selenium(engine, page, folder, paths, hide_table):
    browser = drivers.ENGINES[engine](folder, Settings)
    driver = browser.driver
    try:
        driver.set_window_size(1100, 900)
        driver.get(page.resolve().as_uri())
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "return document.body.dataset.ready === 'true'"))
        driver.execute_script("(%s)(arguments[0])" % PROBE, hide_table)
        driver.find_element(By.ID, "files").send_keys("\n".join(paths))
        WebDriverWait(driver, 900, poll_frequency=0.2).until(lambda d: d.execute_script(
            "return window.batchProbe.finished !== null"))
        seen = driver.execute_script("return window.batchProbe")
        seen["browser"] = driver.capabilities.get("browserVersion", "?")
        seen["status"] = driver.find_element(By.ID, "status").text
        return seen
    finally:
        browser.quit()


def batch_in_firefox(page, folder, paths, hide_table):
    listing = folder / "files.txt"
    listing.write_text("\n".join(paths) + "\n")
    command = ["node", str(BENCH / "web-batch-firefox.mjs"), "--page", str(page),
               "--list", str(listing)] + (["--hide-table"] if hide_table else [])
    return json.loads(subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout)


def median_batch(engine, page, paths, hide_table):
    """The median of a few rounds of one batch, each in a browser of its
    own: a whole batch of small files takes only seconds in some engines,
    where a busy moment of the machine counts."""
    rounds = [one_batch(engine, page, paths, hide_table) for _ in range(ROUNDS)]
    whole = statistics.median((seen["finished"] - seen["started"]) / 1000 for seen in rounds)
    first = statistics.median((seen["done"][WINDOW - 1] - seen["started"]) / WINDOW
                              for seen in rounds)
    last = statistics.median((seen["done"][-1] - seen["done"][-WINDOW - 1]) / WINDOW
                             for seen in rounds)
    pause = max(seen["longestPause"] for seen in rounds)
    return {"whole": whole, "first": first, "last": last, "pause": pause,
            "browser": rounds[0]["browser"]}


def one_batch(engine, page, paths, hide_table):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="flashmorph-batch-bench-"))
    try:
        if engine == "firefox":
            seen = batch_in_firefox(page, folder, paths, hide_table)
        else:
            seen = batch_in_selenium(engine, page, folder, paths, hide_table)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    expected = "%d converted." % len(paths)
    if seen["status"] != expected or len(seen["done"]) != len(paths):
        sys.exit("%s: the batch of %d ended with %r and %d rows" % (
            engine, len(paths), seen["status"], len(seen["done"])))
    return seen


def batches(page, engines, folder):
    print("%-9s %6s %9s %11s %7s %12s %12s %7s %11s" % (
        "engine", "files", "whole", "no table", "ratio", "first %d" % WINDOW, "last %d" % WINDOW,
        "ratio", "longest"))
    print("%-9s %6s %9s %11s %7s %12s %12s %7s %11s" % (
        "", "", "(s)", "(s)", "", "(ms/file)", "(ms/file)", "", "pause (ms)"))
    for count in BATCHES:
        paths = small_batch(folder, count)
        for engine in engines:
            drawn = median_batch(engine, page, paths, hide_table=False)
            hidden = median_batch(engine, page, paths, hide_table=True)
            print("%-9s %6d %9.1f %11.1f %7.2f %12.1f %12.1f %7.2f %11.0f" % (
                engine, count, drawn["whole"], hidden["whole"], drawn["whole"] / hidden["whole"],
                drawn["first"], drawn["last"], drawn["last"] / drawn["first"], drawn["pause"]),
                flush=True)
            if count == BATCHES[0]:
                print("  (%s %s)" % (engine, drawn["browser"]), flush=True)
        shutil.rmtree(pathlib.Path(paths[0]).parent)


COMPARE_PROBE = (BENCH / "compare_probe.js").read_text().split("\n// start\n")
CHECK_OUTPUTS = (BENCH / "check_outputs.js").read_text()
REFERENCES = BENCH / "references"
# Loads of each side for the start, in one tab of a fresh browser.
START_LOADS = 40


def core_only_page(page, folder):
    """The least a page with the core can do: decode it (with
    Uint8Array.fromBase64 where the engine has it), compile it and
    instantiate it, with nothing else in the page. Its core is the one
    inside `page`, written into a page of its own in `folder`."""
    # The core is the data: URL of a WebAssembly module ("\0asm").
    core = re.search(r"data:application/octet-stream;base64,(AGFzbQ[A-Za-z0-9+/=]+)",
                     page.read_text()).group(1)
    made = folder / "core-only.html"
    made.write_text("""<!doctype html>
<meta charset="utf-8">
<title>reference: the core decoded, compiled and instantiated, nothing else</title>
<p id="status"></p>
<script>
const core = "%s";
const bytes = Uint8Array.fromBase64 ? Uint8Array.fromBase64(core)
  : Uint8Array.from(atob(core), (letter) => letter.charCodeAt(0));
const module = new WebAssembly.Module(bytes);
const imports = {};
for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
  imports[from] = imports[from] || {};
  imports[from][name] = kind === "function" ? () => 0
    : kind === "memory" ? new WebAssembly.Memory({ initial: 16, maximum: 16 })
    : kind === "table" ? new WebAssembly.Table({ initial: 16, element: "anyfunc" })
    : new WebAssembly.Global({ value: "i32", mutable: true }, 0);
}
new WebAssembly.Instance(module, imports);
</script>
""" % core)
    return made


def comparison_cases(folder):
    """(case, the page's files, the references: (name, page, what its
    outputs are checked against), measurements of each a round), each
    case's files made once. The large file takes a tenth of a second and
    varies from one measurement to the next: it is measured three times a
    round."""
    small_1000 = small_batch(folder, 1000)
    small_3000 = small_batch(folder, 3000)
    large = folder / "large.8xk"
    data = bytearray(random.Random(64).randbytes(64 * MIB))
    data[0:8] = b"**TIFL**"
    large.write_bytes(bytes(data))
    sequential = ("one read after another", REFERENCES / "sequential.html")
    return [
        ("1,000 small files", small_1000,
         [sequential, ("every read at once", REFERENCES / "parallel.html"),
          ("every read at once, rows", REFERENCES / "rows.html")], 1),
        ("3,000 small files", small_3000, [sequential], 1),
        ("one 64 MiB file", [str(large)],
         [("a read, a Blob and its URL", REFERENCES / "single.html"),
          ("the same, its Blob read back", REFERENCES / "single-held.html"),
          ("4 MiB parts, each read back", REFERENCES / "stream-held.html")], 3),
    ]


def comparison_plan(page, cases, rounds):
    """Every measurement of one engine, interleaved round by round: the page,
    then each reference, for each case. Each reference's outputs are
    checked in the first round."""
    plan = []
    for round_number in range(rounds):
        for case, files, references, times in cases:
            subjects = [("flashmorph", page, "product")] + [
                (name, reference, "load") for name, reference in references]
            if round_number % 2:
                subjects.reverse()  # neither side always goes first
            for time_number in range(times):
                for subject, url, ready in subjects:
                    plan.append({"case": case, "subject": subject, "url": url.resolve().as_uri(),
                                 "files": files, "ready": ready,
                                 "check": ready == "load" and round_number == 0 and
                                 time_number == 0})
    return plan


def start_plan(page, references, loads):
    """The start: each page loaded `loads` times in one tab, about:blank
    between, the order turned about every other time."""
    subjects = [("flashmorph", page, "product")] + [
        (name, reference, "load") for name, reference in references]
    plan = []
    for load in range(loads):
        for subject, url, ready in (subjects[::-1] if load % 2 else subjects):
            plan.append({"case": "start", "subject": subject, "url": url.resolve().as_uri(),
                         "files": None, "ready": ready, "blank": True, "check": False})
    return plan


def run_plan_in_selenium(engine, plan, folder):
    browser = drivers.ENGINES[engine](folder, Settings)
    driver = browser.driver
    times = []
    checked = []
    try:
        driver.set_window_size(1100, 900)
        for step in plan:
            if step.get("blank"):
                driver.get("about:blank")
            driver.get(step["url"])
            if step["ready"] == "product":
                WebDriverWait(driver, 60, poll_frequency=0.01).until(lambda d: d.execute_script(
                    "return document.body.dataset.ready === 'true'"))
            if not step["files"]:
                WebDriverWait(driver, 60, poll_frequency=0.01).until(lambda d: d.execute_script(
                    "return document.readyState === 'complete'"))
                times.append(driver.execute_script(
                    "return (%s)(arguments[0])" % COMPARE_PROBE[1], step["ready"]))
                continue
            driver.execute_script("(%s)()" % COMPARE_PROBE[0])
            driver.find_element(By.ID, "files").send_keys("\n".join(step["files"]))
            WebDriverWait(driver, 900, poll_frequency=0.05).until(lambda d: d.execute_script(
                "return window.compareProbe.finished !== null"))
            times.append(driver.execute_script(
                "return window.compareProbe.finished - window.compareProbe.started"))
            if step["check"]:
                checked.append((step, driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    " (%s)().then(done, (error) => done({ error: String(error) }))"
                    % CHECK_OUTPUTS)))
        return times, checked, driver.capabilities.get("browserVersion", "?")
    finally:
        browser.quit()


def run_plan_in_firefox(plan, folder):
    listing = folder / "plan.json"
    listing.write_text(json.dumps(plan))
    seen = json.loads(subprocess.run(
        ["node", str(BENCH / "web-compare-firefox.mjs"), "--plan", str(listing)],
        check=True, stdout=subprocess.PIPE).stdout)
    checked = [(plan[index], outputs) for index, outputs in seen["checked"]]
    return seen["times"], checked, seen["browser"]


def run_plan(engine, plan, folder):
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="flashmorph-compare-", dir=folder))
    try:
        if engine == "firefox":
            return run_plan_in_firefox(plan, scratch)
        return run_plan_in_selenium(engine, plan, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def check_outputs(engine, checked):
    """Every reference's outputs are the program's conversion, byte for byte."""
    for step, outputs in checked:
        expected = {}
        for path in step["files"]:
            name = pathlib.Path(path).name
            digest = hashlib.sha256(expected_conversion(pathlib.Path(path).read_bytes())).hexdigest()
            expected[re.sub(r"\.8xk$", ".73k", name, flags=re.I) if len(step["files"]) > 1
                     else ""] = digest
        if outputs != expected:
            wrong = sorted(name for name in expected if outputs.get(name) != expected[name])
            sys.exit("%s: %s gives wrong outputs for %s (%s%s)" % (
                engine, step["subject"], step["case"], ", ".join(wrong[:3]),
                "" if "error" not in outputs else outputs["error"]))


def print_ratios(engine, measured, cases, mean=False):
    average = statistics.mean if mean else statistics.median
    for case, references in cases:
        ours = average(measured[(case, "flashmorph")])
        for name in references:
            theirs = average(measured[(case, name)])
            print("%-9s %-28s %-30s %9.1f %9.1f %7.2f" % (
                engine, case, name, ours, theirs, ours / theirs), flush=True)


def compare(page, engines, folder, rounds, label):
    cases = comparison_cases(folder)
    starts = [("an empty page", REFERENCES / "empty.html"),
              ("the core alone", core_only_page(page, folder))]
    print("%s:" % label)
    print("%-9s %-28s %-30s %9s %9s %7s" % (
        "engine", "case", "reference", "page (ms)", "ref. (ms)", "ratio"))
    for engine in engines:
        # The start in a browser of its own, before anything else: means of
        # many loads, as WebKit's clock counts whole milliseconds.
        times, _, version = run_plan(engine, start_plan(page, starts, START_LOADS), folder)
        measured = {}
        for step, milliseconds in zip(start_plan(page, starts, START_LOADS), times):
            measured.setdefault(("the page's start, from disk", step["subject"]),
                                []).append(milliseconds)
        print_ratios(engine, measured, [("the page's start, from disk",
                                         [name for name, _ in starts])], mean=True)
        plan = comparison_plan(page, cases, rounds)
        times, checked, version = run_plan(engine, plan, folder)
        check_outputs(engine, checked)
        measured = {}
        for step, milliseconds in zip(plan, times):
            measured.setdefault((step["case"], step["subject"]), []).append(milliseconds)
        print_ratios(engine, measured, [(case, [name for name, _ in references])
                                        for case, _, references, _ in cases])
        print("  (%s %s, %d rounds, %d loads for the start; every reference's outputs checked)"
              % (engine, version, rounds, START_LOADS), flush=True)


def memory_per_file(page, folder):
    """The page's memory for a school's batch, in Chromium: its JavaScript
    heap (with the ArrayBuffers' bytes) after a full collection, once a
    batch of 1,000, 10,000 and 30,000 small files made in the page
    (tests/web/drops.js) has finished, above the idle page's, per file."""
    drops = (tests / "web" / "drops.js").read_text()
    print("%-7s %10s %18s %14s" % ("files", "time (s)", "heap above idle", "per file"))
    for count in (1000, 10000, 30000):
        own = folder / ("memory-%d" % count)  # each browser its own downloads
        own.mkdir()
        browser = drivers.Chromium(own, Settings)
        driver = browser.driver
        try:
            driver.get(page.resolve().as_uri())
            WebDriverWait(driver, 60).until(lambda d: d.execute_script(
                "return document.body.dataset.ready === 'true'"))
            driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
            idle = heap_used(driver)
            started = time.monotonic()
            driver.execute_script(drops + "testDropSchool(arguments[0]);", count)
            WebDriverWait(driver, 900, poll_frequency=0.05).until(lambda d: d.execute_script(
                "return / converted/.test(document.getElementById('status').textContent)"))
            seconds = time.monotonic() - started
            status = driver.find_element(By.ID, "status").text
            if not status.startswith("%d converted" % count):
                sys.exit("the batch of %d ended with %r" % (count, status))
            time.sleep(1)  # the downloads' URLs, given after the batch
            driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
            above = heap_used(driver) - idle
            print("%-7d %10.1f %14.1f MiB %11.2f KiB" % (count, seconds, above / MIB,
                                                       above / count / 1024), flush=True)
        finally:
            browser.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page", nargs="?", type=pathlib.Path,
                        default=pathlib.Path("build/web/web/flashmorph.html"))
    parser.add_argument("--only", choices=["files", "batches", "memory", "compare"])
    parser.add_argument("--engines", default="chromium,firefox,webkit")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="all,2,3",
                        help="the comparison on all cores and pinned to so many (taskset)")
    parser.add_argument("--label", help=argparse.SUPPRESS)
    settings = parser.parse_args()
    engines = settings.engines.split(",")
    if settings.only == "compare" and settings.cores != "all":
        # Each count of cores in a run of its own, pinned with taskset, which
        # every browser process it starts inherits.
        for cores in settings.cores.split(","):
            pinned = [] if cores == "all" else ["taskset", "-c", "0-%d" % (int(cores) - 1)]
            subprocess.run(pinned + [sys.executable, __file__, str(settings.page), "--only",
                                     "compare", "--engines", settings.engines, "--rounds",
                                     str(settings.rounds), "--cores", "all", "--label",
                                     "all cores" if cores == "all" else cores + " cores"],
                           check=True)
        return
    if settings.only != "files" and "webkit" in engines and not os.environ.get("DISPLAY"):
        # WebKitGTK needs a display: the whole bench runs again on one of its own.
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="flashmorph-web-bench-"))
    try:
        if settings.only == "compare":
            compare(settings.page, engines, folder, settings.rounds,
                    settings.label or "all cores")
            return
        if settings.only == "memory":
            memory_per_file(settings.page, folder)
            return
        if settings.only != "batches":
            browser = drivers.Chromium(folder, Settings)
            driver = browser.driver
            try:
                driver.get(settings.page.resolve().as_uri())
                WebDriverWait(driver, 60).until(lambda d: d.execute_script(
                    "return document.body.dataset.ready === 'true'"))
                print("browser: " + driver.capabilities.get("browserVersion", "?"))
                timings(driver, folder, browser.downloads)
                batch_heap(driver, folder)
            finally:
                browser.quit()
        if settings.only != "files":
            batches(settings.page, engines, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
