// What the web page says (web/words.js), on tables of cases: sizes, the
// header bytes, a batch's status and what "Save all to a folder" did.
//
// usage: node --test tests/web/words_test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const context = vm.createContext({});
vm.runInContext(fs.readFileSync(new URL("../../web/words.js", import.meta.url), "utf8"), context);
const words = context.flashmorphWords;

test("sizes and counts read as a person says them", () => {
  const cases = [
    [words.size(1), "1 byte"],
    [words.size(0), "0 bytes"],
    [words.size(20), "20 bytes"],
    [words.size(1234567), "1,234,567 bytes"],
    [words.converting(1), "Converting 1 file\u2026"],
    [words.converting(3000), "Converting 3000 files\u2026"],
  ];
  for (const [said, expected] of cases) assert.equal(said, expected);
});

test("each header byte reads as its offset, the old byte and the new, in hex", () => {
  const cases = [
    [{ offset: 12, replaced: 0x22, written: 0x08 }, "12: 22 \u2192 08"],
    [{ offset: 48, replaced: 0x73, written: 0x74 }, "48: 73 \u2192 74"],
    [{ offset: 49, replaced: 0x0a, written: 0xff }, "49: 0A \u2192 FF"],
    [{ offset: 13, replaced: null, written: 0x01 }, "13: none \u2192 01"],
  ];
  for (const [patch, expected] of cases) assert.equal(words.patchLine(patch), expected);
});

test("a batch's status counts what came of each file", () => {
  const out = { output: {} };
  const noted = { output: {}, note: "a note" };
  const failed = (failure) => ({ failure });
  const cases = [
    [[out], "1 converted."],
    [[], "0 converted."],
    [[out, noted, failed("unread")], "2 converted, 1 with a note, 1 could not be read."],
    [[failed("unconverted"), failed("too large"), failed("too large")],
     "0 converted, 1 could not be converted, 2 too large for this browser."],
    [[out, failed("folder")], "1 converted, 1 folder skipped."],
    [[failed("folder"), failed("folder"), failed("other kind")],
     "0 converted, 2 folders skipped, 1 file of another kind skipped."],
    [[out, failed("other kind"), failed("other kind")],
     "1 converted, 2 files of another kind skipped."],
    [[out, { output: {}, outOfZip: true }, { output: {}, note: "a note", outOfZip: true }],
     "3 converted, 1 with a note, 2 left out of the .zip."],
  ];
  for (const [outcomes, expected] of cases) assert.equal(words.batchStatus(outcomes), expected);
  // The .zip's button says "all" only where it holds them all.
  assert.equal(words.zipButton(3, 3, "f.zip"), "Download all 3 as f.zip");
  assert.equal(words.zipButton(2, 3, "f.zip"), "Download 2 as f.zip");
});

test("why a copy cannot work offline is said in one sentence", () => {
  assert.equal(words.cannotWorkOffline(words.installRefused("index.html on its server is not " +
                                                            "this build's (other bytes)")),
               "This copy of flashmorph cannot work offline: index.html on its server is not " +
               "this build's (other bytes). It converts while its server can be reached.");
  assert.equal(words.installRefused(null), "its worker could not keep its files.");
});

test("what was saved to a folder is told, and what was not is named", () => {
  assert.equal(words.savedToFolder(1, [], "picked"), " Saved 1 file to picked.");
  assert.equal(words.savedToFolder(3, [], "picked"), " Saved 3 files to picked.");
  assert.equal(words.savedToFolder(3, ["a.73k", "b.73k"], "picked"),
               " Saved 1 of 3 files to picked; could not write a.73k, b.73k.");
});

test("every note the converter names has its words, and only none is silent", () => {
  assert.deepEqual(Object.keys(words.notes).sort(), ["alreadyTi73", "none", "notAFlashApplication"]);
  assert.equal(words.notes.none, "");
  assert.ok(words.notes.alreadyTi73 && words.notes.notAFlashApplication);
  const converter = fs.readFileSync(new URL("../../web/converter.js", import.meta.url), "utf8");
  const named = JSON.parse(converter.match(/const notes = (\[[^\]]*\]);/)[1]);
  assert.deepEqual(named.sort(), Object.keys(words.notes).sort());
});
