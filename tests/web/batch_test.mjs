// A batch's conversion (web/batch.js, with web/reading.js and
// web/storage.js) outside a browser: the page's own scripts run as the page
// runs them, with Node's Blob and streams, files and a converter of the
// test's own in place of the browser's and the core, so that what the page
// makes of them is seen byte by byte, and a browser that loses a Blob is
// one of the test's making.
//
// usage: node --test tests/web/batch_test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const MIB = 1024 * 1024;

// The page's scripts in a context of their own; `blob`, the Blob the
// "browser" makes.
function load({ blob = Blob, cores = 8 } = {}) {
  const context = vm.createContext({ TextEncoder, Blob: blob, Uint8Array, ArrayBuffer, Promise,
                                     DOMException, JSON,
                                     navigator: { hardwareConcurrency: cores } });
  for (const script of ["names.js", "words.js", "reading.js", "storage.js", "batch.js"]) {
    vm.runInContext(fs.readFileSync(new URL("../../web/" + script, import.meta.url), "utf8"),
                    context, { filename: script });
  }
  return context;
}

// A browser that cannot hold some Blobs: `isLost(parts, blob, state)`
// says, as each is made, whether it is lost (`state` is the test's own).
// Only a lost Blob's own reads fail, not those of a Blob made of it, so
// that each Blob the page makes must be checked on its own.
function losing(isLost) {
  const state = {};
  return class LossyBlob extends Blob {
    constructor(parts = [], options = {}) {
      super(parts, options);
      this.lost = isLost(parts, this, state);
    }

    slice(...range) {
      if (!this.lost) return super.slice(...range);
      return { arrayBuffer: () => Promise.reject(new DOMException("lost", "NotReadableError")) };
    }
  };
}
const holds = (part, byte) => ArrayBuffer.isView(part) && part.includes(byte);

// The core's stand-in: it adds one to every byte, in blocks of three, and
// says what the test tells it. Its .zip's local headers are "[NAME]", its
// central records "{NAME}", its end "<end>"; it names no entry of more
// than `longestName` characters. `throwAt`: a file (by its count) whose
// conversion throws, as a core in trouble would.
function converter({ refuseAt = -1, note = () => "none", blockSize = 3, longestName = Infinity,
                     throwAt = -1 } = {}) {
  const log = [];
  let files = 0;
  class FileConversion {
    constructor({ checksum }) {
      this.checksum = checksum;
      this.blockSize = blockSize;
      this.seen = 0;
      this.file = files++;
    }
    convert(bytes, last) {
      if (bytes.length > this.blockSize) throw new Error("a block larger than blockSize");
      if (this.file === throwAt) throw new Error("RuntimeError: unreachable");
      if (refuseAt >= this.seen && refuseAt < this.seen + bytes.length) return null;
      this.seen += bytes.length;
      log.push(last ? "last" : "block");
      return bytes.map((byte) => (byte + 1) & 0xff);
    }
    note() { return note(this.file); }
    patches() { return [{ offset: 48, replaced: 0x73, written: 0x74 }]; }
  }
  const encoder = new TextEncoder();
  const zip = {
    start() { log.push("zip start"); },
    add(name) {
      log.push("zip " + name);
      if (name.length > longestName) return null;
      return { local: encoder.encode("[" + name + "]"), central: encoder.encode("{" + name + "}") };
    },
    finish() { return encoder.encode("<end>"); },
  };
  return { FileConversion, zip, log };
}

