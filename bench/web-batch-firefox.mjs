// bench/web-page.py's batch in headless Firefox (driven over WebDriver
// BiDi, which Python's driver here does not speak): opens the page from
// disk in a Firefox of its own, puts in batch_probe.js, chooses the files
// listed one per line in --list, and prints what the probe saw as JSON.
//
// usage: node bench/web-batch-firefox.mjs --page flashmorph.html --list FILE
//            [--hide-table] [--firefox PATH]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

const { values: settings } = parseArgs({
  options: {
    page: { type: "string" },
    list: { type: "string" },
    "hide-table": { type: "boolean", default: false },
    firefox: { type: "string", default: "/usr/bin/firefox-esr" },
  },
});
const probe = fs.readFileSync(new URL("batch_probe.js", import.meta.url), "utf8");
const files = fs.readFileSync(settings.list, "utf8").split("\n").filter(Boolean);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "flashmorph-firefox-bench-"));
const browser = await puppeteer.launch({
  browser: "firefox", protocol: "webDriverBiDi", executablePath: settings.firefox, headless: true,
  userDataDir: path.join(folder, "profile"),
});
try {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1100, height: 900 });
  await tab.goto(pathToFileURL(path.resolve(settings.page)).href);
  await tab.waitForFunction(() => document.body.dataset.ready === "true", { timeout: 60000 });
  await tab.evaluate(`(${probe})(${settings["hide-table"]})`);
  await (await tab.$("#files")).uploadFile(...files);
  await tab.waitForFunction(() => window.batchProbe.finished !== null,
                            { timeout: 900000, polling: 200 });
  const seen = await tab.evaluate(() => window.batchProbe);
  seen.browser = await browser.version();
  seen.status = await tab.evaluate(() => document.getElementById("status").textContent);
  process.stdout.write(JSON.stringify(seen) + "\n");
} finally {
  await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
