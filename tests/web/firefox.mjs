// The built flashmorph.html in a real headless Firefox, driven over
// WebDriver BiDi by puppeteer-core: the cases that every engine must pass
// (run.py runs them in Chromium and WebKit), as a user meets them, and
// Firefox's own: batch after batch downloaded by Enter once its Downloads
// panel has taken the window's focus. Every test has a browser, a profile and a download folder of its
// own, starts each download from the page's focused button at Firefox's
// default settings, and fails at once on an error in the page.
//
// usage: node tests/web/firefox.mjs --page flashmorph.html [--firefox PATH]
// Needs Debian's firefox-esr and unzip, and `npm ci` for puppeteer-core.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

import { expectedConversion } from "../expected_conversion.mjs";
import { serve } from "./serve.mjs";

const { values: settings } = parseArgs({
  options: {
    page: { type: "string" },
    site: { type: "string" },
    "site-maker": { type: "string" },
    version: { type: "string", default: "" },
    firefox: { type: "string", default: "/usr/bin/firefox-esr" },
  },
});
assert.ok(settings.page, "--page flashmorph.html is needed");

const readFailed = "Could not read 8XK file!";
const zipName = "flashmorph-73k.zip";
const waitMilliseconds = 60000;
const downloadMilliseconds = 30000;

// Reproducible bytes of the test's own making.
function randomBytes(size, seed) {
  const bytes = Buffer.alloc(size);
  let state = seed >>> 0 || 1;
  for (let index = 0; index < size; ++index) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    bytes[index] = state & 0xff;
  }
  return bytes;
}

// A TI-83 Plus Flash application's header followed by made-up data.
function application(size, seed) {
  const header = Buffer.alloc(78);
  header.write("**TIFL**", 0, "latin1");
  header[8] = 0x01;
  Buffer.from([0x22, 0x12, 0x20, 0x26]).copy(header, 12); // revised 22 Dec 2026, BCD
  header[16] = 5;
  header.write("HELLO", 17, "latin1");
  header[48] = 0x73; // the TI-83 Plus
  header[49] = 0x24; // an application
  header.writeUInt32LE(size, 74);
  return Buffer.concat([header, randomBytes(size, seed)]);
}