// A file as the browser hands it over: its stream gives `pieces` one read
// at a time; `failAt`, a read that fails (the file went); `bytes`, a byte
// stream, which the page reads into a buffer of its own; `changed`, the
// file changed after it was chosen (a new read of it fails, as Chromium's
// does); `size`, the size it says it has. It notes each stream it gives
// and each cancelled.
function file(name, pieces, { failAt = -1, noStream = false, bytes = false, changed = false,
                              size } = {}) {
  const chunks = pieces.map((piece) => new Uint8Array(piece));
  const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  chunks.reduce((at, chunk) => { all.set(chunk, at); return at + chunk.length; }, 0);
  const made = {
    name,
    size: size === undefined ? all.length : size,
    streams: 0,
    cancelled: 0,
    stream() {
      if (noStream) throw new Error("no stream");
      made.streams += 1;
      let index = 0;
      return new ReadableStream({
        type: bytes ? "bytes" : undefined,
        pull(controller) {
          if (index === failAt) controller.error(new Error("gone"));
          else if (index < chunks.length) controller.enqueue(chunks[index++].slice());
          else {
            controller.close();
            if (controller.byobRequest) controller.byobRequest.respond(0); // a read waits for it
          }
        },
        cancel() { made.cancelled += 1; },
      });
    },
    slice(start, end) {
      return { arrayBuffer: async () => {
        if (changed) throw new DOMException("changed", "NotReadableError");
        return all.slice(start, end).buffer;
      } };
    },
  };
  return made;
}

const bytesOf = async (blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));
const latin1 = async (blob) => Buffer.from(await blob.arrayBuffer()).toString("latin1");
const plus1 = (bytes) => Array.from(bytes, (byte) => (byte + 1) & 0xff);

// A batch of `entries` run to its end as the page runs it: every turn
// taken, its progress heard. Returns its outcomes and what each turn heard.
async function run(context, core, entries, { signal = new AbortController().signal,
                                             onTurn = () => {} } = {}) {
  const batch = new context.flashmorphBatch.BatchConversion(core, entries, { signal });
  const outcomes = [];
  const heard = [];
  for await (const turn of batch.turns()) {
    const progress = [];
    heard.push(progress);
    turn.onProgress = (done) => progress.push(done);
    outcomes.push(turn.outcome);
    onTurn(turn, batch);
  }
  return { batch, outcomes: await Promise.all(outcomes), heard };
}
const entriesOf = (files) => files.map((one) => ({ file: one, name: one.name }));

test("a file read in uneven pieces becomes one output, named, noted and in the .zip", async () => {
  for (const bytes of [false, true]) {
    const context = load();
    const core = converter({ note: (index) => ["notAFlashApplication", "none"][index] });
    const { batch, outcomes, heard } = await run(context, core, entriesOf([
      file("app.8xk", [[1, 2, 3, 4, 5], [6], [7, 8]], { bytes }), file("b.8xk", [[9]], { bytes })]));
    const [app, b] = outcomes;
    assert.deepEqual(await bytesOf(app.output.blob()), [2, 3, 4, 5, 6, 7, 8, 9]);
    assert.deepEqual([app.inputBytes, app.name, app.note, app.outOfZip],
                     [8, "app.73k", context.flashmorphWords.notes.notAFlashApplication, false]);
    assert.deepEqual(app.patches, [{ offset: 48, replaced: 0x73, written: 0x74 }]);
    assert.deepEqual([b.name, b.note], ["b.73k", ""]);
    assert.deepEqual(heard, [[5, 6, 8], [1]]);
    assert.equal(await latin1(await batch.zip()),
                 "[app.73k]\u0002\u0003\u0004\u0005\u0006\u0007\b\t[b.73k]\n{app.73k}{b.73k}<end>");
    // The core saw each read in blocks of at most its size (3 + 2, 1, 2),
    // then the end; the .zip started once, each entry added after its file.
    assert.deepEqual(core.log, ["zip start", "block", "block", "block", "block", "last",
                                "zip app.73k", "block", "last", "zip b.73k"]);
  }
});

test("the names of a batch never clash, and a dropped folder's stay in the .zip", async () => {
  const context = load();
  const entries = [["app.8xk", []], ["APP.8xk", []], ["app.8xk", ["alice"]]].map(
    ([name, folders]) => ({ file: file(name, [[1]]), name, folders }));
  const { batch, outcomes } = await run(context, converter(), entries);
  assert.deepEqual(outcomes.map((one) => one.name), ["app.73k", "APP (2).73k", "app (3).73k"]);
  assert.equal(await latin1(await batch.zip()), "[app.73k]\u0002[APP (2).73k]\u0002" +
               "[alice/app.73k]\u0002{app.73k}{APP (2).73k}{alice/app.73k}<end>");
});

