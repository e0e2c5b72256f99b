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
function converter({ refuseAt = -1, note = "none", zipHeaders = true, tail = true,
                     blockSize = 3 } = {}) {
  const log = [];
  class FileConversion {
    constructor() {
      this.blockSize = blockSize;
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
// at a time; `failAt`, a read that fails (the file changed or went);
// `bytes`, a byte stream, which the page reads into a buffer of its own.
function file(name, pieces, { failAt = -1, noStream = false, bytes = false } = {}) {
  const chunks = pieces.map((piece) => new Uint8Array(piece));
  return {
    name,
    size: chunks.reduce((sum, chunk) => sum + chunk.length, 0),
    stream() {
      if (noStream) throw new Error("no stream");
      let index = 0;
      return new ReadableStream({
        type: bytes ? "bytes" : undefined,
        pull(controller) {
          if (index === failAt) controller.error(new Error("gone"));
          else if (index < chunks.length) controller.enqueue(chunks[index++]);
          else {
            controller.close();
            if (controller.byobRequest) controller.byobRequest.respond(0); // a read waits for it
          }
        },
      });
    },
  };
}

const bytesOf = async (blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));
const text = async (blob) => Buffer.from(await blob.arrayBuffer()).toString("latin1");

// An output's bytes, once its hold check is told.
async function outputBytes(outputs, made) {
  outputs.checkHeld();
  assert.equal(await made.held, true);
  return bytesOf(made.output.blob());
}

// The batch's .zip as text, once every hold check is told; null for none.
async function zipText(outputs, made) {
  outputs.checkHeld();
  await Promise.all(made.map((one) => one.held));
  const zip = await outputs.zip();
  return zip && text(zip);
}

test("a file read in uneven pieces becomes one output, named, noted and in the .zip", async () => {
  for (const bytes of [false, true]) {
    const { flashmorphOutputs, flashmorphWords } = load();
    const core = converter({ note: "notAFlashApplication" });
    const outputs = new flashmorphOutputs.BatchOutputs(core);
    const heard = [];
    const made = await outputs.convert(file("app.8xk", [[1, 2, 3, 4, 5], [6], [7, 8]], { bytes }),
                                       { onProgress: (done) => heard.push(done) });
    assert.deepEqual(await outputBytes(outputs, made), [2, 3, 4, 5, 6, 7, 8, 9]);
    assert.equal(made.inputBytes, 8);
    assert.deepEqual(heard, [5, 6, 8]);
    assert.equal(made.name, "app.73k");
    assert.equal(made.note, flashmorphWords.notes.notAFlashApplication);
    assert.deepEqual(made.patches, [{ offset: 48, replaced: 0x73, written: 0x74 }]);
    assert.equal(await zipText(outputs, [made]), "[app.73k]\u0002\u0003\u0004\u0005\u0006\u0007\b\t<end>");
    // The core saw each read in blocks of at most its size (3 + 2, 1, 2),
    // then the end; the .zip started once, the entry added after.
    assert.deepEqual(core.log, ["zip start", "block", "block", "block", "block", "last",
                                "zip app.73k"]);
  }
});

test("the names of a batch never clash, and a dropped folder's stay in the .zip", async () => {
  const { flashmorphOutputs } = load();
  const core = converter();
  const outputs = new flashmorphOutputs.BatchOutputs(core);
  const made = [];
  for (const [name, folders] of [["app.8xk", []], ["APP.8xk", []], ["app.8xk", ["alice"]]]) {
    made.push(await outputs.convert(file(name, [[1]]), { folders }));
  }
  assert.deepEqual(made.map((one) => one.name), ["app.73k", "APP (2).73k", "app (3).73k"]);
  assert.equal(await zipText(outputs, made),
               "[app.73k]\u0002[APP (2).73k]\u0002[alice/app.73k]\u0002<end>");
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
    const made = [await outputs.convert(file("a.8xk", [[1, 2]])),
                  await outputs.convert(file("b.8xk", [[3]]))];
    assert.equal(await zipText(outputs, made), expected, JSON.stringify(settings));
  }
  // A .zip the browser cannot hold is none, though it holds every output.
  class ZipLost extends Blob {
    slice(...range) {
      if (this.type !== "application/zip") return super.slice(...range);
      return { arrayBuffer: () => Promise.reject(new Error("NotReadableError")) };
    }
  }
  const { flashmorphOutputs } = load({ blob: ZipLost });
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const made = [await outputs.convert(file("a.8xk", [[1]])), await outputs.convert(file("b.8xk", [[2]]))];
  assert.equal(await zipText(outputs, made), null);
  assert.deepEqual(await outputBytes(outputs, made[1]), [3]);
});

test("small outputs share a Blob a group at a time, and large ones keep their place", async () => {
  // 70 small files fill more than one group by their number; three of
  // 400 KiB, one by its bytes; a file of more than 1 MiB between them is
  // an output of its own. Every output and the .zip keep their bytes and
  // their order.
  const { flashmorphOutputs } = load();
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const inputs = [];
  for (let index = 0; index < 70; ++index) inputs.push([index, index + 1]);
  inputs.splice(3, 0, new Array(400 * 1024).fill(7), new Array(400 * 1024).fill(8),
                new Array(400 * 1024).fill(9));
  inputs.splice(40, 0, new Array(1024 * 1024 + 5).fill(5));
  const made = [];
  for (const [index, bytes] of inputs.entries()) {
    made.push(await outputs.convert(file("f" + index + ".8xk", [bytes])));
  }
  const zip = Buffer.from(await zipText(outputs, made), "latin1");
  let expected = "";
  for (const [index, bytes] of inputs.entries()) {
    const converted = bytes.map((byte) => (byte + 1) & 0xff);
    assert.deepEqual(await outputBytes(outputs, made[index]), converted, "f" + index);
    expected += "[f" + index + ".73k]" + Buffer.from(converted).toString("latin1");
  }
  assert.ok(zip.equals(Buffer.from(expected + "<end>", "latin1")));
});

test("the next files' reads are started ahead, each file read once", async () => {
  const { flashmorphOutputs, flashmorphWords } = load();
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const files = [file("a.8xk", [[1, 2, 3, 4]]), file("b.8xk", [[5], [6]]),
                 file("c.8xk", [[6]], { failAt: 0 })];
  const streams = files.map(() => 0);
  files.forEach((one, index) => {
    const stream = one.stream;
    one.stream = () => { streams[index] += 1; return stream(); };
  });
  outputs.readAhead(files.slice(1));
  assert.deepEqual(streams, [0, 1, 1]);
  const heard = [];
  const a = await outputs.convert(files[0], { onProgress: (done) => heard.push(done) });
  assert.deepEqual([await outputBytes(outputs, a), a.inputBytes, heard], [[2, 3, 4, 5], 4, [4]]);
  outputs.readAhead(files.slice(1)); // already reading: not again
  const b = await outputs.convert(files[1]);
  assert.deepEqual([await outputBytes(outputs, b), b.inputBytes], [[6, 7], 2]);
  await assert.rejects(outputs.convert(files[2]), (error) =>
    error.kind === "unread" && error.message === flashmorphWords.texts.readFailed);
  assert.deepEqual(streams, [1, 1, 1]);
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
    assert.deepEqual(await outputBytes(outputs, made), [2]);
  }
  assert.deepEqual(asked, [false, true]);
  assert.deepEqual(core.log.filter((entry) => entry.startsWith("zip")), ["zip start", "zip a.73k"]);
});

