// bench/web-page.py's comparison in headless Firefox (driven over WebDriver
// BiDi, which Python's driver here does not speak): runs the measurements
// of --plan, a JSON list of { url, files (paths, or null for the page's
// start), ready ("product": flashmorph's page, ready to convert; "load":
// a page of the benchmark's own), blank (loaded in the one tab after
// about:blank, for a start: a new tab costs Firefox tens of milliseconds),
// check (the outputs' digests wanted) }, one after another, each in a
// fresh page of one Firefox of its own, and prints the milliseconds of
// each as JSON: from the file input's change event to the status saying
// how many converted, or for a start from the navigation to the page's
// being ready; and each checked step's outputs, by the step's index.
//
// usage: node bench/web-compare-firefox.mjs --plan FILE [--firefox PATH]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

import puppeteer from "puppeteer-core";

const { values: settings } = parseArgs({
  options: {
    plan: { type: "string" },
    firefox: { type: "string", default: "/usr/bin/firefox-esr" },
  },
});
// The probe put in before a choice, and the start read once a page is ready.
const [probe, start] = fs.readFileSync(new URL("compare_probe.js", import.meta.url), "utf8")
  .split("\n// start\n");
const checkOutputs = fs.readFileSync(new URL("check_outputs.js", import.meta.url), "utf8");
const plan = JSON.parse(fs.readFileSync(settings.plan, "utf8"));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "flashmorph-firefox-compare-"));
const browser = await puppeteer.launch({
  browser: "firefox", protocol: "webDriverBiDi", executablePath: settings.firefox, headless: true,
  userDataDir: path.join(folder, "profile"),
});
const times = [];
const checked = [];
let blankTab = null;
try {
  for (const [index, step] of plan.entries()) {
    let tab;
    if (step.blank) {
      blankTab = blankTab || await browser.newPage();
      tab = blankTab;
      await tab.goto("about:blank");
    } else {
      tab = await browser.newPage();
    }
    await tab.goto(step.url);
    if (step.ready === "product") {
      await tab.waitForFunction(() => document.body.dataset.ready === "true", { timeout: 60000 });
    }
    if (!step.files) {
      await tab.waitForFunction(() => document.readyState === "complete", { timeout: 60000 });
      times.push(await tab.evaluate(`(${start})(${JSON.stringify(step.ready)})`));
    } else {
      await tab.evaluate(`(${probe})()`);
      await (await tab.$("#files")).uploadFile(...step.files);
      await tab.waitForFunction(() => window.compareProbe.finished !== null,
                                { timeout: 900000, polling: 50 });
      times.push(await tab.evaluate(() => window.compareProbe.finished - window.compareProbe.started));
      if (step.check) checked.push([index, await tab.evaluate(`(${checkOutputs})()`)]);
    }
    if (tab !== blankTab) await tab.close();
  }
  process.stdout.write(JSON.stringify({ times, checked, browser: await browser.version() }) + "\n");
} finally {
  await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