test("each way a file gives no output is its own word, and the next file still converts", async () => {
  const { texts } = load().flashmorphWords;
  const cases = [
    ["the core refuses a block", { refuseAt: 4 }, file("a.8xk", [[1, 2, 3, 4, 5, 6]]),
     "unconverted", texts.convertFailed],
    ["the core throws", { throwAt: 0 }, file("a.8xk", [[1, 2]]), "unconverted",
     texts.convertFailed],
    ["a read fails", {}, file("a.8xk", [[1, 2], [3]], { failAt: 1 }), "unread", texts.readFailed],
    ["there is no stream", {}, file("a.8xk", [[1]], { noStream: true }), "unread",
     texts.readFailed],
    // A file that changed after it was chosen, as Chromium tells it: a
    // stream open as it changed may go on without an error.
    ["it changed as it was read", {}, file("a.8xk", [[1, 2], [3]], { changed: true }), "unread",
     texts.readFailed],
    ["it grew as it was read", {}, file("a.8xk", [[1, 2], [3]], { size: 2 }), "unread",
     texts.readFailed],
  ];
  for (const [what, settings, input, failure, text] of cases) {
    const context = load();
    const core = converter({ ...settings, note: (index) => (index ? "alreadyTi73" : "none") });
    const next = file("b.8xk", [[7], [8]]);
    const { batch, outcomes } = await run(context, core, entriesOf([input, next]));
    assert.deepEqual({ ...outcomes[0] }, { failure, text }, what);
    // The next file has its own note and bytes, and is the .zip's one entry.
    assert.deepEqual([outcomes[1].name, outcomes[1].note],
                     ["b.73k", context.flashmorphWords.notes.alreadyTi73], what);
    assert.deepEqual(await bytesOf(outcomes[1].output.blob()), [8, 9], what);
    assert.equal(await latin1(await batch.zip()), "[b.73k]\b\t{b.73k}<end>", what);
  }
});

test("folders and files of another kind are told in their turn", async () => {
  const context = load();
  const { texts } = context.flashmorphWords;
  const { outcomes } = await run(context, converter(), [
    { folder: true, name: "games" }, { otherKind: true, name: "notes.txt" },
    { file: file("a.8xk", [[1]]), name: "a.8xk" }]);
  assert.deepEqual(outcomes.slice(0, 2).map((one) => ({ ...one })),
                   [{ failure: "folder", text: texts.folder },
                                          { failure: "other kind", text: texts.otherKind }]);
  assert.equal(outcomes[2].name, "a.73k");
});

test("an aborted batch stops at its next wait, its reads cancelled, the ones ahead too", async () => {
  const context = load();
  const stop = new AbortController();
  const files = [file("a.8xk", [[1], [2], [3]]), file("b.8xk", [[4], [5], [6]]),
                 file("c.8xk", [[7], [8], [9]])];
  const batch = new context.flashmorphBatch.BatchConversion(converter(), entriesOf(files),
                                                            { signal: stop.signal });
  const turns = [];
  await assert.rejects((async () => {
    for await (const turn of batch.turns()) {
      turns.push(turn.entry.name);
      turn.onProgress = () => stop.abort();
    }
  })(), (error) => error.name === "AbortError");
  assert.deepEqual(turns, ["a.8xk"]);
  assert.deepEqual(files.map((one) => one.cancelled), [1, 1, 1]);
});

