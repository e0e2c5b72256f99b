// A batch's outputs (web/outputs.js) outside a browser: the page's own
// scripts run as the page runs them, with Node's Blob and a converter of
// the test's own in place of the core, so that what the page makes of the
// core's answers is seen byte by byte.
//
// usage: node --test tests/web/outputs_test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

// A Blob whose bytes the "browser" has lost: reading any of it fails, as a
// browser that could not hold a Blob fails it.
class LostBlob extends Blob {
  slice() {
    return { arrayBuffer: () => Promise.reject(new Error("NotReadableError")) };
  }
}

function load({ blob = Blob } = {}) {
  const context = vm.createContext({ TextEncoder, Blob: blob, Uint8Array, ArrayBuffer, Promise });
  for (const script of ["names.js", "words.js", "outputs.js"]) {
    vm.runInContext(fs.readFileSync(new URL("../../web/" + script, import.meta.url), "utf8"),
                    context, { filename: script });
  }
  return context;
}

// The core's stand-in: it adds one to every byte, in blocks of three, and
// says what the test tells it; its .zip headers are "[NAME]".
function converter({ refuseAt = -1, note = "none", zipHeaders = true, tail = true } = {}) {
  const log = [];
  class FileConversion {
    constructor() {
      this.blockSize = 3;
      this.seen = 0;
    }
    convert(bytes, last) {
      if (bytes.length > this.blockSize) throw new Error("a block larger than blockSize");
      if (refuseAt >= this.seen && refuseAt < this.seen + bytes.length) return null;
      this.seen += bytes.length;
      log.push(last ? "last" : "block");
      return bytes.map((byte) => (byte + 1) & 0xff);
    }
    note() { return note; }
    patches() { return [{ offset: 48, replaced: 0x73, written: 0x74 }]; }
  }
  const encoder = new TextEncoder();
  const zip = {
    start() { log.push("zip start"); },
    add(name) { log.push("zip " + name); return zipHeaders ? encoder.encode("[" + name + "]") : null; },
    finish() { return tail ? encoder.encode("<end>") : null; },
  };
  return { FileConversion, zip, log };
}

// A file as the browser hands it over: its stream gives `pieces` one read
// at a time; `failAt`, a read that fails (the file changed or went).
function file(name, pieces, { failAt = -1, noStream = false } = {}) {
  const chunks = pieces.map((piece) => new Uint8Array(piece));
  return {
    name,
    size: chunks.reduce((sum, chunk) => sum + chunk.length, 0),
    stream() {
      if (noStream) throw new Error("no stream");
      let index = 0;
      return new ReadableStream({
        pull(controller) {
          if (index === failAt) controller.error(new Error("gone"));
          else if (index < chunks.length) controller.enqueue(chunks[index++]);
          else controller.close();
        },
      });
    },
  };
}

const bytesOf = async (blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));
const text = async (blob) => Buffer.from(await blob.arrayBuffer()).toString("latin1");

test("a file read in uneven pieces becomes one output, named, noted and in the .zip", async () => {
  const { flashmorphOutputs, flashmorphWords } = load();
  const core = converter({ note: "notAFlashApplication" });
  const outputs = new flashmorphOutputs.BatchOutputs(core);
  const heard = [];
  const made = await outputs.convert(file("app.8xk", [[1, 2, 3, 4, 5], [6], [7, 8]]),
                                     { onProgress: (done) => heard.push(done) });
  assert.deepEqual(await bytesOf(made.output), [2, 3, 4, 5, 6, 7, 8, 9]);
  assert.equal(made.inputBytes, 8);
  assert.deepEqual(heard, [5, 6, 8]);
  assert.equal(made.name, "app.73k");
  assert.equal(made.note, flashmorphWords.notes.notAFlashApplication);
  assert.deepEqual(made.patches, [{ offset: 48, replaced: 0x73, written: 0x74 }]);
  assert.equal(Buffer.from(made.zipHeader).toString(), "[app.73k]");
  // The core saw each read in blocks of at most its size (3 + 2, 1, 2),
  // then the end; the .zip started once, the entry added after.
  assert.deepEqual(core.log, ["zip start", "block", "block", "block", "block", "last",
                              "zip app.73k"]);
});

test("the names of a batch never clash, and a dropped folder's stay in the .zip", async () => {
  const { flashmorphOutputs } = load();
  const core = converter();
  const outputs = new flashmorphOutputs.BatchOutputs(core);
  const names = [];
  for (const [name, folders] of [["app.8xk", []], ["APP.8xk", []], ["app.8xk", ["alice"]]]) {
    const made = await outputs.convert(file(name, [[1]]), { folders });
    names.push([made.name, Buffer.from(made.zipHeader).toString()]);
  }
  assert.deepEqual(names, [["app.73k", "[app.73k]"], ["APP (2).73k", "[APP (2).73k]"],
                           ["app (3).73k", "[alice/app.73k]"]]);
});

test("each way a file gives no output is a refusal of its kind", async () => {
  const { texts } = load().flashmorphWords;
  const cases = [
    ["the core refuses a block", converter({ refuseAt: 4 }), file("a.8xk", [[1, 2, 3, 4, 5, 6]]),
     {}, "unconverted", texts.convertFailed],
    ["a read fails", converter(), file("a.8xk", [[1, 2], [3]], { failAt: 1 }), {}, "unread",
     texts.readFailed],
    ["there is no stream", converter(), file("a.8xk", [[1]], { noStream: true }), {}, "unread",
     texts.readFailed],
  ];
  for (const [what, core, input, loading, kind, message] of cases) {
    const { flashmorphOutputs } = load(loading);
    const outputs = new flashmorphOutputs.BatchOutputs(core);
    await assert.rejects(outputs.convert(input), (error) => {
      assert.ok(error instanceof flashmorphOutputs.Refusal, what);
      assert.deepEqual([error.kind, error.message], [kind, message], what);
      return true;
    }, what);
  }
});

