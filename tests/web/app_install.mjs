// The site installed as an app in Chromium, driven over a pipe (the
// browser's PWA domain of the DevTools protocol exists only there), and
// files opened with it as a file manager's "Open with" opens them: the
// site served from the loopback address by a server of the test's own.
//
// usage: node tests/web/app_install.mjs --site SITE [--chromium PATH]
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { parseArgs } from "node:util";

import puppeteer from "puppeteer-core";

import { expectedConversion } from "../expected_conversion.mjs";
import { serve } from "./serve.mjs";

const { values: settings } = parseArgs({
  options: {
    site: { type: "string" },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});
assert.ok(settings.site, "--site SITE is needed");

async function waitFor(page, what, condition, argument, milliseconds = 60000) {
  const deadline = Date.now() + milliseconds;
  for (;;) {
    const result = await page.evaluate(condition, argument).catch(() => false);
    if (result) return result;
    if (Date.now() > deadline) assert.fail(what + " within " + milliseconds + " ms");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test("installed, the app converts the files the system opens with it", async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "flashmorph-app-"));
  let server, browser;
  // One hook, in this order: node:test runs a test's hooks in the order
  // they were added, and Chromium writes its profile again if the folder
  // goes before the browser does.
  t.after(async () => {
    await browser?.close();
    await server?.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  const inputs = path.join(folder, "inputs");
  const downloads = path.join(folder, "downloads");
  fs.mkdirSync(inputs);
  fs.mkdirSync(downloads);
  // The site at the server's root, and a copy of it in a folder.
  const served = path.join(folder, "served");
  fs.cpSync(settings.site, served, { recursive: true });
  fs.cpSync(settings.site, path.join(served, "v100"), { recursive: true });
  server = await serve(served);
  const base = server.address;
  // An installed app registers itself with the desktop (a desktop entry, a
  // file type) in its user's home: here a home of the test's own.
  const home = path.join(folder, "home");
  fs.mkdirSync(home);
  browser = await puppeteer.launch({
    pipe: true,
    executablePath: settings.chromium,
    headless: true,
    userDataDir: path.join(folder, "profile"),
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, ".local/share"),
           XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache") },
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync",
           ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
  });
  const control = await browser.target().createCDPSession();
  await control.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

  const tab = await browser.newPage();
  await tab.goto(base);
  await waitFor(tab, "the page never became ready", () => document.body.dataset.ready === "true");
  await waitFor(tab, "no service worker took the page",
                () => !!(navigator.serviceWorker && navigator.serviceWorker.controller));
  const tabSession = await tab.target().createCDPSession();
  assert.deepEqual((await tabSession.send("Page.getInstallabilityErrors")).installabilityErrors, []);
  const manifestId = base; // its id: with none of its own, its start_url, the site's own address
  await control.send("PWA.install", { manifestId, installUrlOrBundleUrl: base });

  // Opens `files` with the app, as a file manager does, and returns the
  // window that shows them.
  const open = async (files) => {
    const names = Object.keys(files);
    for (const name of names) fs.writeFileSync(path.join(inputs, name), files[name]);
    // The window of the launch: a page of the app that was not there before
    // (the target that the launch names is replaced as the window opens).
    const before = new Set(browser.targets());
    const { targetIds } = await control.send(
      "PWA.launchFilesInApp", { manifestId, files: names.map((name) => path.join(inputs, name)) });
    assert.equal(targetIds.length, 1);
    const target = await browser.waitForTarget(
      (candidate) => !before.has(candidate) && candidate.type() === "page" &&
        candidate.url().startsWith(base), { timeout: 60000 });
    const window = await target.page();
    await waitFor(window, "the opened files never made a batch", (count) =>
      document.querySelectorAll("#results tbody tr[data-outcome]").length === count &&
      !/^(Converting|Ready)/.test(document.getElementById("status").textContent), names.length);
    return window;
  };
  const downloaded = async (name) => {
    const file = path.join(downloads, name);
    const deadline = Date.now() + 30000;
    while (!fs.existsSync(file) || fs.readdirSync(downloads).some((entry) => entry.endsWith(".crdownload"))) {
      if (Date.now() > deadline) assert.fail("no " + name + " among " + fs.readdirSync(downloads));
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return fs.readFileSync(file);
  };

  const one = Buffer.concat([Buffer.from("**TIFL**"), Buffer.alloc(200, 7)]);
  const files = { "first.8xk": one, "second.8xk": Buffer.alloc(30, 2), "third.8xk": Buffer.alloc(5000, 3) };
  const window = await open(files);
  assert.equal(await window.evaluate(() => document.getElementById("status").textContent),
               "3 converted, 2 with a note.");
  // The batch's button has the focus; the page started no download itself.
  assert.equal(await window.evaluate(() => document.activeElement.textContent),
               "Download all 3 as flashmorph-73k.zip");
  assert.deepEqual(fs.readdirSync(downloads), []);
  // Each row's own download holds the exact conversion.
  const rows = await window.evaluate(async () => Promise.all(Array.from(
    document.querySelectorAll("#results tbody tr"), async (row) => [
      row.querySelector("td.file").textContent,
      Array.from(new Uint8Array(await (await fetch(row.querySelector("td.result a").href))
        .arrayBuffer()))])));
  for (const [name, bytes] of rows)
    assert.deepEqual(Buffer.from(bytes), expectedConversion(files[name]), name);
  await window.keyboard.press("Enter");
  assert.ok((await downloaded("flashmorph-73k.zip")).length > 0);

  // Opening more files makes a new batch, in a window of its own.
  const again = await open({ "fourth.8xk": Buffer.alloc(100, 4) });
  assert.notEqual(again, window);
  assert.equal(await again.evaluate(() => document.getElementById("status").textContent),
               "1 converted, 1 with a note.");
  assert.equal(await again.evaluate(() => document.activeElement.textContent),
               "Download fourth.73k");

  // The copy in a folder installs beside it as an app of its own.
  const copy = await browser.newPage();
  await copy.goto(base + "v100/");
  await waitFor(copy, "no service worker took the copy",
                () => !!(navigator.serviceWorker && navigator.serviceWorker.controller));
  await control.send("PWA.install", { manifestId: base + "v100/", installUrlOrBundleUrl: base + "v100/" });
  for (const id of [base, base + "v100/"])
    await control.send("PWA.getOsAppState", { manifestId: id }); // refused for an app not installed
});