test("an entry whose path the .zip cannot hold is left out of it alone", async () => {
  const context = load();
  const entries = [{ file: file("a.8xk", [[1]]), name: "a.8xk" },
                   { file: file("b.8xk", [[2]]), name: "deep/b.8xk", folders: ["deep"] },
                   { file: file("c.8xk", [new Array(2 * MIB).fill(3)]), name: "deep/c.8xk",
                     folders: ["deep"] },
                   { file: file("d.8xk", [[4]]), name: "d.8xk" }];
  const { batch, outcomes } = await run(context, converter({ longestName: 6 }), entries);
  assert.deepEqual(outcomes.map((one) => [one.name, one.outOfZip]),
                   [["a.73k", false], ["b.73k", true], ["c.73k", true], ["d.73k", false]]);
  assert.deepEqual(await bytesOf(outcomes[1].output.blob()), [3]);
  assert.equal((await outcomes[2].output.blob().arrayBuffer()).byteLength, 2 * MIB);
  assert.equal(await latin1(await batch.zip()), "[a.73k]\u0002[d.73k]\u0005{a.73k}{d.73k}<end>");
  assert.equal(context.flashmorphWords.batchStatus(outcomes),
               "4 converted, 2 left out of the .zip.");
});

test("small outputs share a Blob a bundle at a time, and large ones keep their place", async () => {
  // 70 small files fill more than one bundle by their number; three of
  // 400 KiB, one by its bytes; files of more than 1 MiB between them are
  // outputs of their own, one of them four parts and a bit. Every output
  // and the .zip keep their bytes and their order, and the central
  // directory is more than one of its Blobs.
  const context = load();
  const inputs = [];
  for (let index = 0; index < 70; ++index) inputs.push([index, index + 1]);
  inputs.splice(3, 0, new Uint8Array(400 * 1024).fill(7), new Uint8Array(400 * 1024).fill(8),
                new Uint8Array(400 * 1024).fill(9));
  inputs.splice(40, 0, new Uint8Array(MIB + 5).fill(5), new Uint8Array(17 * MIB + 3).fill(6));
  // Deep folders: long entry names.
  const folders = Array.from({ length: 20 }, (_, index) => String(index).repeat(250).slice(0, 250));
  const entries = inputs.map((bytes, index) => ({ file: file(index + ".8xk", [bytes]),
                                                  name: index + ".8xk", folders }));
  const core = converter({ blockSize: 65536 });
  const { batch, outcomes } = await run(context, core, entries);
  const zip = Buffer.from(await batch.zip().then((blob) => blob.arrayBuffer()));
  const names = core.log.filter((entry) => entry.startsWith("zip ") && entry !== "zip start")
    .map((entry) => entry.slice(4));
  assert.equal(names[7], folders.join("/") + "/7.73k");
  const expected = [];
  for (const [index, bytes] of inputs.entries()) {
    const converted = Buffer.from(plus1(bytes));
    assert.ok(Buffer.from(await outcomes[index].output.blob().arrayBuffer()).equals(converted),
              outcomes[index].name);
    expected.push(Buffer.from("[" + names[index] + "]"), converted);
  }
  for (const name of names) expected.push(Buffer.from("{" + name + "}"));
  expected.push(Buffer.from("<end>"));
  assert.ok(zip.equals(Buffer.concat(expected)));
});

test("the next files' reads are started ahead, each file read once", async () => {
  const context = load();
  const files = [];
  for (let index = 0; index < 40; ++index) files.push(file("f" + index + ".8xk", [[index]]));
  const entries = entriesOf(files);
  entries.splice(1, 0, { otherKind: true, name: "x.txt" });
  const started = [];
  const { outcomes } = await run(context, converter(), entries, {
    onTurn: (turn) => started.push(files.filter((one) => one.streams).length) });
  // Before the first file converts, none; then it and the next sixteen.
  assert.deepEqual(started.slice(0, 4), [0, 17, 17, 18]);
  assert.deepEqual(files.map((one) => one.streams), files.map(() => 1));
  assert.deepEqual(outcomes.filter((one) => one.output).map((one) => one.name),
                   files.map((one) => one.name.replace(".8xk", ".73k")));
});