test("a cancelled batch stops at the next wait, without a refusal", async () => {
  const { flashmorphOutputs } = load();
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const converting = outputs.convert(file("a.8xk", [[1], [2], [3]]),
                                     { onProgress: () => outputs.cancel() });
  await assert.rejects(converting, flashmorphOutputs.Cancelled);
  assert.throws(() => outputs.check(), flashmorphOutputs.Cancelled);
});

test("the .zip is every header and output in order, then the core's end", async () => {
  const cases = [
    [{}, "[a.73k]\u0002\u0003[b.73k]\u0004<end>"],
    [{ zipHeaders: false }, null], // an output the .zip cannot hold
    [{ tail: false }, null], // the .zip's end does not fit
  ];
  for (const [settings, expected] of cases) {
    const { flashmorphOutputs } = load();
    const outputs = new flashmorphOutputs.BatchOutputs(converter(settings));
    const converted = [await outputs.convert(file("a.8xk", [[1, 2]])),
                       await outputs.convert(file("b.8xk", [[3]]))];
    const zip = await outputs.zip(converted);
    assert.equal(zip && await text(zip), expected, JSON.stringify(settings));
  }
  // A .zip the browser cannot hold is none.
  const { flashmorphOutputs } = load({ blob: LostBlob });
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const converted = [{ zipHeader: new Uint8Array([1]), output: new Blob([new Uint8Array([2])]) }];
  assert.equal(await outputs.zip(converted), null);
});

// A small file as the browser hands it over, read whole: `reads` counts its
// reads; `fails`, a read that fails.
function smallFile(name, bytes, { fails = false } = {}) {
  const small = {
    name, size: bytes.length, reads: 0,
    arrayBuffer() {
      small.reads += 1;
      return fails ? Promise.reject(new Error("gone")) : Promise.resolve(new Uint8Array(bytes).buffer);
    },
    stream() { throw new Error("a small file is read whole"); },
  };
  return small;
}

test("small files are read whole, the next ones' reads started ahead, each once", async () => {
  const { flashmorphOutputs, flashmorphWords } = load();
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const files = [smallFile("a.8xk", [1, 2, 3, 4]), smallFile("b.8xk", [5]),
                 smallFile("c.8xk", [6], { fails: true })];
  outputs.readAhead(files.slice(1));
  assert.deepEqual(files.map((f) => f.reads), [0, 1, 1]);
  const heard = [];
  const a = await outputs.convert(files[0], { onProgress: (done) => heard.push(done) });
  assert.deepEqual([await bytesOf(a.output), a.inputBytes, heard], [[2, 3, 4, 5], 4, [4]]);
  outputs.readAhead(files.slice(1)); // already reading: not again
  const b = await outputs.convert(files[1]);
  assert.deepEqual([await bytesOf(b.output), Buffer.from(b.zipHeader).toString()], [[6], "[b.73k]"]);
  await assert.rejects(outputs.convert(files[2]), (error) =>
    error.kind === "unread" && error.message === flashmorphWords.texts.readFailed);
  assert.deepEqual(files.map((f) => f.reads), [1, 1, 1]);
});

test("a batch that cannot become a .zip takes no checksum and makes no .zip entry", async () => {
  const { flashmorphOutputs } = load();
  const core = converter();
  const asked = [];
  const Conversion = core.FileConversion;
  core.FileConversion = class extends Conversion {
    constructor(settings) { super(); asked.push(settings.checksum); }
  };
  for (const zipped of [false, true]) {
    const outputs = new flashmorphOutputs.BatchOutputs(core, { zipped });
    const made = await outputs.convert(file("a.8xk", [[1]]));
    assert.equal(made.zipHeader && Buffer.from(made.zipHeader).toString(), zipped ? "[a.73k]" : null);
  }
  assert.deepEqual(asked, [false, true]);
  assert.deepEqual(core.log.filter((entry) => entry.startsWith("zip")), ["zip start", "zip a.73k"]);
});

test("an output the browser cannot hold is found, small ones together, a large one at once", async () => {
  // Small outputs: each is told once they are checked together; where the
  // read of them all fails, each is read alone, and only the lost one is
  // too large.
  class SomeLost extends Blob {
    slice(start, end) {
      const part = super.slice(start, end);
      return { arrayBuffer: async () => {
        const bytes = new Uint8Array(await part.arrayBuffer());
        if (bytes.includes(0xee)) throw new Error("NotReadableError");
        return bytes.buffer;
      } };
    }
  }
  const { flashmorphOutputs } = load({ blob: SomeLost });
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const made = [];
  for (const bytes of [[1], [0xed], [3]]) made.push(await outputs.convert(file("a.8xk", [bytes])));
  outputs.checkHeld();
  assert.deepEqual(await Promise.all(made.map((m) => m.held)), [true, false, true]);
  // A large output (more than one Blob part) is checked before it is given.
  const { flashmorphOutputs: large } = load({ blob: LostBlob });
  const big = file("big.8xk", [new Array(17 * 1024 * 1024).fill(1)]);
  await assert.rejects(new large.BatchOutputs(converter()).convert(big),
                       (error) => error.kind === "too large");
});