// One test's folder, Firefox and page, opened from disk and ready; closed
// and removed when the test ends.
// `runs`: false where the page's script is not to run at all.
async function openPage(t, { viewport, address, errorsExpected = false, runs = true } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "flashmorph-firefox-"));
  const pageFolder = path.join(folder, "page");
  const inputs = path.join(folder, "inputs");
  const downloads = path.join(folder, "downloads");
  for (const made of [pageFolder, inputs, downloads]) fs.mkdirSync(made);
  const page = path.join(pageFolder, "flashmorph.html");
  fs.copyFileSync(settings.page, page);
  // A home of its own: what Firefox keeps beside its profile (its crash
  // helper's log, its caches) stays in the test's folder.
  const home = path.join(folder, "home");
  fs.mkdirSync(home);
  const browser = await puppeteer.launch({
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
           XDG_CACHE_HOME: path.join(home, ".cache"), XDG_DATA_HOME: path.join(home, ".local/share") },
    browser: "firefox",
    protocol: "webDriverBiDi",
    executablePath: settings.firefox,
    headless: true,
    // Where downloads go; how they are taken stays Firefox's default.
    extraPrefsFirefox: { "browser.download.dir": downloads, "browser.download.folderList": 2 },
  });
  t.after(async () => {
    await browser.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  const tab = await browser.newPage();
  const errors = [];
  tab.on("pageerror", (error) => errors.push(String(error.message || error)));
  tab.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  if (!errorsExpected) t.after(() => assert.deepEqual(errors, [], "errors in the page"));
  if (viewport) await tab.setViewport(viewport);
  await tab.goto(address || pathToFileURL(page).href);

  const context = {
    tab, inputs, downloads, errors,
    // Waits for `condition` in the page; fails at once on an error in it.
    async waitFor(what, condition, argument, milliseconds = waitMilliseconds) {
      const deadline = Date.now() + milliseconds;
      for (;;) {
        const result = await tab.evaluate(condition, argument);
        if (result) return result;
        if (!errorsExpected) assert.deepEqual(errors, [], what + ": errors in the page");
        if (Date.now() > deadline) {
          const seen = await tab.evaluate(async () => {
            const notice = (id) => { const element = document.getElementById(id); return element && !element.hidden ? element.textContent : ""; };
            const workers = navigator.serviceWorker;
            const registration = workers && await workers.getRegistration();
            const state = (worker) => (worker ? worker.state : "none");
            return `status: ${document.getElementById("status").textContent}; ` +
              `notices: ${notice("offline")}${notice("update")}; controlled: ${!!(workers && workers.controller)}; ` +
              (registration ? `worker installing ${state(registration.installing)}, waiting ${state(registration.waiting)}, active ${state(registration.active)}, scope ${registration.scope}`
                : "no registration");
          });
          assert.fail(`${what} within ${milliseconds} ms (downloads: ${fs.readdirSync(downloads)}; ${seen})`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    makeInputs(files) {
      return Object.entries(files).map(([name, data]) => {
        const file = path.join(inputs, name);
        fs.writeFileSync(file, data);
        return file;
      });
    },
    async choose(paths) {
      await (await tab.$("#files")).uploadFile(...paths);
    },
    // Waits until the batch of `count` rows is done; returns each row's
    // name, outcome, result and size.
    async batch(count) {
      await context.waitFor(`the batch of ${count} files did not finish`, (expected) => {
        const rows = document.querySelectorAll("#results tbody tr");
        const status = document.getElementById("status").textContent;
        return rows.length === expected && Array.from(rows).every((row) => row.dataset.outcome) &&
          !/^(Converting|Ready)/.test(status);
      }, count);
      return tab.evaluate(() => Object.fromEntries(Array.from(
        document.querySelectorAll("#results tbody tr"), (row) => [
          row.querySelector("td.file").textContent,
          { outcome: row.dataset.outcome, result: row.querySelector("td.result").innerText.trim(),
            size: row.querySelector("td.size").textContent,
            patches: Array.from(row.querySelectorAll("ul.patches li"), (item) => item.textContent) },
        ])));
    },
    status: () => tab.evaluate(() => document.getElementById("status").textContent),
    // Enter on the batch's button, which must have the focus; returns its text.
    async downloadBatch() {
      const focused = await tab.evaluate(() =>
        [document.activeElement.tagName, document.activeElement.className,
         document.activeElement.textContent]);
      assert.deepEqual(focused.slice(0, 2), ["BUTTON", "primary"],
                       "the download button does not have the focus");
      await tab.keyboard.press("Enter");
      return focused[2];
    },
    // Waits until exactly these downloads are complete (each under its own
    // name, no .part left, the same size as a moment before); returns
    // their bytes.
    async downloaded(names) {
      const deadline = Date.now() + downloadMilliseconds;
      let sizesBefore = null;
      for (;;) {
        const present = fs.readdirSync(downloads);
        const unexpected = present.filter((name) => !names.includes(name) && !name.endsWith(".part"));
        assert.deepEqual(unexpected, [], "unexpected downloads");
        if (names.every((name) => present.includes(name)) &&
            !present.some((name) => name.endsWith(".part"))) {
          const sizes = JSON.stringify(names.map((name) => fs.statSync(path.join(downloads, name)).size));
          if (sizes === sizesBefore) {
            return Object.fromEntries(names.map((name) =>
              [name, fs.readFileSync(path.join(downloads, name))]));
          }
          sizesBefore = sizes;
        }
        assert.ok(Date.now() < deadline, `downloads did not finish (downloads: ${present})`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
  };
  if (!runs) return context;
  await context.waitFor("the converter never became ready", () => document.body.dataset.ready);
  assert.equal(await tab.evaluate(() => document.body.dataset.ready), "true",
               "the page says: " + await context.status());
  return context;
}

// The entries of a .zip as Info-ZIP's unzip reads them: it must list the
// archive without a warning and unpack each entry under its own name,
// inside the folder it is given.
function unzip(data) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "flashmorph-unzip-"));
  try {
    const archive = path.join(folder, "batch.zip");
    fs.writeFileSync(archive, data);
    const listing = execFileSync("unzip", ["-l", archive], { encoding: "utf8" });
    assert.doesNotMatch(listing, /warning/i);
    const inside = path.join(folder, "inside");
    execFileSync("unzip", ["-q", archive, "-d", inside]);
    assert.deepEqual(fs.readdirSync(folder).sort(), ["batch.zip", "inside"]);
    return Object.fromEntries(fs.readdirSync(inside).map((name) =>
      [name, fs.readFileSync(path.join(inside, name))]));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

test("one file downloads from its focused button", async (t) => {
  const page = await openPage(t);
  const data = application(16 * 1024, 20261222);
  await page.choose(page.makeInputs({ "typical.8xk": data }));
  const rows = await page.batch(1);
  assert.equal(await page.status(), "1 converted.");
  assert.equal(await page.downloadBatch(), "Download typical.73k");
  assert.deepEqual(await page.downloaded(["typical.73k"]),
                   { "typical.73k": expectedConversion(data) });
  assert.equal(rows["typical.8xk"].size, `${data.length.toLocaleString("en")} bytes`);
  assert.deepEqual(rows["typical.8xk"].patches,
                   ["12: 22 \u2192 08", "15: 26 \u2192 01", "48: 73 \u2192 74"]);
});

test("batch after batch downloads by Enter on its focused button", async (t) => {
  // Firefox opens its Downloads panel after the first download, and the
  // page no longer has the window's focus.
  const page = await openPage(t);
  const first = application(300, 31);
  const second = { "left.8xk": application(400, 32), "right.8xk": application(500, 33) };
  const third = application(600, 34);
  await page.choose(page.makeInputs({ "first.8xk": first }));
  await page.batch(1);
  assert.equal(await page.downloadBatch(), "Download first.73k");
  await page.downloaded(["first.73k"]);
  await page.choose(page.makeInputs(second));
  await page.batch(2);
  assert.equal(await page.downloadBatch(), "Download all 2 as " + zipName);
  const archive = unzip((await page.downloaded(["first.73k", zipName]))[zipName]);
  assert.deepEqual(archive, { "left.73k": expectedConversion(second["left.8xk"]),
                              "right.73k": expectedConversion(second["right.8xk"]) });
  await page.choose(page.makeInputs({ "third.8xk": third }));
  await page.batch(1);
  assert.equal(await page.downloadBatch(), "Download third.73k");
  const downloaded = await page.downloaded(["first.73k", zipName, "third.73k"]);
  assert.deepEqual([downloaded["first.73k"], downloaded["third.73k"]],
                   [expectedConversion(first), expectedConversion(third)]);
});

test("a batch downloads as one .zip", async (t) => {
  const page = await openPage(t);
  const inputs = {
    "typical.8xk": application(16 * 1024, 7),
    "empty.8xk": Buffer.alloc(0),
    "short.8xk": Buffer.from(Array.from({ length: 20 }, (_, index) => index + 1)),
    "several-blocks.8xk": randomBytes(3 * 1024 * 1024 + 3, 8),
    "UPPER.8XK": application(100, 9),
    "caf\u00e9 \u65e5\u672c\u8a9e.8xk": application(200, 10),
  };
  await page.choose(page.makeInputs(inputs));
  await page.batch(Object.keys(inputs).length);
  assert.equal(await page.status(), "6 converted, 3 with a note.");
  assert.equal(await page.downloadBatch(), "Download all 6 as " + zipName);
  const archive = unzip((await page.downloaded([zipName]))[zipName]);
  assert.deepEqual(archive, Object.fromEntries(Object.entries(inputs).map(([name, data]) =>
    [name.replace(/\.8xk$/i, ".73k"), expectedConversion(data)])));
});

test("a file that cannot be read is reported and the others arrive", async (t) => {
  const page = await openPage(t);
  // Holds the page's reads until the chosen file is gone.
  await page.tab.evaluate(fs.readFileSync(new URL("./hold_reads.js", import.meta.url), "utf8"));
  const inputs = { "before.8xk": application(500, 1), "deleted.8xk": application(500, 2),
                   "after.8xk": application(500, 3) };
  await page.choose(page.makeInputs(inputs));
  fs.unlinkSync(path.join(page.inputs, "deleted.8xk"));
  await page.tab.evaluate(() => window.openTestGate());
  const rows = await page.batch(3);
  assert.deepEqual(rows["deleted.8xk"], { outcome: "failed", result: readFailed, size: "",
                                          patches: [] });
  assert.equal(await page.status(), "2 converted, 1 could not be read.");
  await page.downloadBatch();
  assert.deepEqual(unzip((await page.downloaded([zipName]))[zipName]), {
    "before.73k": expectedConversion(inputs["before.8xk"]),
    "after.73k": expectedConversion(inputs["after.8xk"]),
  });
});

// File `index` of a school's batch, as tests/web/drops.js makes it in the
// page: even ones applications, odd ones not.
function schoolFile(index) {
  const bytes = Buffer.alloc(90);
  if (index % 2 === 0) {
    bytes.write("**TIFL**", 0, "latin1");
    bytes[48] = 0x73;
    bytes[49] = 0x24;
  }
  for (let at = 78; at < bytes.length; ++at) bytes[at] = (index * 7 + at) & 0xff;
  return bytes;
}
const drops = fs.readFileSync(new URL("./drops.js", import.meta.url), "utf8");

test("a school's ten thousand files convert with their notes, and the next batch too",
     async (t) => {
  const page = await openPage(t);
  const count = 10000;
  await page.tab.evaluate(drops);
  await page.tab.evaluate((files) => window.testDropSchool(files), count);
  await page.waitFor(`the batch of ${count} did not finish`,
                     () => document.getElementById("status").textContent.endsWith("."),
                     undefined, 300000);
  assert.equal(await page.status(), `${count} converted, ${count / 2} with a note.`);
  assert.deepEqual(await page.tab.evaluate((expected, note) => {
    const rows = document.querySelectorAll("#results tbody tr");
    if (rows.length !== expected) return ["rows: " + rows.length];
    return Array.from(rows).flatMap((row, index) => {
      const name = "p" + String(index).padStart(5, "0") + ".8xk";
      return row.querySelector("td.file").textContent === name &&
        row.dataset.outcome === "converted" && row.dataset.note === (index % 2 ? note : undefined)
        ? [] : [name + ": " + row.dataset.outcome + ", " + row.dataset.note];
    });
  }, count, "This does not look like a TI-83 Plus application."), []);
  assert.equal(await page.downloadBatch(), `Download all ${count} as ${zipName}`);
  const archive = unzip((await page.downloaded([zipName]))[zipName]);
  assert.equal(Object.keys(archive).length, count);
  for (let index = 0; index < count; ++index) {
    const name = "p" + String(index).padStart(5, "0") + ".73k";
    assert.ok(archive[name] && archive[name].equals(expectedConversion(schoolFile(index))), name);
  }
  fs.rmSync(path.join(page.downloads, zipName));
  const inputs = { "next.8xk": application(300, 2), "noted.8xk": Buffer.from("no application") };
  await page.choose(page.makeInputs(inputs));
  await page.batch(2);
  assert.equal(await page.status(), "2 converted, 1 with a note.");
  await page.downloadBatch();
  assert.deepEqual(unzip((await page.downloaded([zipName]))[zipName]), Object.fromEntries(
    Object.entries(inputs).map(([name, data]) => [name.replace(".8xk", ".73k"),
                                                  expectedConversion(data)])));
});

test("a phone never scrolls sideways", async (t) => {
  const page = await openPage(t, { viewport: { width: 360, height: 740 } });
  const width = () => document.documentElement.scrollWidth;
  assert.ok(await page.tab.evaluate(width) <= 360);
  const longName = "a-very-long-application-name-without-any-spaces-at-all-".repeat(2) + "v2.8xk";
  await page.choose(page.makeInputs({ [longName]: application(200, 1),
                                      "short.8xk": Buffer.alloc(20, 1) }));
  await page.batch(2);
  await page.tab.evaluate(() => document.querySelectorAll("details")
    .forEach((details) => { details.open = true; }));
  assert.ok(await page.tab.evaluate(width) <= 360, "the page scrolls sideways");
  // Each patch reads on one line.
  const heights = await page.tab.evaluate(() => Array.from(
    document.querySelectorAll("#results tbody tr:last-child ul.patches li"),
    (item) => item.getBoundingClientRect().height / parseFloat(getComputedStyle(item).lineHeight)));
  assert.equal(heights.length, 3);
  for (const lines of heights) assert.ok(lines < 2, `a patch wraps (${lines} lines)`);
  // One file: its button wraps a name with no space in it too.
  await page.choose(page.makeInputs({ "my_calculator_game_collection_v2.8xk": application(300, 2) }));
  await page.batch(1);
  assert.ok(await page.tab.evaluate(width) <= 360, "the one file's button runs off the page");
});

// A folder served as a host serves it, with this build's site at its root
// and `placed` (folder: site) beside it; removed when the test ends.
async function host(t, placed = {}, serving = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "flashmorph-served-"));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  fs.cpSync(settings.site, root, { recursive: true });
  for (const [folder, site] of Object.entries(placed))
    fs.cpSync(site, path.join(root, folder), { recursive: true });
  const server = await serve(root, serving);
  t.after(server.stop);
  return { root, ...server };
}

// The same build at version 9.9.9, made by the build's own site maker.
function nextVersion(t) {
  assert.ok(settings["site-maker"] && settings.version, "--site-maker and --version are needed");
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "flashmorph-next-"));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const page = path.join(folder, "flashmorph.html");
  fs.writeFileSync(page, fs.readFileSync(settings.page, "utf8")
    .replaceAll("flashmorph " + settings.version, "flashmorph 9.9.9"));
  const maker = settings["site-maker"];
  const source = path.dirname(path.dirname(maker));
  execFileSync("python3", [maker, page, page, path.join(path.dirname(maker), "sw.js"),
                           path.join(source, "packaging/icons/flashmorph.svg"), "rsvg-convert",
                           "9.9.9", path.join(folder, "site"), path.join(folder, "site.zip"),
                           "315532800"]);
  return path.join(folder, "site");
}

const controlled = () => !!(navigator.serviceWorker && navigator.serviceWorker.controller);
const ready = () => document.body.dataset.ready === "true";

async function convertsOne(page, stem, data) {
  for (const name of fs.readdirSync(page.downloads)) fs.rmSync(path.join(page.downloads, name));
  await page.choose(page.makeInputs({ [stem + ".8xk"]: data }));
  await page.batch(1);
  await page.downloadBatch();
  assert.deepEqual(await page.downloaded([stem + ".73k"]),
                   { [stem + ".73k"]: expectedConversion(data) });
}

test("once visited, the site converts with no network", { skip: !settings.site && "no --site given" },
     async (t) => {
  const server = await host(t);
  const page = await openPage(t, { address: server.address });
  await page.waitFor("no service worker took the page", controlled);
  await server.stop();
  await page.tab.reload();
  await page.waitFor("the page did not come back offline", ready);
  await convertsOne(page, "offline", application(2000, 3));
});

test("two copies on one server each work offline", { skip: !settings.site && "no --site given" },
     async (t) => {
  const server = await host(t, { v100: settings.site, v101: nextVersion(t) });
  const page = await openPage(t, { address: server.address + "v100/" });
  await page.waitFor("no service worker took v100/", controlled);
  await page.tab.goto(server.address + "v101/");
  await page.waitFor("no service worker took v101/", controlled);
  await server.stop();
  for (const [folder, version] of [["v100", settings.version], ["v101", "9.9.9"]]) {
    await page.tab.goto(server.address + folder + "/");
    await page.waitFor(`${folder}/ did not come back offline`, ready);
    assert.equal(await page.tab.evaluate(() => document.querySelector("footer").textContent),
                 "flashmorph " + version);
    await convertsOne(page, folder, application(300, folder.length + version.length));
  }
});

test("a cache someone else deleted is filled again at the next opening",
     { skip: !settings.site && "no --site given" }, async (t) => {
  const server = await host(t);
  const page = await openPage(t, { address: server.address });
  await page.waitFor("no service worker took the page", controlled);
  await page.tab.evaluate(async () => {
    for (const name of await caches.keys()) await caches.delete(name);
  });
  await page.tab.reload();
  await page.waitFor("the page did not open", ready);
  const files = fs.readdirSync(settings.site).filter((name) => name !== "sw.js").length + 1;
  await page.waitFor("the cache was not filled again", async (expected) => {
    let count = 0;
    for (const name of await caches.keys()) count += (await (await caches.open(name)).keys()).length;
    return count === expected;
  }, files);
  await server.stop();
  await page.tab.reload();
  await page.waitFor("the page did not come back offline", ready);
  await convertsOne(page, "refilled", application(700, 11));
});

test("a server's own policy that refuses its script leaves a word",
     { skip: !settings.site && "no --site given" }, async (t) => {
  const server = await host(t, {}, { headers: { "content-security-policy": "default-src 'self'" } });
  const page = await openPage(t, { address: server.address, errorsExpected: true, runs: false });
  assert.match(await page.tab.evaluate(() => {
    const said = document.getElementById("not-running");
    return said && said.checkVisibility() ? said.textContent : "";
  }), /does not let the page's own script run/);
});

test("where its worker cannot register, it says it cannot work offline",
     { skip: !settings.site && "no --site given" }, async (t) => {
  for (const [types, address] of [[{ ".js": "text/plain" }, ""], [{}, "tools/flashmorph"]]) {
    const server = await host(t, { "tools/flashmorph": settings.site }, { types });
    const page = await openPage(t, { address: server.address + address, errorsExpected: true });
    await page.waitFor("the page never became ready", ready);
    const said = await page.waitFor("the page did not say it cannot work offline", () => {
      const offline = document.getElementById("offline");
      return !offline.hidden && offline.textContent;
    });
    assert.match(said, /^This copy of flashmorph cannot work offline: its server did not let it keep its files \(.*\)\. It converts while its server can be reached\.$/s, address);
    await server.stop();
  }
});

test("a request with a query is answered offline", { skip: !settings.site && "no --site given" },
     async (t) => {
  const server = await host(t);
  const page = await openPage(t, { address: server.address });
  await page.waitFor("no service worker took the page", controlled);
  await server.stop();
  await page.tab.goto(server.address + "?source=app");
  await page.waitFor("./?source=app did not open offline", ready);
  await convertsOne(page, "queried", application(400, 31));
});

test("a host that sends index.html to its folder opens both, online and offline",
     { skip: !settings.site && "no --site given" }, async (t) => {
  const server = await host(t, {}, { cleanUrls: true });
  const page = await openPage(t, { address: server.address });
  await page.waitFor("no service worker took the page", controlled);
  for (const online of [true, false]) {
    if (!online) await server.stop();
    for (const address of [server.address + "index.html", server.address]) {
      await page.tab.goto(address);
      await page.waitFor(`${address} did not open (online: ${online})`, ready);
    }
  }
  await convertsOne(page, "clean", application(500, 32));
});

test("a first visit below another worker offers no update",
     { skip: !settings.site && "no --site given" }, async (t) => {
  const server = await host(t, { v2: settings.site, "tools/flashmorph": settings.site });
  fs.writeFileSync(path.join(server.root, "other-sw.js"),
                   "self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));");
  fs.writeFileSync(path.join(server.root, "other.html"), "<!doctype html><title>Another app</title>" +
                   "<link rel=\"icon\" href=\"data:,\"><script>navigator.serviceWorker.register('other-sw.js')</script>");
  const page = await openPage(t, { address: server.address });
  for (const [first, then] of [["", "v2/"], ["other.html", "tools/flashmorph/"]]) {
    await page.tab.goto(server.address + first);
    await page.waitFor(`${first || "/"} had no worker`, controlled);
    await page.tab.goto(server.address + then);
    await page.waitFor(`the worker of ${then} never ran`, async (scope) => {
      const registration = await navigator.serviceWorker.getRegistration();
      return !!registration && registration.scope === scope && !!registration.active &&
        registration.active.state === "activated";
    }, server.address + then);
    await new Promise((resolve) => setTimeout(resolve, 500)); // time for an offer it should not make
    assert.equal(await page.tab.evaluate(() => document.getElementById("update").hidden), true,
                 then + ": a first visit offered a new version");
  }
});

test("a page its host changed says why it cannot work offline",
     { skip: !settings.site && "no --site given" }, async (t) => {
  const server = await host(t);
  const index = path.join(server.root, "index.html");
  fs.writeFileSync(index, fs.readFileSync(index, "utf8").replace("</body>", "<!-- the host's line -->\n</body>"));
  const page = await openPage(t, { address: server.address, errorsExpected: true });
  const said = await page.waitFor("the page did not say it cannot work offline", () => {
    const offline = document.getElementById("offline");
    return !offline.hidden && offline.textContent;
  });
  assert.equal(said, "This copy of flashmorph cannot work offline: index.html on its server is " +
               "not this build's (other bytes). It converts while its server can be reached.");
  assert.ok(await page.tab.evaluate(() => {
    const region = document.getElementById("offline").parentElement.closest("[aria-live], [role=status]");
    return region !== null && !region.closest("[hidden]");
  }), "the notice is in no live region");
});

test("other pages below the site's folder come from the server",
     { skip: !settings.site && "no --site given" }, async (t) => {
  const server = await host(t);
  fs.mkdirSync(path.join(server.root, "docs"));
  fs.writeFileSync(path.join(server.root, "docs", "timetable.html"),
                   "<!doctype html><title>Timetable</title><p>Monday: maths");
  const page = await openPage(t, { address: server.address });
  await page.waitFor("no service worker took the page", controlled);
  for (const [name, shown] of [["docs/timetable.html", "Monday: maths"], ["missing.html", "404"]]) {
    server.requests.length = 0;
    await page.tab.goto(server.address + name);
    assert.match(await page.tab.evaluate(() => document.body.textContent), new RegExp(shown), name);
    assert.ok(server.requests.includes("/" + name), name + " never reached the server");
  }
});