test("only a batch of more than one file takes checksums and makes a .zip", async () => {
  for (const [files, checksums, zipLog] of [[1, [false], []],
                                             [2, [true, true], ["zip start", "zip a0.73k",
                                                                 "zip a1.73k"]]]) {
    const context = load();
    const core = converter();
    const asked = [];
    const Conversion = core.FileConversion;
    core.FileConversion = class extends Conversion {
      constructor(settings) { super(settings); asked.push(settings.checksum); }
    };
    const inputs = Array.from({ length: files }, (_, index) => file("a" + index + ".8xk", [[1]]));
    const { batch, outcomes } = await run(context, core, [
      ...entriesOf(inputs), { otherKind: true, name: "b.txt" }]);
    assert.deepEqual(await bytesOf(outcomes[0].output.blob()), [2]);
    assert.deepEqual(asked, checksums);
    assert.deepEqual(core.log.filter((entry) => entry.startsWith("zip")), zipLog);
    if (files === 1) assert.equal(await batch.zip(), null);
  }
});

test("every Blob the page keeps is checked on its own, and a lost one is told", async () => {
  const { texts } = load().flashmorphWords;
  const tooLarge = { failure: "too large", text: texts.tooLarge };
  const small = () => [[1], [0xed], [3]].map((bytes, index) => file("s" + index + ".8xk", [bytes]));
  const cases = [
    // A bundle of small outputs that the browser lost: each is then checked
    // alone, and only the lost one is too large; the .zip, which would lack
    // that entry though its directory names it, is none.
    ["a bundle", small(), (parts) => parts.some((part) => holds(part, 0xee)),
     ["s0.73k", tooLarge, "s2.73k"], false],
    // A large output's parts: one in the middle, or its last, partial one.
    ["a large output's middle part", [file("big.8xk", [new Array(17 * MIB + 5).fill(1)]),
                                      ...small().slice(0, 1)],
     (parts, blob, state) => blob.size === 4 * MIB && (state.parts = (state.parts || 0) + 1) === 2,
     [tooLarge, "s0.73k"], true],
    ["a large output's last part", [file("big.8xk", [new Array(17 * MIB + 5).fill(1)]),
                                    ...small().slice(0, 1)],
     (parts, blob) => blob.size === MIB + 5, [tooLarge, "s0.73k"], true],
    // The .zip's own Blobs: a group of its parts, its directory, itself.
    // (More bundles than one group of the .zip's parts takes; the first
    // group lost alone, which a read of the .zip's last byte never sees.)
    ["a group of the .zip's parts", Array.from({ length: 130 * 64 }, (_, index) =>
      file("z" + index + ".8xk", [[index & 0xff]])),
     (parts, blob, state) => blob.type === "application/zip" &&
       parts.every((part) => part instanceof Blob) && (state.seen = (state.seen || 0) + 1) === 1,
     null, false],
    ["the .zip's directory", small().slice(0, 1).concat(small().slice(2)),
     (parts) => parts.some((part) => holds(part, "{".charCodeAt(0))), ["s0.73k", "s2.73k"], false],
    ["the whole .zip", small().slice(0, 1).concat(small().slice(2)),
     (parts, blob) => blob.type === "application/zip" && parts.every((part) => part instanceof Blob),
     ["s0.73k", "s2.73k"], false],
  ];
  for (const [what, inputs, isLost, expected, zipped] of cases) {
    const context = load({ blob: losing(isLost) });
    const { batch, outcomes } = await run(context, converter({ blockSize: 65536 }),
                                          entriesOf(inputs));
    if (expected) {
      assert.deepEqual(outcomes.map((one) => (one.output ? one.name : { ...one })), expected, what);
    }
    for (const outcome of outcomes.filter((one) => one.output)) {
      assert.ok((await outcome.output.blob().arrayBuffer()).byteLength > 0, what);
    }
    const zip = await batch.zip();
    assert.equal(zip !== null, zipped, what);
    if (zip) assert.equal(Buffer.from(await zip.arrayBuffer()).toString("latin1"),
                          "[s0.73k]\u0002{s0.73k}<end>", what);
  }
});