test("an output the browser cannot hold is found, small ones together, a large one at once", async () => {
  // Small outputs: each is told once its group is checked; where the
  // browser lost the group, each is checked alone, and only the lost one
  // is too large. The .zip is then none, not one whose directory names an
  // entry it lacks.
  class SomeLost extends Blob {
    slice(start, end) {
      const part = super.slice(start, end);
      return { arrayBuffer: async () => {
        if (new Uint8Array(await this.arrayBuffer()).includes(0xee)) throw new Error("NotReadableError");
        return part.arrayBuffer();
      } };
    }
  }
  const { flashmorphOutputs } = load({ blob: SomeLost });
  const outputs = new flashmorphOutputs.BatchOutputs(converter());
  const made = [];
  for (const bytes of [[1], [0xed], [3]]) made.push(await outputs.convert(file("a.8xk", [bytes])));
  outputs.checkHeld();
  assert.deepEqual(await Promise.all(made.map((m) => m.held)), [true, false, true]);
  assert.deepEqual(await bytesOf(made[2].output.blob()), [4]);
  assert.equal(await outputs.zip(), null);
  // A large output (more than one Blob part) is checked before it is given.
  const { flashmorphOutputs: large } = load({ blob: LostBlob });
  const big = file("big.8xk", [new Array(17 * 1024 * 1024).fill(1)]);
  await assert.rejects(new large.BatchOutputs(converter()).convert(big),
                       (error) => error.kind === "too large");
});