// A large file as Chromium hands it over: its stream, and each slice's, in
// pieces of `piece` bytes. It notes how often its size is asked, each
// slice taken and each read cancelled ("stream" or the slice's number);
// `failingSlice`, a slice whose read fails (the file changed since it was
// chosen); `shortSlice`, one that ends early (the file shrank); from
// `stalledSlice` on, slices give nothing, as a slow share.
function largeFile(name, bytes, { piece = 64 * 1024, firstPieces = [], failingSlice = -1,
                                  shortSlice = -1, stalledSlice = Infinity } = {}) {
  const streamOf = (from, to, which = "stream") => {
    let position = from;
    const pieces = which === "stream" ? [...firstPieces] : [];
    return new ReadableStream({
      pull(controller) {
        if (which === failingSlice) controller.error(new Error("changed"));
        else if (which >= stalledSlice) return new Promise(() => {});
        else if (position >= to || (which === shortSlice && position > from)) controller.close();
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
      return { stream: () => streamOf(start, end, which),
               arrayBuffer: async () => bytes.slice(start, end).buffer };
    },
  };
  return large;
}

test("a large file that comes in small pieces is read in slices, several at once", async () => {
  const bytes = new Uint8Array(16 * MIB + 5).map((_, index) => index % 251);
  const cases = [
    // pieces, the first ones', file size, the machine's cores: whether it
    // is read in slices
    [64 * 1024, [], bytes.length, 8, true],
    // as Chromium may start, with what gathered before the page read
    [64 * 1024, [MIB, MIB, MIB, MIB, MIB, MIB - 1], bytes.length, 8, true],
    [512 * 1024, [], bytes.length, 8, false], // as WebKit hands a file over
    [64 * 1024, [], 8 * MIB, 8, false], // too little left once it has been seen to come in pieces
    [64 * 1024, [], bytes.length, 4, false], // too few cores to gain by it
  ];
  for (const [piece, firstPieces, size, cores, sliced] of cases) {
    const what = JSON.stringify({ piece, firstPieces, size, cores });
    const context = load({ cores });
    const input = largeFile("big.8xk", bytes.subarray(0, size), { piece, firstPieces });
    const { outcomes: [made], heard: [heard] } = await run(
      context, converter({ blockSize: 65536 }), entriesOf([input]));
    const output = new Uint8Array(await made.output.blob().arrayBuffer());
    assert.ok(output.every((byte, index) => byte === ((bytes[index] + 1) & 0xff)), what);
    assert.equal(output.length, size, what);
    assert.equal(heard[heard.length - 1], size, what);
    assert.ok(heard.every((done, index) => !index || done > heard[index - 1]), what);
    const slices = input.slices.filter(([start, end]) => end - start > 1); // not the last byte's
    if (sliced) {
      // Eight pieces by the stream, then the rest in slices of 1 MiB, in order.
      const ends = [firstPieces.reduce((sum, first) => sum + first, (8 - firstPieces.length) * piece)];
      for (const [start, end] of slices) {
        assert.equal(start, ends[ends.length - 1], what);
        ends.push(end);
      }
      assert.equal(ends[ends.length - 1], size, what);
      assert.ok(slices.every(([start, end]) => end - start <= MIB), what);
    } else {
      assert.deepEqual(slices, [], what);
    }
    // Its size asked once it has been seen to come in pieces, and at its end.
    assert.ok(input.sizeAsked <= 2, what);
  }
  // A slice that cannot be read, or that ends early, is the file's own
  // word, never bytes of zeros; a new batch cancels the slices still read.
  const { readFailed } = load().flashmorphWords.texts;
  for (const faulty of [{ failingSlice: 2 }, { shortSlice: 3 }]) {
    const { outcomes: [made] } = await run(load(), converter({ blockSize: 65536 }),
                                           entriesOf([largeFile("big.8xk", bytes, faulty)]));
    assert.deepEqual({ ...made }, { failure: "unread", text: readFailed }, JSON.stringify(faulty));
  }
  const stalled = largeFile("big.8xk", bytes, { stalledSlice: 1 });
  const stop = new AbortController();
  await assert.rejects(run(load(), converter({ blockSize: 65536 }), entriesOf([stalled]), {
    signal: stop.signal,
    onTurn: (turn) => { turn.onProgress = (done) => { if (done > MIB) stop.abort(); }; },
  }), (error) => error.name === "AbortError");
  assert.deepEqual(stalled.cancelled, ["stream", 1, 2, 3, 4]);
});