// A large file as Chromium hands it over: its stream, and each slice's, in
// pieces of `piece` bytes. It notes how often its size is asked, each
// slice taken and each read cancelled ("stream" or the slice's number);
// `failingSlice`, a slice whose read fails (the file changed since it was
// chosen); from `stalledSlice` on, slices give nothing, as a slow share.
function largeFile(name, bytes, { piece = 64 * 1024, firstPieces = [], failingSlice = -1,
                                  stalledSlice = Infinity } = {}) {
  const streamOf = (from, to, which = "stream") => {
    let position = from;
    const pieces = which === "stream" ? [...firstPieces] : [];
    return new ReadableStream({
      pull(controller) {
        if (which === failingSlice) controller.error(new Error("changed"));
        else if (which >= stalledSlice) return new Promise(() => {});
        else if (position >= to) controller.close();
        else {
          const size = pieces.shift() || piece;
          controller.enqueue(bytes.slice(position, Math.min(position + size, to)));
          position += size;
        }
      },
      cancel() { large.cancelled.push(which); },
    });
  };
  const large = {
    name, sizeAsked: 0, slices: [], cancelled: [],
    get size() { large.sizeAsked += 1; return bytes.length; },
    stream: () => streamOf(0, bytes.length),
    slice(start, end) {
      const which = large.slices.push([start, end]) - 1;
      return { stream: () => streamOf(start, end, which) };
    },
  };
  return large;
}

test("a large file that comes in small pieces is read in slices, several at once", async () => {
  const MIB = 1024 * 1024;
  const bytes = new Uint8Array(16 * MIB + 5).map((_, index) => index % 251);
  const cases = [
    // pieces, the first ones', file size: whether it is read in slices
    [64 * 1024, [], bytes.length, true],
    // as Chromium may start, with what gathered before the page read
    [64 * 1024, [MIB, MIB, MIB, MIB, MIB, MIB - 1], bytes.length, true],
    [512 * 1024, [], bytes.length, false], // as WebKit hands a file over
    [64 * 1024, [], 8 * MIB, false], // too little left once it has been seen to come in pieces
  ];
  for (const [piece, firstPieces, size, sliced] of cases) {
    const what = JSON.stringify({ piece, firstPieces, size });
    const { flashmorphOutputs } = load();
    const outputs = new flashmorphOutputs.BatchOutputs(converter({ blockSize: 65536 }),
                                                       { zipped: false });
    const input = largeFile("big.8xk", bytes.subarray(0, size), { piece, firstPieces });
    const heard = [];
    const made = await outputs.convert(input, { onProgress: (done) => heard.push(done) });
    const output = new Uint8Array(await made.output.blob().arrayBuffer());
    assert.ok(output.every((byte, index) => byte === ((bytes[index] + 1) & 0xff)), what);
    assert.equal(output.length, size, what);
    assert.equal(heard[heard.length - 1], size, what);
    assert.ok(heard.every((done, index) => !index || done > heard[index - 1]), what);
    if (sliced) {
      // Eight pieces by the stream, then the rest in slices of 1 MiB, in order.
      const ends = [firstPieces.reduce((sum, first) => sum + first, (8 - firstPieces.length) * piece)];
      for (const [start, end] of input.slices) {
        assert.equal(start, ends[ends.length - 1], what);
        ends.push(end);
      }
      assert.equal(ends[ends.length - 1], size, what);
      assert.ok(input.slices.every(([start, end]) => end - start <= MIB), what);
    } else {
      assert.deepEqual(input.slices, [], what);
    }
    assert.ok(input.sizeAsked <= 1, what);
  }
  // A slice that cannot be read is the file's refusal; a new batch
  // cancels the slices still being read.
  const { flashmorphOutputs } = load();
  const failing = largeFile("big.8xk", bytes, { failingSlice: 2 });
  await assert.rejects(new flashmorphOutputs.BatchOutputs(converter({ blockSize: 65536 }))
    .convert(failing), (error) => error.kind === "unread");
  const stalled = largeFile("big.8xk", bytes, { stalledSlice: 1 });
  const outputs = new flashmorphOutputs.BatchOutputs(converter({ blockSize: 65536 }));
  await assert.rejects(outputs.convert(stalled, {
    onProgress: (done) => { if (done > MIB) outputs.cancel(); } }), flashmorphOutputs.Cancelled);
  assert.deepEqual(stalled.cancelled, ["stream", 1, 2, 3, 4]);
});
